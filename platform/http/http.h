// HTTPS POST over libcurl with OpenSSL: one request on its own connection, the server verified
// (chain and host name; extra trusted roots from $NFSE_CA_BUNDLE), proxies from the usual
// environment variables, and a client certificate that a hook supplies just before the request
// leaves, put into the connection in memory.
//
// Time-outs: 30 s to connect; a transfer that moves no byte for 120 s is abandoned. There is no
// limit on the whole exchange, so large replies on slow links still arrive.
#pragma once

#include "platform/crypto/crypto.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace http {

// A failure of the transport itself (connection, TLS, send, receive): curl's own message.
class TransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ClientIdentity {
    crypto::Certificate certificate;
    crypto::PrivateKey key;
};

struct Request {
    std::string url;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // name, value
    // Runs once, after the headers are set and before the body is sent; the identity it returns
    // (if any) is the request's client certificate. It must not throw.
    std::function<std::optional<ClientIdentity>()> beforePost;
};

struct Response {
    long status = 0;
    std::string reason;      // the status line's reason text
    std::string contentType; // as the server sent it, "" when absent
    std::string body;
};

Response post(const Request& request);

} // namespace http
