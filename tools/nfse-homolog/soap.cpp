/*
 * Turns a SOAP 1.1 request into a SoapRequest and builds the envelopes sent back. parseRequest
 * parses the body with parseXml. It walks from Envelope to its single Body and then to a single
 * element named <Operation>Request in the service namespace. It takes the operation from that
 * name, checks the SOAPAction header against it, and reads the nfseCabecMsg and nfseDadosMsg text
 * parts through textPart, throwing SoapError on any rejection. responseEnvelope and faultEnvelope
 * write their markup directly as strings, and both start with the same UTF-8 declaration.
 */
#include "tools/nfse-homolog/soap.h"

#include "tools/nfse-homolog/xml_util.h"

namespace homolog {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The markup of a reply document without its XML declaration, for outputXML as child elements.
std::string_view withoutDeclaration(std::string_view xml) {
    // Only a leading declaration is cut: "<?xml version=\"1.0\"?>\n<a/>" loses everything up to
    // and including "?>". A text that starts with "<?xml" but has no "?>" is left whole.
    if (xml.substr(0, 5) == "<?xml") {
        const size_t end = xml.find("?>");
        if (end != std::string_view::npos) xml.remove_prefix(end + 2);
    }
    // Only CR and LF are stripped after the declaration; leading spaces or tabs stay in front of
    // the markup.
    while (!xml.empty() && (xml.front() == '\n' || xml.front() == '\r'))
        xml.remove_prefix(1);
    return xml;
}

// The only element child of a text part; comments and white space are fine, elements are not.
std::string textPart(const xmlNode* request, const char* name) {
    // A null namespace makes childElement match only an unqualified element, so a prefixed
    // nfseCabecMsg in some namespace counts as missing.
    const xmlNode* part = childElement(request, nullptr, name);
    if (!part)
        throw SoapError(std::string("missing element ") + name + " (in no namespace) in the request element");
    // Only element children are rejected, so text, comments and white space may sit beside each
    // other. The escapes of the transported XML were already undone by the parser, so textOf
    // returns it as markup.
    for (const xmlNode* child = part->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE)
            throw SoapError(std::string(name) + " must hold text (escaped XML), not elements");
    return textOf(part);
}

} // namespace

SoapRequest parseRequest(std::string_view body, std::string_view soapAction,
                         std::string_view serviceNamespace) {
    // The envelope is parsed with its own declared encoding honoured, unlike the messages it
    // carries.
    if (body.empty()) throw SoapError("empty request body");
    std::string error;
    XmlDocPtr doc = parseXml(body, false, error);
    if (!doc) throw SoapError("request is not well-formed XML: " + error);
    const xmlNode* envelope = xmlDocGetRootElement(doc.get());
    if (!isElement(envelope, kSoapNs, "Envelope"))
        throw SoapError("root element must be Envelope in " + std::string(kSoapNs));
    const xmlNode* soapBody = nullptr;
    // Header and any other children are skipped. A second Body is an error rather than being
    // ignored after the first.
    for (const xmlNode* child = firstElementChild(envelope); child; child = nextElement(child)) {
        if (isElement(child, kSoapNs, "Body")) {
            if (soapBody) throw SoapError("envelope with more than one Body");
            soapBody = child;
        }
    }
    if (!soapBody) throw SoapError("envelope without Body");
    // firstElementChild and nextElement skip text and comment nodes, so white space around the
    // request element is accepted.
    const xmlNode* request = firstElementChild(soapBody);
    if (!request || nextElement(request)) throw SoapError("Body must hold exactly one request element");
    const std::string ns(serviceNamespace);
    const std::string name = reinterpret_cast<const char*>(request->name);
    const char* requestNs = namespaceOf(request);
    // namespaceOf gives null for an unqualified element, which is rejected here just like a wrong
    // namespace URI.
    if (!requestNs || ns != requestNs)
        throw SoapError("request element " + name + " is not in the service namespace " + ns);
    constexpr std::string_view kSuffix = "Request";
    // The name must be longer than the suffix: "RecepcionarLoteRpsRequest" gives the operation
    // "RecepcionarLoteRps", while a bare "Request" is rejected because it would leave an empty
    // operation.
    if (name.size() <= kSuffix.size() ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        throw SoapError("unexpected body element " + name);
    SoapRequest result;
    result.operation = name.substr(0, name.size() - kSuffix.size());

    // The quotes are part of the expected value. With namespace N and operation CancelarNfse the
    // header must read "N/CancelarNfse" including both quote characters, so an unquoted header
    // fails.
    const std::string expectedAction = "\"" + ns + "/" + result.operation + "\"";
    if (soapAction != expectedAction)
        throw SoapError("SOAPAction header must be " + expectedAction + ", got " +
                        (soapAction.empty() ? std::string("none") : std::string(soapAction)));

    // nfseCabecMsg is read first, so a request lacking both parts is reported as missing
    // nfseCabecMsg.
    result.header = textPart(request, "nfseCabecMsg");
    result.data = textPart(request, "nfseDadosMsg");
    return result;
}

std::string responseEnvelope(std::string_view operation, std::string_view serviceNamespace, OutputForm form,
                             std::string_view replyXml) {
    std::string out;
    // Only an estimate: the reply plus a quarter for escaping growth plus 512 bytes for the fixed
    // markup. The string still grows if this is exceeded.
    out.reserve(replyXml.size() + replyXml.size() / 4 + 512);
    out += kDeclaration;
    out += "<soap:Envelope xmlns:soap=\"";
    out += kSoapNs;
    out += "\"><soap:Body><ns2:";
    out += operation;
    out += "Response xmlns:ns2=\"";
    out += escapeText(serviceNamespace);
    out += "\">";
    // Text carries the reply as escaped character data, Empty and Nil carry nothing, and Elements
    // embeds the reply markup itself.
    switch (form) {
    case OutputForm::Text:
        out += "<outputXML>";
        out += escapeText(replyXml);
        out += "</outputXML>";
        break;
    case OutputForm::Empty:
        out += "<outputXML></outputXML>";
        break;
    case OutputForm::Nil:
        // The xsi namespace is declared on outputXML itself, because the envelope declares only
        // the soap prefix.
        out += "<outputXML xmlns:xsi=\"";
        out += kXsiNs;
        out += "\" xsi:nil=\"true\"/>";
        break;
    case OutputForm::Elements:
        out += "<outputXML>";
        // The reply's declaration is removed, since a declaration is only allowed at the very
        // start of a document.
        out += withoutDeclaration(replyXml);
        out += "</outputXML>";
        break;
    }
    out += "</ns2:";
    out += operation;
    out += "Response></soap:Body></soap:Envelope>";
    return out;
}

std::string faultEnvelope(std::string_view faultCode, std::string_view faultString) {
    // Fault code and string are both escaped, so text such as an exception message containing '<'
    // cannot break the envelope.
    std::string out(kDeclaration);
    out += "<soap:Envelope xmlns:soap=\"";
    out += kSoapNs;
    out += "\"><soap:Body><soap:Fault><faultcode>";
    out += escapeText(faultCode);
    out += "</faultcode><faultstring>";
    out += escapeText(faultString);
    out += "</faultstring></soap:Fault></soap:Body></soap:Envelope>";
    return out;
}

} // namespace homolog
