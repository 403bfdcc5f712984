/*
 * Sends one web-service operation and turns every outcome into a Windows-1252 string. The
 * Windows-1252 message is converted to UTF-8 and wrapped, with the fixed header, in a SOAP
 * envelope. That envelope is posted to the production or homologation endpoint, with
 * AttachClientCertificate as the hook before the post. The envelope and the raw reply are traced,
 * and readReply extracts the result. Any exception from validation, transport or the reply becomes
 * kErrorPrefix followed by its message.
 */
#include "transmitter/dispatcher.h"

#include "platform/text/text.h"
#include "transmitter/soap.h"
#include "transmitter/trace.h"

namespace vectrel {

namespace {
// Used alone when the thrown object is not a std::exception. Its leading "-" is what TransmitFile
// treats as an error text.
const char* const kErrorPrefix = "-1 ERRO: Exception disparada durante transmissão. Mensagem: ";
}

std::string SendRequest(Environment environment, int messageVersion, int operationIndex, std::string_view message) {
    try {
        // Only message version 2 is sent. The V3 exports, which pass 3, get this error text before
        // any network activity.
        if (messageVersion != 2) {
            throw std::runtime_error("a versão " + std::to_string(messageVersion) +
                                     " da mensagem não tem operações; nada foi enviado");
        }
        // Checked against kOperations so that the lookup below cannot run out of range.
        if (operationIndex < 0 || operationIndex >= static_cast<int>(std::size(kOperations))) {
            throw std::runtime_error("operação desconhecida");
        }
        std::string_view operation = kOperations[operationIndex];
        std::string url = environment == Environment::Production ? ProductionEndpoint() : HomologationEndpoint();
        std::string action = soapAction(operation);

        http::Request request;
        request.url = url;
        request.body = buildEnvelope(operation, BuildHeader(), text::cp1252ToUtf8(message));
        // The SOAP action is quoted, as SOAP 1.1 headers carry it.
        request.headers = {{"SOAPAction", "\"" + action + "\""}, {"Content-Type", "text/xml; charset=\"utf-8\""}};
        request.beforePost = AttachClientCertificate;
        Trace trace(operation);
        trace.request(request.body);

        http::Response response;
        try {
            response = http::post(request);
        } catch (const http::TransportError& e) {
            throw std::runtime_error(std::string(e.what()) + " - URL:" + url + " - SOAPAction:" + action);
        }
        trace.reply(response.body);
        // readReply may throw SoapError, which the handler below turns into the "-1" text like any
        // other failure.
        return text::utf8ToCp1252(readReply(std::move(response), url));
    } catch (const std::exception& e) {
        return text::utf8ToCp1252(std::string(kErrorPrefix) + e.what());
    } catch (...) {
        return text::utf8ToCp1252(kErrorPrefix);
    }
}

} // namespace vectrel
