// Cryptography for signing and for the TLS client certificate, over OpenSSL 3.
// Domain code sees only these types; no OpenSSL header leaks out of this layer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace crypto {

using Bytes = std::vector<uint8_t>;

struct Pkcs12Content;

// Failures carry OpenSSL's own message (its error queue) after our description.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::array<uint8_t, 20> sha1(std::string_view data);
// RFC 2045 alphabet with padding, on one line.
std::string base64(const uint8_t* data, size_t size);
inline std::string base64(const Bytes& data) { return base64(data.data(), data.size()); }
Bytes base64Decode(std::string_view text); // ignores white space; throws Error on bad input

// A moment as the certificate states it (UTC, not converted).
struct UtcTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const UtcTime&) const = default;
};

class Certificate {
public:
    // PEM or DER, detected from the content.
    static Certificate fromBytes(std::string_view data);
    static Certificate fromFile(const std::string& path);

    Bytes serialNumber() const; // big-endian bytes as encoded (no sign byte added)
    std::string subjectCommonName() const;
    std::string subjectOrganization() const;
    std::string issuerCommonName() const;
    std::string issuerOrganization() const;
    UtcTime notBefore() const;
    UtcTime notAfter() const;
    Bytes der() const;
    std::string pem() const;
    // RSA public key; throws Error for other key types.
    Bytes rsaModulus() const;
    Bytes rsaExponent() const;
    // True when `key` is the private half of this certificate's public key.
    bool matches(const class PrivateKey& key) const;

    struct Impl;
    const Impl& impl() const { return *m_impl; }

private:
    friend Pkcs12Content importPkcs12(std::string_view, std::string_view);
    explicit Certificate(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<Impl> m_impl;
};

class PrivateKey {
public:
    // PEM (PKCS#8 or traditional), unencrypted.
    static PrivateKey fromBytes(std::string_view pem);
    static PrivateKey fromFile(const std::string& path);

    // RSASSA-PKCS1-v1_5 with SHA-1 over `data`.
    Bytes signSha1(std::string_view data) const;
    std::string pem() const; // PKCS#8, unencrypted: callers store it with owner-only access

    struct Impl;
    const Impl& impl() const { return *m_impl; }

private:
    friend Pkcs12Content importPkcs12(std::string_view, std::string_view);
    explicit PrivateKey(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<Impl> m_impl;
};

// The content of a PKCS#12 bundle (the form A1 certificates come in).
struct Pkcs12Content {
    Certificate certificate;
    PrivateKey key;
    std::vector<Certificate> chain;
};

// Reads a PKCS#12 bundle, also the older ones encrypted with RC2/3DES (OpenSSL's legacy
// provider). A wrong password throws Error saying so.
Pkcs12Content importPkcs12(std::string_view data, std::string_view password);

// Overwrites a secret in memory before it is released.
void cleanse(std::string& secret);

} // namespace crypto
