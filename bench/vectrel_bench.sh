#!/usr/bin/env bash
# Vectrel against nfse-homolog on loopback, beside the curl command posting the same envelope with
# the same client certificate and "Connection: close" the same number of times in one process
# (no TLS session reuse on either side: every call is a full handshake).
#   bash bench/vectrel_bench.sh BUILD [CALLS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
calls=${2:-300}
work=$(mktemp -d)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/support/pki.sh"
trap 'stop_homolog; rm -rf "$work"' EXIT
make_pki "$work"
cd "$work"
printf '0\r\n' > DefCertificado.res
homolog=$build/tools/nfse-homolog/nfse-homolog

cat > query.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?><ConsultarSituacaoLoteRpsEnvio xmlns="http://www.abrasf.org.br/nfse.xsd"><Prestador><Cnpj>99999999000191</Cnpj><InscricaoMunicipal>1733160024</InscricaoMunicipal></Prestador><Protocolo>HML20261213000000001</Protocolo></ConsultarSituacaoLoteRpsEnvio>
XML
start_homolog "$homolog" "$work"
"$build/tools/nfse/nfse" sign query.xml --cert 0 > /dev/null
# The envelope exactly as the library sends it, for curl to post.
mkdir trace
VECTREL_TRACE_DIR=$work/trace "$build/bench/vectrel_bench" calls query.xml 1 > /dev/null
cp trace/*-request.xml envelope.xml

echo "== calls per second, $calls calls, each on its own connection (best of 3, alternating)"
urls=$(for _ in $(seq "$calls"); do printf '%s ' "$VECTREL_HOMOLOGATION_ENDPOINT"; done)
best_ours=0 best_curl=0
for round in 1 2 3; do
  ours=$("$build/bench/vectrel_bench" calls query.xml "$calls")
  rate=$(echo "$ours" | sed -E 's/.*: ([0-9.]+) calls\/s/\1/')
  echo "Vectrel, round $round: $ours"
  best_ours=$(echo "if ($rate > $best_ours) $rate else $best_ours" | bc -l)
  t0=$(date +%s.%N)
  # shellcheck disable=SC2086
  curl -sS --no-sessionid --cacert ca.pem --cert store/a.pem --key store/a.key -H 'Connection: close' \
    -H 'Content-Type: text/xml; charset="utf-8"' \
    -H 'SOAPAction: "http://ws.bhiss.pbh.gov.br/ConsultarSituacaoLoteRps"' --data-binary @envelope.xml $urls \
    > /dev/null || echo "curl exited $?"
  t1=$(date +%s.%N)
  rate=$(echo "$calls / ($t1 - $t0)" | bc -l)
  printf 'curl, round %d:    %d calls in %.3f s: %.1f calls/s\n' "$round" "$calls" "$(echo "$t1 - $t0" | bc -l)" "$rate"
  best_curl=$(echo "if ($rate > $best_curl) $rate else $best_curl" | bc -l)
done
printf 'best: Vectrel %.1f calls/s, curl %.1f calls/s, ratio %.2f (target at least 0.9)\n' "$best_ours" "$best_curl" \
  "$(echo "$best_ours / $best_curl" | bc -l)"
stop_homolog

echo "== peak memory of one call receiving a 20 MB reply"
start_homolog "$homolog" "$work" --reply-bytes 20000000
"$build/bench/vectrel_bench" big query.xml 20000000
stop_homolog
