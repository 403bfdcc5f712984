# Sourced by the shell tests and benchmarks: certificates made by the openssl command at run time.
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
