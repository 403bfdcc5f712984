/*
 * Implements the typed message model: the counted document lifetime, root binding, saving in the
 * declared encoding, child lookup, text and integer conversion for views, and list operations. A
 * DocumentRef adds to MessageDocument::m_references and deletes the document when the count drops
 * to zero. A view's property access goes through childElement or attributeNode, and both create
 * what they do not find. Integers go from elementText through integerDigits to std::from_chars.
 * Lists read their items through MessageDocument::items, a cache keyed by the list element's index
 * and rebuilt whenever that element's revision changes.
 */
#include "model/node.h"

#include "platform/files/files.h"
#include "platform/xml/encoding.h"
#include "platform/xml/parser.h"
#include "platform/xml/writer.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace nfse {

namespace {

// ASCII only: bytes outside 'A'..'Z' pass through unchanged, so non-ASCII bytes are compared
// exactly.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Namespaces of one document are interned, so the same URI is usually the same storage.
bool sameNamespace(std::string_view a, std::string_view b) {
    // Identical storage matches at once; otherwise the URIs are compared ignoring ASCII letter
    // case.
    return (a.data() == b.data() && a.size() == b.size()) || equalsIgnoreCase(a, b);
}

bool hasName(xml::Node element, std::string_view name) {
    // An empty name never matches, so an empty altName cannot pick up an element. Either the
    // qualified name ("p:Name") or the local name ("Name") matches.
    return !name.empty() && (element.qualifiedName() == name || element.localName() == name);
}

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The decimal digits of an integer property: XML white space around them is allowed (the schema
// types collapse it), then an optional sign.
std::string_view integerDigits(xml::Node element, const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isXmlSpace(text[begin]))
        ++begin;
    while (end > begin && isXmlSpace(text[end - 1]))
        --end;
    std::string_view digits(text.data() + begin, end - begin);
    // std::from_chars rejects a leading '+', so it is dropped here: "+12" becomes "12". "+-5" and
    // a lone "+" keep it and fail later as not decimal.
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
    // Empty or white-space-only text, such as " \n", leaves begin equal to end and fails here.
    if (digits.empty()) {
        throw ConversionError("element " + elementPath(element) + ": \"" + text +
                              "\" is not a decimal integer");
    }
    return digits;
}

template <typename T> T parseInteger(xml::Node element, const std::string& text) {
    std::string_view digits = integerDigits(element, text);
    T value{};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Checked first so that an overflow gets its own message: "99999999999999999999" overflows
    // int64_t.
    if (error == std::errc::result_out_of_range) {
        throw ConversionError("element " + elementPath(element) + ": \"" + text + "\" is out of range");
    }
    // Trailing text fails: "12a" and "1 2" stop parsing before the end, since only outer white
    // space was trimmed.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        throw ConversionError("element " + elementPath(element) + ": \"" + text +
                              "\" is not a decimal integer");
    }
    return value;
}

bool isUtf8(std::string_view name) {
    // An empty name counts as UTF-8, so a declaration without an encoding is saved as UTF-8.
    return name.empty() || equalsIgnoreCase(name, "UTF-8") || equalsIgnoreCase(name, "UTF8");
}

// XML's EncName: [A-Za-z] ([A-Za-z0-9._] | '-')*
bool isEncodingName(std::string_view name) {
    // The first character must be a letter, so "ISO-8859-1" passes and "8859-1" fails.
    if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

} // namespace

std::string elementPath(xml::Node element) {
    std::vector<std::string_view> names;
    // Walks up while the nodes are elements and stops at the document node. Names are gathered
    // leaf first and reversed below: C inside B inside A gives "/A/B/C".
    for (xml::Node n = element; n && n.type() == xml::NodeType::Element; n = n.parent()) {
        names.push_back(n.qualifiedName());
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        path += '/';
        path += *it;
    }
    return path;
}

std::string_view rootElementName(const ClassInfo& type) {
    constexpr std::string_view prefix = "TXML";
    // "TXMLFoo" gives "Foo"; a name without the prefix is returned whole.
    return type.name.starts_with(prefix) ? type.name.substr(prefix.size()) : type.name;
}

const ClassInfo* ClassInfo::childClass(std::string_view elementName) const {
    // The item name is checked before the property rows. Only Kind::Node rows count, so a value
    // property's name yields nullptr.
    if (itemType && elementName == itemName) return itemType;
    for (const Property& p : properties) {
        if (p.kind == Kind::Node &&
            (elementName == p.name || (!p.altName.empty() && elementName == p.altName))) {
            return p.type;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Documents

DocumentRef::DocumentRef(MessageDocument* document) : m_doc(document) {
    if (m_doc) ++m_doc->m_references;
}

DocumentRef::DocumentRef(const DocumentRef& other) : m_doc(other.m_doc) {
    if (m_doc) ++m_doc->m_references;
}

// Copy-and-swap: the by-value parameter already took its count. After the swap, its destructor
// releases the previously held document, so self-assignment is harmless.
DocumentRef& DocumentRef::operator=(DocumentRef other) noexcept {
    std::swap(m_doc, other.m_doc);
    return *this;
}

DocumentRef::~DocumentRef() {
    // The last reference deletes the document. The count is not atomic.
    if (m_doc && --m_doc->m_references == 0) delete m_doc;
}

DocumentRef MessageDocument::create() {
    // The document is owned by a DocumentRef from the start, so an exception in a later step frees
    // it. The same holds for the parse functions.
    DocumentRef document(new MessageDocument());
    xml::Declaration& declaration = document->m_xml.declaration();
    declaration.present = true;
    declaration.version = "1.0";
    return document;
}

DocumentRef MessageDocument::parseFile(const std::string& path) {
    DocumentRef document(new MessageDocument());
    xml::parseFile(document->m_xml, path);
    return document;
}

DocumentRef MessageDocument::parse(std::string_view bytes) {
    DocumentRef document(new MessageDocument());
    xml::parse(document->m_xml, bytes);
    return document;
}

void MessageDocument::setEncoding(std::string_view name) {
    // An empty name is accepted and clears the encoding, so the document is then saved as UTF-8.
    if (!name.empty() && !isEncodingName(name)) {
        throw Error("\"" + std::string(name) + "\" is not an encoding name");
    }
    xml::Declaration& declaration = m_xml.declaration();
    declaration.present = true;
    // A version already set is kept.
    if (declaration.version.empty()) declaration.version = "1.0";
    declaration.encoding = name;
}

std::string MessageDocument::saveToBytes() const {
    std::string out = xml::writeUtf8(m_xml);
    const std::string& name = encoding();
    if (isUtf8(name)) return out;
    // The writer's declaration names UTF-8; name the target instead, then convert everything.
    constexpr std::string_view utf8 = "encoding=\"UTF-8\"";
    size_t at = out.find(utf8);
    // The match must come before the first "?>", so it lies in the declaration and not in the
    // content.
    if (at == std::string::npos || at > out.find("?>"))
        throw Error("the writer's declaration names no encoding");
    // For "ISO-8859-1", the declaration's text is rewritten to name it before the conversion, so
    // the declaration is converted along with the rest.
    out.replace(at, utf8.size(), "encoding=\"" + name + "\"");
    try {
        // A conversion failure, such as a character the target lacks, is rethrown as nfse::Error
        // naming the encoding.
        return xml::convert(out, "UTF-8", name);
    } catch (const xml::Error& e) {
        throw Error("cannot save in encoding " + name + ": " + e.what());
    }
}

void MessageDocument::save(const std::string& path) const {
    // The bytes are produced before the file is touched, so an encoding failure leaves the file as
    // it was.
    std::string bytes = saveToBytes();
    try {
        files::replace(path, bytes);
    } catch (const std::runtime_error& e) {
        throw Error(e.what());
    }
}

xml::Node MessageDocument::bindRoot(std::string_view elementName, const ClassInfo& type) {
    xml::Node root = m_xml.root();
    if (!root) {
        // A new root is created in kNamespace and declared as the default namespace, so children
        // added by appendNew without a prefix share it.
        root = m_xml.node().appendChild(m_xml.createElement(elementName, kNamespace));
        root.declareNamespace("", kNamespace);
    } else if (root.localName() != elementName || !sameNamespace(root.namespaceUri(), kNamespace)) {
        std::string found(root.qualifiedName());
        found += root.namespaceUri().empty() ? " in no namespace"
                                             : " in namespace " + std::string(root.namespaceUri());
        throw Error("root " + std::string(elementName) + " expected in namespace " + std::string(kNamespace) +
                    ", found " + found);
    }
    // Recorded only after the checks pass, so a failed bind leaves the previous binding.
    m_rootClass = &type;
    return root;
}

const std::vector<uint32_t>& MessageDocument::items(xml::Node list, std::string_view itemName) {
    // The returned reference points into m_itemCaches, so a later items() call may rebuild or move
    // the vector behind it.
    auto [it, inserted] = m_itemCaches.try_emplace(list.index());
    ItemCache& cache = it->second;
    if (inserted || cache.revision != list.revision()) {
        cache.revision = list.revision();
        cache.items.clear();
        std::string_view ns = list.namespaceUri();
        for (xml::Node c = list.firstChild(); c; c = c.nextSibling()) {
            // Items are matched by local name in the list's namespace, whatever their prefix;
            // other children are skipped and never counted.
            if (c.type() == xml::NodeType::Element && c.localName() == itemName &&
                sameNamespace(c.namespaceUri(), ns)) {
                cache.items.push_back(c.index());
            }
        }
    }
    return cache.items;
}

// ---------------------------------------------------------------------------------------------
// Views

const ClassInfo TXMLNode::kClassInfo{"TXMLNode", {}, {}, nullptr, &makeView<TXMLNode>};

TXMLNode::TXMLNode(DocumentRef document, xml::Node element) : m_doc(std::move(document)), m_element(element) {
    // The element's document is compared by address with this document's tree.
    if (!m_doc || !m_element.isElement() || &m_element.document() != &m_doc->xml()) {
        throw Error("a view needs an element of its document");
    }
}

xml::Node TXMLNode::childElement(std::string_view name, std::string_view altName) const {
    std::string_view ns = m_element.namespaceUri();
    for (xml::Node c = m_element.firstChild(); c; c = c.nextSibling()) {
        if (c.type() == xml::NodeType::Element && (hasName(c, name) || hasName(c, altName)) &&
            sameNamespace(c.namespaceUri(), ns)) {
            return c;
        }
    }
    // A missing child is appended even on a read, so children appear in the order of first touch.
    return appendNew(name);
}

xml::Node TXMLNode::appendNew(std::string_view localName) const {
    // The parent's prefix is reused: under "p:Parent" the child becomes "p:Child" in the same
    // namespace.
    std::string_view prefix = m_element.prefix();
    std::string qualified =
        prefix.empty() ? std::string(localName) : std::string(prefix) + ':' + std::string(localName);
    xml::Document& doc = m_doc->xml();
    return m_element.appendChild(doc.createElement(qualified, m_element.namespaceUri()));
}

xml::Node TXMLNode::attributeNode(std::string_view name, std::string_view altName) const {
    for (xml::Node a = m_element.firstAttribute(); a; a = a.nextSibling()) {
        std::string_view q = a.qualifiedName();
        // Attributes are matched by qualified name only, with no namespace check.
        if (q == name || (!altName.empty() && q == altName)) return a;
    }
    // A missing attribute is created with an empty value, even for a read.
    return m_element.setAttribute(name, "");
}

std::unique_ptr<TXMLNode> TXMLNode::childNode(std::string_view name) const {
    xml::Node child = childElement(name);
    const ClassInfo* type = classInfo().childClass(name);
    // A name with no class in the table, such as a value property, is viewed as a plain TXMLNode.
    return (type ? *type : TXMLNode::kClassInfo).make(*this, child);
}

std::string TXMLNode::elementText(xml::Node element) {
    for (xml::Node c = element.firstChild(); c; c = c.nextSibling()) {
        if (c.type() == xml::NodeType::Element) {
            // Mixed content is rejected before any text is read.
            throw Error("element " + elementPath(element) + " holds child elements, not a text");
        }
    }
    // One text node is the usual case: take it without the general walk.
    xml::Node first = element.firstChild();
    if (!first) return {};
    // A single text child is returned directly; any other mix is left to element.value().
    if (!first.nextSibling() && first.type() == xml::NodeType::Text) return first.value();
    return element.value();
}

void TXMLNode::setElementText(xml::Node element, std::string_view value) {
    for (xml::Node c = element.firstChild(); c; c = c.nextSibling()) {
        if (c.type() == xml::NodeType::Element) {
            throw Error("element " + elementPath(element) + " holds child elements, not a text");
        }
    }
    // The check above ensures setValue is never applied to an element that holds child elements.
    element.setValue(value);
}

std::string TXMLNode::text() const {
    return elementText(m_element);
}

void TXMLNode::setText(std::string_view value) const {
    setElementText(m_element, value);
}

int64_t TXMLNode::signedValue(xml::Node element) {
    // An empty element gives "" and so a ConversionError.
    return parseInteger<int64_t>(element, elementText(element));
}

uint64_t TXMLNode::unsignedValue(xml::Node element) {
    return parseInteger<uint64_t>(element, elementText(element));
}

std::string TXMLNode::readText(const Property& property) const {
    // Only text properties honour Place::Attribute; the integer readers always look up an element.
    if (property.place == Place::Attribute) return attributeNode(property.name, property.altName).value();
    return elementText(childElement(property.name, property.altName));
}

void TXMLNode::writeText(const Property& property, std::string_view value) const {
    if (property.place == Place::Attribute) {
        attributeNode(property.name, property.altName).setValue(value);
    } else {
        setElementText(childElement(property.name, property.altName), value);
    }
}

int64_t TXMLNode::readInteger(const Property& property) const {
    // Values outside int64_t throw; narrower kinds keep the low bits: Int8 with "300" reads 44,
    // and Int32 with "4294967297" reads 1.
    int64_t value = signedValue(childElement(property.name, property.altName));
    // Narrowed to the property's width, keeping the low bits.
    switch (property.kind) {
    case Kind::Int32:
        return static_cast<int32_t>(value);
    case Kind::Int8:
        return static_cast<int8_t>(value);
    default:
        return value;
    }
}

uint64_t TXMLNode::readUnsigned(const Property& property) const {
    // Negative text such as "-5" fails, because std::from_chars accepts no sign for an unsigned
    // type.
    return unsignedValue(childElement(property.name, property.altName));
}

// ---------------------------------------------------------------------------------------------
// Lists

int TXMLNodeCollection::count() const {
    return static_cast<int>(m_doc->items(m_element, classInfo().itemName).size());
}

xml::Node TXMLNodeCollection::itemElement(int index) const {
    const std::vector<uint32_t>& items = m_doc->items(m_element, classInfo().itemName);
    // Valid indices run from 0 to count - 1; a negative index is rejected before the size_t cast.
    if (index < 0 || static_cast<size_t>(index) >= items.size()) {
        throw Error("index " + std::to_string(index) + " out of range: " + elementPath(m_element) +
                    " holds " + std::to_string(items.size()) + " items");
    }
    return xml::Node(&m_doc->xml(), items[static_cast<size_t>(index)]);
}

std::unique_ptr<TXMLNode> TXMLNodeCollection::itemNode(int index) const {
    return classInfo().itemType->make(*this, itemElement(index));
}

xml::Node TXMLNodeCollection::addElement() const {
    return appendNew(classInfo().itemName);
}

xml::Node TXMLNodeCollection::insertElement(int index) const {
    // With 3 items, index 3 appends, index 0 goes before the first item, and index 4 throws.
    const int n = count();
    if (index < 0 || index > n) {
        throw Error("index " + std::to_string(index) + " out of range for an insertion: " +
                    elementPath(m_element) + " holds " + std::to_string(n) + " items");
    }
    if (index == n) return addElement();
    // The anchor is taken before appendNew changes the children. The new item is first appended
    // and then placed before the anchor by insertBefore.
    xml::Node before = itemElement(index);
    xml::Node created = appendNew(classInfo().itemName);
    return m_element.insertBefore(created, before);
}

void TXMLNodeCollection::deleteItem(int index) const {
    // An index out of range throws in itemElement before anything is removed.
    itemElement(index).remove();
}

int TXMLNodeCollection::remove(const IXMLNode& item) const {
    const std::vector<uint32_t>& items = m_doc->items(m_element, classInfo().itemName);
    xml::Node element = item.element();
    // Node indices belong to one document, so an element of another document returns -1 before any
    // comparison.
    if (&element.document() != &m_doc->xml()) return -1;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == element.index()) {
            // The returned index is the item's position before the removal.
            element.remove();
            return static_cast<int>(i);
        }
    }
    return -1;
}

void TXMLNodeCollection::clear() const {
    // Copied: removing the first item makes the cache stale.
    std::vector<uint32_t> items = m_doc->items(m_element, classInfo().itemName);
    // Each item is removed through its index in the copy, in document order.
    for (uint32_t index : items)
        xml::Node(&m_doc->xml(), index).remove();
}

} // namespace nfse
