#!/usr/bin/env bash
# Runs the C host against nfse-homolog over HTTPS, with certificates made by the openssl command.
set -euo pipefail
host=$1 library=$2 homolog=$3
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/CN=AC HOST" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > san.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30 -extfile san.ext 2>/dev/null
mkdir store
openssl req -newkey rsa:2048 -nodes -keyout store/a.key -out a.csr -subj "/CN=HOST C:99999999000191" 2>/dev/null
openssl x509 -req -in a.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out store/a.pem -days 30 2>/dev/null
chmod 600 store/a.key
"$homolog" --cert server.pem --key server.key --client-ca ca.pem --port-file port > /dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [ -s port ] && break; sleep 0.05; done
export NFSE_CERT_STORE=$work/store NFSE_DEFAULT_CERT_DIR=$work NFSE_CA_BUNDLE=$work/ca.pem
export VECTREL_HOMOLOGATION_ENDPOINT="https://127.0.0.1:$(cat port)/bhiss-ws/nfse"
printf '<a/>\n' > message.xml
"$host" "$library" message.xml reply.xml
head -c 3 reply.xml | od -An -tx1 | grep -q "ef bb bf"
echo "host_send: ok"
