#include "platform/xml/parser.h"

#include "platform/files/files.h"
#include "platform/xml/encoding.h"

#include <expat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <sys/stat.h>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace xml {
namespace {

// Expat's billion-laughs protection covers the entities it expands itself (in attribute values);
// references in content stay unexpanded in the tree, and the parser holds them to the same bound.
constexpr float kMaxAmplification = 100.0f;
constexpr unsigned long long kAmplificationThreshold = 8ull << 20;
// Expat 2.5 expands nested entities by recursion, so a long chain of entities that refer to each
// other overflows the stack; bounding the entities that refer to others bounds that depth.
constexpr size_t kMaxCompositeEntities = 256;
// Expat copies what it is given into its own buffer: pieces keep that buffer small.
constexpr size_t kPieceSize = 1u << 20;
// Separates namespace URI, local name and prefix in expat's names; never a byte of UTF-8.
constexpr char kSeparator = '\xFF';

struct ParserFree {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using ParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFree>;

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
template <typename T> using StringMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isPredefinedEntity(std::string_view name) {
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// CR LF and lone CR become LF, as XML 1.0 asks of a processor before parsing.
void normalizeLineBreaks(std::string& text) {
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            c = '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        }
        text[out++] = c;
    }
    text.resize(out);
}

// Builds the tree from expat's events. Every raw text is a slice of the UTF-8 input found through
// the event's byte position, so references and quotes stay as written.
class TreeBuilder {
public:
    TreeBuilder(Document& document, std::string_view text);

    // Feeds the whole text; throws ParseError at the first failure.
    void feed(size_t pieceSize, bool final);
    // Fails at the end of the text fed (where transcoding stopped).
    [[noreturn]] void failAtEnd(const std::string& message);

private:
    template <typename F> static void guard(void* self, F&& body);

    static void XMLCALL onXmlDecl(void* self, const XML_Char* version, const XML_Char* encoding,
                                  int standalone);
    static void XMLCALL onStartDoctype(void* self, const XML_Char* name, const XML_Char*, const XML_Char*,
                                       int);
    static void XMLCALL onEndDoctype(void* self);
    static void XMLCALL onEntityDecl(void* self, const XML_Char* name, int isParameter, const XML_Char* value,
                                     int length, const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char*);
    static void XMLCALL onStartElement(void* self, const XML_Char* name, const XML_Char** attributes);
    static void XMLCALL onEndElement(void* self, const XML_Char*);
    static void XMLCALL onCharacterData(void* self, const XML_Char*, int);
    static void XMLCALL onStartCData(void* self);
    static void XMLCALL onEndCData(void* self);
    static void XMLCALL onComment(void* self, const XML_Char* data);
    static void XMLCALL onProcessingInstruction(void* self, const XML_Char* target, const XML_Char* data);
    static void XMLCALL onDefault(void* self, const XML_Char* data, int length);

    size_t eventStart() const { return static_cast<size_t>(XML_GetCurrentByteIndex(m_parser.get())); }
    size_t eventLength() const { return static_cast<size_t>(XML_GetCurrentByteCount(m_parser.get())); }
    ParseError errorHere(const std::string& message) const;

    uint32_t parentIndex() const { return m_open.empty() ? 0 : m_open.back(); }
    void append(uint32_t parent, uint32_t child);
    void setRaw(uint32_t index, std::string_view raw);
    void flushText();
    uint32_t nameFromExpat(const XML_Char* name);
    void readAttributes(uint32_t element, const XML_Char** attributes);
    void countExpansion(std::string_view entity);
    uint64_t expandedLength(std::string_view entity);
    void dropUnfinishedRoot();

    Document& m_doc;
    std::string_view m_text;
    ParserPtr m_parser;
    std::exception_ptr m_error;

    std::vector<uint32_t> m_open; // elements whose end tag is still to come
    size_t m_textStart = 0;       // character data not yet made a node
    size_t m_textLength = 0;
    size_t m_lastEventEnd = 0;
    bool m_inDoctype = false;
    size_t m_doctypeStart = 0;
    std::string m_doctypeName;
    bool m_inCData = false;
    size_t m_cdataStart = 0;

    StringMap<uint32_t> m_names;      // expat's name -> name index
    StringMap<uint32_t> m_xmlnsNames; // "xmlns:p" -> name index
    StringMap<uint64_t> m_expansion;  // entity -> length of its full expansion
    size_t m_compositeEntities = 0;
    uint64_t m_expanded = 0;
};

TreeBuilder::TreeBuilder(Document& document, std::string_view text)
    : m_doc(document), m_text(text), m_parser(XML_ParserCreateNS("UTF-8", kSeparator)) {
    // "UTF-8" here makes expat ignore the declaration's name: the input is UTF-8 by now.
    XML_Parser p = m_parser.get();
    if (!p) throw std::bad_alloc();
    XML_SetReturnNSTriplet(p, XML_TRUE);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    if (!XML_SetBillionLaughsAttackProtectionMaximumAmplification(p, kMaxAmplification) ||
        !XML_SetBillionLaughsAttackProtectionActivationThreshold(p, kAmplificationThreshold)) {
        throw Error("expat refused the entity expansion limits");
    }
    // No external entity handler: external entities and the external subset are never loaded.
    XML_SetUserData(p, this);
    XML_SetXmlDeclHandler(p, onXmlDecl);
    XML_SetDoctypeDeclHandler(p, onStartDoctype, onEndDoctype);
    XML_SetEntityDeclHandler(p, onEntityDecl);
    XML_SetElementHandler(p, onStartElement, onEndElement);
    XML_SetCharacterDataHandler(p, onCharacterData);
    XML_SetCdataSectionHandler(p, onStartCData, onEndCData);
    XML_SetCommentHandler(p, onComment);
    XML_SetProcessingInstructionHandler(p, onProcessingInstruction);
    // The non-expanding default handler: references to internal entities in content reach it
    // as written instead of being expanded.
    XML_SetDefaultHandler(p, onDefault);
}

void TreeBuilder::feed(size_t pieceSize, bool final) {
    pieceSize = std::min<size_t>(pieceSize, INT_MAX);
    size_t offset = 0;
    do {
        size_t length = std::min(pieceSize, m_text.size() - offset);
        bool last = final && offset + length == m_text.size();
        if (XML_Parse(m_parser.get(), m_text.data() + offset, static_cast<int>(length), last) !=
            XML_STATUS_OK) {
            dropUnfinishedRoot();
            if (m_error) std::rethrow_exception(m_error);
            XML_Parser p = m_parser.get();
            throw ParseError(XML_ErrorString(XML_GetErrorCode(p)), XML_GetCurrentLineNumber(p),
                             XML_GetCurrentColumnNumber(p) + 1);
        }
        offset += length;
    } while (offset < m_text.size());
}

void TreeBuilder::failAtEnd(const std::string& message) {
    uint64_t line = 1;
    uint64_t column = 1;
    for (char c : m_text) {
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column;
        }
    }
    dropUnfinishedRoot();
    throw ParseError(message, line, column);
}

ParseError TreeBuilder::errorHere(const std::string& message) const {
    XML_Parser p = m_parser.get();
    return ParseError(message, XML_GetCurrentLineNumber(p), XML_GetCurrentColumnNumber(p) + 1);
}

// Exceptions must not unwind through expat: the first one stops the parser and is rethrown
// when XML_Parse returns. Expat may still deliver a few events after the stop.
template <typename F> void TreeBuilder::guard(void* self, F&& body) {
    auto* builder = static_cast<TreeBuilder*>(self);
    if (builder->m_error) return;
    try {
        body(*builder);
        builder->m_lastEventEnd = builder->eventStart() + builder->eventLength();
    } catch (...) {
        builder->m_error = std::current_exception();
        XML_StopParser(builder->m_parser.get(), XML_FALSE);
    }
}

void TreeBuilder::append(uint32_t parent, uint32_t child) {
    Document::Rec& p = m_doc.rec(parent);
    Document::Rec& c = m_doc.rec(child);
    c.parent = parent;
    c.prev = p.lastChild;
    if (p.lastChild == kNone)
        p.firstChild = child;
    else
        m_doc.rec(p.lastChild).next = child;
    p.lastChild = child;
}

void TreeBuilder::setRaw(uint32_t index, std::string_view raw) {
    std::string_view stored = m_doc.store(raw);
    Document::Rec& r = m_doc.rec(index);
    r.raw = stored.data();
    r.length = static_cast<uint32_t>(stored.size());
}

void TreeBuilder::flushText() {
    if (m_textLength == 0) return;
    append(parentIndex(), m_doc.createRawText(m_text.substr(m_textStart, m_textLength)).index());
    m_textLength = 0;
}

// Expat's names read "uri SEP local SEP prefix", "uri SEP local" (default namespace) or "local".
uint32_t TreeBuilder::nameFromExpat(const XML_Char* name) {
    std::string_view key(name);
    auto it = m_names.find(key);
    if (it != m_names.end()) return it->second;
    std::string qualified;
    std::string_view uri;
    size_t first = key.find(kSeparator);
    if (first == std::string_view::npos) {
        qualified = key;
    } else {
        uri = key.substr(0, first);
        std::string_view rest = key.substr(first + 1);
        size_t second = rest.find(kSeparator);
        if (second == std::string_view::npos)
            qualified = rest;
        else
            qualified = std::string(rest.substr(second + 1)) + ":" + std::string(rest.substr(0, second));
    }
    uint32_t index = m_doc.internName(qualified, uri);
    m_names.emplace(key, index);
    return index;
}

// Expat gives attribute values decoded and without the namespace declarations; the start tag as
// written gives them all, in order, with their quotes. Expat's list (declarations left out, same
// order) gives each other attribute's namespace.
void TreeBuilder::readAttributes(uint32_t element, const XML_Char** attributes) {
    std::string_view tag = m_text.substr(eventStart(), eventLength());
    const auto malformed = [] { return Error("start tag does not match the parser's reading"); };
    size_t pos = 1;
    while (pos < tag.size() && !isSpace(tag[pos]) && tag[pos] != '/' && tag[pos] != '>')
        ++pos;
    uint32_t last = kNone;
    for (;;) {
        while (pos < tag.size() && isSpace(tag[pos]))
            ++pos;
        if (pos >= tag.size() || tag[pos] == '/' || tag[pos] == '>') break;
        size_t nameStart = pos;
        while (pos < tag.size() && tag[pos] != '=' && !isSpace(tag[pos]))
            ++pos;
        std::string_view qualified = tag.substr(nameStart, pos - nameStart);
        while (pos < tag.size() && tag[pos] != '=')
            ++pos;
        ++pos;
        while (pos < tag.size() && isSpace(tag[pos]))
            ++pos;
        if (pos >= tag.size()) throw malformed();
        char quote = tag[pos];
        size_t close = tag.find(quote, pos + 1);
        if (close == std::string_view::npos) throw malformed();
        std::string_view raw = tag.substr(pos + 1, close - pos - 1);
        pos = close + 1;

        uint32_t name;
        if (qualified == "xmlns" || qualified.starts_with("xmlns:")) {
            auto it = m_xmlnsNames.find(qualified);
            if (it == m_xmlnsNames.end()) {
                it = m_xmlnsNames.emplace(qualified, m_doc.internName(qualified, kXmlnsNamespace)).first;
            }
            name = it->second;
        } else {
            if (!*attributes) throw malformed();
            name = nameFromExpat(*attributes);
            if (m_doc.localNameOf(name) != qualified.substr(qualified.find(':') + 1)) throw malformed();
            attributes += 2;
        }
        uint32_t attribute = m_doc.newNode(NodeType::Attribute);
        setRaw(attribute, raw);
        Document::Rec& r = m_doc.rec(attribute);
        r.name = name;
        r.quote = quote;
        r.parent = element;
        r.prev = last;
        if (last == kNone)
            m_doc.rec(element).firstAttr = attribute;
        else
            m_doc.rec(last).next = attribute;
        last = attribute;
    }
}

// The length the entity's references would expand to, memoized; recursion is an error, as it is
// where expat expands.
uint64_t TreeBuilder::expandedLength(std::string_view entity) {
    constexpr uint64_t kInProgress = UINT64_MAX;
    constexpr uint64_t kSaturated = UINT64_MAX / 2;
    auto it = m_expansion.find(entity);
    if (it != m_expansion.end()) {
        if (it->second == kInProgress) throw errorHere(XML_ErrorString(XML_ERROR_RECURSIVE_ENTITY_REF));
        return it->second;
    }
    const std::string* replacement = m_doc.entity(entity);
    if (!replacement) return 0; // predefined, external or undeclared: nothing expands here
    std::string key(entity);
    m_expansion.emplace(key, kInProgress);
    uint64_t total = 0;
    size_t pos = 0;
    for (;;) {
        size_t amp = replacement->find('&', pos);
        total += (amp == std::string::npos ? replacement->size() : amp) - pos;
        if (amp == std::string::npos) break;
        size_t semicolon = replacement->find(';', amp);
        if (semicolon == std::string::npos) break;
        std::string_view name(replacement->data() + amp + 1, semicolon - amp - 1);
        total += (!name.empty() && name[0] != '#') ? expandedLength(name) : semicolon - amp + 1;
        total = std::min(total, kSaturated);
        pos = semicolon + 1;
    }
    m_expansion[key] = total;
    return total;
}

void TreeBuilder::countExpansion(std::string_view entity) {
    m_expanded = std::min<uint64_t>(m_expanded + expandedLength(entity), UINT64_MAX / 2);
    uint64_t direct = std::max<uint64_t>(m_text.size(), 1);
    uint64_t total = direct + m_expanded;
    if (total > kAmplificationThreshold &&
        static_cast<double>(total) / static_cast<double>(direct) > kMaxAmplification) {
        throw errorHere(XML_ErrorString(XML_ERROR_AMPLIFICATION_LIMIT_BREACH));
    }
}

void TreeBuilder::dropUnfinishedRoot() {
    if (!m_open.empty()) Node(&m_doc, m_open.front()).remove();
    m_open.clear();
    m_textLength = 0;
}

void TreeBuilder::onXmlDecl(void* self, const XML_Char* version, const XML_Char* encoding, int standalone) {
    guard(self, [&](TreeBuilder& b) {
        Declaration& d = b.m_doc.declaration();
        d.present = true;
        d.version = version ? version : "";
        d.encoding = encoding ? encoding : "";
        d.standalone = standalone == 1 ? "yes" : standalone == 0 ? "no" : "";
    });
}

// Expat reports the doctype once its name and identifiers are read; its markup starts at the
// first '<' after the previous event (only white space lies between).
void TreeBuilder::onStartDoctype(void* self, const XML_Char* name, const XML_Char*, const XML_Char*, int) {
    guard(self, [&](TreeBuilder& b) {
        b.m_inDoctype = true;
        b.m_doctypeName = name;
        b.m_doctypeStart = std::min(b.m_text.find('<', b.m_lastEventEnd), b.m_text.size());
    });
}

void TreeBuilder::onEndDoctype(void* self) {
    guard(self, [&](TreeBuilder& b) {
        b.m_inDoctype = false;
        size_t end = b.eventStart() + b.eventLength();
        std::string_view markup = b.m_text.substr(b.m_doctypeStart, end - b.m_doctypeStart);
        b.append(0, b.m_doc.createDocumentType(b.m_doctypeName, markup).index());
    });
}

void TreeBuilder::onEntityDecl(void* self, const XML_Char* name, int isParameter, const XML_Char* value,
                               int length, const XML_Char*, const XML_Char*, const XML_Char*,
                               const XML_Char*) {
    guard(self, [&](TreeBuilder& b) {
        if (isParameter || !value) return; // external and unparsed entities are never read
        std::string_view replacement(value, static_cast<size_t>(length));
        for (size_t amp = replacement.find('&'); amp != std::string_view::npos;
             amp = replacement.find('&', amp + 1)) {
            size_t semicolon = replacement.find(';', amp);
            std::string_view referenced = replacement.substr(amp + 1, semicolon - amp - 1);
            if (semicolon == std::string_view::npos || referenced.starts_with('#') ||
                isPredefinedEntity(referenced)) {
                continue;
            }
            if (++b.m_compositeEntities > kMaxCompositeEntities) {
                throw b.errorHere("more than " + std::to_string(kMaxCompositeEntities) +
                                  " entities refer to other entities");
            }
            break;
        }
        b.m_doc.declareEntity(name, replacement);
    });
}

void TreeBuilder::onStartElement(void* self, const XML_Char* name, const XML_Char** attributes) {
    guard(self, [&](TreeBuilder& b) {
        b.flushText();
        uint32_t element = b.m_doc.newNode(NodeType::Element);
        b.m_doc.rec(element).name = b.nameFromExpat(name);
        b.append(b.parentIndex(), element);
        b.readAttributes(element, attributes);
        b.m_open.push_back(element);
    });
}

void TreeBuilder::onEndElement(void* self, const XML_Char*) {
    guard(self, [&](TreeBuilder& b) {
        b.flushText();
        b.m_open.pop_back();
    });
}

// Consecutive character data (expat splits it at line breaks, references and its buffer's ends)
// becomes one text node, its references as written.
void TreeBuilder::onCharacterData(void* self, const XML_Char*, int) {
    guard(self, [&](TreeBuilder& b) {
        if (b.m_inCData || b.m_open.empty()) return;
        size_t start = b.eventStart();
        size_t length = b.eventLength();
        if (b.m_textLength > 0 && b.m_textStart + b.m_textLength == start) {
            b.m_textLength += length;
        } else {
            b.flushText();
            b.m_textStart = start;
            b.m_textLength = length;
        }
    });
}

void TreeBuilder::onStartCData(void* self) {
    guard(self, [&](TreeBuilder& b) {
        b.flushText();
        b.m_inCData = true;
        b.m_cdataStart = b.eventStart() + b.eventLength();
    });
}

void TreeBuilder::onEndCData(void* self) {
    guard(self, [&](TreeBuilder& b) {
        b.m_inCData = false;
        std::string_view content = b.m_text.substr(b.m_cdataStart, b.eventStart() - b.m_cdataStart);
        b.append(b.parentIndex(), b.m_doc.createCData(content).index());
    });
}

void TreeBuilder::onComment(void* self, const XML_Char* data) {
    guard(self, [&](TreeBuilder& b) {
        if (b.m_inDoctype) return; // part of the doctype's markup
        b.flushText();
        b.append(b.parentIndex(), b.m_doc.createComment(data).index());
    });
}

void TreeBuilder::onProcessingInstruction(void* self, const XML_Char* target, const XML_Char* data) {
    guard(self, [&](TreeBuilder& b) {
        if (b.m_inDoctype) return;
        b.flushText();
        b.append(b.parentIndex(), b.m_doc.createProcessingInstruction(target, data).index());
    });
}

// In content only entity references reach here: internal ones left unexpanded, external ones
// never loaded. Elsewhere it is white space outside the root or doctype markup.
void TreeBuilder::onDefault(void* self, const XML_Char* data, int length) {
    guard(self, [&](TreeBuilder& b) {
        if (b.m_inDoctype || b.m_open.empty() || length < 3 || data[0] != '&') return;
        std::string_view name(data + 1, static_cast<size_t>(length) - 2);
        b.flushText();
        b.countExpansion(name);
        b.append(b.parentIndex(), b.m_doc.createEntityReference(name).index());
    });
}

std::string readFile(const std::string& path) {
    try {
        return files::read(path);
    } catch (const std::runtime_error& e) {
        throw Error(e.what());
    }
}

} // namespace

void parse(Document& document, std::string_view bytes, const ParseOptions& options) {
    document.clear();
    DetectedEncoding encoding = detectEncoding(bytes);
    std::string_view text = bytes.substr(encoding.bomLength);
    std::string owned; // the UTF-8 text when it is not `bytes` as they stand
    size_t failedAt = std::string::npos;
    if (encoding.name != "UTF-8") {
        owned.reserve(text.size());
        failedAt = transcodeToUtf8(text, encoding.name, owned);
        text = owned;
    }
    if (text.find('\r') != std::string_view::npos) {
        if (text.data() != owned.data()) owned.assign(text);
        normalizeLineBreaks(owned);
        text = owned;
    }
    if (text.size() > UINT32_MAX) throw Error("document too large");
    document.reserveText(text.size());
    TreeBuilder builder(document, text);
    builder.feed(options.chunkSize ? options.chunkSize : kPieceSize, failedAt == std::string::npos);
    if (failedAt != std::string::npos) {
        builder.failAtEnd("malformed " + encoding.name + " input at byte offset " +
                          std::to_string(encoding.bomLength + failedAt));
    }
}

void parseFile(Document& document, const std::string& path, const ParseOptions& options) {
    std::string bytes = readFile(path);
    parse(document, bytes, options);
}

std::unique_ptr<Document> parse(std::string_view bytes, const ParseOptions& options) {
    auto document = std::make_unique<Document>();
    parse(*document, bytes, options);
    return document;
}

std::unique_ptr<Document> parseFile(const std::string& path, const ParseOptions& options) {
    auto document = std::make_unique<Document>();
    parseFile(*document, path, options);
    return document;
}

} // namespace xml
