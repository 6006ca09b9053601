#!/bin/sh
# The binary package PACKAGE of the feed's source package in PACKAGE-DIR
# names in its DEPENDS every shared library that PROGRAM, as built here for
# the OpenWrt architecture ARCH, needs, and no library that only ARCH needs
# unless the program needs it.
#   package_depends.sh PACKAGE-DIR PACKAGE PROGRAM ARCH
set -eu
package_dir=$1
package=$2
program=$3
arch=$4
tests=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Only the Makefile is read: the stand-in SDK prints the package's fields.
depends=$(make -s -C "$package_dir" TOPDIR="$tests/sdk" WORK="$work" STAGING="$work" \
    "depends-$package") || { echo "FAIL: no DEPENDS of $package from $package_dir/Makefile" >&2; exit 1; }
sh "$tests/needed_covered.sh" "$program" "$depends" "$arch"
# The check can fail: every daemon needs at least the C++ runtime.
if sh "$tests/needed_covered.sh" "$program" "" "$arch" >/dev/null 2>&1; then
    echo "FAIL: the check finds ${program##*/} covered without any DEPENDS" >&2
    exit 1
fi
