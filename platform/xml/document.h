// The document model shared by the signer, the message model and the SOAP reply.
//
// A Document owns every node; a Node is a light handle (document pointer and index) that stays
// valid as long as the document lives, also after the node is detached. Texts are kept as they
// were written (references, quote characters), with line breaks normalized; their decoded value
// is computed on demand. Every string_view returned by a node stays valid while the document
// lives: the document never moves text it has stored.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xml {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A parse failure: expat's message with the position (1-based line and column, in characters of
// the UTF-8 input). what() reads "<message> (line L, column C)".
class ParseError : public Error {
public:
    ParseError(const std::string& message, uint64_t line, uint64_t column);
    const std::string& message() const { return m_message; }
    uint64_t line() const { return m_line; }
    uint64_t column() const { return m_column; }

private:
    std::string m_message;
    uint64_t m_line;
    uint64_t m_column;
};

enum class NodeType : uint8_t {
    Document,
    Element,
    Attribute,
    Text,
    CData,
    Comment,
    ProcessingInstruction,
    EntityReference,
    DocumentType,
};

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// The XML declaration as it was read. standalone is empty when the declaration had none.
struct Declaration {
    bool present = false;
    std::string version;
    std::string encoding;
    std::string standalone;
};

class Document;

class Node {
public:
    Node() = default;
    Node(Document* document, uint32_t index) : m_doc(document), m_index(index) {}

    explicit operator bool() const { return m_doc != nullptr; }
    bool operator==(const Node& other) const = default;

    NodeType type() const;
    bool isElement() const { return m_doc && type() == NodeType::Element; }
    Document& document() const { return *m_doc; }
    uint32_t index() const { return m_index; }

    // Changes whenever a child or attribute of this node is inserted or removed, so that a cache
    // of a node's children can tell that it is stale.
    uint32_t revision() const;

    // Tree navigation; a null handle where there is none. The parent of an attribute is its
    // element; attributes are not children, they chain through nextSibling/previousSibling.
    Node parent() const;
    Node firstChild() const;
    Node lastChild() const;
    Node nextSibling() const;
    Node previousSibling() const;
    Node firstAttribute() const;

    // Names: the qualified name as written ("p:local" or "local") for elements and attributes,
    // the target of a processing instruction, the name of an entity reference or of the document
    // type; empty for other nodes.
    std::string_view qualifiedName() const;
    std::string_view prefix() const;
    std::string_view localName() const;
    // Elements: the namespace of their prefix (or the default namespace) in scope where they were
    // read or created. Attributes: the namespace of their prefix, empty for unprefixed ones;
    // namespace declarations (xmlns, xmlns:p) are in kXmlnsNamespace.
    std::string_view namespaceUri() const;
    bool isNamespaceDeclaration() const;

    // Content as written, line breaks normalized: an attribute's value between its quotes, a
    // text with its references, the inside of a CDATA section or comment, a processing
    // instruction's data, a document type's whole markup. Empty for elements and documents.
    std::string_view raw() const;
    // The quote character an attribute was written with ('"' or '\'').
    char quote() const;
    // The decoded value: attributes normalized as XML 1.0 says, texts with references replaced,
    // an entity reference's replacement text; other character data as raw(). For an element or
    // the document: the decoded text of all descendant text, CDATA and entity references.
    std::string value() const;

    // Lookups. Names compare exactly. An empty namespace matches elements in no namespace.
    Node attribute(std::string_view qualifiedName) const;
    Node attribute(std::string_view localName, std::string_view namespaceUri) const;
    Node firstChildElement() const;
    Node firstChildElement(std::string_view localName, std::string_view namespaceUri) const;
    Node nextSiblingElement() const;
    Node nextSiblingElement(std::string_view localName, std::string_view namespaceUri) const;

    // Editing. A node can be inserted once it is detached (new, or removed); inserting an
    // attached node detaches it first. Inserting into another document is an error.
    Node appendChild(Node child) const;
    Node insertBefore(Node child, Node reference) const; // reference null: append
    void remove() const;                                  // detaches from its parent (or element)

    // Element: replace every child by one text node holding `value` (escaped as needed); no
    // child when value is empty. Text: its value. Attribute: its value, keeping its quote.
    void setValue(std::string_view value) const;
    // Element: the attribute with this qualified name, created (appended, double-quoted) when
    // absent; its value set. Namespace is that of its prefix in scope (empty when unprefixed).
    Node setAttribute(std::string_view qualifiedName, std::string_view value,
                      std::string_view namespaceUri = {}) const;
    // Element: appends the declaration xmlns="uri" (prefix empty) or xmlns:prefix="uri".
    Node declareNamespace(std::string_view prefix, std::string_view uri) const;

private:
    Document* m_doc = nullptr;
    uint32_t m_index = 0;
};

class Document {
public:
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    Node node() { return Node(this, 0); }
    Node root(); // the document element, or a null handle
    Declaration& declaration() { return m_declaration; }
    const Declaration& declaration() const { return m_declaration; }

    // Discards every node, the declaration and the entity table (parsing starts from here).
    void clear();

    // Node factories: the node is created detached; insert it with appendChild/insertBefore.
    // Names are taken as given (no check that they are well-formed beyond being non-empty).
    Node createElement(std::string_view qualifiedName, std::string_view namespaceUri);
    Node createText(std::string_view value);         // value is escaped as needed
    Node createRawText(std::string_view raw);        // raw as written, references kept
    Node createCData(std::string_view content);
    Node createComment(std::string_view content);
    Node createProcessingInstruction(std::string_view target, std::string_view data);
    Node createEntityReference(std::string_view name);
    Node createDocumentType(std::string_view name, std::string_view markup);
    // An attribute, detached from any element until appended with Node::appendChild on an element.
    Node createAttribute(std::string_view qualifiedName, std::string_view namespaceUri,
                         std::string_view raw, char quote = '"');

    // Internal entities declared in the internal subset: name -> replacement text (decoded).
    void declareEntity(std::string_view name, std::string_view replacement);
    const std::string* entity(std::string_view name) const;

    // Storage used by the parser; also used by the node handles.
    struct Rec;
    Rec& rec(uint32_t index) { return m_chunks[index >> kChunkBits][index & kChunkMask]; }
    const Rec& rec(uint32_t index) const { return m_chunks[index >> kChunkBits][index & kChunkMask]; }
    uint32_t newNode(NodeType type);
    uint32_t internName(std::string_view qualifiedName, std::string_view namespaceUri);
    std::string_view nameOf(uint32_t nameIndex) const;
    std::string_view prefixOf(uint32_t nameIndex) const;
    std::string_view localNameOf(uint32_t nameIndex) const;
    std::string_view namespaceOf(uint32_t nameIndex) const;
    // Copies text into the document's stable storage.
    std::string_view store(std::string_view text);
    // Reserves room so that texts stored up to `bytes` in total need no new block (parsing).
    void reserveText(size_t bytes);
    size_t nodeCount() const { return m_count; }

private:
    static constexpr uint32_t kChunkBits = 12;
    static constexpr uint32_t kChunkMask = (1u << kChunkBits) - 1;

    struct Name {
        std::string qualified;
        uint32_t colon; // position of ':' in qualified, or npos-like UINT32_MAX
        uint32_t ns;    // index in m_namespaces
    };
    struct NameKeyHash {
        size_t operator()(const std::pair<std::string, uint32_t>& key) const;
    };

    std::vector<std::unique_ptr<Rec[]>> m_chunks;
    uint32_t m_count = 0;
    std::vector<Name> m_names;
    std::unordered_map<std::string, uint32_t> m_namespaceIndex;
    std::vector<std::string> m_namespaces;
    std::unordered_map<std::pair<std::string, uint32_t>, uint32_t, NameKeyHash> m_nameIndex;
    std::vector<std::unique_ptr<char[]>> m_textBlocks;
    char* m_textCursor = nullptr;
    size_t m_textLeft = 0;
    std::unordered_map<std::string, std::string> m_entities;
    Declaration m_declaration;
};

inline constexpr uint32_t kNone = UINT32_MAX;

// One node's storage. Links are node indices (kNone for none); the document is index 0.
struct Document::Rec {
    uint32_t parent = kNone;
    uint32_t firstChild = kNone;
    uint32_t lastChild = kNone;
    uint32_t next = kNone;
    uint32_t prev = kNone;
    uint32_t firstAttr = kNone;
    uint32_t name = kNone; // index into the name table
    uint32_t length = 0;   // of raw
    const char* raw = nullptr;
    NodeType type = NodeType::Document;
    char quote = '"';
    uint32_t revision = 0; // bumped when a child or attribute is inserted or removed
};

// Escapes a decoded value for use as text content (&, <, > and CR as references).
std::string escapeText(std::string_view value);
// Escapes a decoded value for an attribute written with `quote` (&, <, the quote, and the white
// space characters that attribute normalization would otherwise turn into blanks).
std::string escapeAttribute(std::string_view value, char quote = '"');
// Replaces the predefined entities and character references in raw text; other entity
// references are looked up in `document` (expanded recursively, with a bound on the total size).
std::string decodeReferences(std::string_view raw, const Document* document = nullptr);

} // namespace xml
