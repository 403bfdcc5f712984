#!/usr/bin/env bash
# The message model beside xmllint on one generated ConsultarNfseResposta of 10,000 composite
# notes: opening it and reading the 69 values per note that the note query's reader lists, against
# xmllint --noout on the same file. Best of three runs each; peak memory from /usr/bin/time -v.
set -euo pipefail
build=${1:-build}
notes=${NOTES:-10000}
bench="$build/bench/model_bench"
[ -x "$bench" ] || { echo "model_bench: $bench not built"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/ConsultarNfseResposta.xml"
"$bench" generate "$file" "$notes"
size=$(stat -c %s "$file")

# Runs a command three times; prints the best wall time (s) and the largest peak RSS (KiB).
measure() {
  local best="" rss=0
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$work/out" 2>&1
    read -r wall kib < "$work/time"
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
    [ "$kib" -gt "$rss" ] && rss=$kib
  done
  echo "$best $rss"
}

read -r xmllint_s xmllint_kib < <(measure xmllint --noout "$file")
read -r model_s model_kib < <(measure "$bench" read "$file")
echo "file: $notes notes, $size bytes"
echo "model: $(cat "$work/out")"
awk -v ms="$model_s" -v xs="$xmllint_s" -v mk="$model_kib" -v xk="$xmllint_kib" -v size="$size" 'BEGIN {
  printf "time: model %.2f s, xmllint --noout %.2f s, ratio %.2f (target at most 2)\n", ms, xs, (xs > 0 ? ms / xs : 0)
  printf "peak memory: model %.1f MiB = %.2f x file size (target at most 5); xmllint %.1f MiB\n", mk / 1024, mk * 1024 / size, xk / 1024
}'
