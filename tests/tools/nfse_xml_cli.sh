#!/usr/bin/env bash
# nfse xml as a whole process: its canonical form beside xmllint's on the same files, the resave
# golden and the exit codes.
set -uo pipefail
nfse=$1
source=$2
shared=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

corpus=$source/tests/platform/xml/corpus
for f in "$shared"/abrasf/samples/01_*.xml "$shared"/abrasf/samples/10_*.xml \
         "$corpus"/c14n/namespaces.xml "$corpus"/c14n/escapes.xml "$corpus"/c14n/entities.xml \
         "$corpus"/c14n/cp1252.xml "$corpus"/c14n/utf16.xml; do
  # xmllint keeps comments in its canonical form.
  xmllint --nonet --c14n "$f" > "$work/expected" || fail "xmllint --c14n $f"
  "$nfse" xml c14n --with-comments "$f" > "$work/actual" || fail "nfse xml c14n $f"
  cmp -s "$work/expected" "$work/actual" || fail "canonical forms differ: $f"
done

"$nfse" xml resave "$corpus/resave_input.xml" "$work/resaved.xml" || fail "nfse xml resave"
cmp "$work/resaved.xml" "$corpus/resave_expected.xml" || fail "resave differs from its golden"

expect_exit() {
  local want=$1; shift
  "$nfse" "$@" > "$work/out" 2> "$work/err"
  local got=$?
  [ "$got" -eq "$want" ] || fail "nfse $* exited $got, not $want"
  if [ "$want" -ne 0 ] && [ ! -s "$work/err" ]; then fail "nfse $* said nothing on stderr"; fi
}
printf '<a><b></a>' > "$work/broken.xml"
: > "$work/empty.xml"
expect_exit 0 --help
grep -q '^  xml ' "$work/out" || fail "--help does not list xml"
expect_exit 2
expect_exit 2 no-such-command
expect_exit 2 xml
expect_exit 2 xml c14n
expect_exit 2 xml resave only-one
expect_exit 1 xml c14n "$work/missing.xml"
expect_exit 1 xml c14n "$work/broken.xml"
expect_exit 1 xml c14n "$work/empty.xml"
expect_exit 1 xml c14n --element Nope "$corpus/resave_input.xml"
expect_exit 1 xml resave "$corpus/resave_input.xml" "$work/no/such/folder/out.xml"
expect_exit 0 xml c14n --element LoteRps "$corpus/resave_input.xml"
[ "$(head -c 9 "$work/out")" = "<LoteRps " ] || fail "--element LoteRps does not start at LoteRps"

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
