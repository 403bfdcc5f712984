// The personal certificate store "MY": a folder holding one certificate per file (*.crt, *.pem,
// *.cer; PEM or DER) and, beside it, its private key in the file with the same stem and ".key".
// Entries are in file-name order, so a row index means the same certificate to both libraries.
// A key file that others can read is not accessible (as ssh treats private keys).
#pragma once

#include "platform/crypto/crypto.h"

#include <optional>
#include <string>
#include <vector>

namespace certificates {

struct StoreEntry {
    std::string certificatePath;
    std::string keyPath; // where the key would be; it may not exist
    crypto::Certificate certificate;
    bool keyAccessible = false;
    std::string keyProblem; // why the key is not accessible ("" when it is)
};

class CertificateStore {
public:
    // $NFSE_CERT_STORE, else ${XDG_DATA_HOME:-~/.local/share}/nfse/store/MY.
    static std::string personalPath();
    // Opens the folder (a missing folder is an empty store).
    static CertificateStore open(const std::string& path = personalPath());

    const std::string& path() const { return m_path; }
    size_t count() const { return m_entries.size(); }
    const StoreEntry& at(size_t index) const; // throws std::out_of_range
    const std::vector<StoreEntry>& entries() const { return m_entries; }
    // Files that look like certificates but could not be read, with the reason.
    const std::vector<std::string>& unreadable() const { return m_unreadable; }

    // The private key of entry `index`; throws std::runtime_error with a clear message when it is
    // missing, readable by others, unreadable or not the certificate's.
    crypto::PrivateKey privateKey(size_t index) const;

    // Adds a certificate with its key (key written owner-only, atomically). Returns the file
    // stem chosen. Existing files are never replaced.
    static std::string add(const std::string& path, const crypto::Certificate& certificate,
                           const crypto::PrivateKey& key);
    // Removes entry `index` (certificate and key files).
    void remove(size_t index);

private:
    std::string m_path;
    std::vector<StoreEntry> m_entries;
    std::vector<std::string> m_unreadable;
};

} // namespace certificates
