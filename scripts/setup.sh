#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the
# cross-build need. Idempotent: returns quickly when everything is present.
#   scripts/setup.sh          native build and tests
#   scripts/setup.sh --arm    also the armhf cross toolchain, libraries and qemu
#   scripts/setup.sh --fuzz   also clang and its sanitizer and fuzzer runtimes
set -euo pipefail

want_arm=0
want_fuzz=0
[ "${1:-}" = "--arm" ] && want_arm=1
[ "${1:-}" = "--fuzz" ] && want_fuzz=1

native=(
  cmake ninja-build g++ pkg-config ccache
  libboost1.81-dev libboost-filesystem1.81-dev libboost-json1.81-dev
  libboost-container1.81-dev libboost-system1.81-dev
  libfmt-dev libssl-dev openssl libhowardhinnant-date-dev libutfcpp-dev tzdata
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libc-bin rsyslog iproute2 libxml2-dev libxml2-utils
)
arm_libs=(
  libboost1.81-dev libboost-filesystem1.81-dev libboost-json1.81-dev
  libboost-container1.81-dev libboost-system1.81-dev
  libfmt-dev libssl-dev libhowardhinnant-date-dev libutfcpp-dev libgtest-dev libgmock-dev
  libbenchmark-dev libxml2-dev
)
arm_tools=(g++-arm-linux-gnueabihf qemu-user)
fuzz_tools=(clang-14 libclang-rt-14-dev)

missing=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for p in "${native[@]}"; do have "$p" || missing+=("$p"); done
if [ "$want_fuzz" = 1 ]; then
  for p in "${fuzz_tools[@]}"; do have "$p" || missing+=("$p"); done
fi
if [ "$want_arm" = 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    dpkg --add-architecture armhf
    apt_updated=0
  fi
  for p in "${arm_tools[@]}"; do have "$p" || missing+=("$p"); done
  for p in "${arm_libs[@]}"; do have "$p:armhf" || missing+=("$p:armhf"); done
fi

[ "${#missing[@]}" -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
