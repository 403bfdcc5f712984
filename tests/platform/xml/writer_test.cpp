// The two writers: the signing context's ISO-8859-1 form and the message model's UTF-8 form.
#include "platform/xml/encoding.h"
#include "platform/xml/parser.h"
#include "platform/xml/writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

// Binary mode keeps CR bytes and non-ASCII bytes exactly as stored. A file that cannot be opened
// records a non-fatal failure. The failed stream then yields an empty string, so the test goes on
// and fails at its comparison.
std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parses the input and writes it back in the Latin-1 form; each save-rule case compares this
// output byte for byte.
std::string resave(std::string_view input) {
    return xml::writeLatin1(*xml::parse(input));
}

// Saving writes one blank before each attribute and none elsewhere inside a tag.
std::string normalizeTags(std::string_view text) {
    std::string out;
    bool inTag = false;
    char quote = 0;
    // Tracks two states: inside a start tag (a '<' followed by a letter) and inside a quoted
    // attribute value. Quoted text is copied untouched, so blanks inside a value survive.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (inTag && (c == '"' || c == '\'')) {
            quote = c;
        } else if (inTag && std::isspace(static_cast<unsigned char>(c))) {
            // A run of blanks inside a tag collapses into one space. The space is dropped before
            // '>', '/' or '=' and after '='. Example: `<a  x = '1' />` becomes `<a x='1'/>`, with
            // the leading run kept as one space after 'a' and the blanks around '=' and before '/'
            // removed.
            while (i + 1 < text.size() && std::isspace(static_cast<unsigned char>(text[i + 1])))
                ++i;
            const char next = i + 1 < text.size() ? text[i + 1] : 0;
            if (next != '>' && next != '/' && next != '=' && out.back() != '=') out += ' ';
            continue;
        } else if (c == '<') {
            // Only a letter after '<' opens a tag, so end tags, comments, processing instructions
            // and declarations are copied as written.
            inTag = i + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[i + 1]));
        } else if (c == '>') {
            inTag = false;
        }
        out += c;
    }
    return out;
}

// Where two long documents differ, with a little context.
std::string firstDifference(const std::string& actual, const std::string& expected) {
    // Returns an empty string when both texts are equal. Otherwise it reports the offset of the
    // first mismatch and up to 80 bytes of each text, starting 40 bytes before it. A mismatch at
    // byte 100 shows bytes 60 to 139. When one text is a prefix of the other, the offset is the
    // shorter length.
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    if (at == actual.size() && at == expected.size()) return "";
    const size_t from = at < 40 ? 0 : at - 40;
    return "differ at byte " + std::to_string(at) + ":\n  actual:   " + actual.substr(from, 80) +
           "\n  expected: " + expected.substr(from, 80);
}

// A named input and the exact bytes the Latin-1 writer must produce for it.
struct SaveCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(WriteLatin1, FollowsTheSaveRules) {
    // The Windows-1252 case shows input bytes read through the declared encoding. The euro byte
    // has no Latin-1 form and comes out as a hexadecimal reference. A byte that has one comes back
    // as that same single byte.
    const SaveCase cases[] = {
        {"declaration rewritten, line break before the root dropped",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><a>1</a></root>",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><root><a>1</a></root>"},
        {"single-quoted declaration and CR LF after it",
         "<?xml version='1.0' encoding='windows-1252'?>\r\n\r\n<r/>",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><r/>"},
        {"declaration without encoding gains it", "<?xml version=\"1.0\"?><r/>",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><r/>"},
        {"standalone kept only when read", "<?xml version=\"1.0\" encoding=\"utf-8\" standalone='no'?>\n<r/>",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"no\"?><r/>"},
        {"no declaration stays without one", "<root a='1'>x</root>", "<root a='1'>x</root>"},
        {"indentation kept, CR LF and lone CR become LF", "<r>\r\n\t<a>1</a>\r\n\t<b>2</b>\r</r>",
         "<r>\n\t<a>1</a>\n\t<b>2</b>\n</r>"},
        {"quote characters kept per attribute", "<r a='1' b=\"2\" c='say \"hi\"' d=\"it's\"/>",
         "<r a='1' b=\"2\" c='say \"hi\"' d=\"it's\"/>"},
        {"childless elements as />", "<r><a></a><b x='1'></b><c/><d> </d></r>",
         "<r><a/><b x='1'/><c/><d> </d></r>"},
        {"references as written", "<r a=\"&amp;&#233;&#x20AC;&lt;\">&lt;&#233;&#x20ac;&gt;&quot;&apos;</r>",
         "<r a=\"&amp;&#233;&#x20AC;&lt;\">&lt;&#233;&#x20ac;&gt;&quot;&apos;</r>"},
        {"UTF-8 c-cedilla and a-tilde as single Latin-1 bytes", "<r a=\"ação\">ç ã</r>",
         "<r a=\"a\xE7\xE3o\">\xE7 \xE3</r>"},
        {"namespaces, prefixes and declarations in written order",
         "<p:r xmlns:p='urn:p' xmlns='urn:d'><p:a xmlns:q=\"urn:q\" q:x='1'/></p:r>",
         "<p:r xmlns:p='urn:p' xmlns='urn:d'><p:a xmlns:q=\"urn:q\" q:x='1'/></p:r>"},
        {"comments, processing instructions and CDATA as read",
         "<?xml version=\"1.0\"?>\n<!-- before -->\n<?pi data?>\n<r><!--c--><?x  y "
         "?><![CDATA[<&>]]></r>\n<!--after-->",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><!-- before --><?pi data?><r><!--c--><?x y ?>"
         "<![CDATA[<&>]]></r><!--after-->"},
        {"document type as read, entity references kept", "<!DOCTYPE r [<!ENTITY e \"v\">]>\n<r>&e;-&e;</r>",
         "<!DOCTYPE r [<!ENTITY e \"v\">]><r>&e;-&e;</r>"},
        {"Windows-1252 input: euro sign becomes a reference",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r a=\"\x80\">\x80\xE7</r>",
         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><r a=\"&#x20AC;\">&#x20AC;\xE7</r>"},
    };
    for (const SaveCase& c : cases) {
        // Attaches the case name to any failure, so a mismatch names the rule that broke.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resave(c.input), c.expected);
    }
}

TEST(WriteLatin1, CharactersOutsideLatin1) {
    // Where XML allows a reference the character survives as one; elsewhere writing fails.
    EXPECT_EQ(resave("<r a='€ \xF0\x9F\x98\x80'>€Ł</r>"), "<r a='&#x20AC; &#x1F600;'>&#x20AC;&#x141;</r>");
    // A CDATA section cannot hold a reference, so the writer closes the section before the
    // character, writes the reference, and opens a new section after it. The next line checks that
    // the root's value read back equals the original text.
    EXPECT_EQ(resave("<r><![CDATA[a€b]]></r>"), "<r><![CDATA[a]]>&#x20AC;<![CDATA[b]]></r>");
    EXPECT_EQ(xml::parse(resave("<r><![CDATA[<€>]]></r>"))->root().value(), "<€>");

    // Element and attribute names, comments, processing instructions and the document type have no
    // reference syntax. A character outside Latin-1 there makes writeLatin1 throw xml::Error,
    // while writeUtf8 accepts the same parsed document.
    const char* refused[] = {
        "<r><!-- € --></r>", "<ŧag/>",           "<r łx='1'/>",
        "<r><?pi €?></r>",   "<r><?płi x?></r>", "<!DOCTYPE r [<!ENTITY e \"€\">]><r/>",
    };
    for (const char* input : refused) {
        SCOPED_TRACE(input);
        // Each input must parse; only the writing is under test here.
        auto document = xml::parse(input);
        EXPECT_THROW(xml::writeLatin1(*document), xml::Error);
        EXPECT_NO_THROW(xml::writeUtf8(*document));
    }
}

TEST(WriteLatin1, EditedDocument) {
    // What the signing step adds: created nodes are double-quoted and escaped on the way in.
    auto document = xml::parse("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r xmlns='urn:r'>\n</r>");
    xml::Node root = document->root();
    // The new element goes in front of the root's first child, its line-break text. That is why
    // the expected output still has the line break just before `</r>`.
    xml::Node child = root.insertBefore(document->createElement("Signature", "urn:s"), root.firstChild());
    child.declareNamespace("", "urn:s");
    // The value is written double-quoted, so the double quote, '<' and '&' become entity
    // references. The tab becomes a numeric reference, since a literal tab in an attribute is read
    // back as a space under XML attribute-value normalization.
    child.setAttribute("Id", "a\"b<&\t");
    child.appendChild(document->createElement("Empty", "urn:s"));
    // The CR is written as &#13; because a parser would turn a literal CR into LF. The ç stays one
    // Latin-1 byte.
    child.appendChild(document->createElement("Text", "urn:s")).setValue("1 < 2 & ç\r");
    EXPECT_EQ(xml::writeLatin1(*document),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><r xmlns='urn:r'><Signature xmlns=\"urn:s\" "
              "Id=\"a&quot;b&lt;&amp;&#9;\"><Empty/><Text>1 &lt; 2 &amp; \xE7&#13;</Text></Signature>\n</r>");
}

TEST(WriteLatin1, RefusesWhatXmlCannotHold) {
    // Text set through the editing API is never checked on the way in: the writer must not
    // produce a document that no parser accepts.
    xml::Document document;
    xml::Node root = document.node().appendChild(document.createElement("r", ""));
    // U+0001 is not a character XML 1.0 allows, so both writers must throw.
    xml::Node text = root.appendChild(document.createText("a\x01"));
    EXPECT_THROW(xml::writeLatin1(document), xml::Error);
    EXPECT_THROW(xml::writeUtf8(document), xml::Error);
    // The same text node is given a value that is not well-formed UTF-8. Both writers must reject
    // it too.
    text.setValue("\xC3(");
    EXPECT_THROW(xml::writeLatin1(document), xml::Error);
    EXPECT_THROW(xml::writeUtf8(document), xml::Error);
}

// A file whose content needs no change comes back byte for byte, apart from what saving changes.
TEST(WriteLatin1, GoldenResave) {
    const std::filesystem::path dir = std::filesystem::path(NFSE_SOURCE_DIR) / "tests/platform/xml/corpus";
    // readBytes keeps line endings, so the comparison also covers CR and LF handling.
    EXPECT_EQ(resave(readBytes(dir / "resave_input.xml")), readBytes(dir / "resave_expected.xml"));
}

TEST(WriteLatin1, SamplesComeBackUnchangedButForTheSaveRules) {
    const std::filesystem::path dir = std::filesystem::path(NFSE_SHARED_DIR) / "abrasf/samples";
    // Matches a declaration only at the very start and requires the same quote to close the
    // version. It swallows everything up to `?>` and the white space after it. The replacement
    // rebuilds the declaration from the version alone, so the white space before the root
    // disappears as the writer drops it. A sample without a declaration is left alone, as the
    // writer adds none.
    const std::regex declaration(R"(^<\?xml version=(["'])([^"']*)\1[^?]*\?>\s*)");
    // An element whose start tag is directly followed by its own end tag becomes a self-closing
    // tag; `<b x='1'></b>` becomes `<b x='1'/>`. Names exclude '!' and '?', so comments and
    // processing instructions never match. `[^<>]*` keeps the match within one tag.
    const std::regex emptyPair(R"(<([^\s/>!?]+)([^<>]*)></\1>)");
    size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".xml") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++seen;
        const std::string original = readBytes(entry.path());
        // Line endings are normalized first, so the later patterns and normalizeTags only see LF.
        std::string expected = std::regex_replace(original, std::regex("\r\n?"), "\n");
        expected =
            std::regex_replace(expected, declaration, "<?xml version=\"$2\" encoding=\"iso-8859-1\"?>");
        // normalizeTags runs after the empty-pair rewrite, so `<a ></a>` becomes `<a />` and then
        // `<a/>`.
        expected = normalizeTags(std::regex_replace(expected, emptyPair, "<$1$2/>"));
        // When the text is all white space, find_last_not_of gives npos, and npos + 1 wraps to 0,
        // which erases everything.
        expected.erase(expected.find_last_not_of(" \t\n") + 1); // white space after the root is dropped
        // Treats the sample's bytes as UTF-8 and turns them into single Latin-1 bytes, so they
        // compare with the writer's output.
        expected = xml::convert(expected, "UTF-8", "ISO-8859-1");
        // firstDifference keeps a failure readable by showing a window instead of two whole
        // documents.
        EXPECT_EQ(firstDifference(resave(original), expected), "");
    }
    // Without this check, an empty directory would pass with no comparisons made.
    EXPECT_GT(seen, 0u);
}

TEST(WriteUtf8, DeclarationAndRoundTrip) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"<r/>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n<r a='\xE7'>\xE3</r>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r a='ç'>ã</r>"},
        {"<r><!--€--><?p €?><![CDATA[€]]>€&#x20AC;</r>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><!--€--><?p €?><![CDATA[€]]>€&#x20AC;</r>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // In the second case, the Latin-1 input bytes come out as UTF-8 characters, and the
        // standalone value and each attribute's quote are kept. In the third, the euro stays
        // literal in a comment, a processing instruction and CDATA, while a written reference
        // stays a reference.
        const std::string written = xml::writeUtf8(*xml::parse(c.input));
        EXPECT_EQ(written, c.expected);
        // Writing must be a fixed point: the added declaration reads back and is written again
        // unchanged.
        EXPECT_EQ(xml::writeUtf8(*xml::parse(written)), written);
    }
}

TEST(WriteUtf8, NewDocumentOfTheModel) {
    xml::Document document;
    document.declaration() = {true, "1.0", "UTF-8", ""};
    xml::Node root = document.node().appendChild(
        document.createElement("EnviarLoteRpsEnvio", "http://www.abrasf.org.br/nfse.xsd"));
    // The namespace is declared explicitly. In the expected output it is double-quoted, as for
    // created nodes, and the childless root is written as `/>`.
    root.declareNamespace("", "http://www.abrasf.org.br/nfse.xsd");
    EXPECT_EQ(xml::writeUtf8(document), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                        "<EnviarLoteRpsEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"/>");
}

TEST(Writers, DeepDocument) {
    // Nesting far beyond any stack frame budget: the writers walk without recursion.
    constexpr size_t kDepth = 200000;
    std::string text;
    // Builds kDepth nested `a` elements with no text between the tags.
    for (size_t i = 0; i < kDepth; ++i)
        text += "<a>";
    for (size_t i = 0; i < kDepth; ++i)
        text += "</a>";
    auto document = xml::parse(text);
    std::string expected = text;
    // The innermost `<a></a>` starts after kDepth - 1 opening tags of 3 bytes each. Its 7 bytes
    // become `<a/>`. With kDepth 2, `<a><a></a></a>` becomes `<a><a/></a>`.
    expected.replace(3 * (kDepth - 1), 7, "<a/>");
    EXPECT_EQ(xml::writeLatin1(*document), expected);
    // Only the UTF-8 writer prepends a declaration, as the input had none.
    EXPECT_EQ(xml::writeUtf8(*document), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + expected);
}

} // namespace
