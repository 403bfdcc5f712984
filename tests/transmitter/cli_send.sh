#!/usr/bin/env bash
# nfse send as a person runs it: a message signed with nfse sign, sent to nfse-homolog over HTTPS.
set -euo pipefail
nfse=$1 homolog=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/pki.sh"
work=$(mktemp -d)
trap 'stop_homolog; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
make_pki "$work"
cd "$work"
start_homolog "$homolog" "$work"
printf '0\r\n' > DefCertificado.res

printf '<ConsultarSituacaoLoteRpsEnvio xmlns="http://www.abrasf.org.br/nfse.xsd"><Prestador><Cnpj>99999999000191</Cnpj><InscricaoMunicipal>1733160024</InscricaoMunicipal></Prestador><Protocolo>HML1</Protocolo></ConsultarSituacaoLoteRpsEnvio>' > query.xml
"$nfse" sign query.xml > /dev/null || fail "sign"

"$nfse" send ConsultarSituacaoLoteRps query.xml > reply.txt || fail "send: $(cat reply.txt)"
grep -q "<ConsultarSituacaoLoteRpsResposta" reply.txt || fail "no reply printed: $(cat reply.txt)"
"$nfse" send ConsultarSituacaoLoteRps query.xml --out reply.xml > /dev/null || fail "send --out"
head -c 3 reply.xml | od -An -tx1 | grep -q "ef bb bf" || fail "the reply file has no byte-order mark"

set +e
"$nfse" send ConsultarSituacaoLoteRps query.xml --v3 > /dev/null 2> err.txt; [ $? -eq 1 ] || fail "--v3: exit code"
grep -q "^-1 ERRO: " err.txt || fail "--v3: $(cat err.txt)"
"$nfse" send ConsultarSituacaoLoteRps missing.xml > /dev/null 2>&1; [ $? -eq 3 ] || fail "missing file: exit code"
"$nfse" send NoSuchOperation query.xml > /dev/null 2>&1; [ $? -eq 2 ] || fail "unknown operation: exit code"
"$nfse" send ConsultarSituacaoLoteRps query.xml --env 3 > /dev/null 2>&1; [ $? -eq 2 ] || fail "--env 3: exit code"
set -e
echo "cli send: ok"
