#!/usr/bin/env bash
# nfse store import/list/remove and nfse sign as a person runs them, with certificates made by the
# openssl command (a legacy RC2 PKCS#12, as older A1 files are) and xmlsec1 checking the result.
set -euo pipefail
nfse=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NFSE_CERT_STORE="$work/store" NFSE_DEFAULT_CERT_DIR="$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/O=Teste/CN=AC CLI" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout a1.key -out a1.csr -subj "/O=Empresa/CN=EMPRESA CLI:99999999000191" 2>/dev/null
openssl x509 -req -in a1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out a1.pem -days 20 2>/dev/null
printf 'p4ss-w0rd\n' > pass.txt
openssl pkcs12 -export -legacy -in a1.pem -inkey a1.key -out a1.pfx -passout file:pass.txt

"$nfse" store list > list0.txt
grep -q "(no certificates)" list0.txt || fail "empty store not reported"

printf 'wrong\n' > wrong.txt
if "$nfse" store import a1.pfx --password-file wrong.txt > out.txt 2> err.txt; then fail "wrong password accepted"; fi
grep -q "wrong password" err.txt || fail "no clear message for a wrong password: $(cat err.txt)"

"$nfse" store import a1.pfx --password-file pass.txt > out.txt 2>&1 || fail "import: $(cat out.txt)"
grep -q "as row 0" out.txt || fail "import did not name the row: $(cat out.txt)"
! grep -rq "p4ss-w0rd" out.txt err.txt list0.txt store || fail "the password was written somewhere"
key=$(ls store/*.key)
[ "$(stat -c %a "$key")" = 600 ] || fail "key file is not owner-only"

"$nfse" store list > list1.txt
grep -q "Empresa Certificada: EMPRESA CLI:99999999000191" list1.txt || fail "list: $(cat list1.txt)"
grep -q "Chave Privada: Sim" list1.txt || fail "list: $(cat list1.txt)"

cat > query.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ConsultarSituacaoLoteRpsEnvio xmlns="http://www.abrasf.org.br/nfse.xsd"><Prestador><Cnpj>99999999000191</Cnpj><InscricaoMunicipal>1733160024</InscricaoMunicipal></Prestador><Protocolo>Ak0591217L2009q000000006</Protocolo></ConsultarSituacaoLoteRpsEnvio>
XML
"$nfse" sign query.xml --cert 0 > out.txt || fail "sign: $(cat out.txt)"
grep -q "^1 " out.txt || fail "sign did not report code 1"
xmlsec1 --verify --trusted-pem ca.pem --enabled-reference-uris empty query.xml > /dev/null 2>&1 || fail "signature does not verify"

# On a terminal the choice is asked there: row 0, remembered.
printf '<?xml version="1.0"?><ConsultarNfseEnvio xmlns="http://www.abrasf.org.br/nfse.xsd"><Prestador><Cnpj>99999999000191</Cnpj></Prestador></ConsultarNfseEnvio>' > asked.xml
printf '0\ns\n' | script -qec "'$nfse' sign asked.xml" /dev/null > terminal.txt 2>&1 || fail "sign on a terminal: $(cat terminal.txt)"
grep -q "EMPRESA CLI" terminal.txt || fail "the terminal showed no certificate rows: $(cat terminal.txt)"
xmlsec1 --verify --trusted-pem ca.pem --enabled-reference-uris empty asked.xml > /dev/null 2>&1 || fail "terminal choice did not sign"
[ "$(cat DefCertificado.res)" = $'0\r' ] || fail "the remembered choice is not in DefCertificado.res"
rm DefCertificado.res

set +e
"$nfse" sign missing.xml --cert 0 > /dev/null 2>&1; [ $? -eq 3 ] || fail "missing file: exit code"
"$nfse" sign query.xml --cert 7 > /dev/null 2>&1; [ $? -eq 1 ] || fail "row beyond the store: exit code"
"$nfse" sign > /dev/null 2>&1; [ $? -eq 2 ] || fail "usage: exit code"
set -e

"$nfse" store remove 0 > /dev/null
"$nfse" store list | grep -q "(no certificates)" || fail "remove left the certificate"
echo "cli sign and store: ok"
