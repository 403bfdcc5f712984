// The typed message model's foundation: documents, views, property tables, lists, conversions.
//
// A view (TXMLNode and the classes derived from it) is a typed handle on one element of a
// MessageDocument: it holds the element and a counted reference to the document, so the
// document lives as long as any view of it. Views keep no state of their own; every value lives
// in the tree. Reading or writing a property looks the child up and creates it when absent, for
// reads as well as writes, so the order of a parent's children is the order of first touch.
// Documents and views belong to one thread: the reference count is not atomic.
//
// Every failure is an exception (xml::ParseError for text that is not XML, nfse::Error for the
// model's own failures); nothing is caught here.
#pragma once

#include "platform/xml/document.h"

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nfse {

inline constexpr std::string_view kNamespace = "http://www.abrasf.org.br/nfse.xsd";

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An integer property whose text is missing, empty or not a decimal number.
class ConversionError : public Error {
public:
    using Error::Error;
};

class TXMLNode;
struct ClassInfo;

// How a property is stored. Numbers are decimal text in the tree; UInt64 carries the ABRASF
// numbers of notes, RPS and batches, which have up to 15 digits.
enum class Kind : uint8_t { Text, Int32, Int8, UInt64, Node };
enum class Place : uint8_t { Element, Attribute };

struct Property {
    std::string_view name; // element or attribute name, as created
    Kind kind;
    Place place;
    const ClassInfo* type;    // Kind::Node: the class the child is viewed through
    std::string_view altName; // a second spelling that reading also accepts ("" for none)
};

// One class of the model: its properties in declaration order, which also form its child class
// table; list classes add their item element and item class.
struct ClassInfo {
    std::string_view name;
    std::span<const Property> properties;
    std::string_view itemName;
    const ClassInfo* itemType;
    std::unique_ptr<TXMLNode> (*make)(const TXMLNode& from, xml::Node element);

    bool isList() const { return itemType != nullptr; }
    // The class that a child element of this name is viewed through; nullptr for a plain view.
    const ClassInfo* childClass(std::string_view elementName) const;
};

class MessageDocument;

// A counted reference to a MessageDocument (not thread-safe, like the documents).
class DocumentRef {
public:
    DocumentRef() = default;
    explicit DocumentRef(MessageDocument* document);
    DocumentRef(const DocumentRef& other);
    DocumentRef(DocumentRef&& other) noexcept : m_doc(other.m_doc) { other.m_doc = nullptr; }
    DocumentRef& operator=(DocumentRef other) noexcept;
    ~DocumentRef();

    MessageDocument* get() const { return m_doc; }
    MessageDocument* operator->() const { return m_doc; }
    MessageDocument& operator*() const { return *m_doc; }
    explicit operator bool() const { return m_doc != nullptr; }

private:
    MessageDocument* m_doc = nullptr;
};

// The XML document behind a set of views, with the root binding and the declaration's encoding.
class MessageDocument {
public:
    MessageDocument(const MessageDocument&) = delete;
    MessageDocument& operator=(const MessageDocument&) = delete;

    // A new document: the declaration with version "1.0" and no encoding, no root yet.
    static DocumentRef create();
    // Parses a file or bytes (throws xml::Error, xml::ParseError with line and column).
    static DocumentRef parseFile(const std::string& path);
    static DocumentRef parse(std::string_view bytes);

    xml::Document& xml() { return m_xml; }
    const xml::Document& xml() const { return m_xml; }

    // The encoding named by the declaration ("" when it names none).
    const std::string& encoding() const { return m_xml.declaration().encoding; }
    void setEncoding(std::string_view name);

    // The saved form: UTF-8 when the declaration names no encoding or UTF-8, otherwise the named
    // encoding, which the written declaration then names; a character that encoding lacks fails
    // the save rather than being lost.
    std::string saveToBytes() const;
    void save(const std::string& path) const;

    // The class that the root element is bound to (nullptr before a root function bound it).
    const ClassInfo* rootClass() const { return m_rootClass; }
    // Binds the root element named `elementName` in the ABRASF namespace to `type`, creating it
    // (with the namespace declaration) when the document has none; fails on any other root.
    xml::Node bindRoot(std::string_view elementName, const ClassInfo& type);

    // The items of a list element, cached until its children change.
    const std::vector<uint32_t>& items(xml::Node list, std::string_view itemName);

private:
    friend class DocumentRef;
    MessageDocument() = default;

    struct ItemCache {
        uint32_t revision = 0;
        std::vector<uint32_t> items;
    };

    xml::Document m_xml;
    uint32_t m_references = 0;
    const ClassInfo* m_rootClass = nullptr;
    std::unordered_map<uint32_t, ItemCache> m_itemCaches;
};

// The generic interface of every view.
class IXMLNode {
public:
    virtual ~IXMLNode() = default;
    virtual const ClassInfo& classInfo() const = 0;
    virtual xml::Node element() const = 0;
    virtual MessageDocument& document() const = 0;
    // The element's text; an element with child elements has none and fails.
    virtual std::string text() const = 0;
    virtual void setText(std::string_view value) const = 0;
    // The child element of this name (created when absent), viewed through the child class table.
    virtual std::unique_ptr<TXMLNode> childNode(std::string_view name) const = 0;
    // The attribute of this name, created with an empty value when absent.
    virtual xml::Node attributeNode(std::string_view name) const = 0;

protected:
    IXMLNode() = default;
    IXMLNode(const IXMLNode&) = default;
    IXMLNode& operator=(const IXMLNode&) = default;
};

class TXMLNode : public virtual IXMLNode {
public:
    TXMLNode(DocumentRef document, xml::Node element);
    TXMLNode(const TXMLNode&) = default;
    TXMLNode& operator=(const TXMLNode&) = default;

    static const ClassInfo kClassInfo;
    const ClassInfo& classInfo() const override { return kClassInfo; }
    xml::Node element() const override { return m_element; }
    MessageDocument& document() const override { return *m_doc; }
    const DocumentRef& documentRef() const { return m_doc; }
    std::string text() const override;
    void setText(std::string_view value) const override;
    std::unique_ptr<TXMLNode> childNode(std::string_view name) const override;
    xml::Node attributeNode(std::string_view name) const override { return attributeNode(name, {}); }

    // The generic form of property access, by table row: what the typed accessors do.
    std::string readText(const Property& property) const;
    void writeText(const Property& property, std::string_view value) const;
    int64_t readInteger(const Property& property) const; // narrowed per kind, sign-extended
    uint64_t readUnsigned(const Property& property) const;

protected:
    // Child lookup: the first child element in this element's namespace (letter case aside)
    // whose qualified or local name is `name` (or `altName`); appended when there is none.
    xml::Node childElement(std::string_view name, std::string_view altName = {}) const;
    xml::Node attributeNode(std::string_view name, std::string_view altName) const;
    xml::Node appendNew(std::string_view localName) const;

    static std::string elementText(xml::Node element);
    static void setElementText(xml::Node element, std::string_view value);
    static int64_t signedValue(xml::Node element);
    static uint64_t unsignedValue(xml::Node element);

    template <typename T> T view(xml::Node element) const { return T(m_doc, element); }

    DocumentRef m_doc;
    xml::Node m_element;
};

// The list operations, on every list class.
class IXMLNodeCollection : public virtual IXMLNode {
public:
    virtual int count() const = 0;
    // The item at `index` (0-based, in document order) through the item class.
    virtual std::unique_ptr<TXMLNode> itemNode(int index) const = 0;
    virtual void deleteItem(int index) const = 0;
    // Takes `item` out of the tree and returns its former index; -1 (nothing done) when it is
    // not an item of this list.
    virtual int remove(const IXMLNode& item) const = 0;
    virtual void clear() const = 0;

protected:
    IXMLNodeCollection() = default;
    IXMLNodeCollection(const IXMLNodeCollection&) = default;
    IXMLNodeCollection& operator=(const IXMLNodeCollection&) = default;
};

// A view whose child elements named after the item form a list, viewed through the item class.
class TXMLNodeCollection : public TXMLNode, public IXMLNodeCollection {
public:
    using TXMLNode::TXMLNode;

    int count() const override;
    std::unique_ptr<TXMLNode> itemNode(int index) const override;
    void deleteItem(int index) const override;
    int remove(const IXMLNode& item) const override;
    void clear() const override;

protected:
    xml::Node itemElement(int index) const;
    // A new empty item, appended after the list's children, or before the item at `index`
    // (0 to count; count appends).
    xml::Node addElement() const;
    xml::Node insertElement(int index) const;
};

// The path of an element from the root ("/A/B/C"), for messages.
std::string elementPath(xml::Node element);

template <typename T> std::unique_ptr<TXMLNode> makeView(const TXMLNode& from, xml::Node element) {
    return std::make_unique<T>(from.documentRef(), element);
}

// Root functions, generically: the class T must be named "TXML" + its root element's name.
std::string_view rootElementName(const ClassInfo& type);

template <typename T> T bindRoot(DocumentRef document) {
    xml::Node root = document->bindRoot(rootElementName(T::kClassInfo), T::kClassInfo);
    return T(std::move(document), root);
}
template <typename T> T createRoot() {
    return bindRoot<T>(MessageDocument::create());
}
template <typename T> T openFile(const std::string& path) {
    return bindRoot<T>(MessageDocument::parseFile(path));
}
template <typename T> T openBytes(std::string_view bytes) {
    return bindRoot<T>(MessageDocument::parse(bytes));
}

} // namespace nfse

// clang-format off
// Per-class property rows: P(kind, Name) for values and P(Node, Name, Class) for children, with
// an optional last argument naming a second spelling that reading accepts.
// Kinds: Text (element text), Attr (attribute text), Int32, Int8, UInt64, Node.
#define NFSE_ACCESSOR(kind, ...) NFSE_ACCESSOR_##kind(__VA_ARGS__)
#define NFSE_ROW(kind, ...) NFSE_ROW_##kind(__VA_ARGS__)

#define NFSE_PROPERTY(name, kind, place, type, ...) \
    ::nfse::Property { #name, ::nfse::Kind::kind, ::nfse::Place::place, type, "" __VA_ARGS__ }

#define NFSE_ROW_Text(name, ...) NFSE_PROPERTY(name, Text, Element, nullptr, __VA_ARGS__),
#define NFSE_ROW_Attr(name, ...) NFSE_PROPERTY(name, Text, Attribute, nullptr, __VA_ARGS__),
#define NFSE_ROW_Int32(name, ...) NFSE_PROPERTY(name, Int32, Element, nullptr, __VA_ARGS__),
#define NFSE_ROW_Int8(name, ...) NFSE_PROPERTY(name, Int8, Element, nullptr, __VA_ARGS__),
#define NFSE_ROW_UInt64(name, ...) NFSE_PROPERTY(name, UInt64, Element, nullptr, __VA_ARGS__),
#define NFSE_ROW_Node(name, type, ...) NFSE_PROPERTY(name, Node, Element, &type::kClassInfo, __VA_ARGS__),

#define NFSE_VALUE_ACCESSORS(name, Type, kind, place, read, write, ...)                          \
    Type name() const {                                                                          \
        static constexpr ::nfse::Property p = NFSE_PROPERTY(name, kind, place, nullptr, __VA_ARGS__); \
        return read;                                                                             \
    }                                                                                            \
    void name(Type value) const {                                                                \
        static constexpr ::nfse::Property p = NFSE_PROPERTY(name, kind, place, nullptr, __VA_ARGS__); \
        write;                                                                                   \
    }

#define NFSE_ACCESSOR_Text(name, ...) \
    NFSE_VALUE_ACCESSORS(name, std::string, Text, Element, readText(p), writeText(p, value), __VA_ARGS__)
#define NFSE_ACCESSOR_Attr(name, ...) \
    NFSE_VALUE_ACCESSORS(name, std::string, Text, Attribute, readText(p), writeText(p, value), __VA_ARGS__)
#define NFSE_ACCESSOR_Int32(name, ...)                                                           \
    NFSE_VALUE_ACCESSORS(name, int32_t, Int32, Element, static_cast<int32_t>(readInteger(p)),    \
                         writeText(p, std::to_string(value)), __VA_ARGS__)
#define NFSE_ACCESSOR_Int8(name, ...)                                                            \
    NFSE_VALUE_ACCESSORS(name, int8_t, Int8, Element, static_cast<int8_t>(readInteger(p)),       \
                         writeText(p, std::to_string(int{value})), __VA_ARGS__)
#define NFSE_ACCESSOR_UInt64(name, ...) \
    NFSE_VALUE_ACCESSORS(name, uint64_t, UInt64, Element, readUnsigned(p), writeText(p, std::to_string(value)), __VA_ARGS__)
#define NFSE_ACCESSOR_Node(name, type, ...) \
    type name() const { return view<type>(childElement(#name, "" __VA_ARGS__)); }

// A class of the model from its rows (NFSE_ROWS_<Class>), declared in a header...
#define NFSE_NODE_CLASS(Class)                                                       \
    class Class : public ::nfse::TXMLNode {                                          \
    public:                                                                          \
        using TXMLNode::TXMLNode;                                                    \
        static const ::nfse::ClassInfo kClassInfo;                                   \
        const ::nfse::ClassInfo& classInfo() const override { return kClassInfo; }   \
        NFSE_ROWS_##Class(NFSE_ACCESSOR)                                             \
    };

// ...a list class with its item element and class; the indexed read is named after the item...
#define NFSE_LIST_CLASS(Class, Item, ItemClass)                                      \
    class Class : public ::nfse::TXMLNodeCollection {                                \
    public:                                                                          \
        using TXMLNodeCollection::TXMLNodeCollection;                                \
        static const ::nfse::ClassInfo kClassInfo;                                   \
        const ::nfse::ClassInfo& classInfo() const override { return kClassInfo; }   \
        ItemClass Item(int index) const { return view<ItemClass>(itemElement(index)); } \
        ItemClass add() const { return view<ItemClass>(addElement()); }              \
        ItemClass insert(int index) const { return view<ItemClass>(insertElement(index)); } \
    };

// ...and its table, defined once in a source file.
#define NFSE_DEFINE_CLASS(Class)                                                     \
    namespace {                                                                      \
    constexpr ::nfse::Property kRows_##Class[] = {NFSE_ROWS_##Class(NFSE_ROW)};      \
    }                                                                                \
    const ::nfse::ClassInfo Class::kClassInfo{#Class, kRows_##Class, {}, nullptr, &::nfse::makeView<Class>};

#define NFSE_DEFINE_LIST_CLASS(Class, Item, ItemClass) \
    const ::nfse::ClassInfo Class::kClassInfo{#Class, {}, #Item, &ItemClass::kClassInfo, &::nfse::makeView<Class>};
// clang-format on
