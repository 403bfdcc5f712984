// Test helpers: the throwaway PKI under the tests' names, files with given permissions, and
// temporary folders.
#pragma once

#include "platform/crypto/throwaway_pki.h"

#include <string>

namespace testpki {

using crypto::throwaway::Authority;
using crypto::throwaway::Issued;
using crypto::throwaway::Options;
using crypto::throwaway::pkcs12;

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
