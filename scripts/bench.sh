#!/usr/bin/env bash
# Runs every benchmark of a build; each bench/*.sh prints its own figures.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
found=0
for script in "$root"/bench/*.sh; do
  [ -e "$script" ] || continue
  found=1
  echo "== $(basename "$script")"
  bash "$script" "$build"
done
[ $found -eq 1 ] || echo "no benchmarks yet"
