/*
 * Checks sigilla::TfrmMain on its own, in-process: the node list it builds from a parsed document,
 * case-insensitive lookup and case-sensitive removal over that list, file load and save, parse
 * errors reported through the host interface, and removal of a Signature element. The fixture
 * routes the ui layer to a testui::Recorder, so every message and icon the form shows can be
 * asserted, and unsets it in TearDown. Each test makes its own form. Node positions are indexes
 * into tvXML(), which is also how parents are named and how fncgetNode reports a match.
 */
#include "platform/ui/ui.h"
#include "signer/signing_context.h"
#include "tests/certificates/ui_recorder.h"
#include "tests/support/test_pki.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Captions in list order, so one vector comparison checks both which nodes are listed and where.
std::vector<std::string> captions(const sigilla::TfrmMain& form) {
    std::vector<std::string> out;
    for (const auto& entry : form.tvXML()) out.push_back(entry.caption);
    return out;
}

// Binary mode, so saved bytes are compared exactly, line breaks included; a file that cannot be
// opened yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SigningContextTest : public ::testing::Test {
protected:
    // The callbacks live in the fixture so the address handed to the ui layer stays valid until
    // TearDown clears it.
    void SetUp() override {
        m_callbacks = m_ui.callbacks();
        ui::setHostCallbacks(&m_callbacks);
    }
    void TearDown() override { ui::setHostCallbacks(nullptr); }

    testui::Recorder m_ui;
    NfseUiCallbacks m_callbacks{};
    testpki::TempDir m_dir;
};

} // namespace

TEST_F(SigningContextTest, NodeListCaptionsAndPositions) {
    sigilla::TfrmMain form;
    // An empty form still lists the document node at position 0.
    EXPECT_EQ(captions(form), std::vector<std::string>{"#document"});
    form.loadFromBytes("<?xml version=\"1.0\"?>\n<!-- antes -->\n<?pi x?><!DOCTYPE r [<!ENTITY e \"v\">]>"
                       "<p:r xmlns:p=\"urn:p\" a='1'>\n  <c>t&e;<![CDATA[d]]><!--  --><!-- k --></c>\n"
                       "  <![CDATA[   ]]><?skip me?>\n</p:r>");
    // The document node, the comment before the root, the root, its namespace declaration and
    // attribute, then c and its content. The XML declaration, processing instructions, DOCTYPE,
    // whitespace-only text, the whitespace-only comment and the whitespace-only CDATA section are
    // not listed.
    EXPECT_EQ(captions(form), (std::vector<std::string>{"#document", "#comment", "p:r", "xmlns:p", "a", "c", "#text",
                                                        "#entity reference", "#CDATA-section", "#comment"}));
    // Parents are list positions: c at 5 belongs to p:r at 2.
    EXPECT_EQ(form.tvXML()[5].parent, 2);
    // An attribute or namespace declaration also takes its element as parent, even though it is
    // listed before that element's children.
    EXPECT_EQ(form.tvXML()[3].parent, 2);
}

TEST_F(SigningContextTest, CancellationRootPositions) {
    sigilla::TfrmMain form;
    form.loadFromBytes("<CancelarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">\n  <Pedido>"
                       "<InfPedidoCancelamento Id=\"p\"/></Pedido>\n</CancelarNfseEnvio>");
    auto c = captions(form);
    // Inter-element whitespace is not listed, so the default namespace declaration sits at 2 and
    // Pedido directly follows at 3.
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(c[1], "CancelarNfseEnvio");
    EXPECT_EQ(c[2], "xmlns");
    EXPECT_EQ(c[3], "Pedido");
}

TEST_F(SigningContextTest, FindIgnoresCaseRemoveDoesNot) {
    sigilla::TfrmMain form;
    // List: 0 #document, 1 EnviarLoteRpsEnvio, 2 LoteRps, 3 Id, 4 KeyValue, 5 KeyValue.
    form.loadFromBytes("<EnviarLoteRpsEnvio><LoteRps Id=\"x\"/><KeyValue/><KeyValue/></EnviarLoteRpsEnvio>");
    // Position 0 is the document node, so 0 also serves as the not-found result.
    EXPECT_EQ(form.fncgetNode("LOTERPS", 0), 2);
    EXPECT_EQ(form.fncgetNode("id", 0), 3);
    EXPECT_EQ(form.fncgetNode("LoteRps", 3), 0) << "search starts at the given position";
    EXPECT_EQ(form.fncgetNode("LoteRps", 99), 0);
    EXPECT_EQ(form.fncgetNode("Nada", 0), 0);

    form.prcremoveNode("keyvalue");
    EXPECT_EQ(form.tvXML().size(), 6u) << "case-sensitive: nothing removed";
    form.prcremoveNode("KeyValue");
    EXPECT_EQ(form.tvXML().size(), 5u) << "the first one only";
    // Dropping the attribute takes the list from 5 to 4 entries.
    form.prcremoveNode("Id");
    EXPECT_FALSE(form.document().root().firstChildElement().attribute("Id"));
    form.prcremoveNode("#text");
    // No text node exists here, so removing #text leaves the 4 entries.
    EXPECT_EQ(form.tvXML().size(), 4u);
}

TEST_F(SigningContextTest, LoadAndSaveFiles) {
    sigilla::TfrmMain form;
    form.FileName = m_dir.file("in.xml");
    EXPECT_THROW(form.prcCarregaXML(), std::exception) << "a missing file is the caller's error";

    // Input with CR LF breaks, UTF-8 bytes, a single-quoted attribute and an empty element pair,
    // written with mode 0604.
    testpki::writeFile(form.FileName, "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes'?>\r\n<r a='x'>\r\n"
                                      "  <c>S\xC3\xA3o Jo\xC3\xA3o &amp; \xC3\xA7</c>\r\n  <e></e>\r\n</r>\r\n",
                       0604);
    form.prcCarregaXML();
    form.prcSalvaXML();
    // After the round trip the declaration is rewritten with double quotes and iso-8859-1, the
    // break after it and the final break are gone, CR LF becomes LF, each two-byte UTF-8 sequence
    // becomes one byte, the quoting of a stays single and the empty pair collapses to e/.
    EXPECT_EQ(readFile(form.FileName), "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\"?><r a='x'>\n"
                                       "  <c>S\xE3o Jo\xE3o &amp; \xE7</c>\n  <e/>\n</r>");
    // Saving keeps the file's 0604 mode.
    EXPECT_EQ(std::filesystem::status(form.FileName).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::others_read);
    form.FileName = m_dir.file("missing-dir/out.xml");
    EXPECT_THROW(form.prcSalvaXML(), std::exception);
}

TEST_F(SigningContextTest, ParseFailureShowsErrorAndKeepsWhatWasRead) {
    sigilla::TfrmMain form;
    // The input ends inside an unclosed element.
    form.loadFromBytes("<!-- kept --><r><a>1</a><b>");
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].rfind("Error: ", 0), 0u) << m_ui.messages[0];
    EXPECT_EQ(m_ui.icons[0], NFSE_ICON_ERROR);
    // Only what precedes the root survives; the partly read root is not listed.
    EXPECT_EQ(captions(form), (std::vector<std::string>{"#document", "#comment"}));
}

TEST_F(SigningContextTest, RemoveSignature) {
    sigilla::TfrmMain form;
    // Removes the only Signature and shows no message.
    form.loadFromBytes("<r><a/><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/></Signature></r>");
    form.btnRemoveSignatureClick();
    EXPECT_FALSE(form.document().root().firstChildElement().nextSiblingElement());
    EXPECT_TRUE(m_ui.messages.empty());

    // With no Signature left, the click only shows a prompt.
    form.btnRemoveSignatureClick();
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0], "Please, select Signature element for removing.");

    form.loadFromBytes("<r><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><Outro/></Signature></r>");
    // Selects a node inside a Signature that has no SignedInfo; the click then throws with the
    // loader's message instead of removing it.
    form.selected = form.fncgetNode("Outro", 0);
    try {
        form.btnRemoveSignatureClick();
        ADD_FAILURE() << "a signature without SignedInfo was removed";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Signature data loading failed. (no SignedInfo element)");
    }
}
