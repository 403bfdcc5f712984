// Parse, write with both writers, canonicalize: nothing may crash, and what the UTF-8 writer
// produces must parse back to the same tree.
#include "platform/xml/c14n.h"
#include "platform/xml/parser.h"
#include "platform/xml/writer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Types, names, namespaces, quotes, raw and decoded values, in document order.
std::string dump(xml::Document& document) {
    const xml::Declaration& declaration = document.declaration();
    // The UTF-8 writer always writes a declaration, version "1.0" unless one was read.
    std::string out =
        "decl " + (declaration.present ? declaration.version : "1.0") + " " + declaration.standalone + "\n";
    const auto line = [&out](char tag, xml::Node node, std::string_view value) {
        out += tag;
        out += ' ';
        out += node.qualifiedName();
        out += " {";
        out += node.namespaceUri();
        out += "} ";
        out += node.raw();
        out += " = ";
        out += value;
        out += '\n';
    };
    int depth = 0;
    xml::Node node = document.node().firstChild();
    while (node) {
        out.append(static_cast<size_t>(depth), ' ');
        switch (node.type()) {
        case xml::NodeType::Element:
            line('E', node, "");
            for (xml::Node a = node.firstAttribute(); a; a = a.nextSibling())
                line(a.quote(), a, a.value());
            break;
        case xml::NodeType::Text:
            line('T', node, node.value());
            break;
        case xml::NodeType::EntityReference:
            line('R', node, node.value());
            break;
        default:
            line(static_cast<char>('0' + static_cast<int>(node.type())), node, "");
            break;
        }
        if (node.firstChild()) {
            node = node.firstChild();
            ++depth;
            continue;
        }
        while (node && !node.nextSibling()) {
            node = node.parent();
            --depth;
        }
        if (node) node = node.nextSibling();
    }
    return out;
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_xml: %s\n%s\n", what, detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<xml::Document> document;
    try {
        document = xml::parse(input);
    } catch (const xml::Error&) {
        return 0;
    }

    try {
        xml::writeLatin1(*document); // may refuse a character Latin-1 lacks in a name or comment
    } catch (const xml::Error&) {
    }

    std::string utf8;
    try {
        utf8 = xml::writeUtf8(*document);
    } catch (const xml::Error& e) {
        fail("a parsed document cannot be written as UTF-8", e.what());
    }
    std::unique_ptr<xml::Document> again;
    try {
        again = xml::parse(utf8);
    } catch (const xml::Error& e) {
        fail("the UTF-8 writer's output does not parse", std::string(e.what()) + "\n" + utf8);
    }

    try {
        const std::string before = dump(*document);
        if (before != dump(*again))
            fail("the tree changed through writing and parsing", before + "---\n" + dump(*again));

        xml::C14nOptions options;
        for (const bool withComments : {false, true}) {
            options.withComments = withComments;
            const std::string canonical = xml::canonicalize(*document, options);
            if (canonical != xml::canonicalize(*again, options))
                fail("the canonical form changed through writing and parsing", canonical);
        }
        // A subset: the root's first child element as apex, its own first child element left out.
        options.apex = document->root().firstChildElement();
        if (options.apex) {
            options.exclude = options.apex.firstChildElement();
            xml::canonicalize(*document, options);
        }
    } catch (const xml::Error&) {
        // Entity expansion beyond its bounds is refused, the same on both sides.
    }
    return 0;
}
