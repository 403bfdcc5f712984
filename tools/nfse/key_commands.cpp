// nfse chave / nfse dv: the access-key exports of libSigilla.so, called as a host calls them.
#include "platform/text/text.h"
#include "sigilla.h"
#include "tools/nfse/commands.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Printed on stdout for --help and on stderr through usage() for bad arguments.
constexpr const char* kChaveHelp =
    "usage: nfse chave v110 cUF AAMM CNPJ mod serie nNF cNF [--dv]\n"
    "       nfse chave v200 cUF AAMM CNPJ mod serie nNF tpEmis cNF [--dv]\n"
    "\n"
    "Checks the fields of an NF-e access key and prints the key: the fields joined exactly as\n"
    "given (pass each at its width, zero-padded on the left, for a 44-digit key), with the\n"
    "check digit appended when --dv is given. A rejected field prints the library's message\n"
    "on stderr and exits with 1.\n";

constexpr const char* kDvHelp =
    "usage: nfse dv KEY\n"
    "\n"
    "Prints the modulo-11 check digit of an access key given without it. A key with\n"
    "anything but decimal digits exits with 1.\n";

// The library speaks Windows-1252, the terminal UTF-8. An argument the code page cannot hold is
// refused rather than passed on with "?" in its place.
std::string toLibrary(std::string_view utf8) {
    std::string cp1252 = text::utf8ToCp1252(utf8);
    if (text::cp1252ToUtf8(cp1252) != utf8)
        throw std::runtime_error("\"" + std::string(utf8) + "\" has characters outside Windows-1252");
    return cp1252;
}

int usage(const char* help) {
    std::fputs(help, stderr);
    return kExitUsage;
}

} // namespace

// --help wins wherever it appears, and --dv may stand at any position. Every other argument,
// including the layout name, goes through toLibrary first, so one that Windows-1252 cannot hold
// throws, and main reports it with exit 1.
int runChave(int argc, char** argv) {
    bool withDv = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kChaveHelp, stdout);
            return kExitOk;
        }
        if (arg == "--dv") {
            withDv = true;
        } else {
            args.push_back(toLibrary(arg));
        }
    }
    if (args.empty()) return usage(kChaveHelp);
    // The first positional is the layout and the rest are the fields: v110 needs 7 and v200 needs
    // 8. For example, "v200 35 2401 CNPJ 55 1 123 1 12345678" gives f.size() == 8; a wrong count
    // is a usage error.
    const std::string layout = args.front();
    std::vector<const char*> f;
    for (std::size_t i = 1; i < args.size(); ++i)
        f.push_back(args[i].c_str());

    const char* result = nullptr;
    int32_t status = 0;
    if (layout == "v110" && f.size() == 7) {
        status = fncGeraChave_v110(f[0], f[1], f[2], f[3], f[4], f[5], f[6], withDv, &result);
    } else if (layout == "v200" && f.size() == 8) {
        status = fncGeraChave_v200(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], withDv, &result);
    } else {
        return usage(kChaveHelp);
    }
    // A bad status or null result means the call itself failed. A field the library rejects comes
    // back as a successful call whose text starts with '-', which is handled below.
    if (status != SIGILLA_OK || !result) {
        std::fprintf(stderr, "nfse chave: the library failed (status %d)\n", status);
        return kExitFailure;
    }
    // The answer is turned back into UTF-8, so the library's message prints correctly on the
    // terminal.
    const std::string answer = text::cp1252ToUtf8(result);
    if (answer.starts_with('-')) {
        std::fprintf(stderr, "%s\n", answer.c_str());
        return kExitFailure;
    }
    std::printf("%s\n", answer.c_str());
    return kExitOk;
}

int runDv(int argc, char** argv) {
    // Help only counts as the sole argument: "dv KEY --help" has argc 3 and is a usage error.
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kDvHelp, stdout);
        return kExitOk;
    }
    if (argc != 2) return usage(kDvHelp);
    const std::string key = toLibrary(argv[1]);
    const char* result = nullptr;
    const int32_t status = fncDVNFe(key.c_str(), &result);
    // This status is the one the library gives for a key with anything but digits, so it gets its
    // own message before the generic failure.
    if (status == SIGILLA_E_UNEXPECTED) {
        std::fprintf(stderr, "nfse dv: the key may hold decimal digits only\n");
        return kExitFailure;
    }
    if (status != SIGILLA_OK || !result) {
        std::fprintf(stderr, "nfse dv: the library failed (status %d)\n", status);
        return kExitFailure;
    }
    std::printf("%s\n", result);
    return kExitOk;
}
