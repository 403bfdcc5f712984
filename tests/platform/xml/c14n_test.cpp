// Canonical XML 1.0 compared byte for byte with libxml2's canonicalizer on the same input: whole
// documents, every element as the apex of a document subset, and subsets with a Signature left out.
#include "platform/xml/c14n.h"
#include "platform/xml/parser.h"

#include <gtest/gtest.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

// With the local name Signature, this namespace picks the elements that SignatureLeftOut leaves
// out.
constexpr std::string_view kDsig = "http://www.w3.org/2000/09/xmldsig#";

// Reads in binary so both parsers get the same bytes; a file that cannot be opened records a
// failure and yields an empty string.
std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- the oracle ---------------------------------------------------------------------------------

struct LibxmlFree {
    // One deleter serves three libxml2 types, and the overload chosen by the pointer type calls
    // the matching release function.
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
    void operator()(xmlOutputBuffer* buffer) const { xmlOutputBufferClose(buffer); }
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using LibxmlDoc = std::unique_ptr<xmlDoc, LibxmlFree>;

// The parse options of libxml2's own canonicalization tests; never a network fetch.
LibxmlDoc libxmlParse(const std::string& bytes) {
    // NOENT puts each entity's text in place of its reference, and DTDATTR adds the attributes the
    // DTD defaults, so the oracle's tree holds what a canonical form shows.
    return LibxmlDoc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "input.xml", nullptr,
                                   XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NONET));
}

// A document subset for the oracle: the subtree under apex, minus the subtree under exclude when
// exclude is not null.
struct Subset {
    xmlNode* apex;
    xmlNode* exclude;
};

// True when top is node itself or one of its ancestors, found by climbing parent links until they
// run out.
bool within(xmlNode* node, xmlNode* top) {
    for (; node; node = node->parent)
        if (node == top) return true;
    return false;
}

// This is the visibility callback for xmlC14NExecute, where nonzero keeps the node. Attributes
// carry their element as parent, so the climb in within covers them as well.
int isVisible(void* data, xmlNode* node, xmlNode* parent) {
    const auto* subset = static_cast<const Subset*>(data);
    // Namespace nodes come as xmlNs with their element as `parent`.
    xmlNode* at = node->type == XML_NAMESPACE_DECL ? parent : node;
    return within(at, subset->apex) && !(subset->exclude && within(at, subset->exclude));
}

// With no subset the whole document is dumped to memory. With a subset, every node is put to
// isVisible and the output is gathered in a buffer that has no encoder. Both use inclusive
// Canonical XML 1.0 with no list of inclusive prefixes.
std::string libxmlCanonical(xmlDoc* doc, const Subset* subset, bool withComments) {
    if (!subset) {
        xmlChar* out = nullptr;
        const int size = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, withComments, &out);
        std::unique_ptr<xmlChar, LibxmlFree> owned(out);
        EXPECT_GE(size, 0);
        return size > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(size))
                        : std::string();
    }
    std::unique_ptr<xmlOutputBuffer, LibxmlFree> buffer(xmlAllocOutputBuffer(nullptr));
    const int rc = xmlC14NExecute(doc, isVisible, const_cast<Subset*>(subset), XML_C14N_1_0, nullptr,
                                  withComments, buffer.get());
    EXPECT_GE(rc, 0);
    // The buffer is flushed before its content is read, so output still pending in it is not
    // missed.
    xmlOutputBufferFlush(buffer.get());
    return std::string(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buffer.get())),
                       xmlOutputBufferGetSize(buffer.get()));
}

// ---- the two trees side by side -----------------------------------------------------------------

std::vector<xml::Node> elementsOf(xml::Document& document) {
    std::vector<xml::Node> out;
    xml::Node node = document.node().firstChild();
    while (node) {
        if (node.isElement()) {
            out.push_back(node);
            if (node.firstChild()) {
                node = node.firstChild();
                continue;
            }
        }
        while (node && !node.nextSibling())
            node = node.parent();
        if (node) node = node.nextSibling();
    }
    return out;
}

// A recursive preorder over elements only; non-element nodes are skipped, and the order is the
// same as elementsOf.
void collect(xmlNode* node, std::vector<xmlNode*>& out) {
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            out.push_back(node);
            collect(node->children, out);
        }
    }
}

// One input parsed by both libraries, with each side's elements listed in document order so the
// two lists line up index by index.
struct Pair {
    std::unique_ptr<xml::Document> ours;
    LibxmlDoc theirs;
    std::vector<xml::Node> ourElements;
    std::vector<xmlNode*> theirElements;
};

Pair load(const std::string& bytes) {
    Pair pair{xml::parse(bytes), libxmlParse(bytes), {}, {}};
    EXPECT_TRUE(pair.theirs);
    // Without libxml2's tree the element lists stay empty, and the caller's ASSERT ends the test.
    if (!pair.theirs) return pair;
    pair.ourElements = elementsOf(*pair.ours);
    collect(pair.theirs->children, pair.theirElements);
    EXPECT_FALSE(pair.ourElements.empty());
    EXPECT_EQ(pair.ourElements.size(), pair.theirElements.size());
    return pair;
}

// A null Node as apex canonicalizes the whole document, and as exclude it leaves nothing out,
// which WholeDocument relies on.
std::string ours(Pair& pair, xml::Node apex, xml::Node exclude, bool withComments) {
    xml::C14nOptions options;
    options.withComments = withComments;
    options.apex = apex;
    options.exclude = exclude;
    return xml::canonicalize(*pair.ours, options);
}

// ---- the corpus ---------------------------------------------------------------------------------

std::vector<std::filesystem::path> corpus() {
    std::vector<std::filesystem::path> files;
    for (const auto* dir :
         {NFSE_SHARED_DIR "/abrasf/samples", NFSE_SOURCE_DIR "/tests/platform/xml/corpus/c14n"})
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".xml") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class C14nOracle : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(C14nOracle, WholeDocument) {
    Pair pair = load(readBytes(GetParam()));
    ASSERT_TRUE(pair.theirs);
    for (const bool withComments : {false, true}) {
        SCOPED_TRACE(withComments ? "with comments" : "without comments");
        EXPECT_EQ(ours(pair, {}, {}, withComments),
                  libxmlCanonical(pair.theirs.get(), nullptr, withComments));
    }
}

TEST_P(C14nOracle, EveryElementAsApex) {
    Pair pair = load(readBytes(GetParam()));
    ASSERT_TRUE(pair.theirs);
    // The indices address both lists, so unequal sizes would pair the wrong elements.
    ASSERT_EQ(pair.ourElements.size(), pair.theirElements.size());
    for (size_t i = 0; i < pair.ourElements.size(); ++i) {
        SCOPED_TRACE("element #" + std::to_string(i) + " " +
                     std::string(pair.ourElements[i].qualifiedName()));
        const Subset subset{pair.theirElements[i], nullptr};
        // ASSERT stops at the first element whose output differs rather than reporting every later
        // one.
        for (const bool withComments : {false, true})
            ASSERT_EQ(ours(pair, pair.ourElements[i], {}, withComments),
                      libxmlCanonical(pair.theirs.get(), &subset, withComments));
    }
}

// The enveloped-signature transform: each Signature left out of each of its ancestors' subsets.
TEST_P(C14nOracle, SignatureLeftOut) {
    Pair pair = load(readBytes(GetParam()));
    ASSERT_TRUE(pair.theirs);
    ASSERT_EQ(pair.ourElements.size(), pair.theirElements.size());
    for (size_t s = 0; s < pair.ourElements.size(); ++s) {
        const xml::Node signature = pair.ourElements[s];
        if (signature.localName() != "Signature" || signature.namespaceUri() != kDsig) continue;
        // In document order, ancestors come before their descendants, so only indices below s can
        // be ancestors; within then confirms the real ancestry on the libxml2 side.
        for (size_t a = 0; a < s; ++a) {
            if (!within(pair.theirElements[s], pair.theirElements[a])) continue;
            SCOPED_TRACE("apex #" + std::to_string(a) + " " +
                         std::string(pair.ourElements[a].qualifiedName()) + " without Signature #" +
                         std::to_string(s));
            const Subset subset{pair.theirElements[a], pair.theirElements[s]};
            ASSERT_EQ(ours(pair, pair.ourElements[a], signature, false),
                      libxmlCanonical(pair.theirs.get(), &subset, false));
        }
    }
}

// Test names must be identifiers, so every non-alphanumeric character of a file's stem is
// replaced; a stem nota-1 becomes nota_1.
INSTANTIATE_TEST_SUITE_P(Corpus, C14nOracle, testing::ValuesIn(corpus()),
                         [](const testing::TestParamInfo<std::filesystem::path>& param) {
                             std::string name = param.param.stem().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The oracle agreeing is not enough where both could be wrong the same way: the cases of the
// recommendation that decide a signature's digest, spelled out.
TEST(C14n, DocumentSubsetRules) {
    // The root carries a default namespace, the p prefix, xml:lang and xml:space, and the cases
    // below check which of these reach an apex from outside the subset.
    auto document = xml::parse("<?xml version=\"1.0\"?>\n"
                               "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xml:lang=\"pt\" xml:space=\"preserve\">"
                               "<p:a xml:lang=\"en\" b=\"2\" a=\"1\"><c xmlns=\"\"><d xmlns=\"\"/></c>"
                               "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><e/></Signature>"
                               "<f/></p:a></r>");
    // a is p:a, c is its first child, and the Signature is c's next sibling.
    xml::Node a = document->root().firstChild();
    xml::Node c = a.firstChild();
    xml::Node signature = c.nextSibling();
    // With a as apex, both namespaces come from r. The attributes sort a before b, and unqualified
    // ones before the xml: ones. xml:lang is a's own en, which overrides r's pt, and xml:space
    // comes from r. With c as apex the default in scope is empty, so no xmlns="" is written. The
    // inner d's xmlns="" repeats its parent's and is dropped.
    struct {
        const char* name;
        xml::Node apex;
        xml::Node exclude;
        std::string expected;
    } cases[] = {
        {"in-scope namespaces and inherited xml: attributes on the apex",
         a,
         {},
         "<p:a xmlns=\"urn:d\" xmlns:p=\"urn:p\" a=\"1\" b=\"2\" xml:lang=\"en\" xml:space=\"preserve\">"
         "<c xmlns=\"\"><d></d></c><Signature "
         "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><e></e></Signature>"
         "<f></f></p:a>"},
        {"the enveloped signature left out", a, signature,
         "<p:a xmlns=\"urn:d\" xmlns:p=\"urn:p\" a=\"1\" b=\"2\" xml:lang=\"en\" xml:space=\"preserve\">"
         "<c xmlns=\"\"><d></d></c><f></f></p:a>"},
        {"an empty default is not written on an apex",
         c,
         {},
         "<c xmlns:p=\"urn:p\" xml:lang=\"en\" xml:space=\"preserve\"><d></d></c>"},
        {"the apex itself left out", a, a, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        xml::C14nOptions options;
        options.apex = test.apex;
        options.exclude = test.exclude;
        EXPECT_EQ(xml::canonicalize(*document, options), test.expected);
    }
}

TEST(C14n, RefusesWhatItCannotCanonicalize) {
    auto document = xml::parse("<r>text</r>");
    auto other = xml::parse("<r/>");
    xml::C14nOptions options;
    options.apex = document->root().firstChild();
    // root().firstChild() here is the text node that holds text.
    EXPECT_THROW(xml::canonicalize(*document, options), xml::Error) << "a text as apex";
    options.apex = other->root();
    // other's root belongs to a second document, not to the one being canonicalized.
    EXPECT_THROW(xml::canonicalize(*document, options), xml::Error) << "an apex of another document";

    // Markup inside an entity would become elements; digesting it as text would be a wrong digest.
    for (const char* input : {"<!DOCTYPE r [<!ENTITY e \"<b>x</b>\">]><r>&e;</r>",
                              "<!DOCTYPE r [<!ENTITY e \"<b/>\"><!ENTITY f \"a &e;\">]><r>&f;</r>"}) {
        // The second input hides the markup one entity deeper, inside f.
        SCOPED_TRACE(input);
        auto withMarkup = xml::parse(input);
        EXPECT_THROW(xml::canonicalize(*withMarkup), xml::Error);
    }
}

TEST(C14n, DeepDocument) {
    // Each level redeclares what is already in effect: only the outermost declaration is written,
    // and the walk neither recurses nor rescans the ancestors.
    constexpr size_t kDepth = 200000;
    std::string text, expected;
    for (size_t i = 0; i < kDepth; ++i) {
        text += "<a xmlns:p=\"urn:p\">";
        expected += i == 0 ? "<a xmlns:p=\"urn:p\">" : "<a>";
    }
    for (size_t i = 0; i < kDepth; ++i) {
        text += "</a>";
        expected += "</a>";
    }
    auto document = xml::parse(text);
    EXPECT_EQ(xml::canonicalize(*document), expected);
    xml::C14nOptions options;
    // root() is the outermost a, so firstChild twice reaches the third level.
    options.apex = document->root().firstChild().firstChild();
    // Two levels down: two start and two end tags fewer, the declaration still on the apex.
    expected.erase(std::string_view("<a xmlns:p=\"urn:p\">").size(), 6);
    expected.resize(expected.size() - 8);
    EXPECT_EQ(xml::canonicalize(*document, options), expected);
}

} // namespace
