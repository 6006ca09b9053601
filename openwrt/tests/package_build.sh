#!/bin/sh
# Builds the feed's source package (binary packages alarmcast, wirepost,
# regwatch and libtelvane) with its own Makefile on the build host, through
# stand-ins of OpenWrt's rules.mk, package.mk and cmake.mk (tests/sdk/), against a staging
# directory laid out as an SDK's: the platform libraries as shared libraries
# with their installed headers, libucimap as the static archive. The target
# flags are "-O2 -pipe" (as on targets that optimise for speed), so the build
# must keep that level. Checks:
# - the build ran out of the source tree, in CMAKE_BINARY_SUBDIR;
# - every compile used the target's -O2 and no level of its own;
# - PKG_FILE_DEPENDS covers every part of the tree that Build/Prepare copies
#   (a change there must rebuild the package);
# - each daemon package installs its program, init script and conffile and
#   declares the conffile; it links libubox, libubus and libuci as shared
#   libraries, and its DEPENDS cover every shared library it needs;
# - libtelvane is build-only, installs nothing on the target, and stages
#   headers, archives and telvane.pc with which a C program builds and runs.
#   package_build.sh FEED-DIR PLATFORM-LIST
# PLATFORM-LIST is the build's openwrt/platform.txt (see stage_platform.sh).
set -eu
feed=$(cd "$1" && pwd)
platform=$2
sdk=$feed/tests/sdk
package_dir=$feed/alarmcast

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
staging=$work/staging
sh "$feed/tests/stage_platform.sh" "$platform" "$staging"

fail() { echo "FAIL: $*" >&2; exit 1; }

if ! make -s -C "$package_dir" TOPDIR="$sdk" WORK="$work" STAGING="$staging" \
    TARGET_CFLAGS="-O2 -pipe" >"$work/make.log" 2>&1; then
    tail -n 40 "$work/make.log" >&2
    fail "the source package does not build"
fi

build_dir=$(find "$work/build" -mindepth 1 -maxdepth 1 -type d)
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

for part in "$build_dir"/*; do
    name=${part##*/}
    case $name in openwrt-build | ipkg-install) continue ;; esac
    grep -q "/$name\$" "$work/file_depends" ||
        fail "Build/Prepare copies $name, which PKG_FILE_DEPENDS does not list"
done
echo "PKG_FILE_DEPENDS lists every part of the tree the build uses"

field() { # PACKAGE FIELD: a field of the package's control file
    sed -n "s/^$2: //p" "$work/root/$1/CONTROL/control"
}

check_daemon() { # PACKAGE CONFIG-NAME
    root=$work/root/$1
    [ -x "$root/usr/sbin/$1" ] || fail "$1 installs no /usr/sbin/$1"
    [ -x "$root/etc/init.d/$1" ] || fail "$1 installs no executable /etc/init.d/$1"
    [ -f "$root/etc/config/$2" ] || fail "$1 installs no /etc/config/$2"
    grep -qx "/etc/config/$2" "$root/CONTROL/conffiles" || fail "$1 does not declare /etc/config/$2"
    while read -r conffile; do
        [ -f "$root$conffile" ] || fail "$1 declares $conffile but does not install it"
    done <"$root/CONTROL/conffiles"
    [ -z "$(field "$1" Buildonly)" ] || fail "$1 is build-only"
    depends=$(field "$1" Depends)
    needed=$(readelf -d "$root/usr/sbin/$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    for lib in libubox.so libubus.so libuci.so; do
        printf '%s\n' "$needed" | grep -q "^$lib" ||
            fail "$1 does not link the shared $lib of the platform"
    done
    sh "$feed/tests/needed_covered.sh" "$root/usr/sbin/$1" "$depends" >/dev/null || exit 1
    echo "$1: installs /usr/sbin/$1, /etc/init.d/$1, /etc/config/$2 (conffile); links the shared platform libraries; DEPENDS cover its libraries"
}
check_daemon alarmcast alarmcast
check_daemon wirepost sms
check_daemon regwatch regwatch

# libtelvane ships nothing on the target and stages headers, archives and a
# pkg-config file that another package builds with.
[ "$(field libtelvane Buildonly)" = 1 ] || fail "libtelvane is not build-only"
[ "$(field libtelvane Version)" = 2.2.1-1 ] || fail "libtelvane has version $(field libtelvane Version)"
[ -z "$(find "$work/root/libtelvane" -path '*/CONTROL' -prune -o -type f -print)" ] ||
    fail "libtelvane installs files on the target"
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
echo "libtelvane: build-only; stages headers, archives and telvane.pc; a program builds and runs with them"
