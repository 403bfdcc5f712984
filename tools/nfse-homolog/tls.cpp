#include "tools/nfse-homolog/tls.h"

#include "tools/nfse-homolog/handles.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace homolog {

namespace {

// Only the oldest queued error is reported. The whole queue is then emptied, so a later failure
// does not pick up a stale reason.
[[noreturn]] void fail(const std::string& what) {
    std::string reason;
    if (unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reason = std::string(": ") + text;
    }
    ERR_clear_error();
    throw std::runtime_error(what + reason);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The file is read in binary mode so the PEM bytes arrive exactly as stored.
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

BioPtr memoryBio(const std::string& pem) {
    // A memory BIO made this way reads the string's bytes in place, so pem must outlive the
    // returned BIO.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) fail("out of memory");
    return bio;
}

std::string pemOf(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("cannot encode the certificate");
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the string
    // before the BIO is freed.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string pemOf(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // With no cipher the key is written unencrypted, which is the only form loadIdentity accepts.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("cannot encode the key");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

} // namespace

TlsIdentity loadIdentity(const std::string& certFile, const std::string& keyFile) {
    TlsIdentity identity{readFile(certFile), readFile(keyFile)};
    // Parsing here only proves the texts are usable; the parsed objects are freed at once, and
    // only the first certificate in the file is checked.
    if (!X509Ptr(PEM_read_bio_X509(memoryBio(identity.certPem).get(), nullptr, nullptr, nullptr)))
        fail("no PEM certificate in " + certFile);
    if (!EvpPkeyPtr(PEM_read_bio_PrivateKey(memoryBio(identity.keyPem).get(), nullptr, nullptr, nullptr)))
        fail("no unencrypted PEM private key in " + keyFile);
    return identity;
}

TlsIdentity makeUntrustedIdentity() {
    EvpPkeyPtr key(EVP_RSA_gen(2048));
    X509Ptr cert(X509_new());
    if (!key || !cert) fail("cannot generate the untrusted identity");
    // Version numbers are zero-based, so 2 means an X.509 v3 certificate, which is needed for the
    // subjectAltName extension added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Validity runs from one hour before now to 24 hours after, which tolerates a small clock skew
    // between client and server.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("nfse-homolog untrusted"), -1, -1, 0);
    // Issuer equals subject, and the certificate is signed below with its own key, so it is
    // self-signed and trusted by no CA store.
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key.get());
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>> san(
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1"));
    if (!san || X509_add_ext(cert.get(), san.get(), -1) != 1 ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        fail("cannot sign the untrusted certificate");
    return {pemOf(cert.get()), pemOf(key.get())};
}

void setupContext(SSL_CTX& context, const TlsIdentity& identity, const std::string& clientCaFile) {
    // TLS 1.2 is the lowest version offered; compression and renegotiation are switched off.
    SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
    SSL_CTX_set_options(&context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);

    // The BIO is read in sequence: the first PEM certificate is the leaf, and every later one is a
    // chain certificate.
    BioPtr certs = memoryBio(identity.certPem);
    X509Ptr leaf(PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr));
    if (!leaf || SSL_CTX_use_certificate(&context, leaf.get()) != 1)
        fail("cannot use the server certificate");
    // The loop ends when no further PEM block parses. On success add0 takes ownership, so release
    // prevents a double free; on failure the pointer still owns the certificate and frees it.
    while (X509Ptr chain{PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr)}) {
        if (SSL_CTX_add0_chain_cert(&context, chain.get()) != 1) fail("cannot use a chain certificate");
        chain.release();
    }
    ERR_clear_error(); // the end of the PEM stream leaves a "no start line" error behind
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(memoryBio(identity.keyPem).get(), nullptr, nullptr, nullptr));
    // The last check confirms that the key matches the installed leaf, so a swapped key file is
    // caught here rather than at the first handshake.
    if (!key || SSL_CTX_use_PrivateKey(&context, key.get()) != 1 || SSL_CTX_check_private_key(&context) != 1)
        fail("the private key does not match the server certificate");

    // An empty CA file name means client certificates are neither requested nor verified.
    if (clientCaFile.empty()) return;
    // Two steps are needed. load_verify_locations sets the roots used to verify a client chain,
    // while the name list below is what the server announces in its certificate request.
    if (SSL_CTX_load_verify_locations(&context, clientCaFile.c_str(), nullptr) != 1)
        fail("cannot load the client CA " + clientCaFile);
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(clientCaFile.c_str());
    if (!names) fail("no CA certificate in " + clientCaFile);
    // The context takes ownership of names, so it is not freed here.
    SSL_CTX_set_client_CA_list(&context, names);
    // FAIL_IF_NO_PEER_CERT makes a client without a certificate fail the handshake instead of
    // being accepted unverified.
    SSL_CTX_set_verify(&context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // Without a session id context OpenSSL refuses to resume a session of a verified client with an
    // "internal error" alert: clients that resume (curl with several URLs) would fail.
    static const unsigned char sessionContext[] = "nfse-homolog";
    // The length excludes the string's terminating NUL byte.
    SSL_CTX_set_session_id_context(&context, sessionContext, sizeof sessionContext - 1);
}

} // namespace homolog
