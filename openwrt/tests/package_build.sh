#!/bin/sh
# Builds the feed's packages (telvane, alarmcast, wirepost, regwatch) with their own
# Makefiles on the build host, through stand-ins of OpenWrt's rules.mk,
# package.mk and cmake.mk (tests/sdk/), against a staging directory that
# holds our host libraries as the "system" libubox, libubus, libuci and
# libucimap. Checks what each package installs, its conffiles, that every
# shared library a daemon needs is covered by its DEPENDS, and that the
# staged telvane builds a program through pkg-config.
#   package_build.sh FEED-DIR INCLUDE-DIRS LIBRARIES
# INCLUDE-DIRS is a list of directories separated by ":", LIBRARIES a list of
# NAME=ARCHIVE separated by ":" (staged as libNAME.a).
set -eu
feed=$(cd "$1" && pwd)
include_dirs=$2 libraries=$3
sdk=$feed/tests/sdk

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
staging=$work/staging
mkdir -p "$staging/usr/include" "$staging/usr/lib"
(IFS=:; for d in $include_dirs; do cp -R "$d"/. "$staging/usr/include/"; done)
(IFS=:; for lib in $libraries; do cp "${lib#*=}" "$staging/usr/lib/lib${lib%%=*}.a"; done)

fail() { echo "FAIL: $*" >&2; exit 1; }

for pkg in telvane alarmcast wirepost regwatch; do
    if ! make -s -C "$feed/$pkg" TOPDIR="$sdk" WORK="$work" STAGING="$staging" >"$work/$pkg.log" 2>&1; then
        tail -n 40 "$work/$pkg.log" >&2
        fail "package $pkg does not build"
    fi
done

# DEPENDS entry -> shared-object name prefix it provides.
provides() {
    case $1 in
    +libubox) echo libubox.so ;; +libubus) echo libubus.so ;; +libuci) echo libuci.so ;;
    +libjson-c) echo libjson-c.so ;; +libzmq) echo libzmq.so ;; +libstdcpp) echo libstdc++.so ;;
    +libmodbus) echo libmodbus.so ;;
    esac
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
    depends=$(sed -n 's/.*DEPENDS:=\(.*\)/\1/p' "$root/CONTROL/control")
    for lib in $(readelf -d "$root/usr/sbin/$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        case $lib in libc.so* | libm.so* | libgcc_s.so* | libpthread.so* | ld-*) continue ;; esac
        covered=""
        for dep in $depends; do
            prefix=$(provides "$dep")
            case $lib in "$prefix"*) [ -n "$prefix" ] && covered=1 ;; esac
        done
        [ -n "$covered" ] || fail "$1 needs $lib, which its DEPENDS ($depends) do not bring"
    done
    echo "$1: installs /usr/sbin/$1, /etc/init.d/$1, /etc/config/$2 (conffile); DEPENDS cover its libraries"
}
check_daemon alarmcast alarmcast
check_daemon wirepost sms
check_daemon regwatch regwatch

# telvane ships nothing on the target and stages headers, archives and a
# pkg-config file that another package builds with.
[ -z "$(find "$work/root/telvane" -path '*/CONTROL' -prune -o -type f -print)" ] ||
    fail "telvane installs files on the target"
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
echo "telvane: stages headers, archives and telvane.pc; a program builds and runs with them"
