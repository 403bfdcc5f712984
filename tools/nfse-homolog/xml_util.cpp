/*
 * Wraps libxml2 for the simulator: a parser that reports failure as a message, lookups that
 * compare namespace URIs rather than prefixes, serializers and a text escaper. The lookups build
 * on each other. isElement tests one node, firstElementChild and nextElement skip non-element
 * nodes, childElement combines the three, and abrasfPath chains childElement steps in the ABRASF
 * namespace. Strings allocated by libxml2 are held in handle types and copied into std::string
 * before they are released.
 */
#include "tools/nfse-homolog/xml_util.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <memory>

namespace homolog {

XmlDocPtr parseXml(std::string_view text, bool ignoreDeclaredEncoding, std::string& error) {
    std::unique_ptr<xmlParserCtxt, Deleter<xmlFreeParserCtxt>> context(xmlNewParserCtxt());
    if (!context) {
        error = "out of memory";
        return nullptr;
    }
    // NONET blocks network fetches. NOERROR and NOWARNING keep libxml2 from printing to stderr, so
    // the message is read from the context instead.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (ignoreDeclaredEncoding) options |= XML_PARSE_IGNORE_ENC;
    // When ignoring the declared encoding, UTF-8 is passed as the document encoding together with
    // XML_PARSE_IGNORE_ENC.
    XmlDocPtr doc(xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr,
                                    ignoreDeclaredEncoding ? "UTF-8" : nullptr, options));
    // A returned document is accepted only if the context also reports it well-formed.
    if (!doc || !context->wellFormed) {
        const xmlError* last = xmlCtxtGetLastError(context.get());
        error = last && last->message ? last->message : "not well-formed XML";
        while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
            error.pop_back();
        if (last) error += " (line " + std::to_string(last->line) + ")";
        return nullptr;
    }
    // No DTDs: neither SOAP nor these messages use one, and entity expansion is a way to exhaust memory.
    if (doc->intSubset || doc->extSubset) {
        error = "DTD not allowed";
        return nullptr;
    }
    if (!xmlDocGetRootElement(doc.get())) {
        error = "document without a root element";
        return nullptr;
    }
    return doc;
}

const char* namespaceOf(const xmlNode* node) {
    // Returns null both for a null node and for an unqualified node.
    return node && node->ns && node->ns->href ? reinterpret_cast<const char*>(node->ns->href) : nullptr;
}

bool isElement(const xmlNode* node, const char* ns, const char* name) {
    if (!node || node->type != XML_ELEMENT_NODE) return false;
    if (std::strcmp(reinterpret_cast<const char*>(node->name), name) != 0) return false;
    const char* actual = namespaceOf(node);
    // A null ns matches only unqualified elements; otherwise the URIs must be equal, whatever
    // prefix the document used.
    if (!ns) return actual == nullptr;
    return actual && std::strcmp(actual, ns) == 0;
}

xmlNode* firstElementChild(const xmlNode* node) {
    for (xmlNode* child = node ? node->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE) return child;
    return nullptr;
}

xmlNode* nextElement(const xmlNode* node) {
    for (xmlNode* sibling = node ? node->next : nullptr; sibling; sibling = sibling->next)
        if (sibling->type == XML_ELEMENT_NODE) return sibling;
    return nullptr;
}

xmlNode* childElement(const xmlNode* node, const char* ns, const char* name) {
    for (xmlNode* child = firstElementChild(node); child; child = nextElement(child))
        if (isElement(child, ns, name)) return child;
    return nullptr;
}

xmlNode* abrasfPath(const xmlNode* node, std::initializer_list<const char*> names) {
    // The const_cast lets the result be returned as a mutable node. With an empty name list the
    // node itself is returned.
    xmlNode* current = const_cast<xmlNode*>(node);
    for (const char* name : names) {
        current = childElement(current, kAbrasfNs, name);
        if (!current) return nullptr;
    }
    return current;
}

std::string textOf(const xmlNode* node) {
    // A null node and an element without text both yield an empty string, so callers cannot tell
    // the two apart.
    if (!node) return {};
    XmlCharPtr content(xmlNodeGetContent(node));
    return content ? reinterpret_cast<const char*>(content.get()) : "";
}

std::string attributeOf(const xmlNode* node, const char* name) {
    // Only attributes without a namespace are found; a prefixed attribute of the same local name
    // yields "".
    XmlCharPtr value(xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name)));
    return value ? reinterpret_cast<const char*>(value.get()) : "";
}

std::string serialize(xmlDoc* doc) {
    xmlChar* buffer = nullptr;
    int size = 0;
    // The dump includes an XML declaration for UTF-8. If dumping fails the buffer stays null and
    // the result is empty.
    xmlDocDumpMemoryEnc(doc, &buffer, &size, "UTF-8");
    XmlCharPtr owned(buffer);
    return owned ? std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size))
                 : std::string();
}

std::string serializeElement(xmlDoc* doc, xmlNode* node) {
    std::unique_ptr<xmlBuffer, Deleter<xmlBufferFree>> buffer(xmlBufferCreate());
    // Level 0 and format 0 add no indentation or line breaks, so the element is written as it sits
    // in the tree.
    xmlNodeDump(buffer.get(), doc, node, 0, 0);
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<size_t>(xmlBufferLength(buffer.get())));
}

std::string escapeText(std::string_view text) {
    std::string out;
    // The reserve assumes about one character in eight needs escaping; the string grows beyond
    // that if needed.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        // For example "a<b & c\r\n" becomes "a&lt;b &amp; c&#13;\n": the LF passes unchanged and
        // only the CR becomes a reference.
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace homolog
