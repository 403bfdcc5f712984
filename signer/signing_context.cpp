/*
 * Holds one XML document together with a flat list of its nodes, where each entry stores a
 * caption, the node handle and the position of its parent entry. The list is rebuilt depth first
 * after construction, after loads, after a successful removal and after signing. Lookups and
 * removals work by caption through this list, not through the document. Loading parses into the
 * existing document and reports parse errors in a message box. Saving writes ISO-8859-1 and
 * rethrows after reporting. Signature removal starts from the selected entry, or from the document
 * when nothing valid is selected.
 */
#include "signer/signing_context.h"

#include "platform/files/files.h"
#include "platform/ui/ui.h"
#include "platform/xml/parser.h"
#include "platform/xml/writer.h"


#include <stdexcept>

namespace sigilla {

namespace {

constexpr std::string_view kDsig = "http://www.w3.org/2000/09/xmldsig#";

// Folds only ASCII letters and keeps every other byte, so accented letters must already match in
// case.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Blank after trimming as the platform's Trim does: every character up to the space.
bool blank(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) > ' ') return false;
    }
    return true;
}

// Node types that are not listed here get an empty caption, so no name lookup can match them.
std::string caption(const xml::Node& node) {
    switch (node.type()) {
    case xml::NodeType::Document: return "#document";
    case xml::NodeType::Element:
    case xml::NodeType::Attribute: return std::string(node.qualifiedName());
    case xml::NodeType::EntityReference: return "#entity reference";
    case xml::NodeType::Text: return "#text";
    case xml::NodeType::CData: return "#CDATA-section";
    case xml::NodeType::Comment: return "#comment";
    default: return {};
    }
}

// Decides which children enter the list. Elements, attributes and entity references always do,
// while text, CDATA and comments enter only when non-blank. For example, the indentation text "\n
// " between two elements is left out.
bool listed(const xml::Node& child) {
    switch (child.type()) {
    case xml::NodeType::Element:
    case xml::NodeType::Attribute:
    case xml::NodeType::EntityReference:
        return true;
    case xml::NodeType::Text:
        // References decode to text that may be blank or not: decode only when there are some.
        return child.raw().find('&') == std::string_view::npos ? !blank(child.raw()) : !blank(child.value());
    case xml::NodeType::CData:
    case xml::NodeType::Comment:
        return !blank(child.raw());
    default:
        return false;
    }
}

// Searches depth first in document order and skips the node itself. It matches only a Signature in
// the XML-DSig namespace and returns a null node when there is none.
xml::Node firstSignatureInside(xml::Node node) {
    for (xml::Node c = node.firstChild(); c; c = c.nextSibling()) {
        if (!c.isElement()) continue;
        if (c.localName() == "Signature" && c.namespaceUri() == kDsig) return c;
        if (xml::Node found = firstSignatureInside(c)) return found;
    }
    return {};
}

} // namespace

TfrmMain::TfrmMain() : m_document(std::make_unique<xml::Document>()) { RefreshTree(); }

void TfrmMain::RefreshTree() {
    m_tree.clear();
    addTreeNode(-1, m_document->node());
}

// The entry's position is taken before anything is pushed, so the attributes and children added by
// recursion point back at it. Attributes come before children. Position 0 is always the document
// node, because RefreshTree starts here with parent -1.
void TfrmMain::addTreeNode(int parent, xml::Node node) {
    int position = static_cast<int>(m_tree.size());
    m_tree.push_back(TreeEntry{caption(node), node, parent});
    if (node.type() == xml::NodeType::Element) {
        for (xml::Node a = node.firstAttribute(); a; a = a.nextSibling()) addTreeNode(position, a);
    }
    if (node.type() == xml::NodeType::Attribute) return;
    for (xml::Node c = node.firstChild(); c; c = c.nextSibling()) {
        if (listed(c)) addTreeNode(position, c);
    }
}

// The list is refreshed even after a parse error, so it matches whatever nodes the parser left
// behind.
void TfrmMain::loadFromBytes(std::string_view bytes) {
    try {
        xml::parse(*m_document, bytes);
    } catch (const xml::Error& e) {
        ui::showMessage(std::string("Error: ") + e.what(), ui::Icon::Error);
    }
    RefreshTree();
}

void TfrmMain::prcCarregaXML() {
    // An unreadable file leaves the document as it was.
    std::string bytes = files::read(FileName);
    loadFromBytes(bytes);
}

std::string TfrmMain::saveToBytes() {
    try {
        return xml::writeLatin1(*m_document);
    } catch (const xml::Error& e) {
        ui::showMessage(std::string("Error: ") + e.what(), ui::Icon::Error);
        // Reported to the caller too: a document that cannot be written must not count as saved.
        throw;
    }
}

void TfrmMain::prcSalvaXML() { files::replace(FileName, saveToBytes()); }

// Compares with ASCII case folding and clamps a negative start to 0. A miss returns 0, which is
// also the document's own position, so callers treat only a result above 0 as found.
int TfrmMain::fncgetNode(std::string_view name, int start) const {
    std::string wanted = upper(name);
    for (int i = std::max(start, 0); i < static_cast<int>(m_tree.size()); ++i) {
        if (upper(m_tree[static_cast<size_t>(i)].caption) == wanted) return i;
    }
    return 0;
}

void TfrmMain::prcremoveNode(std::string_view name) {
    // Starts at 1 to skip the document entry and compares captions exactly. The first entry that
    // matches ends the search even when its type is not removed, such as a comment. Attributes are
    // removed only when their parent entry is an element.
    for (size_t i = 1; i < m_tree.size(); ++i) {
        const TreeEntry& entry = m_tree[i];
        if (entry.caption != name || !entry.node) continue;
        xml::NodeType type = entry.node.type();
        if (type == xml::NodeType::Element || type == xml::NodeType::Text) {
            entry.node.remove();
        } else if (type == xml::NodeType::Attribute && entry.parent >= 0 &&
                   m_tree[static_cast<size_t>(entry.parent)].node.isElement()) {
            entry.node.remove();
        }
        RefreshTree();
        return;
    }
}

void TfrmMain::btnRemoveSignatureClick() {
    // A selection outside the list falls back to the document node.
    xml::Node node = selected >= 0 && selected < static_cast<int>(m_tree.size())
                         ? m_tree[static_cast<size_t>(selected)].node
                         : m_document->node();
    while (node.isElement() && node.localName() != "Signature" && node.parent()) node = node.parent();
    // The document itself is searched from its root element.
    if (node.type() == xml::NodeType::Document) node = m_document->root();
    xml::Node signature;
    // A selected Signature is taken as it is. Otherwise only a Signature in the XML-DSig namespace
    // below the node is found.
    if (node.isElement()) signature = node.localName() == "Signature" ? node : firstSignatureInside(node);
    if (!signature) {
        ui::showMessage("Please, select Signature element for removing.", ui::Icon::Information);
        return;
    }
    // The check comes before removal, so a Signature without a SignedInfo in the XML-DSig
    // namespace throws and leaves the document unchanged.
    if (!signature.firstChildElement("SignedInfo", kDsig)) {
        throw std::runtime_error("Signature data loading failed. (no SignedInfo element)");
    }
    signature.remove();
    RefreshTree();
}

} // namespace sigilla
