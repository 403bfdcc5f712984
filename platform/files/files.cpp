/*
 * Reads files whole and replaces them atomically over POSIX calls. read loops until end of file;
 * replace writes a temporary beside the target, syncs it and renames it over the target, removing
 * the temporary on any failure so the target stays as it was. Failures throw std::runtime_error
 * naming the path and strerror's text.
 */
#include "platform/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace files {

namespace {
[[noreturn]] void fail(const char* what, const std::string& path, int error) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(error));
}
} // namespace

std::string read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open", path, errno);
    std::string data;
    struct stat st {};
    // The fstat size is only a reservation hint; reading still continues until read returns 0.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved before close, which may overwrite it.
            int error = errno;
            ::close(fd);
            fail("cannot read", path, error);
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

void replace(const std::string& path, std::string_view content, unsigned mode) {
    struct stat st {};
    // The mask keeps permission bits and drops the file type; a missing file gets mode.
    mode_t permissions = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(mode);
    std::string temporary = path + ".XXXXXX";
    // mkstemp fills in the X characters in place and creates the file in the target's directory,
    // so the rename stays within one file system.
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) fail("cannot create a file beside", path, errno);
    auto abandon = [&](const char* what) {
        int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(what, path, error);
    };
    // Needed because mkstemp creates the file with owner-only permissions.
    if (::fchmod(fd, permissions) != 0) abandon("cannot set the permissions of");
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) abandon("cannot write");
        done += static_cast<size_t>(n);
    }
    // The content reaches the disk before the rename makes it visible under path.
    if (::fsync(fd) != 0) abandon("cannot write");
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot write", path, error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot replace", path, error);
    }
}

} // namespace files
