// The file form of the exports: message from a file, reply or error text into another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vectrel {

using TextExport = int32_t (*)(const char* message, int32_t iTipo, const char** result);

// Reply lines re-encoded as UTF-8 behind a byte-order mark (the mark joins the first line).
std::vector<std::string> EncodeUtf8WithBom(const std::vector<std::string>& lines);

// 0 reply written, -1 no input file, -2 error text written, -3 failure of the file flow.
int32_t TransmitFile(const char* inputPath, const char* outputPath, int32_t iTipo, TextExport textExport);

} // namespace vectrel
