#!/bin/sh
# Fails when a program needs a shared library (an ELF NEEDED entry) that no
# package of its DEPENDS provides, as OpenWrt's dependency check of a binary
# package does. The C library, libgcc_s and the loader are on every router
# and aside; so are libm, libpthread, libdl and librt, which musl has in its
# libc (a glibc build names them).
#   needed_covered.sh PROGRAM DEPENDS
# DEPENDS is the package's DEPENDS list, e.g. "+libubox +libubus +libstdcpp";
# a conditional entry (+SYMBOL:package) counts as selected.
set -eu
program=$1
depends=$2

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
    for dep in $depends; do
        prefix=$(provides "$dep")
        case $lib in "$prefix"*) [ -n "$prefix" ] && covered=1 ;; esac
    done
    [ -n "$covered" ] || missing="$missing $lib"
done
if [ -n "$missing" ]; then
    echo "FAIL: ${program##*/} needs$missing, which its DEPENDS ($depends) do not bring" >&2
    exit 1
fi
echo "${program##*/}: NEEDED $(printf '%s\n' "$needed" | tr '\n' ' ')- all covered by DEPENDS ($depends)"
