#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and the demo need.
# Idempotent: only missing packages are installed; sudo is used when not root.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # platform layers
  libexpat1-dev libssl-dev openssl libcurl4-openssl-dev
  # tests, oracles, benchmarks, fuzzing
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libxml2-utils
  libxmlsec1-dev xmlsec1 libxmlsec1-openssl
  clang libclang-rt-14-dev
  libcpp-httplib-dev curl bc
  # whole-process benchmarks (peak memory)
  time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
