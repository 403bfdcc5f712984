/*
 * Sends HTTPS POST requests through libcurl's easy interface and returns status, reason text,
 * content type and body. One Exchange per call is shared by the body, header and TLS-context
 * callbacks through their user pointers; callbacks record their failures there, and post reports
 * that text ahead of curl's own. The request's beforePost hook runs during TLS setup and may
 * supply a client certificate and key for that connection. Transport failures throw
 * TransportError; an HTTP error status comes back as a normal response.
 */
#include "platform/http/http.h"

#include "platform/crypto/openssl_handles.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <sys/stat.h>
#include <cstring>
#include <strings.h>
#include <memory>
#include <mutex>

namespace http {

namespace {

template <auto Free> struct CurlDeleter {
    template <typename T> void operator()(T* p) const { Free(p); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter<curl_easy_cleanup>>;
using SlistPtr = std::unique_ptr<curl_slist, CurlDeleter<curl_slist_free_all>>;

constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than one byte per second for this long is abandoned through the low-speed
// options set in post.
constexpr long kStallSeconds = 120;
// A hostile or broken server cannot make the process take unbounded memory.
constexpr size_t kMaxBodyBytes = size_t{1} << 30;
// Caps the reservation taken from a Content-Length header, so an announced size cannot claim
// memory before data arrives.
constexpr size_t kMaxReserveBytes = size_t{256} << 20;

struct Exchange {
    const Request* request;
    Response response;
    std::string hookError; // an error of the hook or of attaching its identity
};

// Returning fewer bytes than offered makes curl abort with a write error; hookError keeps the real
// reason, which curl's text would not name.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    if (exchange->response.body.size() + size * count > kMaxBodyBytes) {
        exchange->hookError = "the reply is larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB";
        return 0; // makes curl stop with an error
    }
    exchange->response.body.append(data, size * count);
    return size * count;
}

// Keeps the reason text of the last status line (a 100 Continue comes first sometimes).
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // In "HTTP/1.1 404 Not Found" the reason starts after the second space, giving "Not Found";
    // without a second space the reason is empty. Each status line overwrites the last, so the
    // final one wins.
    if (line.rfind("HTTP/", 0) == 0) {
        size_t code = line.find(' ');
        size_t reason = code == std::string::npos ? std::string::npos : line.find(' ', code + 1);
        exchange->response.reason = reason == std::string::npos ? std::string() : line.substr(reason + 1);
    } else if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0) {
        // One allocation for the body when its size is announced.
        unsigned long long length = std::strtoull(line.c_str() + 15, nullptr, 10);
        // strtoull skips the spaces after the 15-character name; a value of 0, unparsable text or
        // a size above kMaxReserveBytes reserves nothing.
        if (length > 0 && length <= kMaxReserveBytes) exchange->response.body.reserve(static_cast<size_t>(length));
    }
    return size * count;
}

// curl calls this while it sets up TLS, before anything of the request is sent: the moment to
// ask the hook for the client certificate.
CURLcode onSslContext(CURL*, void* sslContext, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    // No hook, or a hook returning no identity, leaves the handshake without a client certificate.
    if (!exchange->request->beforePost) return CURLE_OK;
    std::optional<ClientIdentity> identity = exchange->request->beforePost();
    if (!identity) return CURLE_OK;
    // The SSL_CTX_use calls take their own references, so the identity may be destroyed when this
    // returns.
    if (SSL_CTX_use_certificate(ctx, identity->certificate.impl().x509.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, identity->key.impl().key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        exchange->hookError = "the client certificate could not be attached: " + crypto::openSslErrors();
        return CURLE_SSL_CERTPROBLEM;
    }
    return CURLE_OK;
}

// The system's roots as a hashed folder, looked up per handshake: loading the whole bundle file
// would cost most of a call. $NFSE_CA_BUNDLE, when set, adds its roots as a file.
constexpr const char* kSystemCaPath = "/etc/ssl/certs";

// With /etc/ssl/certs present, curl looks roots up there and CAINFO either adds the bundle or, set
// to null, drops the built-in file; otherwise only the bundle is set, and with neither curl keeps
// its defaults.
void trustRoots(CURL* h) {
    const char* bundle = std::getenv("NFSE_CA_BUNDLE");
    struct stat st {};
    if (::stat(kSystemCaPath, &st) == 0 && S_ISDIR(st.st_mode)) {
        curl_easy_setopt(h, CURLOPT_CAPATH, kSystemCaPath);
        curl_easy_setopt(h, CURLOPT_CAINFO, bundle && *bundle ? bundle : nullptr);
    } else if (bundle && *bundle) {
        curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
    }
}

// Runs curl_global_init once per process, before the first handle is created.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl's error texts can end in a line break, removed before they become an exception message.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

} // namespace

Response post(const Request& request) {
    globalInit();
    CurlPtr curl(curl_easy_init());
    if (!curl) throw TransportError("cannot start the HTTP transport");
    Exchange exchange{&request, {}, {}};
    char errorBuffer[CURL_ERROR_SIZE] = {};

    SlistPtr headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        // After the first append curl_slist_append returns the same head; releasing before reset
        // stops unique_ptr from freeing the list it is taking back. On failure the old list stays
        // owned and is freed on unwinding.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) throw TransportError("out of memory");
        headers.release();
        headers.reset(grown);
    }
    // curl would otherwise send "Expect: 100-continue" for large bodies and wait for it.
    curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
    if (!grown) throw TransportError("out of memory");
    headers.release();
    headers.reset(grown);

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl reads the body from request.body without copying, so it must stay unchanged through
    // curl_easy_perform.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "nfse-toolkit/1.0");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    trustRoots(h);
    // Without session reuse every connection makes a full handshake, with onSslContext called as
    // its TLS context is set up.
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &exchange);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // Keeps curl from using signals for timeouts, which matters when post runs on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);

    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // A callback's reason comes first, then curl's detailed buffer, then the generic text for
        // the code.
        std::string message = !exchange.hookError.empty() ? exchange.hookError
                              : errorBuffer[0]            ? std::string(errorBuffer)
                                                          : std::string(curl_easy_strerror(code));
        throw TransportError(trimmed(message));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &exchange.response.status);
    char* contentType = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
    // The content-type string belongs to the handle, so it is copied before the handle is freed on
    // return.
    if (contentType) exchange.response.contentType = contentType;
    return std::move(exchange.response);
}

} // namespace http
