#!/usr/bin/env bash
# Formatting and static checks of our C and C++ code.
#
#   scripts/lint.sh BUILD_DIR
#
# 1. clang-format (the repository's .clang-format) over every tracked .c, .cpp
#    and .h file: a file that formatting would change fails the check
#    (fix with: clang-format -i FILE).
# 2. clang-tidy (the repository's .clang-tidy) over every source file in
#    BUILD_DIR/compile_commands.json that lies in the work tree, outside
#    build/. BUILD_DIR must be a configured native build.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=$(realpath -m "${1:?usage: scripts/lint.sh BUILD_DIR}")
jobs=${LINT_JOBS:-$(nproc 2>/dev/null || echo 2)}

for tool in clang-format clang-tidy run-clang-tidy; do
    command -v "$tool" >/dev/null || {
        echo "lint.sh: $tool is missing (install clang-format and clang-tidy)" >&2
        exit 1
    }
done

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files -- '*.c' '*.cpp' '*.h')
else
    mapfile -t sources < <(find . -path ./build -prune -o -type f \
        \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
fi
echo "==> clang-format: ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}"

[ -f "$build/compile_commands.json" ] || {
    echo "lint.sh: no compile_commands.json in $build: configure it first" >&2
    exit 1
}
# Our sources only: the work tree minus the build trees.
echo "==> clang-tidy ($jobs jobs)"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# A release build compiles with GCC's link-time optimisation flags, which
# clang does not know (-fno-fat-lto-objects); they say nothing about the code.
if ! run-clang-tidy -quiet -j "$jobs" -p "$build" -extra-arg=-Wno-ignored-optimization-argument \
    "^$top/(?!build/).*\\.(c|cpp)\$" >"$log" 2>&1; then
    sed "s/\x1b\[[0-9;]*m//g" "$log" | grep -E "warning:|error:" | sort -u >&2 || cat "$log" >&2
    echo "lint.sh: clang-tidy found problems (profile: .clang-tidy)" >&2
    exit 1
fi
echo "clang-format and clang-tidy: clean"
