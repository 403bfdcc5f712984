// nfse-homolog: a homologation simulator of a municipal NFS-e web service, on 127.0.0.1 over HTTPS only.
#include "tools/nfse-homolog/service.h"
#include "tools/nfse-homolog/signatures.h"
#include "tools/nfse-homolog/soap.h"
#include "tools/nfse-homolog/tls.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace homolog;

// Used both for binding and for the printed listening line.
constexpr const char* kHost = "127.0.0.1"; // never anything but loopback
// Exit code for bad command-line options, kept apart from 1, which reports run-time failures.
constexpr int kExitUsage = 2;

// At most one value other than None is ever chosen; None serves normal replies.
enum class Misbehaviour {
    None,
    HtmlPage,
    NotFound,
    SoapFault,
    EmptyOutput,
    NilOutput,
    ElementsOutput,
    NonCp1252
};

// Defaults hold when an option is absent. Port 0 means any free port, replyBytes 0 never pads, and
// an empty captureDir saves nothing.
struct Options {
    int port = 0;
    std::string portFile;
    std::string certFile, keyFile, clientCaFile;
    bool untrusted = false;
    std::string serviceNamespace = "http://ws.bhiss.pbh.gov.br";
    std::string captureDir;
    Misbehaviour misbehaviour = Misbehaviour::None;
    std::string faultString;
    long delayMs = 0;
    size_t replyBytes = 0;
    int pendingQueries = 0;
};

constexpr const char* kUsage = R"(usage: nfse-homolog [OPTIONS]

A homologation NFS-e web service on 127.0.0.1 (HTTPS only). Prints "listening 127.0.0.1:PORT" first.

  --port N              port to listen on; 0 (default) lets the system choose
  --port-file FILE      also write the port bound to FILE
  --cert FILE           server certificate (PEM; chain certificates may follow the leaf)
  --key FILE            server private key (PEM, unencrypted); it also signs the notes issued
  --client-ca FILE      demand a client certificate issued by this CA, and trust it for message
                        signatures (without it: no client certificate asked for, and a message
                        signature is checked against the certificate it carries)
  --untrusted           serve with a freshly generated self-signed certificate instead of --cert/--key
  --namespace URI       service namespace (default http://ws.bhiss.pbh.gov.br)
  --pending-queries N   status queries answering "not processed" before a batch is processed (default 0)
  --capture DIR         save every request: NNNN-head.txt (request line and headers) and NNNN-body.xml
Misbehaviour (one at a time):
  --html-error          answer 200 with an HTML page (text/html)
  --http-404            answer 404 Not Found
  --soap-fault TEXT     answer 500 with a SOAP fault whose faultstring is TEXT
  --empty-output        answer with an empty outputXML
  --nil-output          answer with outputXML xsi:nil="true"
  --output-elements     answer with the reply as child elements of outputXML, not as text
  --non-cp1252          answer with a return message holding characters outside Windows-1252
  --delay-ms N          wait N milliseconds before answering
  --reply-bytes N       pad the reply with a comment so outputXML holds about N bytes
  --help                this text
)";

// Accepts only a whole decimal number from 0 to max. errno catches overflow, and the end checks
// reject empty or trailing text. For example, "12x" and "" fail, and "-1" fails the range check.
long numberOption(std::string_view name, const char* value, long max) {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || number < 0 || number > max)
        throw std::invalid_argument(std::string(name) + " needs a number from 0 to " + std::to_string(max));
    return number;
}

// Walks argv once. value() consumes the next argument and advances i, so an option's value is
// never read as an option. Combinations are checked after the loop, so option order does not
// matter, and a repeated option keeps its last value.
Options parseOptions(int argc, char** argv) {
    Options options;
    int misbehaviours = 0;
    // Counts every misbehaviour option given, so the same one given twice still counts as two.
    auto setMisbehaviour = [&](Misbehaviour m) {
        options.misbehaviour = m;
        ++misbehaviours;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) throw std::invalid_argument(std::string(arg) + " needs a value");
            return argv[++i];
        };
        // --help prints and exits at once, without checking the options after it; an earlier
        // invalid option still fails first.
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--port") {
            options.port = static_cast<int>(numberOption(arg, value(), 65535));
        } else if (arg == "--port-file") {
            options.portFile = value();
        } else if (arg == "--cert") {
            options.certFile = value();
        } else if (arg == "--key") {
            options.keyFile = value();
        } else if (arg == "--client-ca") {
            options.clientCaFile = value();
        } else if (arg == "--untrusted") {
            options.untrusted = true;
        } else if (arg == "--namespace") {
            options.serviceNamespace = value();
        } else if (arg == "--pending-queries") {
            options.pendingQueries = static_cast<int>(numberOption(arg, value(), 1000));
        } else if (arg == "--capture") {
            options.captureDir = value();
        } else if (arg == "--html-error") {
            setMisbehaviour(Misbehaviour::HtmlPage);
        } else if (arg == "--http-404") {
            setMisbehaviour(Misbehaviour::NotFound);
        } else if (arg == "--soap-fault") {
            options.faultString = value();
            setMisbehaviour(Misbehaviour::SoapFault);
        } else if (arg == "--empty-output") {
            setMisbehaviour(Misbehaviour::EmptyOutput);
        } else if (arg == "--nil-output") {
            setMisbehaviour(Misbehaviour::NilOutput);
        } else if (arg == "--output-elements") {
            setMisbehaviour(Misbehaviour::ElementsOutput);
        } else if (arg == "--non-cp1252") {
            setMisbehaviour(Misbehaviour::NonCp1252);
        } else if (arg == "--delay-ms") {
            options.delayMs = numberOption(arg, value(), 600000);
        } else if (arg == "--reply-bytes") {
            options.replyBytes = static_cast<size_t>(numberOption(arg, value(), 1L << 30));
        } else {
            throw std::invalid_argument("unknown option " + std::string(arg));
        }
    }
    // Exactly one source of identity is allowed: --untrusted alone, or --cert and --key together.
    if (misbehaviours > 1) throw std::invalid_argument("give at most one misbehaviour option");
    if (options.untrusted && (!options.certFile.empty() || !options.keyFile.empty()))
        throw std::invalid_argument("--untrusted replaces --cert and --key; give one or the other");
    if (!options.untrusted && (options.certFile.empty() || options.keyFile.empty()))
        throw std::invalid_argument("--cert and --key are required (or --untrusted)");
    return options;
}

// Saves what each request carried. The server library hands over headers already parsed, so the head
// is rebuilt from them: the request line, then each header as "Name: value" with the name's letter
// case and the value as sent, in the library's (alphabetical) order.
class Capture {
public:
    explicit Capture(std::string dir) : m_dir(std::move(dir)) {}

    // An empty directory turns capture off. The atomic counter gives each request its own number
    // even when requests run on several threads, e.g. 0001-head.txt, then 0002-head.txt. Past 9999
    // the number just grows wider.
    void save(const httplib::Request& request) {
        if (m_dir.empty()) return;
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "/%04u", ++m_count);
        std::string head = request.method + " " + request.target + " " + request.version + "\r\n";
        for (const auto& [name, value] : request.headers) {
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
                name == "LOCAL_PORT")
                continue; // added by the library, not sent by the client
            head += name + ": " + value + "\r\n";
        }
        head += "\r\n";
        // The head and the body go to separate files, and the body is written as raw bytes.
        write(m_dir + prefix + "-head.txt", head);
        write(m_dir + prefix + "-body.xml", request.body);
    }

private:
    // A write failure is only reported on stderr; the request is still answered.
    static void write(const std::string& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) std::fprintf(stderr, "nfse-homolog: cannot write %s\n", path.c_str());
    }

    std::string m_dir;
    std::atomic<unsigned> m_count{0};
};

// Pads a reply document with a trailing comment (allowed after the root element) to about n bytes.
void pad(std::string& reply, size_t n) {
    constexpr std::string_view kOpen = "<!-- ", kClose = " -->";
    // Adds nothing when even an empty comment would reach n, so n = 0 never pads. Otherwise the
    // total comes to exactly n. For example, a 100-byte reply with n = 120 gets 11 filler
    // characters between the 5-byte opener and the 4-byte closer.
    if (reply.size() + kOpen.size() + kClose.size() >= n) return;
    const size_t fill = n - reply.size() - kOpen.size() - kClose.size();
    reply.reserve(n);
    reply += kOpen;
    static constexpr std::string_view kText = "preenchimento de homologacao ";
    // Repeats the filler text in a cycle. The filler contains no "--", which XML forbids inside a
    // comment.
    for (size_t i = 0; i < fill; ++i)
        reply += kText[i % kText.size()];
    reply += kClose;
}

// One Handler serves all requests. Only the Service call is serialised by m_mutex, so delays,
// misbehaviour replies and request parsing can run at the same time.
class Handler {
public:
    Handler(const Options& options, Service& service) : m_options(options), m_service(service) {}

    void operator()(const httplib::Request& request, httplib::Response& response) {
        // The delay comes before every answer, including the misbehaving ones.
        if (m_options.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_options.delayMs));
        // These three misbehaviours answer without reading the request, so even a malformed
        // request gets them.
        switch (m_options.misbehaviour) {
        case Misbehaviour::HtmlPage:
            response.set_content("<html><head><title>Erro</title></head><body><h1>Servico indisponivel</h1>"
                                 "</body></html>",
                                 "text/html");
            return;
        case Misbehaviour::NotFound:
            response.status = 404;
            response.set_content("<html><body><h1>404 Not Found</h1></body></html>", "text/html");
            return;
        case Misbehaviour::SoapFault:
            fault(response, "soap:Server", m_options.faultString);
            return;
        default:
            break;
        }

        // A request that is not a valid SOAP call, or that names an unknown operation, gets a
        // client fault. Server faults are kept for errors raised inside the service.
        SoapRequest soap;
        try {
            soap = parseRequest(request.body, request.get_header_value("SOAPAction"),
                                m_options.serviceNamespace);
        } catch (const SoapError& e) {
            fault(response, "soap:Client", e.what());
            return;
        }
        const OperationInfo* operation = findOperation(soap.operation);
        if (!operation) {
            fault(response, "soap:Client", "operation " + soap.operation + " is not offered by this service");
            return;
        }

        std::string reply;
        // This misbehaviour bypasses the Service, so nothing is stored and no signature is
        // checked. It still needs a known operation to choose the reply root.
        if (m_options.misbehaviour == Misbehaviour::NonCp1252) {
            // "€" and "ç" exist in Windows-1252, "Ł" and "漢" do not.
            reply = messageReply(*operation, {{"A1", "Aviso de homologação: Łódź 漢字 € ç", ""}});
        } else {
            try {
                // Service::handle changes stored batches and notes without locking, so calls are
                // made one at a time.
                std::lock_guard<std::mutex> lock(m_mutex);
                reply = m_service.handle(*operation, soap.header, soap.data);
            } catch (const std::exception& e) {
                fault(response, "soap:Server", std::string("internal error: ") + e.what());
                return;
            }
        }
        // Padding is added before wrapping, so replyBytes counts the reply text that goes inside
        // outputXML.
        pad(reply, m_options.replyBytes);

        // These forms change only how responseEnvelope carries the reply; the request has already
        // been handled normally.
        OutputForm form = OutputForm::Text;
        if (m_options.misbehaviour == Misbehaviour::EmptyOutput)
            form = OutputForm::Empty;
        else if (m_options.misbehaviour == Misbehaviour::NilOutput)
            form = OutputForm::Nil;
        else if (m_options.misbehaviour == Misbehaviour::ElementsOutput)
            form = OutputForm::Elements;
        response.set_content(responseEnvelope(soap.operation, m_options.serviceNamespace, form, reply),
                             "text/xml;charset=utf-8");
    }

private:
    // Every fault goes out with status 500 and an XML content type, client faults included.
    static void fault(httplib::Response& response, std::string_view code, std::string_view text) {
        response.status = 500;
        response.set_content(faultEnvelope(code, text), "text/xml;charset=utf-8");
    }

    // Held by reference: run keeps the Options and the Service alive for the whole server loop.
    const Options& m_options;
    Service& m_service;
    std::mutex m_mutex;
};

// Builds everything before binding: xmlsec set-up, the TLS identity, the signature checker and
// note signer, then the Service. All of them are locals that outlive listen_after_bind.
int run(const Options& options) {
    XmlSecLibrary xmlsec;
    const TlsIdentity identity =
        options.untrusted ? makeUntrustedIdentity() : loadIdentity(options.certFile, options.keyFile);
    const SignatureChecker checker(options.clientCaFile);
    const NoteSigner signer(identity.keyPem, identity.certPem);
    Service service(checker, signer, options.pendingQueries);

    std::string setupError;
    // An exception while setting up the context becomes a false return, and its message is kept
    // for the error thrown below when the server is invalid.
    httplib::SSLServer server([&](SSL_CTX& context) {
        try {
            setupContext(context, identity, options.clientCaFile);
            return true;
        } catch (const std::exception& e) {
            setupError = e.what();
            return false;
        }
    });
    if (!server.is_valid()) throw std::runtime_error("TLS set-up failed: " + setupError);

    Capture capture(options.captureDir);
    Handler handler(options, service);
    server.set_keep_alive_max_count(1); // one request per connection, answered with "Connection: close"
    // Accepts request bodies of up to 256 MiB.
    server.set_payload_max_length(256u << 20);
    // Captured in the handlers: the body is read only after routing.
    server.Post(".*", [&](const httplib::Request& request, httplib::Response& response) {
        capture.save(request);
        handler(request, response);
    });
    // Other methods get 405 with an Allow header. They are still captured, so a test can see what
    // was sent.
    auto notPost = [&capture](const httplib::Request& request, httplib::Response& response) {
        capture.save(request);
        response.status = 405;
        response.set_header("Allow", "POST");
        response.set_content("POST only\n", "text/plain");
    };
    server.Get(".*", notPost);
    server.Put(".*", notPost);
    server.Delete(".*", notPost);

    // With port 0 the library picks and reports a free port. A fixed port that cannot be bound
    // becomes -1, and both failures reach the check below.
    const int port = options.port == 0 ? server.bind_to_any_port(kHost)
                                       : (server.bind_to_port(kHost, options.port) ? options.port : -1);
    if (port <= 0)
        throw std::runtime_error("cannot listen on " + std::string(kHost) + ":" +
                                 std::to_string(options.port));
    // Flushed at once, so a parent reading stdout through a pipe sees the port before it sends any
    // request.
    std::printf("listening %s:%d\n", kHost, port);
    std::fflush(stdout);
    if (!options.portFile.empty()) {
        std::ofstream out(options.portFile, std::ios::trunc);
        out << port << '\n';
        if (!out) throw std::runtime_error("cannot write " + options.portFile);
    }

    // Signals are taken by one thread with sigwait, so stopping never runs inside a signal handler.
    std::thread stopper([&server] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        int signal = 0;
        // Blocks until SIGTERM or SIGINT. main has blocked both signals in every thread, so they
        // wait here and are taken only by this sigwait.
        sigwait(&set, &signal);
        server.stop();
    });
    // Returns after stop(), with true, or on a failure, with false.
    const bool ok = server.listen_after_bind();
    if (stopper.joinable()) {
        // listen_after_bind ended without a signal (a failure): wake the stopper so it can end.
        if (!ok) pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    return ok ? 0 : 1;
}

} // namespace

// The mask must be set before run starts any thread. SIGPIPE is ignored so that writing to a
// client that closed its connection returns an error instead of killing the process.
int main(int argc, char** argv) {
    // Block the stop signals before any thread exists; every thread inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Option errors exit with the usage code; errors while running exit with 1.
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nfse-homolog: %s (nfse-homolog --help)\n", e.what());
        return kExitUsage;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nfse-homolog: %s\n", e.what());
        return 1;
    }
}
