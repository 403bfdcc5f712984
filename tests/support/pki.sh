# Sourced by the shell tests and benchmarks: certificates made by the openssl command at run time,
# and nfse-homolog started with them.
# make_pki DIR makes, in DIR: ca.pem/ca.key (a CA), server.pem/server.key (for 127.0.0.1, issued by
# the CA) and store/a.pem/store/a.key (a taxpayer certificate, key readable by its owner only).
make_pki() {
  local dir=$1
  mkdir -p "$dir/store"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 30 \
    -subj "/O=Teste/CN=AC TESTE" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$dir/server.key" -out "$dir/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' > "$dir/san.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -out "$dir/server.pem" -days 30 -extfile "$dir/san.ext" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$dir/store/a.key" -out "$dir/a.csr" \
    -subj "/O=Empresa/CN=EMPRESA TESTE:99999999000191" 2>/dev/null
  openssl x509 -req -in "$dir/a.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -out "$dir/store/a.pem" -days 30 2>/dev/null
  chmod 600 "$dir/store/a.key"
}

# start_homolog HOMOLOG DIR [OPTIONS...] starts nfse-homolog with the certificates of make_pki DIR
# (clients must present one from its CA), sets homolog_pid, and points the libraries at it: the
# store of DIR, DefCertificado.res in DIR, the CA as extra trusted root, the homologation endpoint.
start_homolog() {
  local homolog=$1 dir=$2
  shift 2
  rm -f "$dir/port"
  "$homolog" --cert "$dir/server.pem" --key "$dir/server.key" --client-ca "$dir/ca.pem" \
    --port-file "$dir/port" "$@" > /dev/null 2>&1 &
  homolog_pid=$!
  for _ in $(seq 200); do [ -s "$dir/port" ] && break; sleep 0.05; done
  [ -s "$dir/port" ] || { echo "nfse-homolog did not start" >&2; return 1; }
  export NFSE_CERT_STORE=$dir/store NFSE_DEFAULT_CERT_DIR=$dir NFSE_CA_BUNDLE=$dir/ca.pem
  export VECTREL_HOMOLOGATION_ENDPOINT="https://127.0.0.1:$(cat "$dir/port")/bhiss-ws/nfse"
}

# stop_homolog stops the server start_homolog started.
stop_homolog() {
  if [ -n "${homolog_pid:-}" ]; then
    kill "$homolog_pid" 2>/dev/null || true
    wait "$homolog_pid" 2>/dev/null || true
    homolog_pid=
  fi
}
