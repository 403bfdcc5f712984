// The service's SOAP 1.1 binding: the envelope of a request and the reading of the reply.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace http {
struct Response;
}

namespace vectrel {

// Where the requests go; defaults are the public values of the service, and the environment
// variables VECTREL_PRODUCTION_ENDPOINT, VECTREL_HOMOLOGATION_ENDPOINT and VECTREL_SERVICE_NAMESPACE
// replace them for another deployment and for tests.
std::string ProductionEndpoint();
std::string HomologationEndpoint();
std::string ServiceNamespace();

// The six operations the exports reach, by operation index.
inline constexpr std::string_view kOperations[] = {"CancelarNfse",       "ConsultarLoteRps",
                                                   "ConsultarNfse",      "ConsultarNfsePorRps",
                                                   "ConsultarSituacaoLoteRps", "RecepcionarLoteRps"};

// The fixed ABRASF header every request carries.
std::string BuildHeader();

// The SOAP action: the namespace, a slash and the operation.
std::string soapAction(std::string_view operation);

// The request body: UTF-8, no byte-order mark. header and message are UTF-8 texts carried as
// escaped character data.
std::string buildEnvelope(std::string_view operation, std::string_view header, std::string_view message);

// A failure of the SOAP exchange; its message goes after the "-1" text's prefix.
class SoapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reply's outputXML as UTF-8 text ("" when empty, nil or absent), or SoapError.
// The body is released once parsed: a large reply is held as few times as possible.
std::string readReply(http::Response response, std::string_view url);

} // namespace vectrel
