#!/usr/bin/env bash
# Runs the C host against nfse-homolog over HTTPS, with certificates made by the openssl command.
set -euo pipefail
host=$1 library=$2 homolog=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
source "$here/../support/pki.sh"
make_pki "$work"
"$homolog" --cert server.pem --key server.key --client-ca ca.pem --port-file port > /dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -s port ] && break; sleep 0.05; done
export NFSE_CERT_STORE=$work/store NFSE_DEFAULT_CERT_DIR=$work NFSE_CA_BUNDLE=$work/ca.pem
export VECTREL_HOMOLOGATION_ENDPOINT="https://127.0.0.1:$(cat port)/bhiss-ws/nfse"
printf '<a/>\n' > message.xml
"$host" "$library" message.xml reply.xml
head -c 3 reply.xml | od -An -tx1 | grep -q "ef bb bf"
echo "host_send: ok"
