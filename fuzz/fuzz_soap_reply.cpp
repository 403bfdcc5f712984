// The reply of a web service is outside input: whatever a server sends, reading it ends in a reply
// text or a SoapError, never a crash. The first byte picks the status and content type.
#include "platform/http/http.h"
#include "transmitter/soap.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const long statuses[] = {200, 500, 302, 404};
    static const char* const types[] = {"text/xml;charset=utf-8", "text/html", "application/soap+xml", ""};
    http::Response response;
    response.status = statuses[data[0] & 3];
    response.contentType = types[(data[0] >> 2) & 3];
    response.reason = "Reason";
    response.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        std::string reply = vectrel::readReply(std::move(response), "https://127.0.0.1/bhiss-ws/nfse");
        (void)reply;
    } catch (const vectrel::SoapError&) {
    }
    return 0;
}
