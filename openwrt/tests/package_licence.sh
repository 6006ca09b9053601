#!/bin/sh
# Every source package of the feed names its licence (PKG_LICENSE, an SPDX
# identifier) and the files that carry it (PKG_LICENSE_FILES, relative to
# the top of the sources), and those files are in the tree: a package that
# cannot say what may be done with its binaries is not redistributable. The
# check is also run on a copy of the feed with one licence field emptied and
# must then fail.
#   package_licence.sh FEED-DIR
set -eu
feed=$(cd "$1" && pwd)
sdk=$feed/tests/sdk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# check FEED: says what is wrong with each package; fails if anything is.
check() {
    status=0
    for makefile in "$1"/*/Makefile; do
        dir=${makefile%/Makefile}
        fields=$(make -s -C "$dir" TOPDIR="$sdk" WORK="$work" STAGING="$work" licence) ||
            { echo "FAIL: ${dir##*/}: its Makefile gives no licence fields" >&2; return 1; }
        licence=$(printf '%s\n' "$fields" | sed -n 1p)
        files=$(printf '%s\n' "$fields" | sed -n 2p)
        if [ -z "$licence" ]; then
            echo "FAIL: ${dir##*/}: PKG_LICENSE is empty" >&2
            status=1
        fi
        if [ -z "$files" ]; then
            echo "FAIL: ${dir##*/}: PKG_LICENSE_FILES is empty" >&2
            status=1
        fi
        for file in $files; do
            [ -f "$1/../$file" ] || { echo "FAIL: ${dir##*/}: no $file in the sources" >&2; status=1; }
        done
        [ $status -ne 0 ] || echo "${dir##*/}: $licence ($files)"
    done
    return $status
}

check "$feed"

# The check fails on a feed whose package has lost its licence.
mkdir "$work/tree"
cp -R "$feed" "$work/tree/openwrt"
cp "$feed/../LICENSE" "$work/tree/"
mkdir "$work/tree/scripts"
cp "$feed/../scripts/version.sh" "$work/tree/scripts/"
sed -i 's/^PKG_LICENSE:=.*/PKG_LICENSE:=/' "$work/tree/openwrt/alarmcast/Makefile"
if check "$work/tree/openwrt" >/dev/null 2>&1; then
    echo "FAIL: the check passes a package with an empty PKG_LICENSE" >&2
    exit 1
fi
