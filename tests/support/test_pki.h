// Certificates and keys made with OpenSSL at test time: a CA and the certificates it issues,
// with the validity, names and serial a test asks for. Nothing here is ever committed.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace testpki {

struct Options {
    std::string commonName = "EMPRESA TESTE LTDA:99999999000191";
    std::string organization = "ICP-Brasil";
    std::vector<uint8_t> serial = {0x01, 0x23, 0x45, 0x67};
    // Validity relative to now, in seconds.
    long notBeforeOffset = -3600;
    long notAfterOffset = 365L * 24 * 3600;
    int keyBits = 2048;
    // Subject alternative name for server certificates ("" for none), e.g. "IP:127.0.0.1".
    std::string subjectAltName;
};

class Issued {
public:
    std::string certificatePem;
    std::string keyPem;
};

class Authority {
public:
    explicit Authority(const std::string& commonName = "AC TESTE", const std::string& organization = "Teste");
    ~Authority();
    const std::string& certificatePem() const;
    Issued issue(const Options& options) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A PKCS#12 bundle of the certificate and key; `legacy` uses RC2 and 3DES as older A1 files do.
std::string pkcs12(const Issued& issued, const std::string& password, bool legacy);

// Writes `content` to `path` with the given permissions.
void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644);

// A fresh temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace testpki
