// Parsing with expat into the document model.
//
// Input is transcoded to UTF-8 before expat sees it: the encoding comes from the byte-order mark,
// else from the XML declaration (UTF-8, "utf8", UTF-16 and its variants, the ISO-8859 parts, the
// Windows code pages and other single-byte sets with their usual aliases); an unknown name reads
// as ISO-8859-1. Line breaks are normalized as XML 1.0 says; white space outside the root element
// is dropped. References to declared entities in content stay EntityReference nodes (their
// replacement text declared on the document); references to external entities stay too, never
// loaded. No DTD or external entity is ever fetched; entity expansion is bounded.
#pragma once

#include "platform/xml/document.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace xml {

struct ParseOptions {
    // Feed expat in pieces of this many bytes (0: pieces of the parser's choosing). Tests use
    // small pieces to cover buffer boundaries.
    size_t chunkSize = 0;
};

// Clears `document` and parses `bytes` into it. On failure throws ParseError and leaves in the
// document the nodes completed before the failure (a root element whose reading failed is not
// part of it), and the declaration if it was read.
void parse(Document& document, std::string_view bytes, const ParseOptions& options = {});

// Reads the file and parses it as above. A file that cannot be opened or read throws Error
// naming the path and the system's reason; the document is then untouched.
void parseFile(Document& document, const std::string& path, const ParseOptions& options = {});

std::unique_ptr<Document> parse(std::string_view bytes, const ParseOptions& options = {});
std::unique_ptr<Document> parseFile(const std::string& path, const ParseOptions& options = {});

} // namespace xml
