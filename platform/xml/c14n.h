// Canonical XML 1.0 (http://www.w3.org/TR/2001/REC-xml-c14n-20010315) on the document model.
#pragma once

#include "platform/xml/document.h"

#include <string>

namespace xml {

struct C14nOptions {
    bool withComments = false;
    // Null: the whole document. An element: its subtree as a document subset, with the namespace
    // declarations and xml: attributes in scope rendered on it.
    Node apex;
    // An element inside apex left out with its subtree (the enveloped-signature transform).
    Node exclude;
};

// The canonical form as UTF-8 octets.
std::string canonicalize(Document& document, const C14nOptions& options = {});

} // namespace xml
