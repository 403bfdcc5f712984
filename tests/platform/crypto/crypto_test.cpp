/*
 * Tests the crypto wrapper against known values and against OpenSSL called directly. It covers
 * SHA-1 digests, one-line base64 encoding and lenient decoding, and certificate fields read from
 * PEM and DER. It also checks SHA-1 signatures, refusal of encrypted keys, and PKCS#12 import in
 * both encryption styles. Each test gets fresh certificates and keys from a testpki::Authority, so
 * nothing is shared between tests. The helpers turn digests into hex text, check signatures
 * independently of the code under test, and compute the expected expiry time.
 */
#include "platform/crypto/crypto.h"
#include "tests/support/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>

namespace {

// Writes each byte as two lowercase hex digits, high nibble first. For example, byte 0xa9 becomes
// "a9".
std::string hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Verifies with the certificate's public key through a separate OpenSSL path.
bool verifies(const std::string& certPem, std::string_view data, const crypto::Bytes& signature) {
    BIO* bio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, X509_get0_pubkey(cert)) == 1 &&
              EVP_DigestVerify(ctx, signature.data(), signature.size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    X509_free(cert);
    return ok;
}

// Returns the UTC time that lies seconds from now. tm_year counts from 1900 and tm_mon from 0, so
// both are shifted into calendar numbers.
crypto::UtcTime utcIn(long seconds) {
    std::time_t t = std::time(nullptr) + seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

} // namespace

TEST(Crypto, Sha1KnownVectors) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    // The million-character input checks a message much longer than one SHA-1 block. Its size is
    // printed when it fails, instead of its content.
    for (const auto& c : cases) {
        auto digest = crypto::sha1(c.input);
        EXPECT_EQ(hex(digest.data(), digest.size()), c.digest) << c.input.size();
    }
}

TEST(Crypto, Base64OneLineAndBack) {
    struct Case {
        std::string raw;
        const char* encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        crypto::Bytes raw(c.raw.begin(), c.raw.end());
        EXPECT_EQ(crypto::base64(raw), c.encoded);
        EXPECT_EQ(crypto::base64Decode(c.encoded), raw);
    }
    // Long input stays on one line across the encoder's internal pieces.
    crypto::Bytes big(200000);
    // The multiplication wraps modulo 256 in the cast, which gives varied byte values.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    std::string text = crypto::base64(big);
    EXPECT_EQ(text.find_first_of("\r\n "), std::string::npos);
    // Four characters for every started group of three bytes. For 200000 bytes, (200000 + 2) / 3 =
    // 66667, and 66667 × 4 = 266668 characters.
    EXPECT_EQ(text.size(), (big.size() + 2) / 3 * 4);
    EXPECT_EQ(crypto::base64Decode(text), big);
    // Wrapped input (as other signers write it) decodes; broken input is refused.
    EXPECT_EQ(crypto::base64Decode("Zm9v\nYmFy\r\n"), crypto::Bytes({'f', 'o', 'o', 'b', 'a', 'r'}));
    // Three characters cannot form a complete four-character group.
    EXPECT_THROW(crypto::base64Decode("Zm9"), crypto::Error);
    EXPECT_THROW(crypto::base64Decode("Zm9*"), crypto::Error);
}

TEST(Crypto, CertificateFields) {
    testpki::Authority ca("AC TESTE RFB", "ICP-Brasil");
    testpki::Options options;
    options.commonName = "JOSÉ DA SILVA ME:12345678000195";
    options.organization = "Empresa Teste";
    options.serial = {0x00, 0xAB, 0x01};
    options.notAfterOffset = 30L * 86400;
    auto issued = ca.issue(options);

    auto cert = crypto::Certificate::fromBytes(issued.certificatePem);
    EXPECT_EQ(cert.subjectCommonName(), "JOSÉ DA SILVA ME:12345678000195");
    EXPECT_EQ(cert.subjectOrganization(), "Empresa Teste");
    EXPECT_EQ(cert.issuerCommonName(), "AC TESTE RFB");
    EXPECT_EQ(cert.issuerOrganization(), "ICP-Brasil");
    // A leading zero byte is not part of a positive serial's encoding.
    EXPECT_EQ(cert.serialNumber(), crypto::Bytes({0xAB, 0x01}));
    // Only year, month and day are compared, because some seconds pass between issuing the
    // certificate and computing the expected time.
    crypto::UtcTime expected = utcIn(30L * 86400);
    crypto::UtcTime notAfter = cert.notAfter();
    EXPECT_EQ(notAfter.year, expected.year);
    EXPECT_EQ(notAfter.month, expected.month);
    EXPECT_EQ(notAfter.day, expected.day);
    // A 256-byte modulus is a 2048-bit key. Bytes 01 00 01 are the exponent 65537.
    EXPECT_EQ(cert.rsaModulus().size(), 256u);
    EXPECT_EQ(cert.rsaExponent(), crypto::Bytes({1, 0, 1}));

    // DER and PEM read to the same certificate.
    auto der = cert.der();
    // DER bytes are passed to the same fromBytes as the PEM text. Both forms must give the same
    // DER.
    auto fromDer = crypto::Certificate::fromBytes(std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
    EXPECT_EQ(fromDer.der(), der);
    EXPECT_EQ(crypto::Certificate::fromBytes(cert.pem()).der(), der);
    EXPECT_THROW(crypto::Certificate::fromBytes("not a certificate"), crypto::Error);
}

TEST(Crypto, SignaturesVerifyWithTheCertificate) {
    testpki::Authority ca;
    auto issued = ca.issue({});
    auto key = crypto::PrivateKey::fromBytes(issued.keyPem);
    auto cert = crypto::Certificate::fromBytes(issued.certificatePem);
    EXPECT_TRUE(cert.matches(key));
    // A key from a second issue by the same authority must not match the first certificate.
    auto other = crypto::PrivateKey::fromBytes(ca.issue({}).keyPem);
    EXPECT_FALSE(cert.matches(other));

    std::string signedInfo = "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\"></SignedInfo>";
    auto signature = key.signSha1(signedInfo);
    // The signature is as long as the 2048-bit modulus.
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_TRUE(verifies(issued.certificatePem, signedInfo, signature));
    // Adding one space to the signed text must make verification fail.
    EXPECT_FALSE(verifies(issued.certificatePem, signedInfo + " ", signature));
    // PKCS#1 v1.5 is deterministic.
    EXPECT_EQ(key.signSha1(signedInfo), signature);
}

TEST(Crypto, EncryptedKeyIsRefusedWithoutPrompting) {
    testpki::Authority ca;
    auto issued = ca.issue({});
    BIO* in = BIO_new_mem_buf(issued.keyPem.data(), static_cast<int>(issued.keyPem.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    BIO* out = BIO_new(BIO_s_mem());
    const char* pass = "segredo";
    // With no callback, OpenSSL uses the last argument as the passphrase. This yields a PEM key
    // encrypted with AES-128-CBC.
    PEM_write_bio_PrivateKey(out, pkey, EVP_aes_128_cbc(), nullptr, 0, nullptr, const_cast<char*>(pass));
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    std::string encrypted(data, static_cast<size_t>(n));
    BIO_free(out);
    EVP_PKEY_free(pkey);
    // Loading the encrypted key must throw immediately instead of asking for a passphrase.
    EXPECT_THROW(crypto::PrivateKey::fromBytes(encrypted), crypto::Error);
}

TEST(Crypto, Pkcs12ModernAndLegacy) {
    testpki::Authority ca;
    auto issued = ca.issue({});
    // Both bundle styles from testpki must import with the right password and be refused with the
    // wrong one.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy RC2/3DES" : "modern");
        std::string bundle = testpki::pkcs12(issued, "s3nh@", legacy);
        auto content = crypto::importPkcs12(bundle, "s3nh@");
        EXPECT_EQ(content.certificate.pem(), issued.certificatePem);
        EXPECT_TRUE(content.certificate.matches(content.key));
        try {
            // If no exception is thrown, ADD_FAILURE marks the case failed. The thrown message
            // must match this exact text.
            crypto::importPkcs12(bundle, "errada");
            ADD_FAILURE() << "wrong password accepted";
        } catch (const crypto::Error& e) {
            EXPECT_STREQ(e.what(), "wrong password for the PKCS#12 file");
        }
    }
    // Input that is not PKCS#12 at all also throws crypto::Error, even with an empty password.
    EXPECT_THROW(crypto::importPkcs12("garbage", ""), crypto::Error);
}
