#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan+UBSan and runs each one.
#   scripts/fuzz.sh                 every target for FUZZ_SECONDS (default 20) seconds
#   scripts/fuzz.sh time_parse knx  only the targets named
# Each target starts from its seed corpus (fuzz/corpus/<name>, never written)
# and keeps what it finds in build-fuzz/corpus/<name>. FUZZ_JOBS targets run
# at once (default 4). A finding stops the script with the target's output
# and the input that shows it (build-fuzz/findings/<name>/).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

scripts/setup.sh --fuzz

seconds=${FUZZ_SECONDS:-20}
jobs=${FUZZ_JOBS:-4}
build=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DTARNWICK_BUILD_FUZZ=ON \
  -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_EXAMPLES=OFF -DTARNWICK_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local name=$1 corpus=$build/corpus/$1 findings=$build/findings/$1 log=$build/findings/$1.log
  mkdir -p "$corpus" "$findings"
  if "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$name" >"$log" 2>&1; then
    echo "fuzz $name: clean ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz $name: FINDING, input in $findings" >&2
    tail -n 60 "$log" >&2
    return 1
  fi
}
export -f run_one
export build seconds

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
