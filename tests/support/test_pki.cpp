/*
 * Helpers that write files with an exact permission mode and create a uniquely named temporary
 * directory that is removed with its TempDir object. Any failure throws std::runtime_error with a
 * message prefixed by "test support: ".
 */
#include "tests/support/test_pki.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testpki {

namespace {
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test support: ") + what);
}
} // namespace

void writeFile(const std::string& path, const std::string& content, unsigned mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        // The stream is checked before the block closes it, so a failed open or write throws here
        // rather than passing silently.
        check(static_cast<bool>(out), "write file");
    }
    // chmod runs after the file is closed and sets the exact mode, which the umask may have
    // narrowed when the file was created.
    check(::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0, "chmod");
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nfse-test-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are collected and ignored, so the destructor never throws even when the directory is
    // already gone.
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace testpki
