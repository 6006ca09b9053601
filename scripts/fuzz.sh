#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs each of them for
# a given time, several at once. Any crash, leak, sanitizer report or hang
# fails the run; the input that caused it is kept in <build>/artifacts/.
#
#   scripts/fuzz.sh [-b BUILD_DIR] [SECONDS_PER_TARGET] [TARGET...]
#
# Defaults: build/fuzz, 3 seconds, every target (the list is
# <build>/fuzz/targets.txt). Each target starts from its seed corpus
# fuzz/corpus/<target>/ (crash-* reproducers included) plus what earlier runs
# in the same build folder found (<build>/corpus/<target>/).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=$top/build/fuzz
if [ "${1:-}" = "-b" ]; then
    build=$(realpath -m "$2")
    shift 2
fi
seconds=${1:-3}
shift || true
case $seconds in
'' | *[!0-9]*)
    echo "fuzz.sh: seconds must be a whole number, not '$seconds'" >&2
    exit 2
    ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)

for tool in clang clang++; do
    command -v "$tool" >/dev/null || {
        echo "fuzz.sh: $tool is missing (install clang and libclang-rt-14-dev)" >&2
        exit 1
    }
done

echo "==> building the fuzz targets in $build"
# The "fuzz" preset (CMakePresets.json) holds the compilers and flags.
cmake --preset fuzz -B "$build" >/dev/null
mapfile -t all_targets < <(grep -v '^$' "$build/fuzz/targets.txt")
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzz}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# run_target NAME: fuzzes one target for $seconds; its log goes to <build>/logs/NAME.log.
run_target() {
    local name=$1 dict=() work=$build/corpus/$1 artifacts=$build/artifacts/$1/
    mkdir -p "$work" "$artifacts" "$build/logs"
    [ -f "$top/fuzz/dict/$name.dict" ] && dict=(-dict="$top/fuzz/dict/$name.dict")
    "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$artifacts" "${dict[@]}" \
        "$work" "$top/fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1
}

echo "==> fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
declare -A pid_of=()
failed=()
running=0
for name in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run_target "$name" &
    pid_of[$name]=$!
    running=$((running + 1))
done
for name in "${targets[@]}"; do
    if wait "${pid_of[$name]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$name.log")
        cov=$(grep -o 'cov: [0-9]*' "$build/logs/$name.log" | tail -1)
        printf '  %-16s ok    %10s runs  %s\n' "$name" "${runs:-?}" "$cov"
    else
        printf '  %-16s FAILED (log: %s)\n' "$name" "$build/logs/$name.log"
        failed+=("$name")
    fi
done
for name in "${failed[@]}"; do
    echo "---- $name"
    grep -v '^#[0-9]' "$build/logs/$name.log" | tail -40
    find "$build/artifacts/$name/" -type f -printf "    artifact: %p\n" 2>/dev/null || true
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz.sh: ${#failed[@]} of ${#targets[@]} targets failed" >&2
    exit 1
fi
echo "fuzz: ${#targets[@]} passed, 0 failed"
