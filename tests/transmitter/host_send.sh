#!/usr/bin/env bash
# Runs the C host against nfse-homolog over HTTPS, with certificates made by the openssl command.
set -euo pipefail
host=$1 library=$2 homolog=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/pki.sh"
work=$(mktemp -d)
trap 'stop_homolog; rm -rf "$work"' EXIT
cd "$work"
make_pki "$work"
start_homolog "$homolog" "$work"
printf '<a/>\n' > message.xml
"$host" "$library" message.xml reply.xml
head -c 3 reply.xml | od -An -tx1 | grep -q "ef bb bf"
echo "host_send: ok"
