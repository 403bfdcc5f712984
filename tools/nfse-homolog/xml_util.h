// Small libxml2 helpers: parsing with a readable error, namespace-aware lookups, serialization, escaping.
#pragma once

#include "tools/nfse-homolog/handles.h"

#include <string>
#include <string_view>

namespace homolog {

inline constexpr const char* kAbrasfNs = "http://www.abrasf.org.br/nfse.xsd";
inline constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// Parses a document held in memory; no network, no entity expansion. With ignoreDeclaredEncoding the
// bytes are read as UTF-8 whatever the declaration says: a message that travelled as text inside an
// envelope was already decoded once, its declaration describes the sender's file, not these bytes.
// Returns null and sets error on failure.
XmlDocPtr parseXml(std::string_view text, bool ignoreDeclaredEncoding, std::string& error);

bool isElement(const xmlNode* node, const char* ns, const char* name);
const char* namespaceOf(const xmlNode* node);
xmlNode* firstElementChild(const xmlNode* node);
xmlNode* nextElement(const xmlNode* node);
// The first child element with this local name in this namespace (null ns: no namespace).
xmlNode* childElement(const xmlNode* node, const char* ns, const char* name);
// Follows a path of ABRASF child names; null when any step is missing.
xmlNode* abrasfPath(const xmlNode* node, std::initializer_list<const char*> names);
std::string textOf(const xmlNode* node);
std::string attributeOf(const xmlNode* node, const char* name);

std::string serialize(xmlDoc* doc);
// The markup of one element, without an XML declaration.
std::string serializeElement(xmlDoc* doc, xmlNode* node);
// Character data escaping: "&", "<", ">" and CR (kept as a reference so it survives line-end handling).
std::string escapeText(std::string_view text);

} // namespace homolog
