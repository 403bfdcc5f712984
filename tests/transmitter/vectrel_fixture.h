// What the transmission tests share: libVectrel.so loaded as a host loads it, the host's windows
// recorded, a certificate store made at test time and loopback listeners.
#pragma once

#include "include/vectrel.h"
#include "tests/certificates/ui_recorder.h"
#include "tests/support/test_pki.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace vectreltest {

// The same whole-file byte read as in the SOAP tests. An unreadable path gives an empty string.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using TextFn = int32_t (*)(const char*, int32_t, const char**);
using FileFn = int32_t (*)(const char*, const char*, int32_t, int32_t*);

// Opens the library named by VECTREL_LIBRARY with RTLD_NOW, so an unresolved symbol fails here
// instead of at a first call. RTLD_LOCAL keeps its symbols out of the global namespace.
struct Library {
    void* handle = nullptr;
    Library() {
        handle = dlopen(VECTREL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(dlerror());
    }
    // Looks an export up by name and casts it to F. The cast is unchecked, so F must match the
    // export's real signature or the call is undefined.
    template <typename F> F find(const std::string& name) const {
        auto f = reinterpret_cast<F>(dlsym(handle, name.c_str()));
        if (!f) throw std::runtime_error("missing export " + name);
        return f;
    }
    // Text and file exports both carry the fnc prefix; only the function pointer type differs.
    TextFn text(const std::string& name) const { return find<TextFn>("fnc" + name); }
    FileFn file(const std::string& name) const { return find<FileFn>("fnc" + name); }
    // The function-local static opens the library on first use and shares it with every test, so
    // any state it keeps lasts across tests. If the constructor throws, the next call tries to
    // construct it again.
    static Library& instance() {
        static Library library;
        return library;
    }
};

inline const char* const kOperations[] = {"CancelarNfse",        "ConsultarLoteRps",         "ConsultarNfse",
                                          "ConsultarNfsePorRps", "ConsultarSituacaoLoteRps", "RecepcionarLoteRps"};

// A TCP listener on 127.0.0.1 that accepts nothing by itself: it tells whether anyone connected.
class Listener {
public:
    // Binds port 0 so the system picks a free port, then reads the port back with getsockname. The
    // socket is made non-blocking so contacted never waits.
    Listener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        m_port = ntohs(address.sin_port);
        ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
    }
    ~Listener() { close(); }
    // Resets the descriptor to -1, so the destructor's call after an explicit close does nothing.
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int port() const { return m_port; }
    // Accepts at most one queued connection per call and closes it at once. It returns false when
    // none is queued or the listener is already closed.
    bool contacted() {
        int client = ::accept(m_fd, nullptr, nullptr);
        if (client < 0) return false;
        ::close(client);
        return true;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

class VectrelTest : public ::testing::Test {
protected:
    // Points the certificate store and default certificate directory at fresh temporary
    // directories. Makes the recorded UI answer OK and pick row 0. Installs those callbacks in the
    // library before any test call.
    void SetUp() override {
        ::setenv("NFSE_CERT_STORE", m_store.path().c_str(), 1);
        ::setenv("NFSE_DEFAULT_CERT_DIR", m_host.path().c_str(), 1);
        m_ui.answerOk = true;
        m_ui.answerRow = 0;
        // m_callbacks is a member, so the pointer handed to the library stays valid until TearDown
        // removes it.
        m_callbacks = m_ui.callbacks();
        lib().find<int32_t (*)(const NfseUiCallbacks*)>("vectrelSetUserInterface")(&m_callbacks);
    }
    // Removes the callbacks before the members they point into are destroyed. Then clears every
    // variable a test may set, so the next test starts from defaults.
    void TearDown() override {
        lib().find<int32_t (*)(const NfseUiCallbacks*)>("vectrelSetUserInterface")(nullptr);
        for (const char* v : {"NFSE_CERT_STORE", "NFSE_DEFAULT_CERT_DIR", "VECTREL_PRODUCTION_ENDPOINT",
                              "VECTREL_HOMOLOGATION_ENDPOINT", "NFSE_CA_BUNDLE", "VECTREL_TRACE_DIR"}) {
            ::unsetenv(v);
        }
    }
    static Library& lib() { return Library::instance(); }

    // Sets both endpoints to the same URL, so the test works whichever endpoint the library picks.
    void endpoints(const std::string& url) {
        ::setenv("VECTREL_PRODUCTION_ENDPOINT", url.c_str(), 1);
        ::setenv("VECTREL_HOMOLOGATION_ENDPOINT", url.c_str(), 1);
    }

    // Issues a certificate from the test CA and writes it into the store as stem.pem, with its key
    // as stem.key at mode 0600.
    void addCertificate(const std::string& stem, testpki::Options options = {}) {
        auto issued = m_ca.issue(options);
        testpki::writeFile(m_store.file(stem + ".pem"), issued.certificatePem);
        testpki::writeFile(m_store.file(stem + ".key"), issued.keyPem, 0600);
    }

    // Calls the fnc export with the text signature. A null result comes back as the string (null)
    // so assertions can compare strings. The return code goes through status only when the caller
    // asks for it.
    std::string call(const std::string& name, const std::string& message, int32_t iTipo, int32_t* status = nullptr) {
        const char* result = nullptr;
        int32_t s = lib().text(name)(message.c_str(), iTipo, &result);
        if (status) *status = s;
        return result ? result : "(null)";
    }

    // Members are built in declaration order, so the CA and the directories exist before SetUp
    // reads their paths.
    testpki::Authority m_ca{"AC CLIENTES", "Teste"};
    testpki::TempDir m_store;
    testpki::TempDir m_host;
    testui::Recorder m_ui;
    NfseUiCallbacks m_callbacks{};
};

} // namespace vectreltest
