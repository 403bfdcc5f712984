/*
 * Serializes a Document into XML bytes, either as ISO-8859-1 or as UTF-8. Writer::run writes the
 * declaration and then the children of node 0, while runChildren writes only the children of the
 * node it is given, with no declaration. Both walk the tree iteratively through the firstChild,
 * next and parent links, writing start tags on the way down and end tags while climbing back up.
 * Every piece of text goes through put, which checks the UTF-8 and the XML character range and
 * uses the Place to decide how to write a character the target encoding lacks.
 */
#include "platform/xml/writer.h"

#include <cstdio>

namespace xml {
namespace {

// Latin1 writes characters up to U+FF as single bytes and either escapes or rejects anything
// higher; Utf8 copies each validated sequence unchanged.
enum class Target { Latin1, Utf8 };

// Where a character sits decides what happens when the output encoding lacks it.
enum class Place {
    Name,    // element, attribute, entity and target names: no reference possible
    Content, // text and attribute values: a character reference
    CData,   // CDATA: the section is closed around a character reference
    Markup,  // comments, processing instruction data, the doctype: no reference possible
};

// Used only to build error messages; the empty string after the switch is reached only for a value
// outside the four enumerators.
const char* placeName(Place place) {
    switch (place) {
    case Place::Name:
        return "a name";
    case Place::Content:
        return "text";
    case Place::CData:
        return "a CDATA section";
    case Place::Markup:
        return "a comment, processing instruction or document type";
    }
    return "";
}

// "U+00E9" for messages, "&#xE9;" for references.
std::string hexCode(uint32_t code, bool padded = true) {
    char buffer[16];
    // "%04X" pads to at least four digits, so code points above U+FFFF print with five or six
    // digits.
    std::snprintf(buffer, sizeof buffer, padded ? "%04X" : "%X", static_cast<unsigned>(code));
    return buffer;
}

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when malformed.
size_t decodeUtf8(std::string_view text, size_t i, uint32_t& code) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    uint32_t min;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // The length is checked before any continuation byte is read, so a sequence cut off at the end
    // of the text returns 0 instead of reading past it.
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates. For example, C0 AF decodes to
    // 0x2F, which is below min 0x80, so it returns 0.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool isXmlChar(uint32_t code) {
    // Matches the XML 1.0 Char range, so control characters other than tab, LF and CR, the
    // surrogates, U+FFFE and U+FFFF are all refused.
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
}

// ASCII that every encoding holds and XML allows anywhere: copied as it stands.
bool isPlainAscii(unsigned char c) {
    // Control bytes other than tab, LF and CR, and every byte from 0x80 up, fall through to
    // decoding in put, where controls are rejected.
    return (c >= 0x20 && c < 0x80) || c == '\t' || c == '\n' || c == '\r';
}

class Writer {
public:
    Writer(const Document& document, Target target) : m_doc(document), m_target(target) {}

    // Both run and runChildren move m_out out, so a second call on the same Writer would start
    // from a moved-from buffer.
    std::string run() {
        writeDeclaration();
        writeChildren(0);
        return std::move(m_out);
    }

    // The markup of the children of node `parent`, in order.
    std::string runChildren(uint32_t parent) {
        writeChildren(parent);
        return std::move(m_out);
    }

private:
    void writeChildren(uint32_t parent) {
        // Worked example for <a><b/>t</a> under node 0: write "<a>" and descend; b is a leaf and
        // writes "<b/>", then steps to its sibling t. Text t writes "t" and has no next sibling,
        // so the walk climbs to a and writes "</a>". Then a has no next sibling either, so it
        // climbs to node 0, which equals parent, and returns.
        uint32_t index = m_doc.rec(parent).firstChild;
        // Iterative walk: deep documents must not exhaust the stack.
        while (index != kNone) {
            const Document::Rec& rec = m_doc.rec(index);
            // Only elements with children descend; a childless element goes to writeLeaf and is
            // written as "<name/>".
            if (rec.type == NodeType::Element && rec.firstChild != kNone) {
                writeStartTag(rec, false);
                index = rec.firstChild;
                continue;
            }
            writeLeaf(rec);
            while (index != kNone && m_doc.rec(index).next == kNone) {
                index = m_doc.rec(index).parent;
                // Stopping at parent keeps runChildren from writing the end tag of the node whose
                // children were requested. The walk also stops if a parent link is kNone.
                if (index == parent || index == kNone) return;
                writeEndTag(m_doc.rec(index));
            }
            if (index != kNone) index = m_doc.rec(index).next;
        }
    }

    void writeDeclaration() {
        const Declaration& declaration = m_doc.declaration();
        // The Latin1 form writes a declaration only when one was read, and always labels it
        // iso-8859-1, whatever encoding was read. The UTF-8 form always writes one, using version
        // 1.0 when none was read or the version read is empty.
        if (m_target == Target::Latin1) {
            if (!declaration.present) return;
            m_out += "<?xml version=\"";
            put(declaration.version, Place::Markup);
            m_out += "\" encoding=\"iso-8859-1\"";
        } else {
            m_out += "<?xml version=\"";
            put(declaration.present && !declaration.version.empty() ? declaration.version : "1.0",
                Place::Markup);
            m_out += "\" encoding=\"UTF-8\"";
        }
        // For both targets, standalone is written only when a declaration was read with a
        // non-empty standalone value.
        if (declaration.present && !declaration.standalone.empty()) {
            m_out += " standalone=\"";
            put(declaration.standalone, Place::Markup);
            m_out += '"';
        }
        m_out += "?>";
    }

    void writeStartTag(const Document::Rec& rec, bool empty) {
        m_out += '<';
        put(m_doc.nameOf(rec.name), Place::Name);
        // Attributes form a list linked through next, starting at firstAttr. Each value is written
        // between the quote character recorded for it, as Content, so characters the target lacks
        // become references.
        for (uint32_t attr = rec.firstAttr; attr != kNone; attr = m_doc.rec(attr).next) {
            const Document::Rec& a = m_doc.rec(attr);
            m_out += ' ';
            put(m_doc.nameOf(a.name), Place::Name);
            m_out += '=';
            m_out += a.quote;
            put(std::string_view(a.raw, a.length), Place::Content);
            m_out += a.quote;
        }
        m_out += empty ? "/>" : ">";
    }

    void writeEndTag(const Document::Rec& rec) {
        m_out += "</";
        put(m_doc.nameOf(rec.name), Place::Name);
        m_out += '>';
    }

    void writeLeaf(const Document::Rec& rec) {
        // put escapes nothing: a '<' or '&' in raw reaches the output unchanged, so raw must
        // already be in its markup form.
        const std::string_view raw(rec.raw, rec.length);
        switch (rec.type) {
        case NodeType::Element:
            writeStartTag(rec, true);
            break;
        case NodeType::Text:
            put(raw, Place::Content);
            break;
        case NodeType::CData:
            m_out += "<![CDATA[";
            put(raw, Place::CData);
            m_out += "]]>";
            break;
        case NodeType::Comment:
            m_out += "<!--";
            put(raw, Place::Markup);
            m_out += "-->";
            break;
        case NodeType::ProcessingInstruction:
            m_out += "<?";
            put(m_doc.nameOf(rec.name), Place::Name);
            if (!raw.empty()) {
                m_out += ' ';
                put(raw, Place::Markup);
            }
            m_out += "?>";
            break;
        case NodeType::EntityReference:
            m_out += '&';
            put(m_doc.nameOf(rec.name), Place::Name);
            m_out += ';';
            break;
        case NodeType::DocumentType:
            // The doctype is written from raw as a whole, with nothing added around it.
            put(raw, Place::Markup);
            break;
        case NodeType::Document:
        case NodeType::Attribute:
            break;
        }
    }

    // Appends UTF-8 text in the target encoding, checking that it is well-formed.
    void put(std::string_view text, Place place) {
        // ASCII runs are copied in bulk. Anything else is decoded one sequence at a time,
        // validated, and then written according to target and place.
        size_t i = 0;
        while (i < text.size()) {
            size_t run = i;
            while (run < text.size() && isPlainAscii(static_cast<unsigned char>(text[run])))
                ++run;
            if (run != i) {
                m_out.append(text.substr(i, run - i));
                i = run;
                continue;
            }
            uint32_t code = 0;
            const size_t length = decodeUtf8(text, i, code);
            if (length == 0) throw Error("cannot write malformed UTF-8 in " + std::string(placeName(place)));
            if (!isXmlChar(code))
                throw Error("cannot write character U+" + hexCode(code) + ", which XML does not allow, in " +
                            placeName(place));
            // Example: "é" (bytes C3 A9, U+E9) becomes the single byte E9 in Latin1. U+20AC in
            // text becomes "&#x20AC;", and in CDATA becomes "]]>&#x20AC;<![CDATA[". In a name,
            // comment, processing instruction or doctype it throws.
            if (m_target == Target::Utf8 || code <= 0xFF) {
                if (m_target == Target::Utf8)
                    m_out.append(text.substr(i, length));
                else
                    m_out += static_cast<char>(code);
            } else if (place == Place::Content) {
                m_out += "&#x" + hexCode(code, false) + ';';
            } else if (place == Place::CData) {
                m_out += "]]>&#x" + hexCode(code, false) + ";<![CDATA[";
            } else {
                throw Error("cannot write character U+" + hexCode(code) + " in " + placeName(place) +
                            " in ISO-8859-1");
            }
            i += length;
        }
    }

    // A reference, so the Document must outlive the Writer; the free functions below use a
    // temporary Writer within one expression.
    const Document& m_doc;
    Target m_target;
    std::string m_out;
};

} // namespace

std::string writeLatin1(const Document& document) {
    return Writer(document, Target::Latin1).run();
}

std::string writeUtf8(const Document& document) {
    return Writer(document, Target::Utf8).run();
}

std::string writeChildrenUtf8(const Node& node) {
    // A null Node yields empty text; otherwise the result is the children of node.index() as
    // UTF-8, with no declaration.
    if (!node) return {};
    return Writer(node.document(), Target::Utf8).runChildren(node.index());
}

} // namespace xml
