// The server's TLS identity and context: loopback HTTPS with an optional client-certificate demand.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace homolog {

struct TlsIdentity {
    std::string certPem; // leaf first, then any chain certificates
    std::string keyPem;
};

TlsIdentity loadIdentity(const std::string& certFile, const std::string& keyFile);
// A throwaway self-signed certificate for 127.0.0.1 that no client trusts.
TlsIdentity makeUntrustedIdentity();

// Installs the identity; with a client CA file every client must present a certificate issued by it.
// Throws with OpenSSL's reason on failure.
void setupContext(SSL_CTX& context, const TlsIdentity& identity, const std::string& clientCaFile);

} // namespace homolog
