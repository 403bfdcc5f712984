/*
 * Writes the SOAP 1.1 request as text and reads the reply with the XML parser. The endpoints and
 * the service namespace come from environment variables with built-in defaults, read again on
 * every call. buildEnvelope puts the header and the message as escaped character data into
 * nfseCabecMsg and nfseDadosMsg, inside an <operation>Request element in the service namespace.
 * soapAction joins the same namespace to the operation. readReply checks the status and content
 * type, parses and validates the envelope, turns a Fault into SoapError, and returns outputXML's
 * text or its serialized children.
 */
#include "transmitter/soap.h"

#include "platform/http/http.h"
#include "platform/xml/parser.h"
#include "platform/xml/writer.h"

#include <cstdlib>

namespace vectrel {

namespace {

constexpr std::string_view kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// An unset variable and one set to an empty string both give the fallback.
std::string setting(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value && *value ? value : fallback;
}

// Character data as the SOAP writer puts it: only "&", "<" and ">" are escaped.
void appendEscaped(std::string& out, std::string_view text) {
    // Bytes are copied one at a time, so multi-byte UTF-8 sequences pass intact, and quotes are
    // left as they are.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
}

// Sizes are compared first, then each byte through std::tolower on unsigned char, which keeps
// bytes above 127 out of undefined behaviour.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The media type without parameters: "text/html; charset=UTF-8" is an HTML page all the same.
std::string_view mediaType(std::string_view contentType) {
    // When there is no ';', find returns npos and substr keeps the whole string. For " text/html ;
    // charset=UTF-8" the result after trimming is "text/html".
    std::string_view type = contentType.substr(0, contentType.find(';'));
    while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
    while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
    return type;
}

// A sole element child of Body is the response whatever its name. With several children, the first
// whose local name is Result or Return, in any case, is chosen; otherwise an empty node is
// returned.
xml::Node responseElement(const xml::Node& body) {
    xml::Node only;
    int elements = 0;
    // Counts the element children and keeps the first, so that exactly one can be recognised.
    for (xml::Node c = body.firstChildElement(); c; c = c.nextSiblingElement()) {
        if (++elements == 1) only = c;
    }
    if (elements == 1) return only;
    for (xml::Node c = body.firstChildElement(); c; c = c.nextSiblingElement()) {
        if (equalsIgnoringCase(c.localName(), "Result") || equalsIgnoringCase(c.localName(), "Return")) return c;
    }
    return {};
}

} // namespace

std::string ProductionEndpoint() {
    return setting("VECTREL_PRODUCTION_ENDPOINT", "https://bhissdigital.pbh.gov.br:443/bhiss-ws/nfse");
}
std::string HomologationEndpoint() {
    return setting("VECTREL_HOMOLOGATION_ENDPOINT", "https://bhisshomologa.pbh.gov.br:443/bhiss-ws/nfse");
}
std::string ServiceNamespace() { return setting("VECTREL_SERVICE_NAMESPACE", "http://ws.bhiss.pbh.gov.br"); }

std::string BuildHeader() {
    // The same text on every call; buildEnvelope escapes it into nfseCabecMsg.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cabecalho xmlns=\"http://www.abrasf.org.br/nfse.xsd\" "
           "versao=\"1.00\"><versaoDados>1.00</versaoDados></cabecalho>";
}

// With the namespace "ns" and the operation CancelarNfse, this gives "ns/CancelarNfse".
std::string soapAction(std::string_view operation) { return ServiceNamespace() + "/" + std::string(operation); }

std::string buildEnvelope(std::string_view operation, std::string_view header, std::string_view message) {
    std::string out;
    // The reserve only sizes the first allocation: the message, an eighth more for escapes, and
    // 512 for the fixed markup. The string grows past this if escaping needs more.
    out.reserve(message.size() + message.size() / 8 + 512);
    out += "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<SOAP-ENV:Body><";
    // The operation is inserted unescaped; "CancelarNfse" yields <CancelarNfseRequest ...>.
    out += operation;
    out += "Request xmlns=\"";
    appendEscaped(out, ServiceNamespace());
    // xmlns="" takes both parts out of the service namespace declared on the Request element.
    out += "\"><nfseCabecMsg xmlns=\"\">";
    appendEscaped(out, header);
    out += "</nfseCabecMsg><nfseDadosMsg xmlns=\"\">";
    appendEscaped(out, message);
    out += "</nfseDadosMsg></";
    out += operation;
    out += "Request></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return out;
}

// The response is taken by value so that its body can be freed here once parsed.
std::string readReply(http::Response response, std::string_view url) {
    // Status 500 passes on, because a SOAP fault can arrive with it and is read from the body
    // below. Any other status of 300 or more fails with the reason, status and URL.
    if (response.status >= 300 && response.status != 500) {
        throw SoapError(response.reason + " (" + std::to_string(response.status) + ") - '" + std::string(url) + "'");
    }
    std::string_view type = mediaType(response.contentType);
    // Only text/plain and text/html are refused before parsing. Any other type, or none at all,
    // goes to the parser.
    if (equalsIgnoringCase(type, "text/plain") || equalsIgnoringCase(type, "text/html")) {
        throw SoapError("Received content of invalid Content-Type setting: " + response.contentType +
                        " - SOAP expects \"text/xml\"");
    }
    std::unique_ptr<xml::Document> document;
    try {
        // Parser errors are rewrapped so that callers see only SoapError from this function.
        document = xml::parse(response.body);
    } catch (const xml::Error& e) {
        throw SoapError(e.what());
    }
    // Swapping with an empty string releases the buffer, which clear() is not required to do.
    std::string().swap(response.body);
    xml::Node envelope = document->root();
    // Both the namespace and the local name must match. The message shows what was found, so an
    // envelope in another namespace is reported by its URI.
    if (envelope.localName() != "Envelope" || envelope.namespaceUri() != kEnvelopeNs) {
        throw SoapError("DocumentElement " + std::string(kEnvelopeNs) + ":Envelope expected, " +
                        std::string(envelope.namespaceUri()) + ":" + std::string(envelope.localName()) + " found");
    }
    if (!envelope.firstChildElement()) throw SoapError("Invalid SOAP request");
    xml::Node body;
    // Only children in the envelope namespace are counted. No Header is fine, more than one Header
    // or Body is invalid, and a missing Body fails below.
    int headers = 0, bodies = 0;
    for (xml::Node c = envelope.firstChildElement(); c; c = c.nextSiblingElement()) {
        if (c.namespaceUri() != kEnvelopeNs) continue;
        if (c.localName() == "Header") ++headers;
        if (c.localName() == "Body" && ++bodies == 1) body = c;
    }
    if (headers > 1 || bodies > 1) throw SoapError("Invalid SOAP response");
    if (!body) throw SoapError("SOAP response without a Body element");
    xml::Node first = body.firstChildElement();
    // Only the first element of Body is tested for a Fault, by local name alone, and its
    // faultstring child supplies the message.
    if (first && first.localName() == "Fault") {
        xml::Node faultString;
        for (xml::Node c = first.firstChildElement(); c; c = c.nextSiblingElement()) {
            if (c.localName() == "faultstring") {
                faultString = c;
                break;
            }
        }
        throw SoapError(faultString ? faultString.value() : std::string("SOAP fault without a faultstring"));
    }
    xml::Node result = responseElement(body);
    if (!result) throw SoapError("SOAP response without a response element in its Body");
    xml::Node output;
    for (xml::Node c = result.firstChildElement(); c; c = c.nextSiblingElement()) {
        if (c.localName() == "outputXML") {
            output = c;
            break;
        }
    }
    // A missing outputXML, or one with xsi:nil set to "true" or "1", gives an empty string rather
    // than an error.
    if (!output) return {};
    xml::Node nil = output.attribute("nil", kXsiNs);
    if (nil && (nil.value() == "true" || nil.value() == "1")) return {};
    xml::Node only = output.firstChild();
    // A single text or CDATA child is returned as its value, with no markup. Anything else, such
    // as child elements or mixed content, is serialized back to UTF-8 markup.
    if (only && !only.nextSibling() && (only.type() == xml::NodeType::Text || only.type() == xml::NodeType::CData)) {
        return only.value();
    }
    return xml::writeChildrenUtf8(output);
}

} // namespace vectrel
