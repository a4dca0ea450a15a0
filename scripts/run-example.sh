#!/usr/bin/env bash
# Builds and installs the library into a staging prefix, builds the example
# host against the installed package (find_package(tarnwick)) and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Cache hits across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
scripts/setup.sh

prefix=$PWD/build-example/install
cmake -S . -B build-example/lib -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-example/lib -j "$(nproc)"
rm -rf "$prefix"
cmake --install build-example/lib >/dev/null
# The installed headers stand on their own: none includes one that is not installed.
includes=$prefix/include/tarnwick
if find "$includes" -name '*Detail.h' -o -name '*Impl.h' | grep .; then
  echo "internal headers were installed" >&2; exit 1
fi
(cd "$includes" && find . -name '*.h' | sort | sed 's|^\./\(.*\)|#include "\1"|') > build-example/installed-headers.cpp
"${CXX:-c++}" -std=c++20 -fsyntax-only -I"$includes" build-example/installed-headers.cpp
cmake -S examples -B build-example/host -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build build-example/host -j "$(nproc)"
rm -rf build-example/logs
LD_LIBRARY_PATH="$prefix/lib" build-example/host/gateway-host "${1:-build-example/logs}" "${@:2}"
