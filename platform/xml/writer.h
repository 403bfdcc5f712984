// Writing a document back to bytes.
#pragma once

#include "platform/xml/document.h"

#include <string>

namespace xml {

// The signing context's form: ISO-8859-1. A declaration is written only when one was read:
// <?xml version="V" encoding="iso-8859-1" standalone="S"?> (standalone only when read), with no
// line break after it. Childless elements are written as "<name .../>". Nothing is added.
// A character ISO-8859-1 lacks becomes a character reference in text and attribute values and
// is an Error in names, comments and processing instructions.
std::string writeLatin1(const Document& document);

// The message model's form: UTF-8, always with <?xml version="1.0" encoding="UTF-8"?>.
std::string writeUtf8(const Document& document);

// The UTF-8 markup of a node's children, in order, as the model's writer writes them.
std::string writeChildrenUtf8(const Node& node);

} // namespace xml
