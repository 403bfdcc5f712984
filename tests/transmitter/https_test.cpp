// The transmission exports against nfse-homolog over real HTTPS with client certificates.
#include "platform/xml/parser.h"
#include "tests/transmitter/vectrel_fixture.h"
#include "tools/nfse/homolog_launcher.h"

#include <filesystem>
#include <memory>

using vectreltest::kOperations;
using vectreltest::readFile;

namespace {

// Start of every transmission failure text; rfind(prefix, 0) returns 0 only when the text begins
// with it.
const std::string kErrorPrefix = "-1 ERRO: Exception disparada durante transmiss\xE3o. Mensagem: ";

// Fixture that adds a separate CA for the server and runs a homolog::Server that checks client
// certificates and writes every request into a capture folder. Tests then read those captures
// back.
class HttpsTest : public vectreltest::VectrelTest {
protected:
    void SetUp() override {
        // The base SetUp runs first so that m_host, m_ca and the endpoints helper are ready before
        // the files are written.
        VectrelTest::SetUp();
        testpki::Options server;
        server.commonName = "127.0.0.1";
        server.subjectAltName = "IP:127.0.0.1";
        auto issued = m_serverCa.issue(server);
        testpki::writeFile(m_host.file("server.pem"), issued.certificatePem);
        testpki::writeFile(m_host.file("server.key"), issued.keyPem, 0600);
        testpki::writeFile(m_host.file("server-ca.pem"), m_serverCa.certificatePem());
        // The server accepts clients issued by m_ca, and NFSE_CA_BUNDLE points the library at the
        // server's CA before any call is made.
        testpki::writeFile(m_host.file("client-ca.pem"), m_ca.certificatePem());
        ::setenv("NFSE_CA_BUNDLE", m_host.file("server-ca.pem").c_str(), 1);
        // The capture folder has to exist before start hands it to the server.
        std::filesystem::create_directory(m_capture);
    }

    // Each start builds a new server and repoints the endpoints at its URL; extra options are
    // appended after the defaults, and serverCertificate false leaves out --cert and --key.
    void start(std::vector<std::string> extra = {}, bool serverCertificate = true) {
        std::vector<std::string> args{"--client-ca", m_host.file("client-ca.pem"), "--capture", m_capture};
        if (serverCertificate) args.insert(args.end(), {"--cert", m_host.file("server.pem"), "--key", m_host.file("server.key")});
        args.insert(args.end(), extra.begin(), extra.end());
        m_server = std::make_unique<homolog::Server>(NFSE_HOMOLOG, args);
        endpoints(m_server->url());
    }

    // The n-th captured request (1-based): head and body exactly as the server received them.
    std::string capturedHead(int n) const { return readFile(capture(n, "head.txt")); }
    std::string capturedBody(int n) const { return readFile(capture(n, "body.xml")); }
    std::string capture(int n, const char* what) const {
        char name[32];
        // The request number is padded to four digits; for example, n = 3 with "body.xml" gives
        // "/0003-body.xml" under m_capture.
        std::snprintf(name, sizeof name, "/%04d-%s", n, what);
        return m_capture + name;
    }
    size_t captured() const {
        size_t n = 0;
        // Counts requests by their body files, since each captured request has exactly one name
        // containing "-body".
        for (auto& e : std::filesystem::directory_iterator(m_capture)) n += e.path().string().find("-body") != std::string::npos;
        return n;
    }

    // The decoded text of a child of the request element in a captured body.
    static std::string field(const std::string& body, const char* name) {
        auto doc = xml::parse(body);
        xml::Node request = doc->root().firstChildElement().firstChildElement();
        // The child is looked up with an empty namespace, matching the xmlns="" the request
        // children carry, and value() returns the decoded text.
        return request.firstChildElement(name, "").value();
    }

    // A separate authority for the server, so trusting the server is independent of the CA used
    // for client certificates.
    testpki::Authority m_serverCa{"AC SERVIDOR", "Teste"};
    // m_host belongs to the base fixture and is built before this member, so its path is already
    // set here.
    std::string m_capture = m_host.file("capture");
    std::unique_ptr<homolog::Server> m_server;
};

} // namespace

TEST_F(HttpsTest, EveryOperationReachesTheServiceWithTheSameHeader) {
    addCertificate("a");
    // The remembered row is stored as text ending in CR LF; "0" selects the first certificate, and
    // the test expects no dialog.
    testpki::writeFile(m_host.file("DefCertificado.res"), "0\r\n");
    start();
    // The message mixes CR LF, XML-special characters, quotes and one non-ASCII byte, so the test
    // can check how each one is carried.
    std::string message = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CancelarNfseEnvio "
                          "xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Pedido>a < b & c > d \"q\" "
                          "'a' S\xE3o</Pedido></CancelarNfseEnvio>\r\n";
    int n = 0;
    std::string header;
    // Both environments hit the same server, and n counts requests so that capturedHead(n) pairs
    // each call with its own capture.
    for (int32_t iTipo : {2, 1}) {
        for (const char* operation : kOperations) {
            SCOPED_TRACE(std::string(operation) + " iTipo " + std::to_string(iTipo));
            std::string reply = call(operation, message, iTipo);
            EXPECT_EQ(reply.rfind("<", 0), 0u) << reply;
            ++n;
            std::string head = capturedHead(n), body = capturedBody(n);
            EXPECT_NE(head.find("SOAPAction: \"http://ws.bhiss.pbh.gov.br/" + std::string(operation) + "\"\r\n"),
                      std::string::npos)
                << head;
            EXPECT_NE(head.find("Content-Type: text/xml; charset=\"utf-8\"\r\n"), std::string::npos) << head;
            EXPECT_NE(body.find("<SOAP-ENV:Body><" + std::string(operation) + "Request xmlns=\"http://ws.bhiss.pbh.gov.br\">"),
                      std::string::npos);
            // The message arrives as its text, "<", "&" and ">" included, read as Windows-1252.
            EXPECT_EQ(field(body, "nfseDadosMsg"), xml::decodeReferences("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                                          "<CancelarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Pedido>a &lt; b &amp; c &gt; d \"q\" 'a' S\xC3\xA3o</Pedido></CancelarNfseEnvio>\n"));
            // The header of the first request becomes the reference that every later request must
            // repeat unchanged.
            if (header.empty()) header = field(body, "nfseCabecMsg");
            EXPECT_EQ(field(body, "nfseCabecMsg"), header);
        }
    }
    EXPECT_EQ(header, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cabecalho xmlns=\"http://www.abrasf.org.br/nfse.xsd\" "
                      "versao=\"1.00\"><versaoDados>1.00</versaoDados></cabecalho>");
    // The bytes of the first envelope are those of the golden file.
    EXPECT_EQ(capturedBody(1), readFile(std::string(NFSE_SOURCE_DIR) + "/tests/transmitter/golden/CancelarNfse.envelope"));
    EXPECT_EQ(m_ui.dialogs, 0);
    EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(HttpsTest, FileForm) {
    addCertificate("a");
    testpki::writeFile(m_host.file("DefCertificado.res"), "0\r\n");
    start();
    std::string in = m_host.file("in.xml"), out = m_host.file("out.xml");
    // The input starts with a UTF-8 byte-order mark and uses bare LF line ends.
    testpki::writeFile(in, "\xEF\xBB\xBF<ConsultarNfseEnvio xmlns=\"http://www.abrasf.org.br/nfse.xsd\">\n<Prestador/>\n"
                           "</ConsultarNfseEnvio>");
    // code starts at 7, so the check for 0 proves the export wrote it.
    int32_t code = 7;
    EXPECT_EQ(lib().file("ConsultarNfsePath")(in.c_str(), out.c_str(), 2, &code), 0);
    EXPECT_EQ(code, 0);
    std::string body = capturedBody(1);
    // The byte-order mark travels as three characters; LF became CR LF, also at the end.
    EXPECT_NE(body.find("<nfseDadosMsg xmlns=\"\">\xC3\xAF\xC2\xBB\xC2\xBF&lt;ConsultarNfseEnvio"), std::string::npos)
        << body;
    EXPECT_NE(body.find("&gt;\r\n&lt;Prestador/&gt;\r\n&lt;/ConsultarNfseEnvio&gt;\r\n</nfseDadosMsg>"), std::string::npos)
        << body;
    std::string reply = readFile(out);
    // The reply file starts with a byte-order mark and ends in CR LF.
    EXPECT_EQ(reply.rfind("\xEF\xBB\xBF<", 0), 0u);
    EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
}

TEST_F(HttpsTest, RepliesOfAMisbehavingService) {
    addCertificate("a");
    testpki::writeFile(m_host.file("DefCertificado.res"), "0\r\n");
    // Each case restarts the server with one misbehaviour option; prefix cases compare only the
    // start, because the rest of the text carries details from the server or the transport.
    struct Case {
        std::vector<std::string> option;
        std::string text;      // expected text, or its beginning when `prefix`
        bool prefix;
    } cases[] = {
        {{"--empty-output"}, "", false},
        {{"--nil-output"}, "", false},
        {{"--output-elements"}, "<ConsultarSituacaoLoteRpsResposta", true},
        {{"--http-404"}, kErrorPrefix + "Not Found (404) - '", true},
        {{"--html-error"}, kErrorPrefix + "Received content of invalid Content-Type setting: text/html", true},
        {{"--soap-fault", "Lote n\xC3\xA3o encontrado"}, kErrorPrefix + "Lote n\xE3o encontrado", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option[0]);
        start(c.option);
        std::string text = call("ConsultarSituacaoLoteRps", "<a/>", 2);
        if (c.prefix) EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
        else EXPECT_EQ(text, c.text);
        // The file form is checked only for the empty reply: it gives code -3 and leaves no output
        // file.
        if (c.option[0] == "--empty-output") {
            std::string in = m_host.file("in.xml"), out = m_host.file("out.xml");
            testpki::writeFile(in, "<a/>");
            int32_t code = 0;
            lib().file("ConsultarSituacaoLoteRpsPath")(in.c_str(), out.c_str(), 2, &code);
            EXPECT_EQ(code, -3);
            EXPECT_FALSE(std::filesystem::exists(out));
        }
        // The server is dropped before the next case starts its own.
        m_server.reset();
    }
    // The replies contain characters outside Windows-1252; they must arrive as '?', in both the
    // text and the file form, with neither of the listed bytes present.
    start({"--non-cp1252"});
    std::string text = call("ConsultarSituacaoLoteRps", "<a/>", 2);
    EXPECT_EQ(text.find_first_of("\xC5\xE6"), std::string::npos) << "no UTF-8 bytes of the foreign characters";
    EXPECT_NE(text.find('?'), std::string::npos) << text;
    std::string in = m_host.file("in.xml"), out = m_host.file("out.xml");
    testpki::writeFile(in, "<a/>");
    int32_t code = 0;
    lib().file("ConsultarSituacaoLoteRpsPath")(in.c_str(), out.c_str(), 2, &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(readFile(out).find('?'), std::string::npos);
}

TEST_F(HttpsTest, ServerCertificatesAreVerified) {
    addCertificate("a");
    testpki::writeFile(m_host.file("DefCertificado.res"), "0\r\n");
    // The server runs with --untrusted and without the fixture's certificate and key, and the call
    // must fail with the URL and action in the text.
    start({"--untrusted"}, false);
    std::string text = call("ConsultarNfse", "<a/>", 2);
    EXPECT_EQ(text.rfind(kErrorPrefix, 0), 0u) << text;
    EXPECT_NE(text.find(" - URL:" + m_server->url() + " - SOAPAction:http://ws.bhiss.pbh.gov.br/ConsultarNfse"),
              std::string::npos)
        << text;
    m_server.reset();
    // Without the extra root the server's own CA is not trusted either.
    ::unsetenv("NFSE_CA_BUNDLE");
    start();
    // The server setup is the same as in the tests that succeed, so this failure comes only from
    // the removed bundle.
    text = call("ConsultarNfse", "<a/>", 2);
    EXPECT_EQ(text.rfind(kErrorPrefix, 0), 0u) << text;
}

// The row chosen is the certificate sent: row 0 comes from a CA the service does not trust.
TEST_F(HttpsTest, TheRememberedRowIsTheCertificateSent) {
    // An authority the server does not trust issues the certificate stored as row 0, before
    // addCertificate("b") adds the certificate the server accepts.
    testpki::Authority foreign("AC ESTRANHA", "Outra");
    auto stranger = foreign.issue({});
    testpki::writeFile(m_store.file("a.pem"), stranger.certificatePem);
    testpki::writeFile(m_store.file("a.key"), stranger.keyPem, 0600);
    addCertificate("b");
    start();
    // The remembered row is rewritten between the two calls, and the result changes, so each call
    // reads it again.
    testpki::writeFile(m_host.file("DefCertificado.res"), "0\r\n");
    std::string text = call("ConsultarNfse", "<a/>", 2);
    EXPECT_EQ(text.rfind(kErrorPrefix, 0), 0u) << "the service accepted the foreign certificate: " << text;
    testpki::writeFile(m_host.file("DefCertificado.res"), "1\r\n");
    text = call("ConsultarNfse", "<a/>", 2);
    EXPECT_EQ(text.rfind("<", 0), 0u) << text;
    EXPECT_EQ(m_ui.dialogs, 0);
}

TEST_F(HttpsTest, ClientCertificateChoice) {
    addCertificate("a");
    addCertificate("b");
    start();
    // Cancelled: a message, and the server refuses the connection without a certificate.
    m_ui.answerOk = false;
    std::string text = call("ConsultarNfse", "<a/>", 2);
    EXPECT_EQ(text.rfind(kErrorPrefix, 0), 0u) << text;
    EXPECT_NE(text.find(" - URL:"), std::string::npos);
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0], "ATENÇÃO: Nenhum certificado selecionado. O procedimento foi cancelado.");
    EXPECT_EQ(m_ui.dialogs, 1);
    // headers[3] and column 5 of row 0 pin the dialog's column texts exactly.
    EXPECT_EQ(m_ui.headers[3], "Válidade De");
    EXPECT_EQ(m_ui.rows[0][5], "Yes");

    // Confirmed with the box ticked: remembered, and the next call asks no more.
    m_ui.messages.clear();
    m_ui.icons.clear();
    m_ui.answerOk = true;
    m_ui.answerRow = 1;
    m_ui.answerRemember = true;
    text = call("ConsultarNfse", "<a/>", 2);
    EXPECT_EQ(text.rfind("<", 0), 0u) << text;
    // Ticking remember writes the chosen row with CR LF; the next call reads it instead of asking,
    // so dialogs stays at 2.
    EXPECT_EQ(readFile(m_host.file("DefCertificado.res")), "1\r\n");
    text = call("ConsultarNfse", "<a/>", 2);
    EXPECT_EQ(text.rfind("<", 0), 0u) << text;
    EXPECT_EQ(m_ui.dialogs, 2);
    EXPECT_TRUE(m_ui.messages.empty());

    // A remembered row the store does not have: an error box, and the request leaves without one.
    testpki::writeFile(m_host.file("DefCertificado.res"), "5\r\n");
    text = call("ConsultarNfse", "<a/>", 2);
    EXPECT_EQ(text.rfind(kErrorPrefix, 0), 0u) << text;
    ASSERT_EQ(m_ui.messages.size(), 1u);
    // Row 5 is past the two stored certificates: the message uses the error icon, no dialog opens,
    // and the server refuses a request sent without a client certificate.
    EXPECT_EQ(m_ui.icons[0], NFSE_ICON_ERROR) << m_ui.messages[0];
    EXPECT_EQ(m_ui.dialogs, 2);
}

TEST_F(HttpsTest, TraceKeepsEachRequestAndReply) {
    addCertificate("a");
    testpki::writeFile(m_host.file("DefCertificado.res"), "0\r\n");
    std::string trace = m_host.file("trace");
    // The trace folder is created and the variable is set before start and before any call.
    std::filesystem::create_directory(trace);
    ::setenv("VECTREL_TRACE_DIR", trace.c_str(), 1);
    start();
    call("ConsultarLoteRps", "<a/>", 2);
    call("CancelarNfse", "<b/>", 2);
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(trace)) names.push_back(e.path().filename().string());
    // After sorting, the test expects the first call's reply and request at indexes 0 and 1, and
    // the second call's request at index 3.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 4u);
    EXPECT_NE(names[0].find("ConsultarLoteRps-reply.xml"), std::string::npos) << names[0];
    EXPECT_NE(names[1].find("ConsultarLoteRps-request.xml"), std::string::npos) << names[1];
    EXPECT_NE(names[3].find("CancelarNfse-request.xml"), std::string::npos) << names[3];
    // The traced request must equal, byte for byte, the body the server captured.
    EXPECT_EQ(readFile(trace + "/" + names[1]), capturedBody(1));
    // Each trace file must be readable and writable by its owner only, with no other permission
    // bits.
    for (const auto& name : names) {
        EXPECT_EQ(std::filesystem::status(trace + "/" + name).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}
