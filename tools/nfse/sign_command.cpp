// nfse sign: signs an NFS-e message file in place through libSigilla.so, as a host does.
#include "sigilla.h"
#include "tools/nfse/commands.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Its exit codes mirror the library's code: 1 maps to 0 and -3 maps to 3.
constexpr const char* kHelp =
    "usage: nfse sign FILE [--batch] [--cert N]\n"
    "\n"
    "Signs FILE in place with one enveloped XML signature: the RPS batch (LoteRps) with --batch,\n"
    "else the first RPS (InfRps), or the query or cancellation request the file holds. The\n"
    "certificate is row N of the store (see nfse store list); without --cert, the row remembered\n"
    "in DefCertificado.res, else the one you choose when asked.\n"
    "\n"
    "exit codes: 0 signed (library code 1), 1 not signed: no certificate chosen or an error\n"
    "(code -1; the file is left as it was), 3 no such file (code -3), 2 usage error\n";

} // namespace

int runSign(int argc, char** argv) {
    std::string file;
    bool batch = false;
    // indexed records that --cert was given at all. The parser accepts row -1, so "--cert -1"
    // still takes the indexed call, with row -1.
    bool indexed = false;
    int32_t row = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (arg == "--batch") {
            batch = true;
        } else if (arg == "--cert" && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            // An empty value, trailing characters (as in "2x", where end stops at 'x'), anything
            // below -1 and anything above INT32_MAX are all rejected as usage errors.
            if (*argv[i] == '\0' || *end != '\0' || value < -1 || value > INT32_MAX) {
                std::fprintf(stderr, "nfse sign: '%s' is not a certificate row\n", argv[i]);
                return kExitUsage;
            }
            row = static_cast<int32_t>(value);
            indexed = true;
        } else if (file.empty() && arg.rfind("--", 0) != 0) {
            file = arg;
        } else {
            std::fputs(kHelp, stderr);
            return kExitUsage;
        }
    }
    if (file.empty()) {
        std::fputs(kHelp, stderr);
        return kExitUsage;
    }
    if (indexed && batch) {
        // The indexed call keeps the batch flag of the last plain call: set it first with a
        // document that holds nothing to sign (no dialog, nothing changes).
        SigillaLines* nothing = sigillaLinesCreate();
        sigillaLinesAdd(nothing, "<nada/>");
        char* ignored = nullptr;
        // The plain call with batch flag 1 on a one-line document. Its output text is freed and
        // its result ignored, since only the flag it leaves behind matters.
        fncAssinarXML(nothing, 1, &ignored);
        sigillaFreeText(ignored);
        sigillaLinesFree(nothing);
    }
    int32_t code = 0;
    // Without --cert, the batch flag goes straight to the plain path call.
    int32_t status = indexed ? fncAssinarXMLPathidx(file.c_str(), row, &code)
                             : fncAssinarXMLPath(file.c_str(), batch ? 1 : 0, &code);
    // status reports whether the call worked; code is the library's verdict on the file.
    if (status != SIGILLA_OK) {
        std::fprintf(stderr, "nfse sign: the library failed (status %d)\n", status);
        return kExitFailure;
    }
    switch (code) {
    case 1:
        std::printf("1 %s: assinado\n", file.c_str());
        return kExitOk;
    case -3:
        std::fprintf(stderr, "-3 %s: arquivo não encontrado\n", file.c_str());
        return 3;
    // Every code other than 1 and -3, including -1 for no certificate chosen, is reported as not
    // signed, exit 1.
    default:
        std::fprintf(stderr, "%d %s: não assinado (nenhum certificado escolhido, ou erro; o arquivo não mudou)\n",
                     code, file.c_str());
        return kExitFailure;
    }
}
