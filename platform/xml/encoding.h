// Character encodings of XML input and output (iconv underneath).
#pragma once

#include <string>
#include <string_view>

namespace xml {

// The encoding of XML input: the byte-order mark's, else the declaration's (UTF-8 when there is
// neither). A declared name that no converter knows reads as ISO-8859-1; a declared name whose
// encoding cannot have spelled the declaration as its bytes stand (UTF-16 named in a file whose
// bytes are single-byte) reads as UTF-8.
struct DetectedEncoding {
    std::string name;     // converter name ("UTF-8", "UTF-16LE", "ISO-8859-1", "WINDOWS-1252", ...)
    size_t bomLength = 0; // bytes of byte-order mark to skip
};
DetectedEncoding detectEncoding(std::string_view bytes);

// Transcodes XML input to UTF-8 (BOM removed). Names that no converter knows read as ISO-8859-1.
// Malformed input in the source encoding throws Error naming the encoding and the byte offset.
std::string toUtf8(std::string_view bytes);

// Appends `bytes` (no byte-order mark), read in `encoding`, to `out` as UTF-8 up to the first
// sequence that is malformed or cut short in that encoding. Returns the offset of that sequence
// in `bytes`, or std::string::npos when everything was converted.
size_t transcodeToUtf8(std::string_view bytes, const std::string& encoding, std::string& out);

// Converts between UTF-8 and a named encoding (usual aliases accepted); throws Error on an
// unknown name, malformed input or a character the target cannot hold.
std::string convert(std::string_view text, std::string_view from, std::string_view to);

} // namespace xml
