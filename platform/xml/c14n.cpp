/*
 * Writes the canonical form of a parsed document, or of the subtree under an apex element, and can
 * leave out one node together with its subtree. Canonicalizer walks the tree iteratively through
 * firstChild, next and parent links: enter writes each node and opens elements through
 * startElement, and leave closes them. The namespace bindings in force live in m_scope. Each bind
 * logs the previous state in m_undo, each open element records the log's size in m_marks, and
 * leave rolls back to that size, so every element sees exactly its ancestors' declarations.
 * Decoded attribute values are kept in m_decoded, because m_scope and the pending attribute lists
 * hold views into them.
 */
#include "platform/xml/c14n.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

namespace xml {
namespace {

// As deep as the document's own expansion goes.
constexpr size_t kMaxEntityDepth = 16;

// Only a raw value with a reference, or an attribute value with a tab, LF or CR, is decoded
// through Node::value; any other raw slice is written as it stands.
bool needsDecoding(std::string_view raw, bool attribute) {
    for (const char c : raw)
        if (c == '&' || (attribute && (c == '\t' || c == '\n' || c == '\r'))) return true;
    return false;
}

// Copies the runs between special characters with one append each: "a<b&c" becomes "a&lt;b&amp;c".
void escapeTextInto(std::string& out, std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* reference;
        switch (text[i]) {
        case '&':
            reference = "&amp;";
            break;
        case '<':
            reference = "&lt;";
            break;
        case '>':
            reference = "&gt;";
            break;
        case '\r':
            reference = "&#xD;";
            break;
        default:
            continue;
        }
        out.append(text.substr(start, i - start));
        out += reference;
        start = i + 1;
    }
    out.append(text.substr(start));
}

// Unlike in text, the quote, tab and LF are escaped here, while '>' is not.
void escapeAttributeInto(std::string& out, std::string_view value) {
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char* reference;
        switch (value[i]) {
        case '&':
            reference = "&amp;";
            break;
        case '<':
            reference = "&lt;";
            break;
        case '"':
            reference = "&quot;";
            break;
        case '\t':
            reference = "&#x9;";
            break;
        case '\n':
            reference = "&#xA;";
            break;
        case '\r':
            reference = "&#xD;";
            break;
        default:
            continue;
        }
        out.append(value.substr(start, i - start));
        out += reference;
        start = i + 1;
    }
    out.append(value.substr(start));
}

class Canonicalizer {
public:
    Canonicalizer(Document& document, const C14nOptions& options)
        : m_doc(document), m_comments(options.withComments),
          m_exclude(options.exclude ? options.exclude.index() : kNone) {
        // The apex and the excluded node are later compared by index alone, so both must come from
        // the document being written.
        if ((options.apex && &options.apex.document() != &document) ||
            (options.exclude && &options.exclude.document() != &document))
            throw Error("canonicalization: the node belongs to another document");
        if (options.apex && options.apex.type() != NodeType::Element)
            throw Error("canonicalization: the apex of a document subset must be an element");
        m_apex = options.apex ? options.apex.index() : kNone;
    }

    std::string run() {
        // An apex that is itself the excluded node gives empty output.
        if (m_apex == kNone) {
            walk(0);
        } else if (m_apex != m_exclude) {
            enterAncestorScopes();
            walk(m_apex);
        }
        // The output is moved out, so run is meant for one call per object.
        return std::move(m_out);
    }

private:
    struct Attr {
        std::string_view ns;
        std::string_view local;
        std::string_view name;
        std::string_view value;
    };
    struct Binding {
        std::string_view prefix;
        std::string_view uri;
    };
    struct Undo {
        std::string_view prefix;
        std::string_view old;
        bool had;
    };

    const Document::Rec& rec(uint32_t index) const { return m_doc.rec(index); }

    // Iterative walk of `top` (the document or the apex) and its subtree.
    void walk(uint32_t top) {
        // The document node writes no tags. An apex is opened here, and when it has no children
        // enter has already closed it.
        if (top != 0) {
            if (!enter(top)) return;
        }
        uint32_t index = top == 0 ? rec(0).firstChild : rec(top).firstChild;
        if (index == kNone) {
            if (top != 0) leave(top);
            return;
        }
        while (true) {
            // The excluded node is neither written nor descended into; the walk goes on with its
            // next sibling.
            if (index != m_exclude && enter(index)) {
                index = rec(index).firstChild;
                continue;
            }
            // With no next sibling the walk climbs, closing each element it leaves, until it
            // reaches top. Nesting depth therefore never grows the call stack.
            while (rec(index).next == kNone) {
                index = rec(index).parent;
                if (index == top || index == kNone) {
                    if (top != 0) leave(top);
                    return;
                }
                leave(index);
            }
            index = rec(index).next;
        }
    }

    // Writes the node; returns true when it is an element with children to descend into.
    bool enter(uint32_t index) {
        const Document::Rec& r = rec(index);
        const std::string_view raw(r.raw, r.length);
        // A node whose parent is the document node lies outside the root element.
        const bool outside = r.parent == 0;
        switch (r.type) {
        case NodeType::Element:
            startElement(index);
            if (r.firstChild == kNone) {
                leave(index);
                return false;
            }
            return true;
        case NodeType::Text:
            if (needsDecoding(raw, false))
                escapeTextInto(m_out, Node(&m_doc, index).value());
            else
                escapeTextInto(m_out, raw);
            break;
        // CDATA content is written as escaped text, without its section markers.
        case NodeType::CData:
            escapeTextInto(m_out, raw);
            break;
        case NodeType::EntityReference:
            // Checked before the value is taken, so an undeclared entity, or one holding markup,
            // throws instead of producing output.
            checkEntity(m_doc.nameOf(r.name), 0);
            escapeTextInto(m_out, Node(&m_doc, index).value());
            break;
        case NodeType::Comment:
            if (!m_comments) break;
            beforeOutside(outside);
            m_out += "<!--";
            m_out += raw;
            m_out += "-->";
            afterOutside(outside);
            break;
        case NodeType::ProcessingInstruction:
            beforeOutside(outside);
            m_out += "<?";
            m_out += m_doc.nameOf(r.name);
            // The target and the data are separated by a single space, and only when there is
            // data.
            if (!raw.empty()) {
                m_out += ' ';
                m_out += raw;
            }
            m_out += "?>";
            afterOutside(outside);
            break;
        case NodeType::Document:
        case NodeType::Attribute:
        case NodeType::DocumentType:
            break;
        }
        return false;
    }

    // An entity whose replacement holds markup expands to elements, which the tree does not have:
    // refused, rather than digesting its markup as text.
    void checkEntity(std::string_view name, size_t depth) const {
        const std::string* replacement = m_doc.entity(name);
        if (!replacement) throw Error("canonicalization: undeclared entity \"" + std::string(name) + "\"");
        if (replacement->find('<') != std::string::npos)
            throw Error("canonicalization: entity \"" + std::string(name) +
                        "\" holds markup, which is not supported");
        if (depth > kMaxEntityDepth) throw Error("canonicalization: entity references nested too deeply");
        // Scans the replacement for further references, skipping character references and the five
        // predefined ones. An entity "a" whose text is "x&a;" recurses until the depth passes
        // kMaxEntityDepth, and then throws.
        for (size_t at = replacement->find('&'); at != std::string::npos;
             at = replacement->find('&', at + 1)) {
            const size_t end = replacement->find(';', at);
            // An ampersand with no semicolon after it ends the scan.
            if (end == std::string::npos) break;
            const std::string_view reference = std::string_view(*replacement).substr(at + 1, end - at - 1);
            if (reference.starts_with('#') || reference == "lt" || reference == "gt" || reference == "amp" ||
                reference == "apos" || reference == "quot")
                continue;
            checkEntity(reference, depth + 1);
        }
    }

    // Comments and processing instructions outside the root element sit on their own lines.
    void beforeOutside(bool outside) {
        // Before the root a newline follows each such node; after the root a newline precedes it.
        // A comment, an empty root and another comment give "<!--c-->\n<r></r>\n<!--d-->".
        if (outside && m_rootDone) m_out += '\n';
    }
    void afterOutside(bool outside) {
        if (outside && !m_rootDone) m_out += '\n';
    }

    std::string_view attributeValue(uint32_t index) {
        const Document::Rec& r = rec(index);
        const std::string_view raw(r.raw, r.length);
        if (!needsDecoding(raw, true)) return raw;
        // Kept for the whole run: namespace URIs stay bound in m_scope.
        return m_decoded.emplace_back(Node(&m_doc, index).value());
    }

    void bind(std::string_view prefix, std::string_view uri) {
        auto found = m_scope.find(prefix);
        if (found == m_scope.end()) {
            // The undo entry records whether the prefix was bound and to what, so leave can
            // restore it or erase it.
            m_undo.push_back({prefix, {}, false});
            m_scope.emplace(prefix, uri);
        } else {
            m_undo.push_back({prefix, found->second, true});
            found->second = uri;
        }
    }

    std::string_view bound(std::string_view prefix) const {
        auto found = m_scope.find(prefix);
        return found == m_scope.end() ? std::string_view() : found->second;
    }

    static std::string_view declaredPrefix(std::string_view qualifiedName) {
        const size_t colon = qualifiedName.find(':');
        // "xmlns:ds" gives "ds"; "xmlns" gives the empty prefix of the default namespace.
        return colon == std::string_view::npos ? std::string_view() : qualifiedName.substr(colon + 1);
    }

    static bool isXmlAttribute(std::string_view ns, std::string_view name) {
        return ns == kXmlNamespace || name.starts_with("xml:");
    }

    // The apex inherits the namespaces declared on its ancestors; nothing of them is written yet.
    void enterAncestorScopes() {
        std::vector<uint32_t> ancestors;
        // Ancestors are collected nearest first and bound root first, so a nearer declaration
        // overrides a farther one.
        for (uint32_t p = rec(m_apex).parent; p != kNone && p != 0; p = rec(p).parent)
            ancestors.push_back(p);
        for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
            for (uint32_t a = rec(*it).firstAttr; a != kNone; a = rec(a).next) {
                const Document::Rec& r = rec(a);
                if (m_doc.namespaceOf(r.name) == kXmlnsNamespace)
                    bind(declaredPrefix(m_doc.nameOf(r.name)), attributeValue(a));
            }
        }
        // No mark covers these entries, so clearing the log makes the inherited bindings last for
        // the whole run.
        m_undo.clear();
    }

    void startElement(uint32_t index) {
        const Document::Rec& r = rec(index);
        // The mark is taken before any binding of this element, so leave undoes exactly this
        // element's bindings.
        m_marks.push_back(m_undo.size());
        m_namespaces.clear();
        m_attrs.clear();
        const bool apex = index == m_apex;

        for (uint32_t a = r.firstAttr; a != kNone; a = rec(a).next) {
            const Document::Rec& ar = rec(a);
            const std::string_view ns = m_doc.namespaceOf(ar.name);
            const std::string_view name = m_doc.nameOf(ar.name);
            // For example, under a parent whose default namespace is "u", xmlns="" differs from it
            // and is written. With no default in effect, bound("") is already empty, so the
            // declaration is dropped.
            if (ns == kXmlnsNamespace) {
                const std::string_view prefix = declaredPrefix(name);
                const std::string_view uri = attributeValue(a);
                // Rendered where it changes what the output parent has in effect; an empty
                // default is written only to undo a non-empty one.
                if (!apex && prefix != "xml" && uri != bound(prefix) && (prefix.empty() || !uri.empty()))
                    m_namespaces.push_back({prefix, uri});
                bind(prefix, uri);
            } else {
                // Attributes named xml:... get the xml namespace, so they sort together with the
                // attributes declared in it.
                m_attrs.push_back({isXmlAttribute(ns, name) ? kXmlNamespace : ns, m_doc.localNameOf(ar.name),
                                   name, attributeValue(a)});
            }
        }
        // Bindings the apex itself declares were already bound in the loop above and are written
        // only from m_scope, so none of them appears twice.
        if (apex) {
            // Nothing above the apex is output: every namespace in scope is written on it, and
            // the xml: attributes of its ancestors that it does not override.
            for (const auto& [prefix, uri] : m_scope)
                if (!uri.empty() && prefix != "xml") m_namespaces.push_back({prefix, uri});
            inheritXmlAttributes(index);
        }

        // The default namespace comes first, then the others by prefix. Attributes sort by
        // namespace URI and then local name, so unqualified ones (empty URI) lead.
        std::sort(m_namespaces.begin(), m_namespaces.end(),
                  [](const Binding& a, const Binding& b) { return a.prefix < b.prefix; });
        std::sort(m_attrs.begin(), m_attrs.end(), [](const Attr& a, const Attr& b) {
            return a.ns != b.ns ? a.ns < b.ns : a.local < b.local;
        });

        m_out += '<';
        m_out += m_doc.nameOf(r.name);
        for (const Binding& binding : m_namespaces) {
            m_out += binding.prefix.empty() ? " xmlns" : " xmlns:";
            m_out += binding.prefix;
            m_out += "=\"";
            escapeAttributeInto(m_out, binding.uri);
            m_out += '"';
        }
        for (const Attr& attr : m_attrs) {
            m_out += ' ';
            m_out += attr.name;
            m_out += "=\"";
            escapeAttributeInto(m_out, attr.value);
            m_out += '"';
        }
        m_out += '>';
    }

    void inheritXmlAttributes(uint32_t index) {
        // Walks up from the nearest ancestor, and the presence check also sees values added on
        // earlier steps. So the apex's own xml: attribute wins, then the nearest ancestor's.
        for (uint32_t p = rec(index).parent; p != kNone && p != 0; p = rec(p).parent) {
            for (uint32_t a = rec(p).firstAttr; a != kNone; a = rec(a).next) {
                const Document::Rec& ar = rec(a);
                const std::string_view ns = m_doc.namespaceOf(ar.name);
                const std::string_view name = m_doc.nameOf(ar.name);
                if (!isXmlAttribute(ns, name)) continue;
                const std::string_view local = m_doc.localNameOf(ar.name);
                const bool present = std::any_of(m_attrs.begin(), m_attrs.end(), [&](const Attr& attr) {
                    return attr.ns == kXmlNamespace && attr.local == local;
                });
                if (!present) m_attrs.push_back({kXmlNamespace, local, name, attributeValue(a)});
            }
        }
    }

    void leave(uint32_t index) {
        const Document::Rec& r = rec(index);
        m_out += "</";
        m_out += m_doc.nameOf(r.name);
        m_out += '>';
        const size_t mark = m_marks.back();
        m_marks.pop_back();
        // Bindings are undone in reverse order, back to the state before this element opened.
        while (m_undo.size() > mark) {
            const Undo& undo = m_undo.back();
            if (undo.had)
                m_scope[undo.prefix] = undo.old;
            else
                m_scope.erase(undo.prefix);
            m_undo.pop_back();
        }
        // Closing the root switches comments and processing instructions to the after-root newline
        // form.
        if (r.parent == 0) m_rootDone = true;
    }

    Document& m_doc;
    bool m_comments;
    uint32_t m_apex = kNone;
    uint32_t m_exclude;
    bool m_rootDone = false;
    std::string m_out;
    // Maps each prefix to the URI in force at the current element; both sides are views into the
    // document's texts or into m_decoded.
    std::unordered_map<std::string_view, std::string_view> m_scope;
    std::vector<Undo> m_undo;
    // Holds one undo-log size per open element.
    std::vector<size_t> m_marks;
    std::vector<Binding> m_namespaces;
    std::vector<Attr> m_attrs;
    std::deque<std::string> m_decoded;
};

} // namespace

std::string canonicalize(Document& document, const C14nOptions& options) {
    // Builds a fresh Canonicalizer for each call, since run moves its output out.
    return Canonicalizer(document, options).run();
}

} // namespace xml
