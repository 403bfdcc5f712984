// The parser: what it keeps of the input, how it fails, and the limits it holds. Every input is
// fed whole and in pieces of 1 and 7 bytes; all three must give the same tree or the same error.
#include "platform/xml/document.h"
#include "platform/xml/encoding.h"
#include "platform/xml/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Piece sizes to feed with. 0 feeds the input in one call and serves as the reference the other
// two are compared against.
constexpr size_t kPieces[] = {0, 1, 7};

// Turns a decoding error into text, so a node whose value cannot be decoded, such as a reference
// to an entity with no replacement, still dumps.
std::string valueOf(xml::Node node) {
    try {
        return node.value();
    } catch (const xml::Error& e) {
        return std::string("error: ") + e.what();
    }
}

// One line per node, indented by depth: kind, name, {namespace}, raw as written (attributes in
// their own quotes) and, where it differs from raw, the decoded value.
void dumpNode(xml::Node node, int depth, std::string& out) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    std::string raw(node.raw());
    // Elements end their own line at once and return after their attributes and children; every
    // other kind falls through to the newline at the end.
    switch (node.type()) {
    case xml::NodeType::Element:
        out += "<" + std::string(node.qualifiedName()) + " {" + std::string(node.namespaceUri()) + "}\n";
        for (xml::Node a = node.firstAttribute(); a; a = a.nextSibling()) {
            out.append(static_cast<size_t>(depth + 1) * 2, ' ');
            out += "@" + std::string(a.qualifiedName()) + " {" + std::string(a.namespaceUri()) + "} " +
                   a.quote() + raw.assign(a.raw()) + a.quote();
            if (valueOf(a) != a.raw()) out += " = \"" + valueOf(a) + "\"";
            out += "\n";
        }
        for (xml::Node c = node.firstChild(); c; c = c.nextSibling())
            dumpNode(c, depth + 1, out);
        return;
    case xml::NodeType::Text:
        out += "#text \"" + raw + "\"";
        if (valueOf(node) != raw) out += " = \"" + valueOf(node) + "\"";
        break;
    case xml::NodeType::CData:
        out += "#cdata \"" + raw + "\"";
        break;
    case xml::NodeType::Comment:
        out += "#comment \"" + raw + "\"";
        break;
    case xml::NodeType::ProcessingInstruction:
        out += "?" + std::string(node.qualifiedName()) + " \"" + raw + "\"";
        break;
    case xml::NodeType::EntityReference:
        // An entity reference shows its decoded replacement, or the error text from valueOf.
        out += "&" + std::string(node.qualifiedName()) + " = \"" + valueOf(node) + "\"";
        break;
    case xml::NodeType::DocumentType:
        out += "!" + std::string(node.qualifiedName()) + " \"" + raw + "\"";
        break;
    default:
        out += "?";
    }
    out += "\n";
}

std::string dump(xml::Document& document) {
    std::string out;
    const xml::Declaration& d = document.declaration();
    // The declaration line appears only when one was read, and missing fields print empty, giving
    // encoding= standalone=.
    if (d.present) {
        out += "decl version=" + d.version + " encoding=" + d.encoding + " standalone=" + d.standalone + "\n";
    }
    for (xml::Node c = document.node().firstChild(); c; c = c.nextSibling())
        dumpNode(c, 0, out);
    return out;
}

// The tree of `input`, the same whichever way it was fed.
std::string tree(std::string_view input) {
    std::string first;
    for (size_t piece : kPieces) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        xml::Document document;
        try {
            xml::parse(document, input, {piece});
        } catch (const xml::Error& e) {
            ADD_FAILURE() << e.what();
            return {};
        }
        std::string dumped = dump(document);
        // The whole-input dump is the reference, and the 1- and 7-byte feeds must match it.
        if (piece == 0)
            first = dumped;
        else
            EXPECT_EQ(dumped, first);
    }
    return first;
}

// Line and column count from 1, so the empty input fails at 1, 1.
struct Failure {
    std::string message;
    uint64_t line = 0;
    uint64_t column = 0;
    std::string partial; // what the document holds afterwards
};

// The failure of `input`, the same whichever way it was fed.
Failure failure(std::string_view input) {
    Failure first;
    for (size_t piece : kPieces) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        xml::Document document;
        Failure f;
        try {
            xml::parse(document, input, {piece});
            // A parse that succeeds is itself a test failure, and the empty Failure returned then
            // matches no expected case.
            ADD_FAILURE() << "parsed without error";
            return {};
        } catch (const xml::ParseError& e) {
            f = {e.message(), e.line(), e.column(), dump(document)};
        }
        if (piece == 0) {
            first = f;
        } else {
            EXPECT_EQ(f.message, first.message);
            EXPECT_EQ(f.line, first.line);
            EXPECT_EQ(f.column, first.column);
            EXPECT_EQ(f.partial, first.partial);
        }
    }
    return first;
}

struct TreeCase {
    const char* name;
    std::string input;
    std::string expected;
};

void expectTrees(const TreeCase* begin, const TreeCase* end) {
    for (const TreeCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        EXPECT_EQ(tree(c->input), c->expected);
    }
}

TEST(Parse, Declaration) {
    const TreeCase cases[] = {
        {"none", "<r/>", "<r {}\n"},
        {"version only", "<?xml version=\"1.0\"?><r/>", "decl version=1.0 encoding= standalone=\n<r {}\n"},
        {"with standalone", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<r/>",
         "decl version=1.0 encoding=UTF-8 standalone=yes\n<r {}\n"},
        {"single quotes", "<?xml version='1.0' encoding='utf-8' standalone='no'?><r/>",
         "decl version=1.0 encoding=utf-8 standalone=no\n<r {}\n"},
        {"UTF-16 named in a UTF-8 file is kept as read",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>ç</r>",
         "decl version=1.0 encoding=UTF-16 standalone=\n<r {}\n  #text \"ç\"\n"},
    };
    expectTrees(std::begin(cases), std::end(cases));
}

TEST(Parse, LineBreaksAndWhiteSpace) {
    // CRLF and lone CR each become LF in text, attributes, comments, instructions and CDATA, so
    // "\r\r\n" gives two LFs. In an attribute, decoding also turns each break into a space: raw
    // 'x\ny\nz', value x y z.
    const TreeCase cases[] = {
        {"CR LF and lone CR in text", "<r>a\r\nb\rc\r\r\n</r>", "<r {}\n  #text \"a\nb\nc\n\n\"\n"},
        {"attribute value", "<r a='x\r\ny\rz'/>", "<r {}\n  @a {} 'x\ny\nz' = \"x y z\"\n"},
        {"comment, processing instruction, CDATA", "<r><!--a\r\nb--><?p a\rb?><![CDATA[a\r\nb]]></r>",
         "<r {}\n  #comment \"a\nb\"\n  ?p \"a\nb\"\n  #cdata \"a\nb\"\n"},
        {"white space outside the root dropped, inside kept", "\n\n<r>\r\n  <a> x </a>\r\n</r>\r\n\r\n",
         "<r {}\n  #text \"\n  \"\n  <a {}\n    #text \" x \"\n  #text \"\n\"\n"},
    };
    expectTrees(std::begin(cases), std::end(cases));
}

TEST(Parse, AttributesKeepOrderQuotesAndReferences) {
    // A character reference survives value normalization where a literal does not: the tab becomes
    // a space, but &#10; stays a line break.
    const TreeCase cases[] = {
        {"order and quotes", "<r b='1' a=\"2\" c = '3'/>",
         "<r {}\n  @b {} '1'\n  @a {} \"2\"\n  @c {} '3'\n"},
        {"references raw, decoded on demand", "<r a='&quot;x&apos;&#231;&#xE7;&amp;' b=\"'&lt;\"/>",
         "<r {}\n  @a {} '&quot;x&apos;&#231;&#xE7;&amp;' = \"\"x'çç&\"\n  @b {} \"'&lt;\" = \"'<\"\n"},
        {"white space normalized in the value, kept in raw", "<r a=\"x\ty&#10;z\"/>",
         "<r {}\n  @a {} \"x\ty&#10;z\" = \"x y\nz\"\n"},
        {"'>' and '/' inside values", "<r a=\"/>\" b='x/y'><e c=\">\"/></r>",
         "<r {}\n  @a {} \"/>\"\n  @b {} 'x/y'\n  <e {}\n    @c {} \">\"\n"},
        {"empty value", "<r a=''/>", "<r {}\n  @a {} ''\n"},
    };
    expectTrees(std::begin(cases), std::end(cases));
}

TEST(Parse, TextKeepsReferencesAsWritten) {
    // Text runs across references as one node, while CDATA sections are separate nodes, and ]]]]>
    // ends a section holding ]]. In ?p2 the space after the target is dropped and the one before
    // ?> is kept.
    const TreeCase cases[] = {
        {"one text node from many pieces", "<r>a &amp; b\n&#231;&#xE7;&lt;&gt;&quot;&apos;x</r>",
         "<r {}\n  #text \"a &amp; b\n&#231;&#xE7;&lt;&gt;&quot;&apos;x\" = \"a & b\nçç<>\"'x\"\n"},
        {"CDATA between texts", "<r>a<![CDATA[<b>&amp;]]]]>c<![CDATA[]]></r>",
         "<r {}\n  #text \"a\"\n  #cdata \"<b>&amp;]]\"\n  #text \"c\"\n  #cdata \"\"\n"},
        {"comments and processing instructions everywhere",
         "<?xml version=\"1.0\"?>\n<!-- c1 -->\n<?p1 data?>\n<r><!--c2--><?p2  d ?><?p3?></r>\n<!--c3-->\n",
         "decl version=1.0 encoding= standalone=\n#comment \" c1 \"\n?p1 \"data\"\n<r {}\n  #comment \"c2\"\n"
         "  ?p2 \"d \"\n  ?p3 \"\"\n#comment \"c3\"\n"},
        {"UTF-8 as is", "<r a='ç'>ã€😀</r>", "<r {}\n  @a {} 'ç'\n  #text \"ã€😀\"\n"},
    };
    expectTrees(std::begin(cases), std::end(cases));
}

TEST(Parse, DoctypeAndInternalEntities) {
    // The doctype is one node holding its markup whole, so the internal subset's comment and
    // instruction add no nodes. An entity used in content becomes its own node between two texts.
    // In an attribute it is decoded into the value, so 1&e;2 gives 1x&yç2.
    const TreeCase cases[] = {
        {"doctype with internal subset: whole markup, its comments not nodes",
         "<?xml version=\"1.0\"?>\n<!-- before -->\n<!DOCTYPE r [\n<!ENTITY e \"x&amp;y&#231;\">\n<!-- in "
         "-->\n"
         "<?p in?>\n]>\n<r a=\"1&e;2\">1&e;2&amp;</r>",
         "decl version=1.0 encoding= standalone=\n#comment \" before \"\n"
         "!r \"<!DOCTYPE r [\n<!ENTITY e \"x&amp;y&#231;\">\n<!-- in -->\n<?p in?>\n]>\"\n"
         "<r {}\n  @a {} \"1&e;2\" = \"1x&yç2\"\n  #text \"1\"\n  &e = \"x&yç\"\n  #text \"2&amp;\" = "
         "\"2&\"\n"},
        {"doctype without subset", "<!DOCTYPE r SYSTEM \"r.dtd\"><r/>",
         "!r \"<!DOCTYPE r SYSTEM \"r.dtd\">\"\n<r {}\n"},
        {"nested entities", "<!DOCTYPE r [<!ENTITY a \"A\"><!ENTITY b \"[&a;&a;]\">]><r>&b;</r>",
         "!r \"<!DOCTYPE r [<!ENTITY a \"A\"><!ENTITY b \"[&a;&a;]\">]>\"\n<r {}\n  &b = \"[AA]\"\n"},
        {"the first declaration binds", "<!DOCTYPE r [<!ENTITY a \"1\"><!ENTITY a \"2\">]><r>&a;</r>",
         "!r \"<!DOCTYPE r [<!ENTITY a \"1\"><!ENTITY a \"2\">]>\"\n<r {}\n  &a = \"1\"\n"},
    };
    expectTrees(std::begin(cases), std::end(cases));
}

TEST(Parse, Namespaces) {
    const std::string xmlns(xml::kXmlnsNamespace);
    const std::string xmlNs(xml::kXmlNamespace);
    // xmlns attributes have the xmlns namespace, and unprefixed attributes have none, as y shows.
    // xmlns="" takes c's default away from d, yet a:e keeps urn:a, and a:f rebinds a to urn:other
    // for itself.
    const TreeCase cases[] = {
        {"default, prefixed, undeclared, xml:lang",
         "<a:r xmlns:a=\"urn:a\" a:x=\"1\" xmlns=\"urn:d\" y='2' xml:lang=\"pt\"><c><d xmlns=\"\"><a:e/></d>"
         "<a:f xmlns:a=\"urn:other\"/></c></a:r>",
         "<a:r {urn:a}\n  @xmlns:a {" + xmlns + "} \"urn:a\"\n  @a:x {urn:a} \"1\"\n  @xmlns {" + xmlns +
             "} \"urn:d\"\n  @y {} '2'\n  @xml:lang {" + xmlNs +
             "} \"pt\"\n  <c {urn:d}\n    <d {}\n      @xmlns {" + xmlns +
             "} \"\"\n      <a:e {urn:a}\n    <a:f {urn:other}\n      @xmlns:a {" + xmlns +
             "} \"urn:other\"\n"},
        {"declarations counted among the attributes in written order",
         "<r a='1' xmlns='u' b='2' xmlns:p='v'/>",
         "<r {u}\n  @a {} '1'\n  @xmlns {" + xmlns + "} 'u'\n  @b {} '2'\n  @xmlns:p {" + xmlns + "} 'v'\n"},
        {"no namespace", "<r><c/></r>", "<r {}\n  <c {}\n"},
    };
    expectTrees(std::begin(cases), std::end(cases));
}

// The message model looks elements up by local name and namespace: a prefixed reply must read
// like an unprefixed one.
TEST(Parse, PrefixedReplyReadsLikeUnprefixed) {
    const std::string ns = "http://www.abrasf.org.br/nfse.xsd";
    for (std::string input : {"<R xmlns=\"" + ns + "\"><Protocolo>P1</Protocolo></R>",
                              "<n:R xmlns:n=\"" + ns + "\"><n:Protocolo>P1</n:Protocolo></n:R>"}) {
        SCOPED_TRACE(input);
        auto document = xml::parse(input);
        xml::Node root = document->root();
        EXPECT_EQ(root.localName(), "R");
        EXPECT_EQ(root.namespaceUri(), ns);
        EXPECT_EQ(root.firstChildElement("Protocolo", ns).value(), "P1");
    }
}

// Input bytes in other encodings come out as the same UTF-8 tree.
TEST(Parse, Encodings) {
    // Builds UTF-16 bytes from code units, high byte first for big-endian and second for
    // little-endian, with the matching mark when asked.
    const auto utf16 = [](std::u16string_view text, bool bigEndian, bool mark) {
        std::string bytes = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
        for (char16_t c : text) {
            char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
            bytes += bigEndian ? high : low;
            bytes += bigEndian ? low : high;
        }
        return bytes;
    };
    // The CRLF between the declaration and the root is white space outside the root and leaves no
    // node, so all three UTF-16 forms give expected16.
    const std::u16string doc16 = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<r a='ç'>ã€</r>";
    const std::string expected16 =
        "decl version=1.0 encoding=UTF-16 standalone=\n<r {}\n  @a {} 'ç'\n  #text \"ã€\"\n";
    // An unknown name reads as Latin-1, so 0x80 becomes U+0080, written C2 80, and not the euro
    // sign. The UTF-8 mark wins over the ISO-8859-1 declaration, which is still kept as written.
    const TreeCase cases[] = {
        {"Latin-1 bytes under an ISO-8859-1 declaration",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"\xE7\">\xE7\xE3</r>",
         "decl version=1.0 encoding=ISO-8859-1 standalone=\n<r {}\n  @a {} \"ç\"\n  #text \"çã\"\n"},
        {"Windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x80\x93\xE7\x93</r>",
         "decl version=1.0 encoding=windows-1252 standalone=\n<r {}\n  #text \"€“ç“\"\n"},
        {"unknown name reads as Latin-1", "<?xml version=\"1.0\" encoding=\"x-unheard-of\"?><r>\xE7\x80</r>",
         "decl version=1.0 encoding=x-unheard-of standalone=\n<r {}\n  #text \"ç\xC2\x80\"\n"},
        {"UTF-8 mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>ç</r>",
         "decl version=1.0 encoding=ISO-8859-1 standalone=\n<r {}\n  #text \"ç\"\n"},
        {"UTF-16LE with mark", utf16(doc16, false, true), expected16},
        {"UTF-16BE with mark", utf16(doc16, true, true), expected16},
        {"UTF-16LE without mark", utf16(doc16, false, false), expected16},
    };
    expectTrees(std::begin(cases), std::end(cases));
}

TEST(Parse, MalformedInputFailsWithPosition) {
    struct Case {
        const char* name;
        std::string input;
        Failure expected;
    };
    const Case cases[] = {
        {"empty", "", {"no element found", 1, 1, ""}},
        {"mismatched tag, column in characters", "<r>\n  <a>çã</b>\n</r>", {"mismatched tag", 2, 10, ""}},
        {"duplicate attribute", "<r a='1' a='2'/>", {"duplicate attribute", 1, 10, ""}},
        {"unbound prefix", "<r><p:a/></r>", {"unbound prefix", 1, 4, ""}},
        {"undefined entity", "<r>&nope;</r>", {"undefined entity", 1, 4, ""}},
        {"bad UTF-8", "<r>a\xFF</r>", {"not well-formed (invalid token)", 1, 5, ""}},
        {"junk after the root keeps the root",
         "<r/><!--after--><x/>",
         {"junk after document element", 1, 17, "<r {}\n#comment \"after\"\n"}},
        {"unfinished root is dropped, what came before stays",
         "<?xml version=\"1.0\"?>\n<!--before--><?p x?><r><a>text</a>text",
         {"no element found", 2, 39,
          "decl version=1.0 encoding= standalone=\n#comment \"before\"\n?p \"x\"\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Failure f = failure(c.input);
        EXPECT_EQ(f.message, c.expected.message);
        EXPECT_EQ(f.line, c.expected.line);
        EXPECT_EQ(f.column, c.expected.column);
        EXPECT_EQ(f.partial, c.expected.partial);
    }
}

// A byte the declared encoding lacks stops the parse where it stands, like any other error.
TEST(Parse, UnconvertibleByteFailsWithPosition) {
    const std::string input =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<!--c-->\n<r>\n \xE7\x81</r>";
    Failure f = failure(input);
    EXPECT_EQ(f.message, "malformed WINDOWS-1252 input at byte offset " + std::to_string(input.find('\x81')));
    EXPECT_EQ(f.line, 4u);
    EXPECT_EQ(f.column, 3u);
    EXPECT_EQ(f.partial, "decl version=1.0 encoding=windows-1252 standalone=\n#comment \"c\"\n");
}

// lol0 is the three bytes lol, and each lolN holds ten references to the one before it, so lolN
// expands to 3 × 10^N bytes: 300000 for lol5 and 3 × 10^9 for lol9.
std::string billionLaughs(const std::string& use) {
    std::string input = "<!DOCTYPE r [\n<!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        std::string previous = "&lol" + std::to_string(i - 1) + ";";
        input += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            input += previous;
        input += "\">\n";
    }
    return input + "]>\n" + use;
}

TEST(Parse, EntityBombsFailFast) {
    struct Case {
        const char* name;
        std::string input;
        std::string message;
    };
    // The third case uses three lol6 references of 3000000 bytes each, after 100 plain characters.
    const Case cases[] = {
        {"billion laughs in content", billionLaughs("<r>&lol9;</r>"),
         "limit on input amplification factor (from DTD and entities) breached"},
        {"billion laughs in an attribute value", billionLaughs("<r a='&lol9;'/>"),
         "limit on input amplification factor (from DTD and entities) breached"},
        {"many small expansions in content",
         billionLaughs("<r>" + std::string(100, 'x') + "&lol6;&lol6;&lol6;</r>"),
         "limit on input amplification factor (from DTD and entities) breached"},
        {"recursion in content", "<!DOCTYPE r [<!ENTITY a \"x&b;\"><!ENTITY b \"&a;\">]><r>&a;</r>",
         "recursive entity reference"},
        {"recursion in an attribute value",
         "<!DOCTYPE r [<!ENTITY a \"x&b;\"><!ENTITY b \"&a;\">]><r v='&a;'/>", "recursive entity reference"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit's own message: the bomb was stopped, not expanded.
        EXPECT_EQ(failure(c.input).message, c.message);
    }
}

// Below the activation threshold (8 MiB in all) the factor is not held against a document:
// 300 kB from a few hundred bytes passes, in content and in an attribute.
TEST(Parse, LargeExpansionBelowTheThresholdPasses) {
    // In the content case the root's value carries the expansion and the missing attribute adds 0.
    // In the attribute case the root has no text and a carries it.
    for (const std::string& use : {std::string("<r>&lol5;</r>"), std::string("<r a='&lol5;'/>")}) {
        SCOPED_TRACE(use);
        auto document = xml::parse(billionLaughs(use));
        EXPECT_EQ(document->root().value().size() + document->root().attribute("a").value().size(), 300000u);
    }
}

// Regression: expat 2.5 expands nested entities by recursion, and a chain of some hundred
// thousand entities used in an attribute value overflowed its stack (a crash, not an error).
TEST(Parse, LongEntityChainIsRefusedNotFollowed) {
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "declared from the end of the chain" : "declared from its start");
        const int count = 100000;
        std::string input = "<!DOCTYPE r [\n";
        // Each entity refers to the one numbered next, and the last holds x, making a chain of
        // 100000 used both in an attribute and in content; the expected message refuses it by
        // count.
        for (int k = 0; k < count; ++k) {
            int i = reversed ? k : count - 1 - k;
            input += "<!ENTITY e" + std::to_string(i) + " \"" +
                     (i + 1 < count ? "&e" + std::to_string(i + 1) + ";" : std::string("x")) + "\">\n";
        }
        input += "]>\n<r a='&e0;'>&e0;</r>";
        EXPECT_EQ(failure(input).message, "more than 256 entities refer to other entities");
    }
}

// An entity bomb declared but never used parses; expanding it later is bounded too.
TEST(Parse, DeclaredBombStaysBoundedWhenDecoded) {
    // The declared bomb parses because it is never used. decodeReferences, given the document,
    // resolves lol9 from its declarations and must throw rather than build 3 × 10^9 bytes.
    auto document = xml::parse(billionLaughs("<r/>"));
    EXPECT_THROW(xml::decodeReferences("&lol9;", document.get()), xml::Error);
}

// Regression: the bound on expansion once counted every decoded byte, so a 20 MB reply held in
// escaped text ("&lt;..." without any entity of its own) could not be read.
TEST(Parse, LongEscapedTextIsNotAnExpansion) {
    // 17 MiB of plain text, over the 8 MiB threshold, plus one predefined reference must parse and
    // decode in full.
    const std::string text(17 * 1024 * 1024, 'a');
    auto document = xml::parse("<r>" + text + "&lt;</r>");
    EXPECT_EQ(document->root().value(), text + "<");
}

// Each test gets a directory named after the process id, holding a text file and a DTD that both
// carry the marker string; TearDown deletes the directory.
class ExternalEntities : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() / ("nfse_xml_ext_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
        std::ofstream(m_dir / "secret.txt") << "SECRET-CONTENT";
        std::ofstream(m_dir / "secret.dtd") << "<!ENTITY e \"SECRET-CONTENT\">";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string url(const char* file) const { return "file://" + (m_dir / file).string(); }

    std::filesystem::path m_dir;
};

TEST_F(ExternalEntities, AreNeverFetched) {
    const std::string loaded = "SECRET-CONTENT";
    // An external general entity, an external DTD subset, an external parameter entity and a
    // PUBLIC identifier: each would bring the marker in if it were fetched.
    const std::string inputs[] = {
        "<!DOCTYPE r [<!ENTITY ext SYSTEM \"" + url("secret.txt") + "\">]><r>&ext;</r>",
        "<!DOCTYPE r SYSTEM \"" + url("secret.dtd") + "\"><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + url("secret.dtd") + "\"> %p;]><r>&e;</r>",
        "<!DOCTYPE r PUBLIC \"-//x//y//EN\" \"" + url("secret.dtd") + "\"><r>&e;</r>",
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        std::string dumped = tree(input);
        EXPECT_EQ(dumped.find(loaded), std::string::npos) << dumped;
        // The reference stays as written; it has no replacement to decode.
        EXPECT_NE(dumped.find("<r {}\n  &"), std::string::npos) << dumped;
        // Decoding the root's value meets the unresolved reference and throws.
        EXPECT_THROW(xml::parse(input)->root().value(), xml::Error);
    }
    // In an attribute value the same reference is a parse error, not a kept reference.
    EXPECT_EQ(
        failure("<!DOCTYPE r [<!ENTITY ext SYSTEM \"" + url("secret.txt") + "\">]><r a='&ext;'/>").message,
        "reference to external entity in attribute");
}

// Failing to open is an xml::Error but not a ParseError, and its message ends with the system's
// reason. The document keeps the tree parsed before.
TEST(ParseFile, MissingFileLeavesTheDocumentAlone) {
    xml::Document document;
    xml::parse(document, "<kept/>");
    const std::string path = "/nonexistent-dir/none.xml";
    try {
        xml::parseFile(document, path);
        ADD_FAILURE() << "no error";
    } catch (const xml::ParseError&) {
        ADD_FAILURE() << "not a parse error";
    } catch (const xml::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + path + ": No such file or directory");
    }
    EXPECT_EQ(document.root().qualifiedName(), "kept");
}

// Runs a shell command and returns its standard output; if popen fails, the pipe is null and the
// result is empty.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    size_t n;
    while (pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    if (!out.empty() && out.back() == '\n') out.pop_back(); // xmllint ends its answer with one
    return out;
}

size_t countElements(xml::Node node) {
    size_t count = 0;
    for (xml::Node c = node.firstChild(); c; c = c.nextSibling()) {
        if (c.isElement()) count += 1 + countElements(c);
    }
    return count;
}

// The real messages parse, whole and in pieces, and agree with libxml2 on the elements and the
// decoded text of the root.
TEST(ParseFile, RealSamplesAgreeWithLibxml2) {
    const std::filesystem::path samples = std::filesystem::path(NFSE_SHARED_DIR) / "abrasf" / "samples";
    size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(samples)) {
        if (entry.path().extension() != ".xml") continue;
        ++seen;
        const std::string path = entry.path().string();
        SCOPED_TRACE(path);
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(tree(bytes).empty());
        auto document = xml::parseFile(path);
        ASSERT_TRUE(document->root());
        // xmllint prints the XPath count here, and below the string value of the root, its
        // descendant text joined, to compare with this parser's value().
        EXPECT_EQ(std::to_string(countElements(document->node())),
                  run("xmllint --nonet --xpath 'count(//*)' '" + path + "'"));
        EXPECT_EQ(document->root().value(), run("xmllint --nonet --xpath 'string(/*)' '" + path + "'"));
    }
    // At least 12 sample files must be found, so an empty or missing directory does not pass
    // unnoticed.
    EXPECT_GE(seen, 12u);
}

} // namespace
