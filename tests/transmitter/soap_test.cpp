/*
 * Checks the transmitter's SOAP layer in four ways. It compares the bytes of a built envelope with
 * a stored golden file. It checks the SOAPAction built from an operation name and an optional
 * namespace environment variable. It checks how readReply turns an HTTP response into reply text
 * or a SoapError. It checks the conversion of lines to UTF-8 with a byte-order mark. The helpers
 * below only fake HTTP responses and wrap text in an envelope, so the tests share no other state.
 */
#include "platform/http/http.h"
#include "transmitter/soap.h"
#include "transmitter/transmit_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// Reads the whole file as raw bytes. A missing file yields an empty string, so a comparison
// against it fails instead of throwing.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds an HTTP response as readReply receives it. The defaults describe a plain 200 XML reply,
// so most cases give only a body.
http::Response reply(std::string body, long status = 200, std::string contentType = "text/xml;charset=utf-8",
                     std::string reason = "OK") {
    http::Response r;
    r.status = status;
    r.reason = std::move(reason);
    r.contentType = std::move(contentType);
    r.body = std::move(body);
    return r;
}

// Wraps body in a SOAP Envelope and Body with the soap prefix and no XML declaration.
std::string envelope(const std::string& body) {
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" + body +
           "</soap:Body></soap:Envelope>";
}

// Puts output inside a single ConsultarNfseResponse element, the one-child Body shape that most
// reply cases use.
std::string response(const std::string& output) {
    return envelope("<ns2:ConsultarNfseResponse xmlns:ns2=\"http://ws.bhiss.pbh.gov.br\">" + output +
                    "</ns2:ConsultarNfseResponse>");
}

} // namespace

// The namespace variable is cleared first so soapAction uses its built-in default. It is then set
// to show that it replaces the default and is joined to the operation with a slash. It is cleared
// again so later tests see the default.
TEST(Soap, EnvelopeMatchesGoldenBytes) {
    ::unsetenv("VECTREL_SERVICE_NAMESPACE");
    // The message holds XML-special characters, CRLF line endings and non-ASCII bytes in element
    // text, so the golden file fixes exactly how buildEnvelope carries them.
    std::string message = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CancelarNfseEnvio "
                          "xmlns=\"http://www.abrasf.org.br/nfse.xsd\"><Pedido>a < b & c > d \"q\" "
                          "'a' S\xC3\xA3o</Pedido></CancelarNfseEnvio>\r\n";
    std::string bytes = vectrel::buildEnvelope("CancelarNfse", vectrel::BuildHeader(), message);
    // The comparison is byte for byte, so any change in escaping, encoding or line endings fails
    // here.
    EXPECT_EQ(bytes, readFile(std::string(NFSE_SOURCE_DIR) + "/tests/transmitter/golden/CancelarNfse.envelope"));
    EXPECT_EQ(vectrel::soapAction("ConsultarSituacaoLoteRps"),
              "http://ws.bhiss.pbh.gov.br/ConsultarSituacaoLoteRps");
    ::setenv("VECTREL_SERVICE_NAMESPACE", "urn:outro", 1);
    EXPECT_EQ(vectrel::soapAction("CancelarNfse"), "urn:outro/CancelarNfse");
    ::unsetenv("VECTREL_SERVICE_NAMESPACE");
}

TEST(Soap, RepliesAndTheirFailures) {
    // The URL reappears inside the HTTP 404 error message, which is how it is checked.
    const std::string url = "https://127.0.0.1:1/bhiss-ws/nfse";
    // For an error case, expected is compared only when it is non-empty. An error case with an
    // empty expected would check just that a SoapError was thrown.
    struct Case {
        const char* name;
        http::Response response;
        std::string expected; // the reply text, or the error message
        bool error;
    } cases[] = {
        {"escaped text", reply(response("<outputXML>&lt;a x=\"1\"&gt;&amp;&lt;/a&gt;</outputXML>")), "<a x=\"1\">&</a>",
         false},
        {"CDATA", reply(response("<outputXML><![CDATA[<a/>]]></outputXML>")), "<a/>", false},
        {"child elements as markup",
         reply(response("<outputXML><r xmlns=\"urn:r\"><v>1 &amp; 2</v><e/></r></outputXML>")),
         "<r xmlns=\"urn:r\"><v>1 &amp; 2</v><e/></r>", false},
        {"empty", reply(response("<outputXML/>")), "", false},
        {"nil",
         reply(response("<outputXML xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"true\"/>")), "",
         false},
        {"absent", reply(response("<outro>x</outro>")), "", false},
        {"namespaced outputXML", reply(response("<ns2:outputXML xmlns:ns2=\"urn:x\">ok</ns2:outputXML>")), "ok", false},
        {"several children, none named Result or Return",
         reply(envelope("<a/><fooReturn><outputXML>r</outputXML></fooReturn>")),
         "SOAP response without a response element in its Body", true},
        {"several children: Return in any case", reply(envelope("<a/><x:RETURN xmlns:x=\"urn:x\"><outputXML>q</outputXML></x:RETURN>")),
         "q", false},
        {"several children: Result", reply(envelope("<a/><Result><outputXML>r</outputXML></Result>")), "r", false},
        {"HTTP 404", reply("<html/>", 404, "text/html", "Not Found"), "Not Found (404) - '" + url + "'", true},
        {"HTML page with status 200", reply("<html><body>proxy</body></html>", 200, "text/html; charset=UTF-8"),
         "Received content of invalid Content-Type setting: text/html; charset=UTF-8 - SOAP expects \"text/xml\"",
         true},
        {"plain text", reply("erro", 200, "TEXT/PLAIN"),
         "Received content of invalid Content-Type setting: TEXT/PLAIN - SOAP expects \"text/xml\"", true},
        {"SOAP fault with status 500",
         reply(envelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Falha &amp; erro</faultstring>"
                        "</soap:Fault>"),
               500, "text/xml", "Internal Server Error"),
         "Falha & erro", true},
        {"not an envelope", reply("<html xmlns=\"urn:h\"/>"),
         "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, urn:h:html found", true},
        {"envelope without children",
         reply("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"/>"), "Invalid SOAP request",
         true},
        {"two bodies",
         reply("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body/><s:Body/></s:Envelope>"),
         "Invalid SOAP response", true},
    };
    // Each case runs under its own trace name. Any exception other than SoapError escapes the loop
    // and fails the whole test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // When Body has several children, readReply takes one named Result, or Return in any
            // letter case. A name that only ends in Return, such as fooReturn, is not taken. A
            // fault reply reports its decoded faultstring rather than the HTTP status.
            std::string text = vectrel::readReply(c.response, url);
            EXPECT_FALSE(c.error) << "no error, reply: " << text;
            EXPECT_EQ(text, c.expected);
        } catch (const vectrel::SoapError& e) {
            EXPECT_TRUE(c.error) << e.what();
            if (!c.expected.empty()) {
                EXPECT_EQ(std::string(e.what()), c.expected);
            }
        }
    }
    // Bodies that are not XML fail with the parser's message.
    EXPECT_THROW(vectrel::readReply(reply(""), url), vectrel::SoapError);
    // An empty body and an unclosed element both fail to parse. Only the exception type is
    // checked, because the parser's wording is not fixed here.
    EXPECT_THROW(vectrel::readReply(reply("<a>"), url), vectrel::SoapError);
}

// Each line is converted on its own. The expected output has the byte-order mark only on the first
// line and leaves a pure ASCII line unchanged.
TEST(TransmitFile, Utf8WithByteOrderMark) {
    auto lines = vectrel::EncodeUtf8WithBom({"<a>S\xE3o \x80</a>", "x"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "\xEF\xBB\xBF<a>S\xC3\xA3o \xE2\x82\xAC</a>");
    EXPECT_EQ(lines[1], "x");
}
