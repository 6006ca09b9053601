#!/bin/sh
# Fails when a program needs a shared library (an ELF NEEDED entry) that no
# package of its DEPENDS provides, as OpenWrt's dependency check of a binary
# package does. The C library, libgcc_s and the loader are on every router
# and aside; so are libm, libpthread, libdl and librt, which musl has in its
# libc (a glibc build names them).
#   needed_covered.sh PROGRAM DEPENDS
# DEPENDS is the package's DEPENDS list, e.g. "+libubox +libubus +libstdcpp".
# A conditional entry (+SYMBOL:package) counts as selected, unless SYMBOL is
# an architecture of OpenWrt's target menu: then only when it is ARCH, the
# architecture the program is built for. Such an entry is there for what the
# architecture needs, so when selected its library must be needed too.
#   needed_covered.sh PROGRAM DEPENDS ARCH
set -eu
program=$1
depends=$2
arch=$3

# The entries of DEPENDS selected for ARCH, one a line, without + and
# condition; arch_only: those selected by ARCH alone.
selected="" arch_only=""
for dep in $depends; do
    dep=${dep#+}
    case $dep in
    *:*)
        case ${dep%%:*} in
        mips | mipsel | mips64 | mips64el | powerpc | powerpc64 | arm | armeb | aarch64 | i386 | \
            x86_64 | riscv64 | loongarch64)
            [ "${dep%%:*}" = "$arch" ] || continue
            arch_only="$arch_only ${dep#*:}" ;;
        esac ;;
    esac
    selected="$selected ${dep#*:}"
done

# DEPENDS entry -> start of the shared-object name its package provides.
provides() {
    package=${1#+}
    case ${package##*:} in
    libubox) echo libubox.so ;; libubus) echo libubus.so ;; libuci) echo libuci.so ;;
    libblobmsg-json) echo libblobmsg_json.so ;; libjson-c) echo libjson-c.so ;;
    libzmq) echo libzmq.so ;; libstdcpp) echo libstdc++.so ;; libmodbus) echo libmodbus.so ;;
    libatomic) echo libatomic.so ;; libmosquitto) echo libmosquitto.so ;;
    esac
}

needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
missing=""
for lib in $needed; do
    case $lib in
    libc.so* | libm.so* | libpthread.so* | libdl.so* | librt.so* | libgcc_s.so* | ld-*) continue ;;
    esac
    covered=""
    for dep in $selected; do
        prefix=$(provides "$dep")
        case $lib in "$prefix"*) [ -n "$prefix" ] && covered=1 ;; esac
    done
    [ -n "$covered" ] || missing="$missing $lib"
done
if [ -n "$missing" ]; then
    echo "FAIL: ${program##*/} needs$missing, which its DEPENDS ($depends) do not bring on $arch" >&2
    exit 1
fi
for dep in $arch_only; do
    prefix=$(provides "$dep")
    printf '%s\n' "$needed" | grep -q "^$prefix" ||
        { echo "FAIL: ${program##*/} does not need $prefix on $arch, which its DEPENDS bring there" >&2; exit 1; }
done
echo "${program##*/}: NEEDED $(printf '%s\n' "$needed" | tr '\n' ' ')- all covered by DEPENDS ($depends) on $arch"
