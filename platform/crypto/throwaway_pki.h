// A throwaway PKI: a CA made on the spot and the certificates it issues, with the validity,
// names and serial asked for. For tests and the demonstration only: nothing it makes is meant to
// be trusted beyond the process that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crypto::throwaway {

struct Options {
    std::string commonName = "EMPRESA TESTE LTDA:99999999000191";
    std::string organization = "ICP-Brasil";
    std::vector<uint8_t> serial; // empty: 01 23 45 67
    // Validity relative to now, in seconds.
    long notBeforeOffset = -3600;
    long notAfterOffset = 365L * 24 * 3600;
    int keyBits = 2048;
    // Subject alternative name for server certificates ("" for none), e.g. "IP:127.0.0.1".
    std::string subjectAltName;
};

struct Issued {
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

} // namespace crypto::throwaway
