#!/bin/sh
# Installs the telvane component into a temporary prefix, checks that the
# archives need no C++ runtime, then builds a C program with the C compiler
# and the flags from pkg-config alone, and runs it.
# usage: c_link_test.sh BUILD_DIR C_COMPILER PROGRAM.c [EXTRA_CFLAGS [NM [EMULATOR]]]
# EMULATOR (words separated by blanks) runs the program in a cross build.
set -eu
build=$1
cc=$2
src=$3
extra=${4:-}
nm=${5:-nm}
emulator=${6:-}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

cmake --install "$build" --prefix "$tmp/prefix" --component telvane >/dev/null
pc=$(find "$tmp/prefix" -name telvane.pc)
[ -n "$pc" ] || { echo "telvane.pc not installed"; exit 1; }
[ -f "$tmp/prefix/include/telvane/cs101_queue.h" ] || { echo "headers not installed"; exit 1; }

libdir=$(dirname "$(dirname "$pc")")
for archive in "$libdir"/libtelvane*.a; do
    if "$nm" -u "$archive" | grep -E ' (_Z|__cxa_|__gxx_|_Unwind_)'; then
        echo "C++ runtime symbols needed by $archive"
        exit 1
    fi
done

flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs telvane)
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Wextra -Werror -pedantic $extra -o "$tmp/program" "$src" $flags
# shellcheck disable=SC2086
$emulator "$tmp/program"
