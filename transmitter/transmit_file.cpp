/*
 * Runs a text export on a file's content and writes the outcome to another file. TransmitFile maps
 * both paths through text::hostPath and removes any old output first. It reads the input with its
 * lines normalized by splitLines and joinLines, calls the given export, and inspects the reply. A
 * first line starting with '-' is an error text written as it is; anything else is re-encoded from
 * Windows-1252 to UTF-8 behind a byte-order mark. Exceptions in this flow become -3.
 */
#include "transmitter/transmit_file.h"

#include "platform/files/files.h"
#include "platform/text/text.h"

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

namespace vectrel {

namespace {

bool isFile(const std::string& path) {
    struct stat st {};
    // An empty path, a missing file and a directory all give false.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::vector<std::string> EncodeUtf8WithBom(const std::vector<std::string>& lines) {
    // The mark is prepended to the joined text, so after splitting it sits at the start of the
    // first line.
    return text::splitLines("\xEF\xBB\xBF" + text::cp1252ToUtf8(text::joinLines(lines)));
}

int32_t TransmitFile(const char* inputPath, const char* outputPath, int32_t iTipo, TextExport textExport) {
    std::string input = inputPath ? text::hostPath(inputPath) : std::string();
    std::string output = outputPath ? text::hostPath(outputPath) : std::string();
    // The old output is removed before anything can fail, so a reply left by an earlier call never
    // survives this one, not even when -1 is returned.
    if (!output.empty() && isFile(output)) std::remove(output.c_str());
    if (!isFile(input)) return -1;
    try {
        std::string message = text::joinLines(text::splitLines(files::read(input)));
        const char* result = nullptr;
        // A nonzero return from the export is guardExport's failure code, and it ends the flow
        // with -3.
        if (textExport(message.c_str(), iTipo, &result) != 0) throw std::runtime_error("the request failed");
        std::vector<std::string> lines = text::splitLines(result ? result : "");
        if (lines.empty()) throw std::runtime_error("empty reply");
        int32_t code = 0;
        // Error texts such as "-1 ..." and "-3 ..." keep their Windows-1252 bytes and give -2 once
        // they are written.
        if (!lines.front().empty() && lines.front()[0] == '-') code = -2;
        else lines = EncodeUtf8WithBom(lines);
        // The output path is checked only after the request has already been sent.
        if (output.empty()) throw std::runtime_error("no output path");
        // Replaced whole, so a failure never leaves part of a reply behind.
        files::replace(output, text::joinLines(lines));
        return code;
    } catch (const std::exception&) {
        return -3;
    }
}

} // namespace vectrel
