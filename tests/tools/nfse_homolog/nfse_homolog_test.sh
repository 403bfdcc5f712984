#!/usr/bin/env bash
# nfse-homolog over real HTTPS on 127.0.0.1: certificates made here by openssl, messages signed by
# xmlsec1, requests posted by curl, replies validated by xmllint against the ABRASF schema.
# usage: nfse_homolog_test.sh NFSE_HOMOLOG SHARED_DIR
set -uo pipefail

homolog=$1
schema=$2/abrasf/nfse.xsd
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

failures=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1${2:+: $2}"; failures=$((failures + 1)); }
check() { # check NAME COMMAND...
    local name=$1; shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}

# --- certificates: a CA, the server (127.0.0.1), a taxpayer client, and a client of a foreign CA
pki() {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$1" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
issue() { # issue NAME CA SUBJECT EXTENSIONS
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "$3" 2>/dev/null &&
        printf '%b' "$4" >"$1.ext" &&
        openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" -days 2 \
            -extfile "$1.ext" 2>/dev/null
}
pki ca && pki foreign-ca &&
    issue server ca "/CN=127.0.0.1" 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' &&
    issue client ca "/CN=EMPRESA TESTE:99999999000191" 'extendedKeyUsage=clientAuth\n' &&
    issue stranger foreign-ca "/CN=OUTRA EMPRESA" 'extendedKeyUsage=clientAuth\n' || { echo "openssl failed"; exit 1; }

# --- server control: start_server NAME OPTIONS... sets port_NAME
start_server() {
    local name=$1; shift
    "$homolog" --cert server.pem --key server.key --client-ca ca.pem "$@" >"$name.out" 2>"$name.err" &
    pids+=($!)
    for _ in $(seq 100); do
        if grep -q '^listening 127.0.0.1:' "$name.out"; then
            printf -v "port_$name" '%s' "$(sed -n 's/^listening 127.0.0.1://p' "$name.out")"
            return 0
        fi
        sleep 0.05
    done
    echo "server $name did not start: $(cat "$name.err")"
    exit 1
}

# --- messages
escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g'; }
header='<?xml version="1.0" encoding="UTF-8"?><cabecalho xmlns="http://www.abrasf.org.br/nfse.xsd" versao="1.00"><versaoDados>1.00</versaoDados></cabecalho>'
ns='xmlns="http://www.abrasf.org.br/nfse.xsd"'
prestador='<Prestador><Cnpj>99999999000191</Cnpj><InscricaoMunicipal>1733160024</InscricaoMunicipal></Prestador>'
sig_template() { # the signature template over URI $1
    printf '<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo><CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#rsa-sha1"/><Reference URI="%s"><Transforms><Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/><Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></Transforms><DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/><DigestValue/></Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>' "$1"
}
# sign IN OUT: fills every signature template, inner ones first (document order)
sign() {
    local count i
    count=$(grep -o '<Signature ' "$1" | wc -l)
    cp "$1" "$2"
    for i in $(seq "$count"); do
        xmlsec1 --sign --privkey-pem client.key,client.pem --id-attr:Id LoteRps --id-attr:Id InfRps \
            --id-attr:Id InfPedidoCancelamento \
            --node-xpath "(//*[local-name()='Signature' and namespace-uri()='http://www.w3.org/2000/09/xmldsig#'])[$i]" \
            --output "$2.tmp" "$2" 2>sign.err && mv "$2.tmp" "$2" || { echo "xmlsec1 --sign: $(cat sign.err)"; exit 1; }
    done
}
# query ROOT CONTENT: a signed query (signature over the whole document)
query() {
    printf '<?xml version="1.0" encoding="UTF-8"?><%s %s>%s%s</%s>' "$1" "$ns" "$2" "$(sig_template '')" "$1" >query.xml
    sign query.xml query.signed.xml
    cat query.signed.xml
}
envelope() { # envelope OPERATION MESSAGE [HEADER]
    printf '<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><SOAP-ENV:Body><%sRequest xmlns="http://ws.bhiss.pbh.gov.br"><nfseCabecMsg xmlns="">%s</nfseCabecMsg><nfseDadosMsg xmlns="">%s</nfseDadosMsg></%sRequest></SOAP-ENV:Body></SOAP-ENV:Envelope>' \
        "$1" "$(printf '%s' "${3:-$header}" | escape)" "$(printf '%s' "$2" | escape)" "$1"
}
# post PORT OPERATION ENVELOPE_FILE [CURL OPTIONS...]: response headers in post.head, body in post.body;
# the ABRASF reply (outputXML unescaped) in reply.xml
post() {
    local port=$1 op=$2 file=$3; shift 3
    rm -f post.head post.body reply.xml
    curl -sS --max-time 20 --cacert ca.pem --cert client.pem --key client.key \
        -H "SOAPAction: \"http://ws.bhiss.pbh.gov.br/$op\"" -H 'Content-Type: text/xml; charset="utf-8"' \
        -D post.head -o post.body --data-binary "@$file" "$@" "https://127.0.0.1:$port/bhiss-ws/nfse" 2>curl.err
    local rc=$?
    [ -s post.body ] && xmllint --nonet --xpath 'string(//*[local-name()="outputXML"])' post.body >reply.xml 2>/dev/null
    return $rc
}
call() { # call PORT OPERATION MESSAGE: posts a well-formed call
    envelope "$2" "$3" >call.xml
    post "$1" "$2" call.xml
}
valid() { xmllint --nonet --noout --schema "$schema" reply.xml 2>/dev/null; }
value() { xmllint --nonet --xpath "string($1)" reply.xml 2>/dev/null; }
count() { xmllint --nonet --xpath "count($1)" reply.xml 2>/dev/null; }
el() { # el A B C -> /*[local-name()='A']/*[local-name()='B']... under the root
    local path="/*" name
    for name in "$@"; do path+="/*[local-name()='$name']"; done
    printf '%s' "$path"
}

mkdir capture
start_server main --capture "$work/capture"
port=$port_main

# --- TLS: only clients with a certificate of the given CA get through
curl -sS --max-time 10 --cacert ca.pem -o /dev/null -d x "https://127.0.0.1:$port/" 2>/dev/null
check "client without certificate is refused at TLS" [ $? -ne 0 ]
curl -sS --max-time 10 --cacert ca.pem --cert stranger.pem --key stranger.key -o /dev/null -d x \
    "https://127.0.0.1:$port/" 2>/dev/null
check "client certificate of another CA is refused at TLS" [ $? -ne 0 ]

# --- batch reception
sign "$here/lote.xml" lote.signed.xml
call "$port" RecepcionarLoteRps "$(cat lote.signed.xml)"
cp call.xml first-call.xml
protocolo=$(value "$(el Protocolo)")
check "signed batch gets a protocol" [ -n "$protocolo" ]
check "receipt validates against the schema" valid
check "receipt names the batch number" [ "$(value "$(el NumeroLote)")" = 1 ]
# TLS-refused clients sent no request: this call is the first one captured.
check "capture keeps the request body byte for byte" cmp -s first-call.xml capture/0001-body.xml
check "capture keeps the quoted SOAPAction" \
    grep -qx $'SOAPAction: "http://ws.bhiss.pbh.gov.br/RecepcionarLoteRps"\r' capture/0001-head.txt
check "capture keeps the request line" grep -qx $'POST /bhiss-ws/nfse HTTP/1.1\r' capture/0001-head.txt
check "reply is text/xml;charset=utf-8" grep -qix $'Content-Type: text/xml;charset=utf-8\r' post.head
check "reply closes the connection" grep -qix $'Connection: close\r' post.head

# Refused messages: code expected in ListaMensagemRetorno for each case (name|code|message file)
lote=$(cat "$here/lote.xml")
for uri in '#rps1' '#rps2' '#lote1'; do lote=${lote//"$(sig_template "$uri")"/}; done
printf '%s' "$lote" >unsigned.xml
signed=$(cat lote.signed.xml)
printf '%s</EnviarLoteRpsEnvio>' "${signed%<Signature *}" >rps-only.xml # the batch signature is the last one
sed 's#<ValorServicos>950.00#<ValorServicos>9.00#' lote.signed.xml >tampered.xml
sed 's#URI="\#lote1"#URI="http://127.0.0.1:9/lote"#' lote.signed.xml >external.xml
sed 's#REC-xml-c14n-20010315"/></Transforms>#REC-xml-c14n-20010315"/><Transform Algorithm="http://www.w3.org/TR/1999/REC-xslt-19991116"/></Transforms>#g' \
    lote.signed.xml >xslt.xml
sed 's#InfRps Id="rps2"#InfRps Id="rps1"#' lote.signed.xml >duplicate-id.xml
sed 's#<QuantidadeRps>2#<QuantidadeRps>3#' "$here/lote.xml" >quantity.xml && sign quantity.xml quantity.signed.xml
bad_header='<?xml version="1.0" encoding="UTF-8"?><cabecalho xmlns="http://www.abrasf.org.br/nfse.xsd" versao="2.00"><versaoDados>2.00</versaoDados></cabecalho>'
while IFS='|' read -r name code file hdr; do
    envelope RecepcionarLoteRps "$(cat "$file")" "${hdr:+$bad_header}" >refused.xml
    post "$port" RecepcionarLoteRps refused.xml
    got=$(value "$(el ListaMensagemRetorno MensagemRetorno Codigo)")
    if [ "$got" = "$code" ] && valid; then pass "$name answers $code"; else fail "$name answers $code" "got '$got'"; fi
done <<'CASES'
unsigned batch|E172|unsigned.xml|
batch signed only in its RPS|E172|rps-only.xml|
tampered batch|E173|tampered.xml|
reference outside the document|E173|external.xml|
XSLT transform|E173|xslt.xml|
two elements with one Id|E173|duplicate-id.xml|
wrong RPS count|E69|quantity.signed.xml|
header of another version|E160|lote.signed.xml|bad
not XML at all|E160|/dev/null|
CASES

# --- queries on the batch
status_query=$(query ConsultarSituacaoLoteRpsEnvio "$prestador<Protocolo>$protocolo</Protocolo>")
call "$port" ConsultarSituacaoLoteRps "$status_query"
check "status of the batch is 4 (processed)" [ "$(value "$(el Situacao)")" = 4 ]
check "status reply validates" valid
call "$port" ConsultarSituacaoLoteRps "$(query ConsultarSituacaoLoteRpsEnvio "$prestador<Protocolo>NONE</Protocolo>")"
check "status of an unknown protocol is 1 (not received)" [ "$(value "$(el Situacao)")-$(count "$(el NumeroLote)")" = 1-0 ]

call "$port" ConsultarLoteRps "$(query ConsultarLoteRpsEnvio "$prestador<Protocolo>$protocolo</Protocolo>")"
check "batch query answers one note per RPS" [ "$(count "$(el ListaNfse CompNfse)")" = 2 ]
check "batch query reply validates" valid
numero=$(value "$(el ListaNfse CompNfse Nfse InfNfse Numero)")
check "note carries the RPS values" [ "$(value "$(el ListaNfse CompNfse Nfse InfNfse Servico Valores ValorServicos)")" = 950.00 ]
check "note of the second RPS keeps intermediary and works" \
    [ "$(value "(//*[local-name()='InfNfse'])[2]/*[local-name()='ConstrucaoCivil']/*[local-name()='Art']")" = ART1 ]
check "note signature verifies with the service certificate" \
    xmlsec1 --verify --trusted-pem ca.pem --id-attr:Id InfNfse reply.xml >/dev/null 2>&1

call "$port" ConsultarNfsePorRps "$(query ConsultarNfseRpsEnvio \
    "<IdentificacaoRps><Numero>1</Numero><Serie>A1</Serie><Tipo>1</Tipo></IdentificacaoRps>$prestador")"
check "note by RPS answers the same note" [ "$(value "$(el CompNfse Nfse InfNfse Numero)")" = "$numero" ]
check "note by RPS reply validates" valid
call "$port" ConsultarNfse "$(query ConsultarNfseEnvio "$prestador<NumeroNfse>$numero</NumeroNfse>")"
check "note query answers the note" [ "$(value "$(el ListaNfse CompNfse Nfse InfNfse Numero)")" = "$numero" ]
check "note query reply validates" valid
call "$port" ConsultarNfsePorRps "$(query ConsultarNfseRpsEnvio \
    "<IdentificacaoRps><Numero>9</Numero><Serie>A1</Serie><Tipo>1</Tipo></IdentificacaoRps>$prestador")"
check "unknown RPS answers E4" [ "$(value "$(el ListaMensagemRetorno MensagemRetorno Codigo)")" = E4 ]
unsigned_query="<?xml version=\"1.0\"?><ConsultarNfseEnvio $ns>$prestador</ConsultarNfseEnvio>"
call "$port" ConsultarNfse "$unsigned_query"
check "unsigned query answers E172" [ "$(value "$(el ListaMensagemRetorno MensagemRetorno Codigo)")" = E172 ]

# --- cancellation
printf '<?xml version="1.0" encoding="UTF-8"?><CancelarNfseEnvio %s><Pedido><InfPedidoCancelamento Id="cancel1"><IdentificacaoNfse><Numero>%s</Numero><Cnpj>99999999000191</Cnpj><InscricaoMunicipal>1733160024</InscricaoMunicipal><CodigoMunicipio>3106200</CodigoMunicipio></IdentificacaoNfse><CodigoCancelamento>2</CodigoCancelamento></InfPedidoCancelamento>%s</Pedido></CancelarNfseEnvio>' \
    "$ns" "$numero" "$(sig_template '#cancel1')" >cancel.xml
sign cancel.xml cancel.signed.xml
call "$port" CancelarNfse "$(cat cancel.signed.xml)"
check "cancellation answers NfseCancelamento" [ "$(count "$(el RetCancelamento NfseCancelamento Confirmacao Pedido)")" = 1 ]
check "cancellation reply validates" valid
call "$port" CancelarNfse "$(cat cancel.signed.xml)"
check "second cancellation answers E80" [ "$(value "$(el ListaMensagemRetorno MensagemRetorno Codigo)")" = E80 ]
call "$port" ConsultarNfsePorRps "$(query ConsultarNfseRpsEnvio \
    "<IdentificacaoRps><Numero>1</Numero><Serie>A1</Serie><Tipo>1</Tipo></IdentificacaoRps>$prestador")"
check "cancelled note carries NfseCancelamento" [ "$(count "$(el CompNfse NfseCancelamento)")" = 1 ]
check "cancelled note reply validates" valid

# --- the same RPS again: received, then processed with errors per RPS
call "$port" RecepcionarLoteRps "$(cat lote.signed.xml)"
second=$(value "$(el Protocolo)")
call "$port" ConsultarSituacaoLoteRps "$(query ConsultarSituacaoLoteRpsEnvio "$prestador<Protocolo>$second</Protocolo>")"
check "batch of repeated RPS is 3 (processed with errors)" [ "$(value "$(el Situacao)")" = 3 ]
call "$port" ConsultarLoteRps "$(query ConsultarLoteRpsEnvio "$prestador<Protocolo>$second</Protocolo>")"
check "its batch query lists E10 per RPS" \
    [ "$(count "$(el ListaMensagemRetornoLote MensagemRetorno)[*[local-name()='Codigo']='E10']")" = 2 ]
check "its batch query reply validates" valid

# --- --pending-queries 1: the first status query still finds the batch unprocessed
start_server pending --pending-queries 1
call "$port_pending" RecepcionarLoteRps "$(cat lote.signed.xml)"
pending=$(value "$(el Protocolo)")
status_pending=$(query ConsultarSituacaoLoteRpsEnvio "$prestador<Protocolo>$pending</Protocolo>")
batch_pending=$(query ConsultarLoteRpsEnvio "$prestador<Protocolo>$pending</Protocolo>")
call "$port_pending" ConsultarLoteRps "$batch_pending"
check "unprocessed batch query answers E92" [ "$(value "$(el ListaMensagemRetorno MensagemRetorno Codigo)")" = E92 ]
call "$port_pending" ConsultarSituacaoLoteRps "$status_pending"
first=$(value "$(el Situacao)")
call "$port_pending" ConsultarSituacaoLoteRps "$status_pending"
check "status goes from 2 to 4 after one query" [ "$first-$(value "$(el Situacao)")" = 2-4 ]

# --- SOAP faults and methods
fault_case() { # NAME SOAPACTION BODY
    printf '%s' "$3" >fault.xml
    curl -sS --max-time 20 --cacert ca.pem --cert client.pem --key client.key -H "SOAPAction: $2" \
        -o post.body -w '%{http_code}' --data-binary @fault.xml "https://127.0.0.1:$port/bhiss-ws/nfse" >code.txt
    if [ "$(cat code.txt)" = 500 ] && grep -q '<faultcode>soap:Client</faultcode>' post.body; then
        pass "$1 gives a SOAP fault"
    else
        fail "$1 gives a SOAP fault" "status $(cat code.txt)"
    fi
}
envelope ConsultarNfse "$unsigned_query" >good.xml
fault_case "malformed envelope" '"http://ws.bhiss.pbh.gov.br/ConsultarNfse"' '<SOAP-ENV:Envelope'
fault_case "empty body" '"http://ws.bhiss.pbh.gov.br/ConsultarNfse"' ''
fault_case "unquoted SOAPAction" 'http://ws.bhiss.pbh.gov.br/ConsultarNfse' "$(cat good.xml)"
fault_case "SOAPAction of another operation" '"http://ws.bhiss.pbh.gov.br/CancelarNfse"' "$(cat good.xml)"
fault_case "unoffered operation" '"http://ws.bhiss.pbh.gov.br/GerarNfse"' "$(sed 's/ConsultarNfseRequest/GerarNfseRequest/g' good.xml)"
fault_case "envelope with a DTD" '"http://ws.bhiss.pbh.gov.br/ConsultarNfse"' \
    "$(sed '1s#?>#?><!DOCTYPE SOAP-ENV:Envelope [<!ENTITY x "y">]>#' good.xml)"
fault_case "not an envelope" '"http://ws.bhiss.pbh.gov.br/ConsultarNfse"' '<a/>'
code=$(curl -sS --max-time 20 --cacert ca.pem --cert client.pem --key client.key -o /dev/null -w '%{http_code}' \
    "https://127.0.0.1:$port/bhiss-ws/nfse")
check "GET is refused with 405" [ "$code" = 405 ]

# --- misbehaviour options: one server each; every check reads post.head / post.body / reply.xml
while IFS='|' read -r name option argument; do
    start_server "$name" "$option" ${argument:+"$argument"}
    mport=port_$name
    envelope ConsultarSituacaoLoteRps "$status_query" >misbehave.xml
    post "${!mport}" ConsultarSituacaoLoteRps misbehave.xml --max-time 1
    rc=$?
    case $name in
    html) check "--html-error: 200 text/html" grep -qi '^Content-Type: text/html' post.head ;;
    notfound) check "--http-404: 404 Not Found" grep -q '^HTTP/1.1 404 Not Found' post.head ;;
    fault) check "--soap-fault: 500 with the faultstring" grep -q '^HTTP/1.1 500' post.head &&
        check "--soap-fault: faultstring" grep -q '<faultstring>Falha simulada &amp; registrada</faultstring>' post.body ;;
    empty) check "--empty-output" grep -q '<outputXML></outputXML>' post.body ;;
    nil) check "--nil-output" grep -q '<outputXML xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:nil="true"/>' post.body ;;
    elements) check "--output-elements" [ "$(xmllint --xpath "count(//*[local-name()='outputXML']/*[local-name()='ConsultarSituacaoLoteRpsResposta'])" post.body)" = 1 ] ;;
    cp1252) check "--non-cp1252: Ł and 漢 in the reply" grep -q 'Łódź 漢字' reply.xml && check "--non-cp1252 reply validates" valid ;;
    big) check "--reply-bytes: outputXML of about 300000 bytes" [ "$(wc -c <reply.xml)" -ge 299000 ] &&
        check "--reply-bytes reply validates" valid ;;
    slow) check "--delay-ms: a client waiting 1 s times out" [ "$rc" = 28 ] ;;
    esac
done <<'CASES'
html|--html-error|
notfound|--http-404|
fault|--soap-fault|Falha simulada & registrada
empty|--empty-output|
nil|--nil-output|
elements|--output-elements|
cp1252|--non-cp1252|
big|--reply-bytes|300000
slow|--delay-ms|3000
CASES

# --untrusted: the generated certificate fails verification against our CA
"$homolog" --untrusted --client-ca ca.pem --port-file untrusted.port >untrusted.out 2>untrusted.err &
pids+=($!)
for _ in $(seq 100); do [ -s untrusted.port ] && break; sleep 0.05; done
uport=$(cat untrusted.port)
check "--port-file holds the port printed" grep -qx "listening 127.0.0.1:$uport" untrusted.out
curl -sS --max-time 10 --cacert ca.pem --cert client.pem --key client.key -o /dev/null -d x "https://127.0.0.1:$uport/" 2>/dev/null
check "--untrusted: certificate refused by a verifying client (curl 60)" [ $? = 60 ]

# --- clean stop on SIGTERM
kill -TERM "${pids[0]}"
for _ in $(seq 100); do kill -0 "${pids[0]}" 2>/dev/null || break; sleep 0.05; done
wait "${pids[0]}"
check "SIGTERM stops the server with status 0" [ $? = 0 ]

echo "$failures failure(s)"
[ "$failures" = 0 ]
