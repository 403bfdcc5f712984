/*
 * Checks the transmission exports in every case where no request should reach a server: unknown
 * environment codes, the V3 names, missing input files, refused connections and null arguments.
 * Each test drives the library through the VectrelTest fixture's call and lib helpers. It then
 * checks the returned text, the status and code values, the output files, and the dialogs and
 * messages the fixture recorded.
 */
#include "tests/transmitter/vectrel_fixture.h"

#include <filesystem>

using vectreltest::kOperations;
using vectreltest::Listener;
using vectreltest::readFile;
using vectreltest::VectrelTest;

namespace {
// Exact text expected for an environment code the library does not know; tests compare whole
// strings, so any byte change here makes them fail.
const std::string kUnknownEnvironment = "-3 ERRO: Valor do par\xE2metro iTipo desconhecido pela Vectrel.dll";
// Start of every transmission failure text; the cause follows it, and tests match it with
// rfind(prefix, 0) == 0.
const std::string kErrorPrefix = "-1 ERRO: Exception disparada durante transmiss\xE3o. Mensagem: ";
} // namespace

TEST_F(VectrelTest, UnknownEnvironmentAndVersion3SendNothing) {
    addCertificate("a");
    Listener listener;
    endpoints("https://127.0.0.1:" + std::to_string(listener.port()) + "/bhiss-ws/nfse");
    for (const char* operation : kOperations) {
        SCOPED_TRACE(operation);
        // Codes 0, 3 and -1 are all unknown; status starts at -7 so the check proves the text form
        // writes 0 even while returning the error text.
        for (int32_t iTipo : {0, 3, -1}) {
            int32_t status = -7;
            EXPECT_EQ(call(operation, "<a/>", iTipo, &status), kUnknownEnvironment);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(call(std::string(operation) + "V3", "<a/>", iTipo), kUnknownEnvironment);
        }
        // With the known codes 1 and 2, the V3 names still fail, but as a transmission error with
        // a reason after the prefix rather than as an unknown environment.
        for (int32_t iTipo : {1, 2}) {
            std::string text = call(std::string(operation) + "V3", "<a/>", iTipo);
            EXPECT_EQ(text.rfind(kErrorPrefix, 0), 0u) << text;
            EXPECT_GT(text.size(), kErrorPrefix.size()) << "the message says why";
        }
        // The file form writes the text with CR LF.
        std::string in = m_host.file("in.xml"), out = m_host.file("out.xml");
        testpki::writeFile(in, "<a/>");
        int32_t code = 0;
        // The file form returns 0 and reports through code: -2 both here and for the V3 failure
        // below, with the text written to the output file.
        EXPECT_EQ(lib().file(std::string(operation) + "Path")(in.c_str(), out.c_str(), 0, &code), 0);
        EXPECT_EQ(code, -2);
        EXPECT_EQ(readFile(out), kUnknownEnvironment + "\r\n");
        EXPECT_EQ(lib().file(std::string(operation) + "V3Path")(in.c_str(), out.c_str(), 2, &code), 0);
        EXPECT_EQ(code, -2);
        EXPECT_EQ(readFile(out).rfind(kErrorPrefix, 0), 0u);
    }
    // The listener records any connection, so this proves that none of the loops above opened one.
    EXPECT_FALSE(listener.contacted()) << "something was sent";
    EXPECT_EQ(m_ui.dialogs, 0);
    EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(VectrelTest, MissingInputFileDeletesTheOutput) {
    std::string out = m_host.file("reply.xml");
    testpki::writeFile(out, "old reply");
    int32_t code = 0;
    // A missing input file gives code -1 and deletes the reply left by an earlier call instead of
    // leaving it in place.
    EXPECT_EQ(lib().file("ConsultarNfsePath")(m_host.file("none.xml").c_str(), out.c_str(), 2, &code), 0);
    EXPECT_EQ(code, -1);
    EXPECT_FALSE(std::filesystem::exists(out));
    // Null paths also give code -1 and return 0, without touching any file.
    EXPECT_EQ(lib().file("ConsultarNfsePath")(nullptr, nullptr, 2, &code), 0);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(m_ui.dialogs, 0);
}

TEST_F(VectrelTest, RefusedConnectionNamesUrlAndAction) {
    int port;
    {
        // The listener closes when the block ends, leaving a port that was just free and now has
        // nothing listening on it.
        Listener closed;
        port = closed.port();
    }
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/bhiss-ws/nfse";
    endpoints(url);
    std::string text = call("ConsultarSituacaoLoteRps", "<a/>", 1);
    EXPECT_EQ(text.rfind(kErrorPrefix, 0), 0u) << text;
    // The error ends with the URL and the operation's SOAP action, after the transport's own
    // message.
    std::string tail = " - URL:" + url + " - SOAPAction:http://ws.bhiss.pbh.gov.br/ConsultarSituacaoLoteRps";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_GT(text.size(), kErrorPrefix.size() + tail.size()) << "curl's message comes first";
}

TEST_F(VectrelTest, UnknownEnvironmentTextOutlivesLaterCalls) {
    const char* first = nullptr;
    // iTipo 0 makes first point at the unknown-environment text; the test checks that this text is
    // still intact after a later call has produced a different result.
    lib().text("ConsultarNfse")("<a/>", 0, &first);
    int port;
    {
        Listener closed;
        port = closed.port();
    }
    endpoints("https://127.0.0.1:" + std::to_string(port) + "/bhiss-ws/nfse");
    const char* later = nullptr;
    lib().text("ConsultarNfse")("<a/>", 2, &later); // a failing call of its own
    EXPECT_EQ(std::string(later).rfind(kErrorPrefix, 0), 0u);
    EXPECT_EQ(std::string(first), kUnknownEnvironment);
}

TEST_F(VectrelTest, NullArgumentsNeverCrash) {
    EXPECT_EQ(lib().text("ConsultarNfse")(nullptr, 0, nullptr), 0);
    const char* result = nullptr;
    // Even with a null input, iTipo 9 yields the unknown-environment text; with null output
    // pointers, the exports simply return 0.
    EXPECT_EQ(lib().text("ConsultarNfse")(nullptr, 9, &result), 0);
    EXPECT_EQ(std::string(result), kUnknownEnvironment);
    EXPECT_EQ(lib().file("ConsultarNfsePath")(nullptr, nullptr, 0, nullptr), 0);
}
