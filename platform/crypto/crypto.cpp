/*
 * Wraps OpenSSL 3 for the crypto types: SHA-1 and Base64 helpers, X.509 certificates, RSA private
 * keys and PKCS#12 import. Certificate and PrivateKey each hold a shared Impl that owns one
 * OpenSSL object through the handles, so copies share the same object. Every failure ends in
 * Error, and fail() drains OpenSSL's error queue into the message, so a path that accepts an
 * OpenSSL failure clears the queue itself to keep stale text out of the next message. Secrets held
 * in std::string or Bytes here are overwritten before they are dropped.
 */
#include "platform/crypto/crypto.h"
#include "platform/crypto/openssl_handles.h"
#include "platform/files/files.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cctype>
#include <climits>
#include <ctime>
#include <iterator>
#include <mutex>

namespace crypto {

// Pops every queued error in order, joined with "; ", and returns an empty string when the queue
// was already empty.
std::string openSslErrors() {
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        // ERR_error_string_n truncates each entry to the buffer and always terminates it.
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text;
}

// The message reads "what: detail", or just "what" when OpenSSL queued nothing.
[[noreturn]] void fail(const std::string& what) {
    std::string detail = openSslErrors();
    throw Error(detail.empty() ? what : what + ": " + detail);
}

namespace {

// Turns the file layer's std::runtime_error, whose text already names the path and the system's
// reason, into Error, so callers here catch one type.
std::string readFile(const std::string& path) {
    try {
        return files::read(path);
    } catch (const std::runtime_error& e) {
        throw Error(e.what());
    }
}

// The BIO reads the caller's bytes in place, so data must outlive it; the size check comes first
// because the length is passed as int.
BioPtr memoryBio(std::string_view data) {
    if (data.size() > INT_MAX) throw Error("input too large");
    BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (!bio) fail("out of memory");
    return bio;
}

// Never prompts: an encrypted PEM without a password fails instead of reading the terminal.
int noPassword(char*, int, int, void*) { return 0; }

// Returns the first entry of the given type as UTF-8, or an empty string when the name has none;
// later entries of the same type are ignored.
std::string nameEntry(const X509_NAME* name, int nid) {
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) fail("cannot read a certificate name");
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

// struct tm counts years from 1900 and months from 0, so March 2030 arrives as tm_year 130 and
// tm_mon 2 and leaves as 2030 and 3.
UtcTime toUtc(const ASN1_TIME* time) {
    struct tm tm {};
    if (ASN1_TIME_to_tm(time, &tm) != 1) fail("cannot read a certificate validity date");
    return UtcTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Yields an unsigned big-endian integer without leading zero bytes; the exponent 65537 gives 01 00
// 01. A key that is not RSA lacks the parameter, so a failed fetch is reported as a wrong key
// type.
Bytes bignumBytes(const EVP_PKEY* key, const char* param) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, param, &bn) != 1) fail("the certificate's key is not an RSA key");
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

// The pointer aims into the BIO's own buffer, so the bytes are copied out before the caller frees
// the BIO.
Bytes bioContent(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return Bytes(data, data + length);
}

} // namespace

// Any reported length other than 20 counts as failure, so a partly filled digest is never
// returned.
std::array<uint8_t, 20> sha1(std::string_view data) {
    std::array<uint8_t, 20> digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
        length != digest.size()) {
        fail("SHA-1 failed");
    }
    return digest;
}

std::string base64(const uint8_t* data, size_t size) {
    std::string out;
    // EVP_EncodeBlock writes no line breaks; feed it in pieces a multiple of 3 bytes long.
    constexpr size_t piece = 3 * 16384;
    for (size_t offset = 0; offset < size; offset += piece) {
        size_t n = std::min(piece, size - offset);
        size_t at = out.size();
        // A piece of n bytes needs 4 * ceil(n / 3) characters plus the terminator EVP_EncodeBlock
        // writes: 5 bytes reserve 8 + 1, then shrink to the 8 written. Since every piece but the
        // last is a multiple of 3 bytes, padding appears only at the very end.
        out.resize(at + 4 * ((n + 2) / 3) + 1);
        int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[at]), data + offset, static_cast<int>(n));
        out.resize(at + static_cast<size_t>(written));
    }
    return out;
}

// Strips all white space, so line-wrapped text decodes, then requires a whole number of
// 4-character groups; empty text decodes to no bytes.
Bytes base64Decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
    }
    if (clean.size() % 4 != 0) throw Error("invalid Base64 text");
    if (clean.size() > INT_MAX) throw Error("Base64 text too large");
    // EVP_DecodeBlock always yields 3 bytes per group, counting padding as zero bytes, so the
    // length is corrected below.
    Bytes out(clean.size() / 4 * 3);
    int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                 static_cast<int>(clean.size()));
    if (length < 0) throw Error("invalid Base64 text");
    // Each trailing '=' stands for one byte that was decoded but is not data: 8 characters ending
    // in "==" decode to 6 bytes, minus 2 leaves 4.
    size_t padding = 0;
    if (!clean.empty() && clean.back() == '=') ++padding;
    if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++padding;
    out.resize(static_cast<size_t>(length) - padding);
    return out;
}

// ---------------------------------------------------------------------------------------------

Certificate Certificate::fromBytes(std::string_view data) {
    // A "-----BEGIN" marker anywhere selects PEM; anything else is tried as DER. d2i_X509 advances
    // the pointer it is given, hence the local copy p.
    auto impl = std::make_shared<Impl>();
    if (data.find("-----BEGIN") != std::string_view::npos) {
        BioPtr bio = memoryBio(data);
        impl->x509.reset(PEM_read_bio_X509(bio.get(), nullptr, noPassword, nullptr));
    } else {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
        impl->x509.reset(d2i_X509(nullptr, &p, static_cast<long>(data.size())));
    }
    if (!impl->x509) fail("not an X.509 certificate");
    return Certificate(std::move(impl));
}

// Prefixes any reading or parsing Error with the path, so the caller sees which file was rejected.
Certificate Certificate::fromFile(const std::string& path) {
    try {
        return fromBytes(readFile(path));
    } catch (const Error& e) {
        throw Error(path + ": " + e.what());
    }
}

// Copies the integer's content bytes as stored; a serial of 0x0A yields the single byte 0A.
Bytes Certificate::serialNumber() const {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(m_impl->x509.get());
    const unsigned char* data = ASN1_STRING_get0_data(serial);
    return Bytes(data, data + ASN1_STRING_length(serial));
}

std::string Certificate::subjectCommonName() const {
    return nameEntry(X509_get_subject_name(m_impl->x509.get()), NID_commonName);
}
std::string Certificate::subjectOrganization() const {
    return nameEntry(X509_get_subject_name(m_impl->x509.get()), NID_organizationName);
}
std::string Certificate::issuerCommonName() const {
    return nameEntry(X509_get_issuer_name(m_impl->x509.get()), NID_commonName);
}
std::string Certificate::issuerOrganization() const {
    return nameEntry(X509_get_issuer_name(m_impl->x509.get()), NID_organizationName);
}
UtcTime Certificate::notBefore() const { return toUtc(X509_get0_notBefore(m_impl->x509.get())); }
UtcTime Certificate::notAfter() const { return toUtc(X509_get0_notAfter(m_impl->x509.get())); }

// With a null output pointer i2d_X509 allocates the encoding, which is copied and then released
// with OPENSSL_free.
Bytes Certificate::der() const {
    unsigned char* data = nullptr;
    int length = i2d_X509(m_impl->x509.get(), &data);
    if (length < 0) fail("cannot encode the certificate");
    Bytes out(data, data + length);
    OPENSSL_free(data);
    return out;
}

std::string Certificate::pem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), m_impl->x509.get()) != 1) fail("cannot encode the certificate");
    Bytes content = bioContent(bio.get());
    return std::string(content.begin(), content.end());
}

// X509_get0_pubkey lends a key owned by the certificate, so nothing is freed here.
Bytes Certificate::rsaModulus() const {
    return bignumBytes(X509_get0_pubkey(m_impl->x509.get()), OSSL_PKEY_PARAM_RSA_N);
}
Bytes Certificate::rsaExponent() const {
    return bignumBytes(X509_get0_pubkey(m_impl->x509.get()), OSSL_PKEY_PARAM_RSA_E);
}

// A mismatch pushes errors onto the queue; clearing it keeps them out of the message of a later,
// unrelated failure.
bool Certificate::matches(const PrivateKey& key) const {
    bool ok = X509_check_private_key(m_impl->x509.get(), key.impl().key.get()) == 1;
    ERR_clear_error();
    return ok;
}

// ---------------------------------------------------------------------------------------------

PrivateKey PrivateKey::fromBytes(std::string_view pem) {
    // Only unencrypted PEM loads, because noPassword supplies no password for an encrypted key and
    // parsing then fails.
    auto impl = std::make_shared<Impl>();
    BioPtr bio = memoryBio(pem);
    impl->key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr));
    if (!impl->key) fail("not an unencrypted PEM private key");
    return PrivateKey(std::move(impl));
}

// The file text holds key material, so it is cleansed on success and on failure alike.
PrivateKey PrivateKey::fromFile(const std::string& path) {
    std::string data = readFile(path);
    try {
        PrivateKey key = fromBytes(data);
        cleanse(data);
        return key;
    } catch (const Error& e) {
        cleanse(data);
        throw Error(path + ": " + e.what());
    }
}

// Setting PKCS#1 v1.5 padding fails for a key that is not RSA, and that shares the init failure's
// message.
Bytes PrivateKey::signSha1(std::string_view data) const {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) fail("out of memory");
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha1(), nullptr, m_impl->key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0) {
        fail("cannot sign with this key");
    }
    size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    // The first call with a null buffer only reports the maximum signature size; the second signs,
    // and the vector is trimmed to the length actually written.
    if (EVP_DigestSign(ctx.get(), nullptr, &length, in, data.size()) != 1) fail("signing failed");
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, in, data.size()) != 1) fail("signing failed");
    signature.resize(length);
    return signature;
}

std::string PrivateKey::pem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), m_impl->key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("cannot encode the private key");
    }
    Bytes content = bioContent(bio.get());
    std::string text(content.begin(), content.end());
    // The intermediate copy is overwritten; the returned string still holds the key and is the
    // caller's to protect.
    OPENSSL_cleanse(content.data(), content.size());
    return text;
}

// ---------------------------------------------------------------------------------------------

Pkcs12Content importPkcs12(std::string_view data, std::string_view password) {
    // A1 bundles are still often encrypted with RC2, which OpenSSL 3 keeps in its legacy
    // provider; loading it means loading the default provider explicitly as well.
    static std::once_flag providers;
    // Runs once per process; errors queued by provider loading are cleared so they do not reach
    // later messages.
    std::call_once(providers, [] {
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
        ERR_clear_error();
    });

    BioPtr bio = memoryBio(data);
    Pkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12) fail("not a PKCS#12 file");
    // A NUL-terminated copy is needed by the C calls; it is cleansed on every path after its last
    // use.
    std::string pass(password);
    // Checking the MAC first separates a wrong password from a damaged bundle, which PKCS12_parse
    // would report alike.
    if (PKCS12_verify_mac(p12.get(), pass.c_str(), static_cast<int>(pass.size())) != 1) {
        cleanse(pass);
        ERR_clear_error();
        throw Error("wrong password for the PKCS#12 file");
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    int ok = PKCS12_parse(p12.get(), pass.c_str(), &key, &cert, &ca);
    cleanse(pass);
    if (ok != 1) fail("cannot read the PKCS#12 file");
    EvpPkeyPtr keyHolder(key);
    X509Ptr certHolder(cert);
    std::vector<Certificate> chain;
    // sk_X509_value lends the stack's reference, so each certificate takes its own with
    // X509_up_ref before sk_X509_pop_free drops the stack's. ca is null when the bundle has no
    // extra certificates.
    for (int i = 0; ca && i < sk_X509_num(ca); ++i) {
        auto impl = std::make_shared<Certificate::Impl>();
        impl->x509.reset(sk_X509_value(ca, i));
        X509_up_ref(impl->x509.get());
        chain.push_back(Certificate(std::move(impl)));
    }
    sk_X509_pop_free(ca, X509_free);
    // Coming after the stack is freed, this check releases ca on this path too, while the handles
    // free whichever of key and certificate was present.
    if (!certHolder || !keyHolder) throw Error("the PKCS#12 file holds no certificate with its private key");
    auto certImpl = std::make_shared<Certificate::Impl>();
    certImpl->x509 = std::move(certHolder);
    auto keyImpl = std::make_shared<PrivateKey::Impl>();
    keyImpl->key = std::move(keyHolder);
    return Pkcs12Content{Certificate(std::move(certImpl)), PrivateKey(std::move(keyImpl)), std::move(chain)};
}

// Overwrites the bytes before clearing, so they do not linger in the string's buffer.
void cleanse(std::string& secret) {
    if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace crypto
