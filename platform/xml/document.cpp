/*
 * Implements the document model as arenas. Nodes are Rec records in fixed-size chunks, addressed
 * by 32-bit index. Names are interned as (qualified name, namespace index) pairs, and texts are
 * copied into append-only blocks so the views handed out stay put. Node handles read and relink
 * records through Document::rec, and every insertion or removal bumps the parent's revision. Text
 * is stored with its references intact; value() decodes it on demand through decodeInto, which
 * expands character references, the predefined entities and entities declared with declareEntity,
 * bounded in depth and size. The escaping helpers produce the raw forms that the factories and
 * setters store.
 */
#include "platform/xml/document.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace xml {

namespace {

// Size of each text block that store allocates; a text larger than this gets a block of exactly
// its own size.
constexpr size_t kTextBlock = 64 * 1024;
// Bounds on expanding user-defined entities, which the parser leaves unexpanded in content.
constexpr size_t kMaxExpansionDepth = 16;
// Counted per top-level decode call, so each value() or decodeReferences call starts again from
// zero.
constexpr size_t kMaxExpandedBytes = 16 * 1024 * 1024;

std::string formatParseError(const std::string& message, uint64_t line, uint64_t column) {
    return message + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

// Writes one to four bytes depending on range. Callers pass only values scanReference accepted:
// nonzero, at most 0x10FFFF, not a surrogate. Example: 0xE9 is below 0x800, so it gives 0xC0|3 =
// 0xC3, then 0x80|0x29 = 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads the reference that starts at raw[pos] == '&'. Returns its length (0 when it is not a
// well-formed reference) and sets either `codePoint` (character or predefined entity) or `name`.
size_t scanReference(std::string_view raw, size_t pos, uint32_t& codePoint, std::string_view& name) {
    // The reference ends at the first ';' after the ampersand; an empty body ("&;") or no ';' at
    // all is not a reference.
    size_t end = raw.find(';', pos + 1);
    if (end == std::string_view::npos || end == pos + 1) return 0;
    std::string_view body = raw.substr(pos + 1, end - pos - 1);
    name = {};
    if (body[0] == '#') {
        // A lowercase 'x' after '#' selects hexadecimal; otherwise the digits are read as decimal.
        bool hex = body.size() > 1 && body[1] == 'x';
        std::string_view digits = body.substr(hex ? 2 : 1);
        // At most 8 digits keeps the value inside uint32_t: 8 hex digits fit exactly, 8 decimal
        // digits stay below 10^8.
        if (digits.empty() || digits.size() > 8) return 0;
        uint32_t value = 0;
        for (char c : digits) {
            uint32_t d;
            if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
            else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
            else return 0;
            // Example: "&#x41;" gives 4 * 16 + 1 = 65, the letter 'A'.
            value = value * (hex ? 16 : 10) + d;
        }
        // Zero, values past the Unicode range and surrogate halves are rejected, so the '&' is
        // then kept literally by the caller.
        if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
        codePoint = value;
        return end - pos + 1;
    }
    // A body holding white space, '<' or '&' cannot be a name, so the text is left as written.
    for (char c : body) {
        if (c == '&' || c == '<' || c == ' ' || c == '\t' || c == '\n' || c == '\r') return 0;
    }
    static constexpr std::pair<std::string_view, char> predefined[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& [entityName, ch] : predefined) {
        if (body == entityName) {
            // All five predefined characters are ASCII, so appendUtf8 writes one byte for them.
            codePoint = static_cast<unsigned char>(ch);
            return end - pos + 1;
        }
    }
    // Any other body is treated as an entity name; whether it is declared is checked by
    // decodeInto, which throws when it is not.
    name = body;
    return end - pos + 1;
}

// Decodes raw character data. In attribute values literal white space becomes a blank, also
// inside entity replacement texts, as XML's attribute-value normalization says. `expanded` counts
// the bytes that entity replacement texts produce: only they can grow beyond the input.
void decodeInto(std::string& out, std::string_view raw, const Document* document, bool attribute, size_t depth,
                size_t& expanded) {
    // Depth counts nested replacement texts; the caller's own text is depth 0.
    if (depth > kMaxExpansionDepth) throw Error("entity references nested too deeply");
    auto grown = [&](size_t bytes) {
        // Bytes copied straight from the input at depth 0 are not counted, so a large document on
        // its own never reaches the limit; only text produced by replacement texts does.
        if (depth == 0) return;
        expanded += bytes;
        if (expanded > kMaxExpandedBytes) throw Error("entity expansion exceeds the size limit");
    };
    size_t pos = 0;
    while (pos < raw.size()) {
        size_t amp = raw.find('&', pos);
        // The literal run up to the next '&', or to the end when there is none.
        std::string_view run = raw.substr(pos, amp == std::string_view::npos ? raw.size() - pos : amp - pos);
        grown(run.size());
        if (attribute) {
            // Literal tab, LF and CR become blanks, but character references are appended
            // afterwards as decoded code points, so "&#10;" survives as a line feed;
            // escapeAttribute relies on this.
            for (char c : run) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
        } else {
            out.append(run);
        }
        if (amp == std::string_view::npos) break;
        uint32_t codePoint = 0;
        std::string_view name;
        size_t length = scanReference(raw, amp, codePoint, name);
        if (length == 0) {
            // The kept '&' is output like any other byte at this depth and counts the same.
            grown(1);
            out += '&'; // not a reference: kept as it stands
            pos = amp + 1;
            continue;
        }
        if (name.empty()) {
            size_t before = out.size();
            appendUtf8(out, codePoint);
            grown(out.size() - before);
        } else {
            // Without a document every named entity beyond the five predefined ones is undefined
            // and throws.
            const std::string* replacement = document ? document->entity(name) : nullptr;
            if (!replacement) throw Error("undefined entity '" + std::string(name) + "'");
            // The replacement text is decoded again one level deeper, sharing the same counter. An
            // entity whose text references another entity twice therefore adds both expansions to
            // the same total.
            decodeInto(out, *replacement, document, attribute, depth + 1, expanded);
        }
        // Skips past the ';' that scanReference found.
        pos = amp + length;
    }
}

// Starts a fresh expansion count. Passing depth 1 (as value() does for entity references) makes
// even the first-level text count toward the limit.
void decodeInto(std::string& out, std::string_view raw, const Document* document, bool attribute, size_t depth) {
    size_t expanded = 0;
    decodeInto(out, raw, document, attribute, depth, expanded);
}

} // namespace

// Keeps the bare message and the position apart, while what() carries the formatted text.
ParseError::ParseError(const std::string& message, uint64_t line, uint64_t column)
    : Error(formatParseError(message, line, column)), m_message(message), m_line(line), m_column(column) {}

// ---------------------------------------------------------------------------------------------
// Document

size_t Document::NameKeyHash::operator()(const std::pair<std::string, uint32_t>& key) const {
    // The namespace index is mixed in, so the same qualified name in two namespaces yields two
    // different keys.
    return std::hash<std::string>()(key.first) * 31u + key.second;
}

// clear() creates name 0 and node 0, which the rest of the code relies on.
Document::Document() { clear(); }

Document::~Document() = default;

// Frees every chunk and text block, so handles and views obtained before now point at discarded
// storage; only the new node 0 exists afterwards.
void Document::clear() {
    m_chunks.clear();
    m_count = 0;
    m_names.clear();
    m_nameIndex.clear();
    m_namespaces.clear();
    m_namespaceIndex.clear();
    m_textBlocks.clear();
    m_textCursor = nullptr;
    m_textLeft = 0;
    m_entities.clear();
    m_declaration = Declaration{};
    // Interning the empty name in the empty namespace first makes name index 0 and namespace index
    // 0 mean "none".
    internName("", "");  // name 0: no name
    // Index 0 becomes the document node that node() returns and root() searches.
    newNode(NodeType::Document);
}

uint32_t Document::newNode(NodeType type) {
    // kNone is reserved as the "no link" marker, so that index is never handed out.
    if (m_count == kNone) throw Error("document too large");
    // Chunks hold 4096 records (1 << 12) and never move once allocated, so Rec references survive
    // later newNode calls. Example: index 4096 falls in chunk 1, slot 0.
    if ((m_count >> kChunkBits) >= m_chunks.size()) {
        m_chunks.push_back(std::make_unique<Rec[]>(size_t{1} << kChunkBits));
    }
    uint32_t index = m_count++;
    Rec& r = rec(index);
    r = Rec{};
    r.type = type;
    // Name 0 is the empty name from clear(); Rec's default kNone is not a valid name index.
    r.name = 0;
    return index;
}

// Interns in two steps: the URI to a namespace index, then the (qualified name, namespace index)
// pair to a name index. An equal pair finds its existing index through m_nameIndex.
uint32_t Document::internName(std::string_view qualifiedName, std::string_view namespaceUri) {
    uint32_t ns;
    auto nsIt = m_namespaceIndex.find(std::string(namespaceUri));
    if (nsIt != m_namespaceIndex.end()) {
        ns = nsIt->second;
    } else {
        ns = static_cast<uint32_t>(m_namespaces.size());
        m_namespaces.emplace_back(namespaceUri);
        m_namespaceIndex.emplace(std::string(namespaceUri), ns);
    }
    std::pair<std::string, uint32_t> key(std::string(qualifiedName), ns);
    auto it = m_nameIndex.find(key);
    if (it != m_nameIndex.end()) return it->second;
    uint32_t index = static_cast<uint32_t>(m_names.size());
    // Only the first colon splits the name: "a:b:c" has prefix "a" and local name "b:c".
    size_t colon = qualifiedName.find(':');
    m_names.push_back(Name{std::string(qualifiedName),
                           colon == std::string_view::npos ? kNone : static_cast<uint32_t>(colon), ns});
    m_nameIndex.emplace(std::move(key), index);
    return index;
}

// nameIndex is used without a bounds check; it must come from internName.
std::string_view Document::nameOf(uint32_t nameIndex) const { return m_names[nameIndex].qualified; }

std::string_view Document::prefixOf(uint32_t nameIndex) const {
    const Name& n = m_names[nameIndex];
    // Without a colon the prefix is empty and the local name is the whole qualified name.
    return n.colon == kNone ? std::string_view() : std::string_view(n.qualified).substr(0, n.colon);
}

std::string_view Document::localNameOf(uint32_t nameIndex) const {
    const Name& n = m_names[nameIndex];
    return n.colon == kNone ? std::string_view(n.qualified) : std::string_view(n.qualified).substr(n.colon + 1);
}

std::string_view Document::namespaceOf(uint32_t nameIndex) const { return m_namespaces[m_names[nameIndex].ns]; }

// Bump allocation: text goes after the cursor in the current block. When it does not fit, a new
// block of at least kTextBlock is started and the old block's tail is left unused. Blocks are
// neither freed nor moved before clear(), which keeps returned views valid.
std::string_view Document::store(std::string_view text) {
    // Empty text takes no space and gives an empty view, so raw() of such a node reads as empty.
    if (text.empty()) return {};
    if (text.size() > m_textLeft) {
        size_t size = std::max(kTextBlock, text.size());
        m_textBlocks.push_back(std::make_unique<char[]>(size));
        m_textCursor = m_textBlocks.back().get();
        m_textLeft = size;
    }
    char* at = m_textCursor;
    std::memcpy(at, text.data(), text.size());
    m_textCursor += text.size();
    m_textLeft -= text.size();
    return {at, text.size()};
}

// Unlike store, this allocates exactly `bytes`, so one large input can sit in one block.
void Document::reserveText(size_t bytes) {
    if (bytes <= m_textLeft) return;
    m_textBlocks.push_back(std::make_unique<char[]>(bytes));
    m_textCursor = m_textBlocks.back().get();
    m_textLeft = bytes;
}

// The document element is the first element child of node 0; a document type, comments or
// processing instructions before it are skipped.
Node Document::root() {
    for (uint32_t i = rec(0).firstChild; i != kNone; i = rec(i).next) {
        if (rec(i).type == NodeType::Element) return Node(this, i);
    }
    return {};
}

namespace {
// Shared by the factories. The name is interned only when non-empty (otherwise it stays name 0),
// raw is copied into text storage, and its length is narrowed to 32 bits.
Node makeNode(Document& doc, NodeType type, std::string_view name, std::string_view ns, std::string_view raw) {
    uint32_t index = doc.newNode(type);
    Document::Rec& r = doc.rec(index);
    if (!name.empty()) r.name = doc.internName(name, ns);
    std::string_view stored = doc.store(raw);
    r.raw = stored.data();
    r.length = static_cast<uint32_t>(stored.size());
    return Node(&doc, index);
}
} // namespace

Node Document::createElement(std::string_view qualifiedName, std::string_view namespaceUri) {
    if (qualifiedName.empty()) throw Error("an element needs a name");
    return makeNode(*this, NodeType::Element, qualifiedName, namespaceUri, {});
}

Node Document::createText(std::string_view value) {
    // Escaped here, so value() later decodes back exactly `value`; createRawText keeps references
    // for value() to expand.
    return makeNode(*this, NodeType::Text, {}, {}, escapeText(value));
}

Node Document::createRawText(std::string_view raw) { return makeNode(*this, NodeType::Text, {}, {}, raw); }

Node Document::createCData(std::string_view content) {
    // These checks keep the node writable between its delimiters without ending it early.
    if (content.find("]]>") != std::string_view::npos) throw Error("a CDATA section cannot hold \"]]>\"");
    return makeNode(*this, NodeType::CData, {}, {}, content);
}

Node Document::createComment(std::string_view content) {
    if (content.find("--") != std::string_view::npos || (!content.empty() && content.back() == '-')) {
        throw Error("a comment cannot hold \"--\" or end with \"-\"");
    }
    return makeNode(*this, NodeType::Comment, {}, {}, content);
}

Node Document::createProcessingInstruction(std::string_view target, std::string_view data) {
    if (target.empty()) throw Error("a processing instruction needs a target");
    if (data.find("?>") != std::string_view::npos) throw Error("a processing instruction cannot hold \"?>\"");
    return makeNode(*this, NodeType::ProcessingInstruction, target, {}, data);
}

Node Document::createEntityReference(std::string_view name) {
    if (name.empty()) throw Error("an entity reference needs a name");
    return makeNode(*this, NodeType::EntityReference, name, {}, {});
}

Node Document::createDocumentType(std::string_view name, std::string_view markup) {
    // Neither name nor markup is checked; the markup is stored as given.
    return makeNode(*this, NodeType::DocumentType, name, {}, markup);
}

Node Document::createAttribute(std::string_view qualifiedName, std::string_view namespaceUri,
                               std::string_view raw, char quote) {
    if (qualifiedName.empty()) throw Error("an attribute needs a name");
    Node node = makeNode(*this, NodeType::Attribute, qualifiedName, namespaceUri, raw);
    // Any quote other than '\'' is stored as '"'.
    rec(node.index()).quote = quote == '\'' ? '\'' : '"';
    return node;
}

// Replacement texts are scanned again for references when expanded, so entities may refer to other
// entities.
void Document::declareEntity(std::string_view name, std::string_view replacement) {
    // The first declaration binds, as XML says.
    m_entities.emplace(std::string(name), std::string(replacement));
}

// The pointer stays valid across later declarations, since unordered_map does not move its
// elements on insertion.
const std::string* Document::entity(std::string_view name) const {
    auto it = m_entities.find(std::string(name));
    return it == m_entities.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------------------------
// Node

namespace {
// Reads the record behind a handle; callers check m_doc first.
inline const Document::Rec& R(const Node& n) { return n.document().rec(n.index()); }
// Turns the kNone link into a null handle.
inline Node link(const Node& n, uint32_t index) { return index == kNone ? Node() : Node(&n.document(), index); }
} // namespace

// A null handle navigates to null handles and reads as empty, so chains of lookups need no checks
// at every step.
NodeType Node::type() const {
    // Unlike navigation, type() throws on a null handle; isElement() checks m_doc before calling
    // it.
    if (!m_doc) throw Error("null node");
    return R(*this).type;
}
uint32_t Node::revision() const { return m_doc ? R(*this).revision : 0; }
Node Node::parent() const { return m_doc ? link(*this, R(*this).parent) : Node(); }
Node Node::firstChild() const { return m_doc ? link(*this, R(*this).firstChild) : Node(); }
Node Node::lastChild() const { return m_doc ? link(*this, R(*this).lastChild) : Node(); }
Node Node::nextSibling() const { return m_doc ? link(*this, R(*this).next) : Node(); }
Node Node::previousSibling() const { return m_doc ? link(*this, R(*this).prev) : Node(); }
Node Node::firstAttribute() const { return m_doc ? link(*this, R(*this).firstAttr) : Node(); }

// Nodes created without a name carry name 0, which reads as empty.
std::string_view Node::qualifiedName() const { return m_doc ? m_doc->nameOf(R(*this).name) : std::string_view(); }

std::string_view Node::prefix() const {
    if (!m_doc) return {};
    NodeType t = type();
    // Other named nodes (processing instructions, entity references, document types) have no
    // prefix, and their whole name is the local name, even with a colon in it.
    if (t != NodeType::Element && t != NodeType::Attribute) return {};
    return m_doc->prefixOf(R(*this).name);
}

std::string_view Node::localName() const {
    if (!m_doc) return {};
    NodeType t = type();
    if (t != NodeType::Element && t != NodeType::Attribute) return qualifiedName();
    return m_doc->localNameOf(R(*this).name);
}

std::string_view Node::namespaceUri() const {
    return m_doc ? m_doc->namespaceOf(R(*this).name) : std::string_view();
}

// Relies on xmlns attributes being put in kXmlnsNamespace, as declareNamespace does.
bool Node::isNamespaceDeclaration() const {
    return m_doc && type() == NodeType::Attribute && namespaceUri() == kXmlnsNamespace;
}

std::string_view Node::raw() const {
    if (!m_doc) return {};
    const Document::Rec& r = R(*this);
    return {r.raw, r.length};
}

// Unlike the other accessors, this has no null-handle check.
char Node::quote() const { return R(*this).quote; }

std::string Node::value() const {
    std::string out;
    if (!m_doc) return out;
    switch (type()) {
    case NodeType::Attribute:
        decodeInto(out, raw(), m_doc, true, 0);
        break;
    case NodeType::Text:
        // Decoding rarely grows text beyond its raw size, since references are longer than what
        // they produce.
        out.reserve(raw().size());
        decodeInto(out, raw(), m_doc, false, 0);
        break;
    case NodeType::EntityReference: {
        const std::string* replacement = m_doc->entity(qualifiedName());
        if (!replacement) throw Error("undefined entity '" + std::string(qualifiedName()) + "'");
        // Depth 1 makes the replacement text count toward the expansion limit from its first byte.
        decodeInto(out, *replacement, m_doc, false, 1);
        break;
    }
    case NodeType::Element:
    case NodeType::Document: {
        // Iterative walk: documents can be deep.
        Node n = firstChild();
        while (n) {
            switch (n.type()) {
            case NodeType::Text:
            case NodeType::EntityReference:
                out += n.value();
                break;
            case NodeType::CData:
                // CDATA content is taken as it stands, with no reference decoding.
                out.append(n.raw());
                break;
            default:
                break;
            }
            // Descends only into elements; after visiting a node, the walk climbs until an
            // ancestor has a next sibling.
            if (n.type() == NodeType::Element && n.firstChild()) {
                n = n.firstChild();
                continue;
            }
            while (n && !n.nextSibling()) {
                n = n.parent();
                // Coming back to this node ends the walk, so its own siblings are never visited.
                // For the document node, climbing past it reaches a null handle and the outer loop
                // ends.
                if (n == *this) return out;
            }
            if (n) n = n.nextSibling();
        }
        break;
    }
    default:
        out.assign(raw());
        break;
    }
    return out;
}

// Linear scan in attribute order; the first exact match wins.
Node Node::attribute(std::string_view qualifiedName) const {
    if (!isElement()) return {};
    for (Node a = firstAttribute(); a; a = a.nextSibling()) {
        if (a.qualifiedName() == qualifiedName) return a;
    }
    return {};
}

// Matches by local name and namespace, so any prefix bound to the namespace matches; unprefixed
// attributes match only an empty namespace.
Node Node::attribute(std::string_view localName, std::string_view namespaceUri) const {
    if (!isElement()) return {};
    for (Node a = firstAttribute(); a; a = a.nextSibling()) {
        if (a.localName() == localName && a.namespaceUri() == namespaceUri) return a;
    }
    return {};
}

namespace {
// The first element from `start` on (siblings included), optionally with this name.
Node elementFrom(Node start, const std::string_view* localName, std::string_view namespaceUri) {
    // A null localName accepts any element; otherwise local name and namespace must both match.
    for (Node c = start; c; c = c.nextSibling()) {
        if (c.type() == NodeType::Element &&
            (!localName || (c.localName() == *localName && c.namespaceUri() == namespaceUri))) {
            return c;
        }
    }
    return {};
}
} // namespace

Node Node::firstChildElement() const { return elementFrom(firstChild(), nullptr, {}); }

Node Node::firstChildElement(std::string_view localName, std::string_view namespaceUri) const {
    return elementFrom(firstChild(), &localName, namespaceUri);
}

Node Node::nextSiblingElement() const { return elementFrom(nextSibling(), nullptr, {}); }

Node Node::nextSiblingElement(std::string_view localName, std::string_view namespaceUri) const {
    return elementFrom(nextSibling(), &localName, namespaceUri);
}

// Unlinks the node from its siblings and fixes the parent's first or last link. The record stays
// in the document, so the handle can be inserted again. A node without a parent is left as it is.
void Node::remove() const {
    if (!m_doc) return;
    Document::Rec& r = m_doc->rec(m_index);
    if (r.parent == kNone) return;
    Document::Rec& p = m_doc->rec(r.parent);
    bool isAttribute = r.type == NodeType::Attribute;
    ++p.revision;
    uint32_t& first = isAttribute ? p.firstAttr : p.firstChild;
    if (r.prev != kNone) m_doc->rec(r.prev).next = r.next;
    else first = r.next;
    if (r.next != kNone) m_doc->rec(r.next).prev = r.prev;
    else if (!isAttribute) p.lastChild = r.prev;
    r.parent = r.prev = r.next = kNone;
}

Node Node::appendChild(Node child) const { return insertBefore(child, Node()); }

Node Node::insertBefore(Node child, Node reference) const {
    // A null child also ends up here.
    if (!child || child.m_doc != m_doc) throw Error("cannot insert a node of another document");
    NodeType t = type();
    NodeType ct = child.type();
    if (ct == NodeType::Document) throw Error("a document cannot be inserted");
    if (ct == NodeType::Attribute) {
        if (t != NodeType::Element) throw Error("attributes belong to elements");
    } else if (t != NodeType::Element && t != NodeType::Document) {
        throw Error("only elements and the document have children");
    }
    // Only a node with children can hold this one: building a deep tree leaf by leaf stays linear.
    if (child == *this) throw Error("a node cannot be inserted below itself");
    if (child.firstChild()) {
        for (Node a = parent(); a; a = a.parent()) {
            if (a == child) throw Error("a node cannot be inserted below itself");
        }
    }
    // parent() of an attribute is its element, so this one check covers both children and
    // attributes.
    if (reference && reference.parent() != *this) throw Error("the reference node is not a child of this node");
    // Inserting a node before itself leaves everything unchanged.
    if (reference == child) return child;
    // Detaching first means a node already under this parent is moved, and the links set below
    // start from a clean state.
    child.remove();

    Document::Rec& p = m_doc->rec(m_index);
    Document::Rec& c = m_doc->rec(child.m_index);
    c.parent = m_index;
    ++p.revision;
    if (ct == NodeType::Attribute) {
        // Attributes keep no tail link: walk to the end (elements carry few).
        if (reference) {
            c.next = reference.m_index;
            c.prev = m_doc->rec(reference.m_index).prev;
            m_doc->rec(reference.m_index).prev = child.m_index;
            if (c.prev != kNone) m_doc->rec(c.prev).next = child.m_index;
            else p.firstAttr = child.m_index;
        } else {
            uint32_t last = kNone;
            // Attributes have no tail link, so appending walks the whole chain to find the last
            // one.
            for (uint32_t i = p.firstAttr; i != kNone; i = m_doc->rec(i).next) last = i;
            c.prev = last;
            c.next = kNone;
            if (last != kNone) m_doc->rec(last).next = child.m_index;
            else p.firstAttr = child.m_index;
        }
        return child;
    }
    if (reference) {
        Document::Rec& ref = m_doc->rec(reference.m_index);
        c.next = reference.m_index;
        c.prev = ref.prev;
        ref.prev = child.m_index;
        if (c.prev != kNone) m_doc->rec(c.prev).next = child.m_index;
        else p.firstChild = child.m_index;
    } else {
        // Children are appended in constant time through lastChild.
        c.prev = p.lastChild;
        c.next = kNone;
        if (p.lastChild != kNone) m_doc->rec(p.lastChild).next = child.m_index;
        else p.firstChild = child.m_index;
        p.lastChild = child.m_index;
    }
    return child;
}

void Node::setValue(std::string_view value) const {
    switch (type()) {
    case NodeType::Element: {
        // The value may point into this element's own text: copy it before the children go.
        std::string copy(value);
        while (Node c = firstChild()) c.remove();
        // createText escapes the copy, so value() reads it back unchanged.
        if (!copy.empty()) appendChild(m_doc->createText(copy));
        break;
    }
    case NodeType::Text: {
        // The old raw text stays in storage; only the record's view moves to the new text.
        // Example: "a<b" is stored as "a&lt;b".
        std::string_view stored = m_doc->store(escapeText(value));
        Document::Rec& r = m_doc->rec(m_index);
        r.raw = stored.data();
        r.length = static_cast<uint32_t>(stored.size());
        break;
    }
    case NodeType::Attribute: {
        Document::Rec& r = m_doc->rec(m_index);
        // Escaped for the attribute's own quote: "it's" in a single-quoted attribute becomes
        // it&apos;s.
        std::string_view stored = m_doc->store(escapeAttribute(value, r.quote));
        r.raw = stored.data();
        r.length = static_cast<uint32_t>(stored.size());
        break;
    }
    default:
        throw Error("this node holds no settable value");
    }
}

Node Node::setAttribute(std::string_view qualifiedName, std::string_view value, std::string_view namespaceUri) const {
    if (!isElement()) throw Error("attributes belong to elements");
    // The lookup is by qualified name only; namespaceUri is used only when a new attribute is
    // created.
    Node existing = attribute(qualifiedName);
    if (existing) {
        existing.setValue(value);
        return existing;
    }
    return appendChild(m_doc->createAttribute(qualifiedName, namespaceUri, escapeAttribute(value, '"'), '"'));
}

Node Node::declareNamespace(std::string_view prefix, std::string_view uri) const {
    if (!isElement()) throw Error("namespace declarations belong to elements");
    // An empty prefix declares the default namespace. Each call appends a new attribute without
    // looking for an earlier declaration of the prefix.
    std::string name = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    return appendChild(m_doc->createAttribute(name, kXmlnsNamespace, escapeAttribute(uri, '"'), '"'));
}

// ---------------------------------------------------------------------------------------------
// Escaping

std::string escapeText(std::string_view value) {
    // '>' is escaped so the text never holds "]]>". CR is written as a reference so that
    // line-break normalization on reading does not turn it into LF.
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

// Only the quote in use is escaped; the other one stays literal. Tab, LF and CR become references
// because decodeInto turns the literal ones into blanks but keeps referenced ones.
std::string escapeAttribute(std::string_view value, char quote) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += quote == '"' ? "&quot;" : "\""; break;
        case '\'': out += quote == '\'' ? "&apos;" : "'"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

// Decodes in text mode, so white space is kept as it is. Without a document, only the predefined
// entities and character references are replaced, and any other entity name throws.
std::string decodeReferences(std::string_view raw, const Document* document) {
    std::string out;
    out.reserve(raw.size());
    decodeInto(out, raw, document, false, 0);
    return out;
}

} // namespace xml
