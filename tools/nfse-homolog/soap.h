// The SOAP 1.1 side of the service: request envelopes in, response envelopes and faults out.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace homolog {

// A request the service cannot take at all; answered with a SOAP fault (faultcode Client).
class SoapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SoapRequest {
    std::string operation; // e.g. "RecepcionarLoteRps"
    std::string header;    // nfseCabecMsg, unescaped
    std::string data;      // nfseDadosMsg, unescaped
};

// Checks the SOAPAction header (the quoted action "<namespace>/<Operation>") against the body element
// <Operation>Request in the service namespace and takes out its two text parts.
SoapRequest parseRequest(std::string_view body, std::string_view soapAction,
                         std::string_view serviceNamespace);

// How outputXML carries the reply: escaped text (the real service), or the forms clients must survive.
enum class OutputForm { Text, Empty, Nil, Elements };

std::string responseEnvelope(std::string_view operation, std::string_view serviceNamespace, OutputForm form,
                             std::string_view replyXml);
std::string faultEnvelope(std::string_view faultCode, std::string_view faultString);

} // namespace homolog
