// What the signing tests share: a certificate store made at test time, the library loaded as a
// host loads it, the host's windows recorded, and xmlsec1 as the independent verifier.
#pragma once

#include "include/sigilla.h"
#include "tests/certificates/ui_recorder.h"
#include "tests/support/test_pki.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace signertest {

inline constexpr const char* kNfse = "http://www.abrasf.org.br/nfse.xsd";

// Binary read keeps CR LF pairs as they are; a file that cannot be opened yields an empty string.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// libSigilla.so through dlopen and the exports found by name.
struct Library {
    void* handle = nullptr;
    // decltype gives each pointer the exact prototype from sigilla.h, so every call through it is
    // type-checked against the header.
    decltype(&::fncAssinarXML) assinarXML = nullptr;
    decltype(&::fncAssinarXMLidx) assinarXMLidx = nullptr;
    decltype(&::fncAssinarXMLPath) assinarXMLPath = nullptr;
    decltype(&::fncAssinarXMLPathidx) assinarXMLPathidx = nullptr;
    decltype(&::sigillaSetUserInterface) setUserInterface = nullptr;
    decltype(&::sigillaLinesCreate) linesCreate = nullptr;
    decltype(&::sigillaLinesFree) linesFree = nullptr;
    decltype(&::sigillaLinesSetText) linesSetText = nullptr;
    decltype(&::sigillaLinesText) linesText = nullptr;
    decltype(&::sigillaLinesCount) linesCount = nullptr;
    decltype(&::sigillaLinesGet) linesGet = nullptr;
    decltype(&::sigillaFreeText) freeText = nullptr;

    Library() {
        // RTLD_NOW resolves every undefined symbol now, so a library with an unresolved dependency
        // fails here with dlerror's text rather than at its first call; RTLD_LOCAL keeps its
        // symbols out of later lookups.
        handle = dlopen(SIGILLA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(dlerror());
        // Each export is looked up by its unmangled name; the first one missing throws and the
        // constructor does not complete.
        find(assinarXML, "fncAssinarXML");
        find(assinarXMLidx, "fncAssinarXMLidx");
        find(assinarXMLPath, "fncAssinarXMLPath");
        find(assinarXMLPathidx, "fncAssinarXMLPathidx");
        find(setUserInterface, "sigillaSetUserInterface");
        find(linesCreate, "sigillaLinesCreate");
        find(linesFree, "sigillaLinesFree");
        find(linesSetText, "sigillaLinesSetText");
        find(linesText, "sigillaLinesText");
        find(linesCount, "sigillaLinesCount");
        find(linesGet, "sigillaLinesGet");
        find(freeText, "sigillaFreeText");
    }
    template <typename F> void find(F& function, const char* name) {
        // A failed dlsym returns null, which find turns into an exception naming the export.
        function = reinterpret_cast<F>(dlsym(handle, name));
        if (!function) throw std::runtime_error(std::string("missing export ") + name);
    }
    static Library& instance() {
        // Function-local static: opened by the first lib() call and shared by every later test in
        // the process. If the constructor throws, the static stays uninitialised and the next call
        // tries again.
        static Library library;
        return library;
    }
};

// The outcome of one text signing call.
struct TextResult {
    // The export's return value; the calls in these tests return 0 even when signing fails, the
    // failure being carried in result.
    int32_t status = 0;
    std::string result;              // the result text, "" for null
    std::vector<std::string> lines;  // the host list afterwards
};

class SignerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("NFSE_CERT_STORE", m_store.path().c_str(), 1);
        ::setenv("NFSE_DEFAULT_CERT_DIR", m_host.path().c_str(), 1);
        // verify() passes this file to xmlsec1 as its trusted root.
        testpki::writeFile(m_host.file("ca.pem"), m_ca.certificatePem());
        // Default answers: confirm the dialog and pick row 0; tests change these before signing.
        m_ui.answerOk = true;
        m_ui.answerRow = 0;
        // Kept in the fixture so the address given to the library stays valid for the whole test.
        m_callbacks = m_ui.callbacks();
        lib().setUserInterface(&m_callbacks);
    }
    void TearDown() override {
        // Cleared before the fixture, and with it m_callbacks and m_ui, is destroyed; the library
        // instance itself outlives every test.
        lib().setUserInterface(nullptr);
        ::unsetenv("NFSE_CERT_STORE");
        ::unsetenv("NFSE_DEFAULT_CERT_DIR");
    }

    static Library& lib() { return Library::instance(); }

    void addCertificate(const std::string& stem, testpki::Options options = {}) {
        // Issued by m_ca, so it chains to the ca.pem that verify() trusts.
        auto issued = m_ca.issue(options);
        testpki::writeFile(m_store.file(stem + ".pem"), issued.certificatePem);
        // The private key is written with mode 0600.
        testpki::writeFile(m_store.file(stem + ".key"), issued.keyPem, 0600);
    }

    // Signs `document` (bytes as the host holds them, lines split at line breaks).
    TextResult signText(const std::string& document, int mode, int32_t index = -1) {
        SigillaLines* list = lib().linesCreate();
        lib().linesSetText(list, document.c_str());
        // A non-null sentinel: if the export returned without writing result, the reads below
        // would use this pointer, so every path must store a value.
        char* result = reinterpret_cast<char*>(1); // must be overwritten on entry
        TextResult out;
        // kBatch and kSingle go to the plain export, with the batch flag true only for kBatch;
        // kIndexed goes to the indexed export with index.
        if (mode == kBatch || mode == kSingle) out.status = lib().assinarXML(list, mode == kBatch, &result);
        else out.status = lib().assinarXMLidx(list, index, &result);
        // A null result becomes "" in out.result; the pointer is released with the library's own
        // freeText.
        out.result = result ? result : "";
        lib().freeText(result);
        // Read after the call, since the export may rewrite the host list; CancelledChoice expects
        // it to hold only the cancel line.
        for (int i = 0; i < lib().linesCount(list); ++i) out.lines.push_back(lib().linesGet(list, i));
        lib().linesFree(list);
        return out;
    }

    // xmlsec1 --verify of the Nth signature (1-based) of the file; "" when it verifies, else its
    // output.
    std::string verify(const std::string& path, int nth = 1) const {
        std::string log = m_host.file("xmlsec.log");
        // The id-attr options register Id, id and ID on the elements the library references, so a
        // URI such as #rps1 resolves; empty and same-doc URIs cover the whole-document and
        // fragment references. The XPath picks the nth xmldsig Signature in document order.
        std::string command =
            "xmlsec1 --verify --trusted-pem " + m_host.file("ca.pem") +
            " --enabled-reference-uris empty,same-doc --id-attr:Id InfRps --id-attr:Id LoteRps"
            " --id-attr:Id InfPedidoCancelamento --id-attr:id InfRps --id-attr:ID InfRps"
            " --node-xpath \"(//*[local-name()='Signature' and namespace-uri()='http://www.w3.org/2000/09/xmldsig#'])[" +
            std::to_string(nth) + "]\" '" + path + "' > '" + log + "' 2>&1";
        // Any nonzero status, including a shell that could not start xmlsec1, counts as failure.
        int rc = std::system(command.c_str());
        return rc == 0 ? std::string() : "xmlsec1 failed:\n" + readFile(log);
    }

    std::string verifyText(const std::string& signedText, int nth = 1) const {
        // Overwrites signed.xml in the host directory each time.
        std::string path = m_host.file("signed.xml");
        testpki::writeFile(path, signedText);
        return verify(path, nth);
    }

    // kSingle and kBatch equal the batch flag value they stand for; kIndexed selects the indexed
    // export.
    static constexpr int kBatch = 1, kSingle = 0, kIndexed = 2;

    testpki::Authority m_ca{"AC TESTE", "ICP-Brasil"};
    // Certificate store read through NFSE_CERT_STORE.
    testpki::TempDir m_store;
    // Host directory named by NFSE_DEFAULT_CERT_DIR: holds ca.pem, signed.xml, xmlsec.log and the
    // library's DefCertificado.res.
    testpki::TempDir m_host;
    testui::Recorder m_ui;
    NfseUiCallbacks m_callbacks{};
};

} // namespace signertest
