#!/bin/sh
# Stages the platform libraries into a prefix laid out like an OpenWrt
# staging directory: headers in PREFIX/usr/include, libraries (shared objects
# and the libucimap archive) in PREFIX/usr/lib.
#   stage_platform.sh LIST PREFIX
# LIST is the build's openwrt/platform.txt: lines "include DIR" (its content
# is copied) and "library FILE".
set -eu
list=$1 prefix=$2
mkdir -p "$prefix/usr/include" "$prefix/usr/lib"
while read -r kind path; do
    case $kind in
    include) cp -R "$path"/. "$prefix/usr/include/" ;;
    library) cp "$path" "$prefix/usr/lib/" ;;
    '') ;;
    *) echo "stage_platform.sh: unknown line '$kind $path' in $list" >&2; exit 1 ;;
    esac
done <"$list"
