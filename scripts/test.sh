#!/usr/bin/env bash
# Builds the library and runs all tests.
#   scripts/test.sh            default build (warnings are errors)
#   scripts/test.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/test.sh tsan       ThreadSanitizer
#   scripts/test.sh arm        32-bit ARM hard-float cross build, tests under qemu-arm
set -euo pipefail
cd "$(dirname "$0")/.."
# Cache hits across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

config=${1:-default}
jobs=$(nproc)
args=(-G Ninja -DTARNWICK_WERROR=ON -DTARNWICK_BUILD_TESTS=ON -DTARNWICK_BUILD_EXAMPLES=OFF)
case "$config" in
  default) scripts/setup.sh ;;
  asan)    scripts/setup.sh; args+=(-DTARNWICK_SANITIZE="address;undefined" -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  tsan)    scripts/setup.sh; args+=(-DTARNWICK_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  arm)     scripts/setup.sh --arm; args+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-armhf.cmake") ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac

build=build-test-$config
cmake -S . -B "$build" "${args[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$build" -j "$jobs" --output-on-failure --no-tests=error
