#!/bin/sh
# Builds the feed's source packages with their own Makefiles on the build
# host, through stand-ins of OpenWrt's rules.mk, package.mk and cmake.mk
# (tests/sdk/), each against a staging directory laid out as an SDK's: the
# platform libraries as shared libraries with their installed headers,
# libucimap as the static archive, and the pkg-config files of exactly the
# libraries that the selected packages' DEPENDS bring (an SDK has built and
# staged those and no others; pkg-config looks nowhere else). The target
# flags are "-O2 -pipe" (as on targets that optimise for speed), so the build
# must keep that level. Runs and checks:
# - a release: the tarball, hash and release.mk of scripts/dist.sh (made
#   from the committed tree), release.mk put into a copy of the feed: with a
#   wrong hash the build stops before it starts; with the right one,
#   alarmcast's source package with alarmcast, wirepost, regwatch and
#   iecwatch selected builds from the tarball, at the release's version: the
#   build ran out of the source tree, in CMAKE_BINARY_SUBDIR; every compile
#   used the target's -O2 and no level of its own; each daemon package
#   installs its program, init script and conffile and declares the
#   conffile; it links libubox, libubus and libuci as shared libraries, and
#   its DEPENDS cover every shared library it needs; alarmcast is the
#   variant without the MQTT uplink (no libmosquitto);
# - development (the feed in the tree, as src-link adds it): the same source
#   package with only wirepost, only regwatch, then only iecwatch (which
#   links telvane in) selected: it builds with only that package's libraries
#   staged and gives only that package; PKG_FILE_DEPENDS covers every part
#   of the tree that Build/Prepare copies (a change there must rebuild the
#   package), and the version is that of the tree; the variant build "mqtt"
#   with alarmcast-mqtt selected gives alarmcast alone, with the uplink,
#   its DEPENDS covering libmosquitto;
# - libtelvane's source package: build-only, installs nothing on the target,
#   builds no daemon, and stages headers, archives and telvane.pc with which
#   a C program builds and runs.
#   package_build.sh FEED-DIR PLATFORM-LIST
# PLATFORM-LIST is the build's openwrt/platform.txt (see stage_platform.sh).
set -eu
feed=$(cd "$1" && pwd)
platform=$2
sdk=$feed/tests/sdk

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
# Built through ccache (CMAKE_<LANG>_COMPILER_LAUNCHER in the environment):
# paths below $top count as relative, so the runs below share their compiles
# with each other and with the next test run.
export CCACHE_BASEDIR="$top"

fail() { echo "FAIL: $*" >&2; exit 1; }

# stage_pkgconfig STAGING DEPENDS: the build host's pkg-config file of each
# library in DEPENDS that our CMake project looks up, as its package stages
# it (a conditional +SYMBOL:package too: the stand-in rules.mk sets the
# package options as menuconfig does by default). The private requirements
# are dropped: their packages are not staged.
stage_pkgconfig() {
    mkdir -p "$1/usr/lib/pkgconfig"
    for dep in $2; do
        dep=${dep#+}
        case ${dep##*:} in
        libjson-c) module=json-c ;; libzmq) module=libzmq ;; libmodbus) module=libmodbus ;;
        libmosquitto) module=libmosquitto ;;
        *) continue ;;
        esac
        dir=$(pkg-config --variable=pcfiledir "$module") || fail "no $module.pc on the build host"
        sed '/^Requires.private:/d' "$dir/$module.pc" >"$1/usr/lib/pkgconfig/$module.pc"
    done
}

# build RUN VARIANT SOURCE-PACKAGE PACKAGE...: runs the source package's
# Makefile of the feed $use_feed in $top/RUN for the build of VARIANT ("-"
# for a source package without variants) with the binary packages
# PACKAGE... selected; sets work, staging and build_dir.
use_feed=$feed
build() {
    run=$1 package_dir=$use_feed/$3 variant=$2
    [ "$variant" = - ] && variant=""
    shift 3
    work=$top/$run staging=$top/$run/staging
    sh "$feed/tests/stage_platform.sh" "$platform" "$staging"
    selection=""
    for package in "$@"; do
        selection="$selection CONFIG_PACKAGE_$package=m"
        stage_pkgconfig "$staging" "$(make -s -C "$package_dir" TOPDIR="$sdk" WORK="$work" \
            STAGING="$staging" "depends-$package")"
    done
    # shellcheck disable=SC2086 # the selection is a list of words
    if ! make -s -C "$package_dir" TOPDIR="$sdk" WORK="$work" STAGING="$staging" DL_DIR="$top/dl" \
        BUILD_VARIANT="$variant" TARGET_CFLAGS="-O2 -pipe" $selection >"$work/make.log" 2>&1; then
        tail -n 40 "$work/make.log" >&2
        fail "$run: the source package does not build"
    fi
    build_dir=$(find "$work/build" -mindepth 1 -maxdepth 1 -type d)
}

# packaged PACKAGE...: the run gave exactly these binary packages.
packaged() {
    given=""
    for dir in "$work/root"/*; do given="$given${dir##*/} "; done
    [ "$given" = "$* " ] || fail "$run: packages '$given' instead of '$* '"
}

field() { # PACKAGE FIELD: a field of the package's control file
    sed -n "s/^$2: //p" "$work/root/$1/CONTROL/control"
}

check_daemon() { # PACKAGE CONFIG-NAME [PROGRAM]: PROGRAM defaults to PACKAGE
    root=$work/root/$1
    program=${3:-$1}
    [ -x "$root/usr/sbin/$program" ] || fail "$1 installs no /usr/sbin/$program"
    [ -x "$root/etc/init.d/$program" ] || fail "$1 installs no executable /etc/init.d/$program"
    [ -f "$root/etc/config/$2" ] || fail "$1 installs no /etc/config/$2"
    grep -qx "/etc/config/$2" "$root/CONTROL/conffiles" || fail "$1 does not declare /etc/config/$2"
    while read -r conffile; do
        [ -f "$root$conffile" ] || fail "$1 declares $conffile but does not install it"
    done <"$root/CONTROL/conffiles"
    [ -z "$(field "$1" Buildonly)" ] || fail "$1 is build-only"
    user=$(field "$1" Users)
    user=${user%%:*}
    [ -n "$user" ] || fail "$1 creates no system user (USERID)"
    grep -q "\"user\": \"$user\"" "$root/usr/share/acl.d/$program.json" ||
        fail "$1 installs no ubus ACL /usr/share/acl.d/$program.json for its user $user"
    depends=$(field "$1" Depends)
    needed=$(readelf -d "$root/usr/sbin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for lib in libubox.so libubus.so libuci.so; do
        printf '%s\n' "$needed" | grep -q "^$lib" ||
            fail "$1 does not link the shared $lib of the platform"
    done
    sh "$feed/tests/needed_covered.sh" "$root/usr/sbin/$program" "$depends" "$(uname -m)" >/dev/null || exit 1
    echo "$1: installs /usr/sbin/$program, /etc/init.d/$program, /etc/config/$2 (conffile), the ubus ACL of its user $user; links the shared platform libraries; DEPENDS cover its libraries"
}

# A release, built from its tarball.
sh "$feed/../scripts/dist.sh" "$top/dl" >/dev/null
version=$(sed -n 's/^RELEASE_VERSION:=//p' "$top/dl/release.mk")
use_feed=$top/release-feed
cp -R "$feed" "$use_feed"
sed 's/^PKG_HASH:=.*/PKG_HASH:=0000000000000000000000000000000000000000000000000000000000000000/' \
    "$top/dl/release.mk" >"$use_feed/release.mk"
if make -s -C "$use_feed/alarmcast" TOPDIR="$sdk" WORK="$top/wrong-hash" STAGING="$top/wrong-hash" \
    DL_DIR="$top/dl" BUILD_VARIANT=nomqtt CONFIG_PACKAGE_wirepost=m >"$top/wrong-hash.log" 2>&1; then
    fail "the release builds from a tarball whose hash is not PKG_HASH"
fi
grep -q 'hash mismatch' "$top/wrong-hash.log" || fail "a wrong hash is not reported: $(cat "$top/wrong-hash.log")"
cp "$top/dl/release.mk" "$use_feed/release.mk"
build all nomqtt alarmcast alarmcast wirepost regwatch iecwatch
if [ ! -f "$build_dir/openwrt-build/CMakeCache.txt" ] || [ -e "$build_dir/CMakeCache.txt" ]; then
    fail "the build did not run in CMAKE_BINARY_SUBDIR ($build_dir/openwrt-build)"
fi
commands=$build_dir/openwrt-build/compile_commands.json
grep -q '"command"' "$commands" || fail "no compile commands in $commands"
if grep '"command"' "$commands" | grep -q -e ' -O[0s13g]\b' -e ' -Ofast\b'; then
    grep '"command"' "$commands" | grep -e ' -O[0s13g]\b' -e ' -Ofast\b' | head -n 3 >&2
    fail "the build overrides the target's optimisation level -O2"
fi
grep '"command"' "$commands" | grep -v -q -e ' -O2\b' &&
    fail "a compile lacks the target's -O2"
echo "the build ran in openwrt-build with the target's -O2 on every compile"
packaged alarmcast iecwatch regwatch wirepost
for package in alarmcast iecwatch regwatch wirepost; do
    [ "$(field "$package" Version)" = "$version-1" ] ||
        fail "$package has version $(field "$package" Version), the release $version"
done
check_daemon alarmcast alarmcast
check_daemon wirepost sms
check_daemon regwatch regwatch
check_daemon iecwatch iecwatch
links_mosquitto() { readelf -d "$work/root/$1/usr/sbin/alarmcast" | grep -q 'NEEDED.*libmosquitto'; }
if links_mosquitto alarmcast; then fail "alarmcast (without the uplink) links libmosquitto"; fi
echo "the release $version builds from its tarball with its hash; a wrong hash stops it"

# Development: one daemon selected, from the tree; only its libraries are
# staged, and it alone is built.
use_feed=$feed
tree_version=$(sh "$feed/../scripts/version.sh")
for only in wirepost:sms regwatch:regwatch iecwatch:iecwatch; do
    package=${only%%:*}
    build "$package-only" nomqtt alarmcast "$package"
    packaged "$package"
    check_daemon "$package" "${only#*:}"
    [ "$(ls "$build_dir/ipkg-install/usr/sbin")" = "$package" ] ||
        fail "with only $package selected the build installs $(ls "$build_dir/ipkg-install/usr/sbin")"
    [ "$(field "$package" Version)" = "$tree_version-1" ] ||
        fail "$package has version $(field "$package" Version), the tree $tree_version"
    for part in "$build_dir"/*; do
        name=${part##*/}
        case $name in openwrt-build | ipkg-install) continue ;; esac
        grep -q "/$name\$" "$work/file_depends" ||
            fail "Build/Prepare copies $name, which PKG_FILE_DEPENDS does not list"
    done
    echo "only $package selected: built alone with its own libraries, PKG_FILE_DEPENDS lists what it copies"
done

# The variant with the MQTT uplink: alarmcast alone, linking libmosquitto.
build mqtt mqtt alarmcast alarmcast-mqtt
packaged alarmcast-mqtt
check_daemon alarmcast-mqtt alarmcast alarmcast
links_mosquitto alarmcast-mqtt || fail "alarmcast-mqtt does not link libmosquitto"
[ "$(ls "$build_dir/ipkg-install/usr/sbin")" = alarmcast ] ||
    fail "the mqtt variant's build installs $(ls "$build_dir/ipkg-install/usr/sbin")"
echo "alarmcast-mqtt: the variant with the MQTT uplink, alarmcast alone"

# libtelvane ships nothing on the target and stages headers, archives and a
# pkg-config file that another package builds with.
build libtelvane - libtelvane libtelvane
packaged libtelvane
[ "$(field libtelvane Buildonly)" = 1 ] || fail "libtelvane is not build-only"
[ "$(field libtelvane Version)" = 2.2.1-1 ] || fail "libtelvane has version $(field libtelvane Version)"
[ -z "$(find "$work/root/libtelvane" -path '*/CONTROL' -prune -o -type f -print)" ] ||
    fail "libtelvane installs files on the target"
[ ! -e "$build_dir/ipkg-install/usr/sbin" ] || fail "libtelvane's build installs programs"
cat >"$work/use_telvane.c" <<'PROGRAM'
#include <telvane/cpXXtime2a.h>
#include <telvane/telvane_common.h>
int main(void)
{
    struct sCP56Time2a tag;
    CP56Time2a_createFromMsTimestamp(&tag, 0);
    return CP56Time2a_getYear(&tag) == 70 ? 0 : 1;
}
PROGRAM
flags=$(PKG_CONFIG_PATH="" PKG_CONFIG_LIBDIR="$staging/usr/lib/pkgconfig" pkg-config --cflags --libs telvane) ||
    fail "pkg-config does not find the staged telvane"
# shellcheck disable=SC2086 # the flags are a list of words
cc "$work/use_telvane.c" -o "$work/use_telvane" $flags || fail "a program does not build against the staged telvane"
"$work/use_telvane" || fail "a program built against the staged telvane gives a wrong year"
echo "libtelvane: its own source package, build-only; stages headers, archives and telvane.pc; a program builds and runs with them"
