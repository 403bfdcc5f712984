#!/usr/bin/env bash
# Runs the C host against a store made by the openssl command; xmlsec1 checks what it signed.
set -euo pipefail
host=$1 library=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NFSE_CERT_STORE="$work/store" NFSE_DEFAULT_CERT_DIR="$work"
source "$(cd "$(dirname "$0")" && pwd)/../support/pki.sh"
make_pki "$work"
cd "$work"
"$host" "$library" signed.xml
xmlsec1 --verify --trusted-pem ca.pem --enabled-reference-uris empty signed.xml
