/*
 * Runs the library's exported signing calls end to end through SignerTest. Each test issues
 * certificates into the temporary store, signs a host line list with signText or a file through
 * the path exports, and checks the result text or code, the exact Signature layout and where it
 * sits, how many dialogs the recorder saw, and that xmlsec1 verifies the output. Messages are
 * built from kRps, batch(), query() and kCancel. Failures come back as status 0 with an error line
 * in the result, or as a negative code from the path calls.
 */
#include "tests/signer/signer_fixture.h"

#include "platform/text/text.h"

#include <filesystem>
#include <sys/stat.h>

using signertest::readFile;
using signertest::SignerTest;

namespace {

// One RPS whose InfRps has Id rps1. Its description holds a character reference and an escaped
// ampersand, so escaping passes through signing. Tests edit it by first occurrence of rps1 or
// 100.00.
const std::string kRps = R"(<Rps xmlns="http://www.abrasf.org.br/nfse.xsd"><InfRps Id="rps1"><IdentificacaoRps><Numero>1</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps><DataEmissao>2026-12-13T10:00:00</DataEmissao><NaturezaOperacao>1</NaturezaOperacao><OptanteSimplesNacional>2</OptanteSimplesNacional><IncentivadorCultural>2</IncentivadorCultural><Status>1</Status><Servico><Valores><ValorServicos>100.00</ValorServicos><IssRetido>2</IssRetido></Valores><ItemListaServico>01.07</ItemListaServico><Discriminacao>Servi&#231;o de teste &amp; suporte</Discriminacao><CodigoMunicipio>3106200</CodigoMunicipio></Servico><Prestador><Cnpj>99999999000191</Cnpj></Prestador></InfRps></Rps>)";

// Places rpsList inside ListaRps of a LoteRps with Id lote1; QuantidadeRps stays 1 however many
// RPS are passed.
std::string batch(const std::string& rpsList) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><EnviarLoteRpsEnvio xmlns="http://www.abrasf.org.br/nfse.xsd"><LoteRps Id="lote1" versao="1.00"><NumeroLote>1</NumeroLote><Cnpj>99999999000191</Cnpj><InscricaoMunicipal>1733160024</InscricaoMunicipal><QuantidadeRps>1</QuantidadeRps><ListaRps>)" +
           rpsList + "</ListaRps></LoteRps></EnviarLoteRpsEnvio>";
}

// Query message: the given root with the default namespace wrapped around body as is.
std::string query(const std::string& root, const std::string& body) {
    return "<" + root + " xmlns=\"http://www.abrasf.org.br/nfse.xsd\">" + body + "</" + root + ">";
}

const std::string kPrestador =
    "<Prestador><Cnpj>99999999000191</Cnpj><InscricaoMunicipal>1733160024</InscricaoMunicipal></Prestador>";

// Cancellation request whose InfPedidoCancelamento has Id pedido1; the root also declares an xsi
// prefix.
const std::string kCancel = R"(<CancelarNfseEnvio xmlns="http://www.abrasf.org.br/nfse.xsd" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><Pedido><InfPedidoCancelamento Id="pedido1"><IdentificacaoNfse><Numero>200900000000428</Numero><Cnpj>99999999000191</Cnpj><InscricaoMunicipal>1733160024</InscricaoMunicipal><CodigoMunicipio>3106200</CodigoMunicipio></IdentificacaoNfse><CodigoCancelamento>2</CodigoCancelamento></InfPedidoCancelamento></Pedido></CancelarNfseEnvio>)";

// The signature element, as the library writes it, with the values it computed left out.
bool hasProfile(const std::string& text, const std::string& uri) {
    // Fixed head: inclusive c14n, rsa-sha1, the given Reference URI, the enveloped-signature and
    // c14n transforms, and a sha1 digest.
    const std::string head =
        "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
        "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
        "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"" +
        uri +
        "\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/><Transform "
        "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms><DigestMethod "
        "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue>";
    size_t at = text.find(head);
    if (at == std::string::npos) return false;
    // The computed digest and signature values are skipped; KeyInfo must follow the signature
    // value and come before the closing of X509Certificate, KeyInfo and Signature.
    size_t keyInfo = text.find("</SignatureValue><KeyInfo><X509Data><X509Certificate>", at);
    size_t end = text.find("</X509Certificate></X509Data></KeyInfo></Signature>", at);
    return keyInfo != std::string::npos && end != std::string::npos && keyInfo < end;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Restarting at at + 1 counts overlapping matches, e.g. "aa" in "aaa" is counted 2 times.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

} // namespace

TEST_F(SignerTest, EveryMessageSignsAndVerifies) {
    addCertificate("a");
    struct Case {
        const char* name;
        std::string document;
        bool batchFlag;
        std::string uri;
        // Queries have no Id and use an empty URI, i.e. the whole document; the others reference
        // their Id.
        std::string placement; // what the Signature follows directly
    } cases[] = {
        {"single RPS", kRps, false, "#rps1", "</InfRps><Signature"},
        {"batch", batch(kRps), true, "#lote1", "</LoteRps><Signature"},
        {"status query", query("ConsultarSituacaoLoteRpsEnvio", kPrestador + "<Protocolo>123</Protocolo>"), false, "",
         "</Protocolo><Signature"},
        {"query by RPS",
         query("ConsultarNfseRpsEnvio",
               "<IdentificacaoRps><Numero>1</Numero><Serie>A</Serie><Tipo>1</Tipo></IdentificacaoRps>" + kPrestador),
         false, "", "</Prestador><Signature"},
        {"note query", query("ConsultarNfseEnvio", kPrestador + "<NumeroNfse>1</NumeroNfse>"), false, "",
         "</NumeroNfse><Signature"},
        {"batch query", query("ConsultarLoteRpsEnvio", kPrestador + "<Protocolo>123</Protocolo>"), false, "",
         "</Protocolo><Signature"},
        {"cancellation", kCancel, false, "#pedido1", "</InfPedidoCancelamento><Signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = signText(c.document, c.batchFlag ? kBatch : kSingle);
        EXPECT_EQ(out.status, 0);
        // The result must be a document, not an error line, before its content is inspected.
        ASSERT_EQ(out.result.rfind('<', 0), 0u) << out.result;
        EXPECT_TRUE(hasProfile(out.result, c.uri)) << out.result;
        EXPECT_NE(out.result.find(c.placement), std::string::npos) << out.result;
        // Only one Signature per message.
        EXPECT_EQ(count(out.result, "<Signature xmlns="), 1u);
        EXPECT_EQ(verifyText(out.result), "");
        // Every line break is CR LF and the text ends with one.
        EXPECT_EQ(out.result.substr(out.result.size() - 2), "\r\n");
        // Equal counts mean no bare LF remains.
        EXPECT_EQ(count(out.result, "\n"), count(out.result, "\r\n"));
        // verifyText has just written signed.xml, so the bytes passed to xmlsec1 are exactly the
        // result.
        EXPECT_EQ(signertest::readFile(m_host.file("signed.xml")), out.result);
    }
    // 7 cases, one dialog each: nothing is remembered since the recorder's answerRemember is never
    // set here.
    EXPECT_EQ(m_ui.dialogs, 7) << "the dialog asks once per call without a default";

    // The verifier does tell: one changed character of signed content fails.
    auto out = signText(kRps, kSingle);
    // Changes signed content; a verifier that passed this would make the checks above meaningless.
    out.result.replace(out.result.find("100.00"), 6, "900.00");
    EXPECT_NE(verifyText(out.result), "");
}

TEST_F(SignerTest, BatchWithSignedRpsKeepsInnerSignaturesByteForByte) {
    addCertificate("a");
    m_ui.answerOk = true;
    m_ui.answerRow = 0;
    std::string rps2 = kRps;
    rps2.replace(rps2.find("rps1"), 4, "rps2");
    auto first = signText(kRps, kSingle);
    auto second = signText(rps2, kSingle);
    // Removes the XML declaration and trailing CR/LF so two signed RPS can be concatenated inside
    // ListaRps.
    auto strip = [](std::string s) {
        // The signed RPS without their declaration, joined into one batch.
        if (s.rfind("<?xml", 0) == 0) s = s.substr(s.find("?>") + 2);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    };
    std::string inner1 = strip(first.result), inner2 = strip(second.result);
    auto out = signText(batch(inner1 + inner2), kBatch);
    ASSERT_EQ(out.result.rfind('<', 0), 0u) << out.result;
    // From the inner Signature to the end of the Rps, each must appear unchanged in the signed
    // batch.
    EXPECT_NE(out.result.find(inner1.substr(inner1.find("<Signature"))), std::string::npos);
    EXPECT_NE(out.result.find(inner2.substr(inner2.find("<Signature"))), std::string::npos);
    EXPECT_EQ(count(out.result, "<Signature xmlns="), 3u);
    // nth selects the signatures in document order: two inner, one over the lot.
    for (int nth = 1; nth <= 3; ++nth) EXPECT_EQ(verifyText(out.result, nth), "") << nth;
}

TEST_F(SignerTest, PrettyPrintedAndEncodedInputs) {
    addCertificate("a");
    struct Case {
        const char* name;
        std::string document;
        const char* mustContain;
    } cases[] = {
        {"pretty-printed, signature before the trailing white space",
         "<?xml version=\"1.0\"?>\n<ConsultarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">\n  <Prestador>\n    "
         "<Cnpj>99999999000191</Cnpj>\n  </Prestador>\n</ConsultarNfseEnvio>\n",
         "</Prestador><Signature"},
        {"Windows-1252 with accents",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><ConsultarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">"
         "<Tomador><RazaoSocial>Jo\xE3o \x80 A\xE7\xFA" "car</RazaoSocial></Tomador></ConsultarNfseEnvio>",
         "Jo\xE3o &#x20AC; A\xE7\xFA" "car"},
        {"UTF-8 with accents",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConsultarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">"
         "<Tomador><RazaoSocial>Servi\xC3\xA7o S\xC3\xA3o Jos\xC3\xA9</RazaoSocial></Tomador></ConsultarNfseEnvio>",
         "Servi\xE7o S\xE3o Jos\xE9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = signText(c.document, kSingle);
        // Whatever the input encoding, the output declares iso-8859-1 and carries single-byte
        // characters.
        ASSERT_EQ(out.result.rfind("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><", 0), 0u) << out.result;
        // A character outside that encoding comes out as the hexadecimal character reference shown
        // in mustContain.
        EXPECT_NE(out.result.find(c.mustContain), std::string::npos) << out.result;
        EXPECT_EQ(verifyText(out.result), "");
    }
    // The pretty-printed root keeps its closing tag on a line of its own.
    auto out = signText(cases[0].document, kSingle);
    // The closing root tag stays on its own line after the Signature, both lines ending in CR LF.
    EXPECT_NE(out.result.find("</Signature>\r\n</ConsultarNfseEnvio>\r\n"), std::string::npos) << out.result;
}

TEST_F(SignerTest, TargetChoiceAndReference) {
    addCertificate("a");
    struct Case {
        const char* name;
        std::string document;
        int mode;
        std::string expect; // a fragment of the result, or the error text
    } cases[] = {
        {"lowercase id", R"(<Rps xmlns="http://www.abrasf.org.br/nfse.xsd"><InfRps id="r9"><Numero>1</Numero></InfRps></Rps>)",
         kSingle, "URI=\"#r9\""},
        {"uppercase ID", R"(<Rps xmlns="http://www.abrasf.org.br/nfse.xsd"><InfRps ID="r8"><Numero>1</Numero></InfRps></Rps>)",
         kSingle, "URI=\"#r8\""},
        {"first InfRps of several", batch(kRps + "<Rps><InfRps Id=\"rps2\"><Numero>2</Numero></InfRps></Rps>"), kSingle,
         "URI=\"#rps1\""},
        {"prefixed LoteRps is not found",
         R"(<n:EnviarLoteRpsEnvio xmlns:n="http://www.abrasf.org.br/nfse.xsd"><n:LoteRps Id="l"><n:NumeroLote>1</n:NumeroLote></n:LoteRps></n:EnviarLoteRpsEnvio>)",
         kBatch, "-1  Erro durante assinatura da NFe"},
        {"an element without Id that is not the root cannot be referenced",
         R"(<Rps xmlns="http://www.abrasf.org.br/nfse.xsd"><InfRps><Numero>1</Numero></InfRps></Rps>)", kSingle,
         "-1  Erro durante assinatura da NFe"},
        {"nothing to sign", "<Outro><a/></Outro>", kSingle, "-1  Erro durante assinatura da NFe"},
        {"not XML at all", "no markup here", kSingle, "-1  Erro durante assinatura da NFe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_ui.dialogs = 0;
        auto out = signText(c.document, c.mode);
        EXPECT_EQ(out.status, 0);
        EXPECT_NE(out.result.find(c.expect), std::string::npos) << out.result;
        // Error cases are the ones whose expected text starts with '-'.
        if (c.expect[0] == '-') {
            // The error is the whole result, without a trailing line break.
            EXPECT_EQ(out.result, c.expect);
            // splitLines of the input is how signText's linesSetText split it, so equality means
            // the list was not rewritten.
            EXPECT_EQ(out.lines, text::splitLines(c.document)) << "the host list stays as it was";
            EXPECT_EQ(m_ui.dialogs, 0) << "no dialog before the target is known";
        } else {
            EXPECT_EQ(verifyText(out.result), "");
        }
    }
}

TEST_F(SignerTest, CancelledChoice) {
    addCertificate("a");
    m_ui.answerOk = false;
    auto out = signText(kRps, kSingle);
    EXPECT_EQ(out.status, 0);
    // Unlike the -1 error, the cancel text ends with CR LF and also replaces the host list with
    // its single line.
    EXPECT_EQ(out.result, "-2  Usu\xE1rio cancelou a opera\xE7\xE3o de assinatura\r\n");
    EXPECT_EQ(out.lines, std::vector<std::string>{"-2  Usu\xE1rio cancelou a opera\xE7\xE3o de assinatura"});

    std::string path = m_host.file("rps.xml");
    testpki::writeFile(path, kRps);
    int32_t code = 0;
    // The path call returns 0 and reports the cancel through code as -1, not -2, leaving the file
    // as it was.
    EXPECT_EQ(lib().assinarXMLPath(path.c_str(), 0, &code), 0);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(readFile(path), kRps);
}

TEST_F(SignerTest, IndexedCallsKeepTheBatchFlagOfTheLastPlainCall) {
    addCertificate("a");
    addCertificate("b");
    // A batch that also holds an RPS: the flag decides which one is signed.
    std::string doc = batch(kRps);
    // Only the flag matters here; the result of this call is discarded.
    signText(doc, kBatch, -1); // sets the flag
    // Index 1 picks the second certificate; the flag from the batch call makes LoteRps the target.
    auto out = signText(doc, kIndexed, 1);
    EXPECT_NE(out.result.find("URI=\"#lote1\""), std::string::npos) << out.result;
    EXPECT_EQ(verifyText(out.result), "");
    signText(doc, kSingle, -1);
    // After a plain single call the same document is signed at InfRps instead.
    out = signText(doc, kIndexed, 0);
    EXPECT_NE(out.result.find("URI=\"#rps1\""), std::string::npos) << out.result;

    // An index beyond the store: -1 without any dialog.
    m_ui.dialogs = 0;
    // Two certificates are stored, so index 2 is out of range.
    out = signText(doc, kIndexed, 2);
    EXPECT_EQ(out.result, "-1  Erro durante assinatura da NFe");
    EXPECT_EQ(m_ui.dialogs, 0);
}

TEST_F(SignerTest, DefaultCertificateFile) {
    addCertificate("a");
    addCertificate("b");
    m_ui.answerOk = true;
    m_ui.answerRow = 1;
    m_ui.answerRemember = true;
    // Row 1 is chosen with remember set, so the row number is written to DefCertificado.res in the
    // host directory.
    auto out = signText(kRps, kSingle);
    EXPECT_EQ(verifyText(out.result), "");
    EXPECT_EQ(readFile(m_host.file("DefCertificado.res")), "1\r\n");
    // Remembered: no dialog, and the certificate of row 1 signs.
    m_ui.dialogs = 0;
    out = signText(kRps, kSingle);
    EXPECT_EQ(m_ui.dialogs, 0);
    EXPECT_EQ(verifyText(out.result), "");
    // A row the store no longer has: -1 on every call, no dialog.
    std::filesystem::remove(m_store.file("b.pem"));
    out = signText(kRps, kSingle);
    EXPECT_EQ(out.result, "-1  Erro durante assinatura da NFe");
    EXPECT_EQ(m_ui.dialogs, 0);
}

TEST_F(SignerTest, PathVariants) {
    addCertificate("a");
    m_ui.answerOk = true;
    m_ui.answerRow = 0;
    std::string path = m_host.file("lote.xml");
    testpki::writeFile(path, batch(kRps), 0640);
    int32_t code = 0;
    // The call returns 0; code 1 reports success and the file is signed in place.
    EXPECT_EQ(lib().assinarXMLPath(path.c_str(), 1, &code), 0);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(verify(path), "");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the permission bits are compared; the file was written with 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "permissions kept";
    // No leftovers beside the file.
    size_t files = 0;
    // Counts entries whose name starts with lote.xml, so a temporary or backup copy beside the
    // file would make the count exceed 1.
    for (auto& e : std::filesystem::directory_iterator(m_host.path())) files += e.path().filename().string().rfind("lote.xml", 0) == 0;
    EXPECT_EQ(files, 1u);

    // Signing again with the index adds a second signature and keeps the first.
    std::string once = readFile(path);
    EXPECT_EQ(lib().assinarXMLPathidx(path.c_str(), 0, &code), 0);
    EXPECT_EQ(code, 1);
    std::string twice = readFile(path);
    // The first signature up to, but not including, its closing tag.
    std::string firstSignature = once.substr(once.find("<Signature"), once.find("</Signature>") - once.find("<Signature"));
    EXPECT_NE(twice.find(firstSignature), std::string::npos);

    // No file: -3 without any window.
    m_ui.dialogs = 0;
    // A missing file and a null path both give -3.
    EXPECT_EQ(lib().assinarXMLPath(m_host.file("missing.xml").c_str(), 0, &code), 0);
    EXPECT_EQ(code, -3);
    EXPECT_EQ(lib().assinarXMLPathidx(nullptr, 0, &code), 0);
    EXPECT_EQ(code, -3);
    EXPECT_EQ(m_ui.dialogs, 0);

    // Nothing to sign: -1 and the file untouched.
    testpki::writeFile(path, "<Outro/>");
    // A file with no element to sign gives -1 and keeps its bytes.
    EXPECT_EQ(lib().assinarXMLPath(path.c_str(), 0, &code), 0);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(readFile(path), "<Outro/>");
}

TEST_F(SignerTest, NullArgumentsNeverCrash) {
    addCertificate("a");
    // Null list and null result pointer: the call returns 0.
    EXPECT_EQ(lib().assinarXML(nullptr, 0, nullptr), 0);
    char* result = nullptr;
    EXPECT_EQ(lib().assinarXMLidx(nullptr, 0, &result), 0);
    // A null list still yields the error text, which must be freed with the library's freeText.
    EXPECT_STREQ(result, "-1  Erro durante assinatura da NFe");
    lib().freeText(result);
    // A null path with a null code pointer also returns 0.
    EXPECT_EQ(lib().assinarXMLPath(nullptr, 0, nullptr), 0);
}
