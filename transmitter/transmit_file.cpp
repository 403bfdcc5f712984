#include "transmitter/transmit_file.h"

#include "platform/text/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vectrel {

namespace {

bool isFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path);
    return data;
}

// Written beside and renamed, so a failure never leaves part of a reply behind.
void writeAll(const std::string& path, const std::string& bytes) {
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    size_t done = 0;
    bool ok = ::fchmod(fd, 0644) == 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace

std::vector<std::string> EncodeUtf8WithBom(const std::vector<std::string>& lines) {
    return text::splitLines("\xEF\xBB\xBF" + text::cp1252ToUtf8(text::joinLines(lines)));
}

int32_t TransmitFile(const char* inputPath, const char* outputPath, int32_t iTipo, TextExport textExport) {
    std::string input = inputPath ? text::hostPath(inputPath) : std::string();
    std::string output = outputPath ? text::hostPath(outputPath) : std::string();
    if (!output.empty() && isFile(output)) std::remove(output.c_str());
    if (!isFile(input)) return -1;
    try {
        std::string message = text::joinLines(text::splitLines(readAll(input)));
        const char* result = nullptr;
        if (textExport(message.c_str(), iTipo, &result) != 0) throw std::runtime_error("the request failed");
        std::vector<std::string> lines = text::splitLines(result ? result : "");
        if (lines.empty()) throw std::runtime_error("empty reply");
        int32_t code = 0;
        if (!lines.front().empty() && lines.front()[0] == '-') code = -2;
        else lines = EncodeUtf8WithBom(lines);
        if (output.empty()) throw std::runtime_error("no output path");
        writeAll(output, text::joinLines(lines));
        return code;
    } catch (const std::exception&) {
        return -3;
    }
}

} // namespace vectrel
