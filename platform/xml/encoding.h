// Character encodings of XML input and output (iconv underneath).
#pragma once

#include <string>
#include <string_view>

namespace xml {

// The encoding of XML input: the byte-order mark's, else the declaration's name as written
// ("" when there is neither, which means UTF-8).
struct DetectedEncoding {
    std::string name;     // canonical name for the converter ("UTF-8", "UTF-16LE", "ISO-8859-1", ...)
    size_t bomLength = 0; // bytes of byte-order mark to skip
};
DetectedEncoding detectEncoding(std::string_view bytes);

// Transcodes XML input to UTF-8 (BOM removed). Names that no converter knows read as ISO-8859-1.
// Malformed input in the source encoding throws Error naming the encoding and the byte offset.
std::string toUtf8(std::string_view bytes);

// Converts between UTF-8 and a named encoding; throws Error on malformed input or a character
// the target cannot hold.
std::string convert(std::string_view text, std::string_view from, std::string_view to);

} // namespace xml
