/*
 * Builds a disposable certificate authority with OpenSSL and issues RSA certificates from it,
 * returned as PEM text or as a DER PKCS#12 bundle. makeCertificate sets what CA and leaf
 * certificates share; the Authority constructor and issue then set the issuer, add extensions and
 * sign last, since the signature covers all of them. issue's authority key identifier is copied
 * from the CA's subject key identifier, so the constructor's extension is needed by it. Failures
 * throw crypto::Error prefixed with "throwaway PKI: ".
 */
#include "platform/crypto/throwaway_pki.h"

#include "platform/crypto/crypto.h"
#include "platform/crypto/openssl_handles.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace crypto::throwaway {

namespace {

using KeyPtr = EvpPkeyPtr;

void check(bool ok, const char* what) {
    if (!ok) throw crypto::Error(std::string("throwaway PKI: ") + what);
}

KeyPtr newKey(int bits) {
    KeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    check(key != nullptr, "RSA key generation");
    return key;
}

// The data pointer aims into the BIO's buffer, so the text is copied out before the BIO is freed.
std::string toPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM certificate");
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

// With no cipher given the key is written unencrypted.
std::string toPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

// O goes in before CN, so names read in that order; empty values add nothing, and length -1 makes
// OpenSSL measure the string.
void addName(X509_NAME* name, const std::string& cn, const std::string& o) {
    auto add = [&](const char* field, const std::string& value) {
        if (value.empty()) return;
        check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
              "name entry");
    };
    add("O", o);
    add("CN", cn);
}

// The issuer in the context lets "keyid" copy its subject key identifier, and the subject lets
// "hash" hash its public key. X509_add_ext stores a copy, so the local extension is freed.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Version value 2 encodes X.509 v3, which extensions require. Serial bytes are read big-endian,
// and both validity bounds are seconds from now. The public key is set before any extension, since
// the subject key identifier is computed from it.
X509Ptr makeCertificate(EVP_PKEY* key, const std::vector<uint8_t>& serial, long notBefore, long notAfter,
                        const std::string& cn, const std::string& o) {
    X509Ptr cert(X509_new());
    check(cert != nullptr, "X509_new");
    X509_set_version(cert.get(), 2);
    BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
    X509_set_pubkey(cert.get(), key);
    addName(X509_get_subject_name(cert.get()), cn, o);
    return cert;
}

} // namespace

struct Authority::Impl {
    KeyPtr key;
    X509Ptr cert;
    std::string pem;
};

Authority::Authority(const std::string& commonName, const std::string& organization) : m_impl(new Impl) {
    m_impl->key = newKey(2048);
    // Serial 0A, valid from one day ago for ten 365-day years.
    m_impl->cert = makeCertificate(m_impl->key.get(), {0x0A}, -86400, 10L * 365 * 86400, commonName, organization);
    // Self-signed: issuer name equals subject name, and the certificate is its own issuer in the
    // extension context.
    X509_set_issuer_name(m_impl->cert.get(), X509_get_subject_name(m_impl->cert.get()));
    addExtension(m_impl->cert.get(), m_impl->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(m_impl->cert.get(), m_impl->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(m_impl->cert.get(), m_impl->cert.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(m_impl->cert.get(), m_impl->key.get(), EVP_sha256()) > 0, "CA signature");
    m_impl->pem = toPem(m_impl->cert.get());
}

Authority::~Authority() = default;

const std::string& Authority::certificatePem() const { return m_impl->pem; }

Issued Authority::issue(const Options& options) const {
    // An empty serial falls back to 01 23 45 67; the issuer name and signing key come from the CA.
    KeyPtr key = newKey(options.keyBits);
    X509Ptr cert = makeCertificate(key.get(), options.serial.empty() ? std::vector<uint8_t>{0x01, 0x23, 0x45, 0x67} : options.serial, options.notBeforeOffset, options.notAfterOffset,
                                   options.commonName, options.organization);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(m_impl->cert.get()));
    addExtension(cert.get(), m_impl->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), m_impl->cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), m_impl->cert.get(), NID_ext_key_usage, "clientAuth,serverAuth");
    addExtension(cert.get(), m_impl->cert.get(), NID_authority_key_identifier, "keyid");
    if (!options.subjectAltName.empty()) {
        addExtension(cert.get(), m_impl->cert.get(), NID_subject_alt_name, options.subjectAltName);
    }
    check(X509_sign(cert.get(), m_impl->key.get(), EVP_sha256()) > 0, "certificate signature");
    return Issued{toPem(cert.get()), toPem(key.get())};
}

std::string pkcs12(const Issued& issued, const std::string& password, bool legacy) {
    if (legacy) {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
    }
    BioPtr certBio(BIO_new_mem_buf(issued.certificatePem.data(), static_cast<int>(issued.certificatePem.size())));
    X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    BioPtr keyBio(BIO_new_mem_buf(issued.keyPem.data(), static_cast<int>(issued.keyPem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    check(cert && key, "PKCS#12 input");
    // 0 leaves the cipher to OpenSSL's defaults; legacy picks 3DES for the key and 40-bit RC2 for
    // the certificate. The zero iteration counts and key type also take the defaults.
    int keyAlgorithm = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
    int certAlgorithm = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : 0;
    PKCS12* p12 = PKCS12_create(password.c_str(), "certificado", key.get(), cert.get(), nullptr, keyAlgorithm,
                                certAlgorithm, 0, 0, 0);
    check(p12 != nullptr, "PKCS12_create");
    unsigned char* der = nullptr;
    // i2d_PKCS12 allocates the DER buffer, which is copied into the string and then released.
    int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    check(n > 0, "PKCS#12 encoding");
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

} // namespace crypto::throwaway
