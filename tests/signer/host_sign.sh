#!/usr/bin/env bash
# Runs the C host against a store made by the openssl command; xmlsec1 checks what it signed.
set -euo pipefail
host=$1 library=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NFSE_CERT_STORE="$work/store" NFSE_DEFAULT_CERT_DIR="$work"
mkdir -p "$work/store"
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/CN=AC HOST" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout store/a.key -out a.csr -subj "/CN=HOST C" 2>/dev/null
openssl x509 -req -in a.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out store/a.pem -days 20 2>/dev/null
chmod 600 store/a.key
"$host" "$library" signed.xml
xmlsec1 --verify --trusted-pem ca.pem --enabled-reference-uris empty signed.xml
