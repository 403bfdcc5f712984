/*
 * Keeps the certificate store as a folder of certificate files, each paired with a key file of the
 * same stem. open scans and name-sorts the certificate files, loads each one, and records whether
 * its key is usable. Files that fail to load are listed as unreadable, so one bad file does not
 * stop the scan. privateKey checks the key file again when the key is needed and confirms it
 * matches the certificate. add writes a new key and certificate pair without replacing any
 * existing file, and remove deletes an entry's files and shifts later indices down.
 */
#include "certificates/store.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace certificates {

namespace fs = std::filesystem;

namespace {

// The extension match ignores case, so "A.CRT" is accepted.
bool isCertificateFile(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".crt" || ext == ".pem" || ext == ".cer";
}

// Why a key file cannot be used, or "" when it can.
std::string keyProblem(const std::string& keyPath) {
    struct stat st {};
    if (::stat(keyPath.c_str(), &st) != 0) return "no private key file " + keyPath;
    if (!S_ISREG(st.st_mode)) return keyPath + " is not a regular file";
    // Any group or other permission bit rejects the key: 0640 fails and 0600 passes.
    if ((st.st_mode & 0077) != 0) {
        return "private key " + keyPath + " is accessible by other users (use chmod 600)";
    }
    if (::access(keyPath.c_str(), R_OK) != 0) return "private key " + keyPath + " is not readable";
    return {};
}

// O_EXCL makes creation fail when the path already exists. A partly written file is unlinked
// before the throw, EINTR retries the write, and fsync runs before close so that success means the
// data was flushed.
void writeExclusive(const std::string& path, const std::string& content, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(path.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace

std::string CertificateStore::personalPath() {
    if (const char* store = std::getenv("NFSE_CERT_STORE"); store && *store) return store;
    std::string data;
    // Order of precedence: NFSE_CERT_STORE, then XDG_DATA_HOME, then HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        data = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        data = std::string(home) + "/.local/share";
    } else {
        throw std::runtime_error("no certificate store: set NFSE_CERT_STORE or HOME");
    }
    return data + "/nfse/store/MY";
}

CertificateStore CertificateStore::open(const std::string& path) {
    CertificateStore store;
    store.m_path = path;
    std::error_code error;
    // A path that is not a directory, or cannot be checked, gives an empty store that still
    // records the path.
    if (!fs::is_directory(path, error)) return store;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path, error)) {
        if (entry.is_regular_file(error) && isCertificateFile(entry.path())) files.push_back(entry.path());
    }
    // An error left in the shared error code by the scan aborts open as a whole.
    if (error) throw std::runtime_error("cannot read the certificate store " + path + ": " + error.message());
    // Byte order of the names: the same in every locale.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const auto& file : files) {
        try {
            // "a.pem" pairs with "a.key". "a.crt" and "a.pem" in one folder would share that key
            // file.
            std::string keyPath = (file.parent_path() / file.stem()).string() + ".key";
            StoreEntry entry{file.string(), keyPath, crypto::Certificate::fromFile(file.string()), false, {}};
            // The key is checked once, at open time. privateKey checks it again later.
            entry.keyProblem = keyProblem(keyPath);
            entry.keyAccessible = entry.keyProblem.empty();
            store.m_entries.push_back(std::move(entry));
        } catch (const std::exception& e) {
            store.m_unreadable.push_back(e.what());
        }
    }
    return store;
}

const StoreEntry& CertificateStore::at(size_t index) const {
    if (index >= m_entries.size()) {
        throw std::out_of_range("no certificate at position " + std::to_string(index) + " of the store (it holds " +
                                std::to_string(m_entries.size()) + ")");
    }
    return m_entries[index];
}

crypto::PrivateKey CertificateStore::privateKey(size_t index) const {
    const StoreEntry& entry = at(index);
    // The key file is checked again because it may have changed since open.
    std::string problem = keyProblem(entry.keyPath);
    if (!problem.empty()) throw std::runtime_error(problem);
    crypto::PrivateKey key = crypto::PrivateKey::fromFile(entry.keyPath);
    if (!entry.certificate.matches(key)) {
        throw std::runtime_error("private key " + entry.keyPath + " does not belong to " + entry.certificatePath);
    }
    return key;
}

std::string CertificateStore::add(const std::string& path, const crypto::Certificate& certificate,
                                  const crypto::PrivateKey& key) {
    if (!certificate.matches(key)) throw std::runtime_error("the private key does not belong to the certificate");
    // This overload of create_directories throws on failure. The chmod then limits the folder to
    // its owner.
    fs::create_directories(path);
    ::chmod(path.c_str(), 0700);
    // A name from the serial keeps imports apart; a counter settles clashes.
    std::string serial;
    static const char digits[] = "0123456789abcdef";
    // Lowercase hex with no separators: {0x0A, 0xFF} gives "0aff".
    for (uint8_t b : certificate.serialNumber()) {
        serial += digits[b >> 4];
        serial += digits[b & 15];
    }
    if (serial.empty()) serial = "0";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Tries stems "0aff", "0aff-1" and so on up to "-999", and uses the first one whose two
        // files are both free.
        std::string stem = serial + (attempt ? "-" + std::to_string(attempt) : "");
        std::string certPath = path + "/" + stem + ".pem";
        std::string keyPath = path + "/" + stem + ".key";
        if (fs::exists(certPath) || fs::exists(keyPath)) continue;
        std::string keyPem = key.pem();
        try {
            writeExclusive(keyPath, keyPem, 0600);
        } catch (...) {
            // The key's PEM text is wiped whether or not the write succeeds.
            crypto::cleanse(keyPem);
            throw;
        }
        crypto::cleanse(keyPem);
        try {
            writeExclusive(certPath, certificate.pem(), 0644);
        } catch (...) {
            ::unlink(keyPath.c_str());
            throw;
        }
        return stem;
    }
    throw std::runtime_error("too many certificates with the same serial number in " + path);
}

void CertificateStore::remove(size_t index) {
    const StoreEntry& entry = at(index);
    std::error_code error;
    // The key's removal result is not checked. Only the certificate's removal decides whether this
    // throws.
    fs::remove(entry.keyPath, error);
    if (!fs::remove(entry.certificatePath, error) || error) {
        throw std::runtime_error("cannot remove " + entry.certificatePath + ": " + error.message());
    }
    // Later entries move down by one, so any index kept past this point may name a different
    // certificate.
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace certificates
