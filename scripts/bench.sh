#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each one, writing JSON results to
# build-bench/results/<name>.json.
#   scripts/bench.sh            full runs
#   scripts/bench.sh --smoke    each benchmark once with a tiny minimum time
#   scripts/bench.sh NAME...    only the named programs (e.g. log_bench)
set -euo pipefail
cd "$(dirname "$0")/.."
# Cache hits across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
scripts/setup.sh

smoke=0
names=()
for a in "$@"; do
  if [ "$a" = "--smoke" ]; then smoke=1; else names+=("$a"); fi
done

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_WERROR=ON \
  -DTARNWICK_BUILD_BENCH=ON -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
mkdir -p "$build/results"

[ "${#names[@]}" -gt 0 ] || mapfile -t names < <(find "$build/bench" -maxdepth 1 -type f -name '*_bench' -printf '%f\n' | sort)
for name in "${names[@]}"; do
  extra=()
  [ "$smoke" = 1 ] && extra=(--benchmark_min_time=0.001)
  echo "== $name"
  "$build/bench/$name" "${extra[@]}" --benchmark_out="$build/results/$name.json" --benchmark_out_format=json
done
