// Owning handles for OpenSSL objects, each freed by OpenSSL's own function. Platform code only.
#pragma once

#include "platform/crypto/crypto.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace crypto {

template <auto Free> struct OpenSslDeleter {
    template <typename T> void operator()(T* p) const { Free(p); }
};

using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, OpenSslDeleter<PKCS12_free>>;

// OpenSSL's queued errors as one text, emptying the queue.
std::string openSslErrors();

// Access for the other platform layers (TLS client certificate).
struct Certificate::Impl {
    X509Ptr x509;
};
struct PrivateKey::Impl {
    EvpPkeyPtr key;
};

} // namespace crypto
