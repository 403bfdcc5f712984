// nfse send: sends a signed message to the NFS-e service through libVectrel.so, as a host does.
#include "platform/text/text.h"
#include "tools/nfse/commands.h"
#include "vectrel.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr const char* kHelp =
    "usage: nfse send OPERATION FILE [--env 1|2] [--v3] [--out REPLY]\n"
    "\n"
    "Sends the signed message in FILE to the NFS-e web service and prints the reply.\n"
    "OPERATION is one of CancelarNfse, ConsultarLoteRps, ConsultarNfse, ConsultarNfsePorRps,\n"
    "ConsultarSituacaoLoteRps, RecepcionarLoteRps.\n"
    "\n"
    "  --env 1|2     1 production, 2 homologation (default 2)\n"
    "  --v3          message version 3 (it has no operations: the library answers with an error)\n"
    "  --out REPLY   write the reply to REPLY (UTF-8 with a byte-order mark) instead of printing it\n"
    "\n"
    "The service's addresses come from VECTREL_PRODUCTION_ENDPOINT, VECTREL_HOMOLOGATION_ENDPOINT and\n"
    "VECTREL_SERVICE_NAMESPACE when set; NFSE_CA_BUNDLE adds trusted roots; VECTREL_TRACE_DIR keeps\n"
    "every request and reply. The client certificate is the one remembered in DefCertificado.res or\n"
    "the one you choose (see nfse store).\n"
    "\n"
    "exit codes: 0 reply received, 1 the library answered with an error text (\"-1 ...\", or\n"
    "\"-3 ...\" for an unknown environment), 3 no such FILE, 4 the reply file could not be made,\n"
    "2 usage error\n";

// Entry k must name the same operation as row k of kExports, because the lookup below uses one
// index for both.
const char* const kOperations[] = {"CancelarNfse",        "ConsultarLoteRps",         "ConsultarNfse",
                                   "ConsultarNfsePorRps", "ConsultarSituacaoLoteRps", "RecepcionarLoteRps"};

using TextFn = int32_t(VECTREL_CALL*)(const char*, int32_t, const char**);
using FileFn = int32_t(VECTREL_CALL*)(const char*, const char*, int32_t, int32_t*);

// The four exports of one operation: message passed as text or as a file path, each in the plain
// and the V3 version.
struct Exports {
    TextFn text, textV3;
    FileFn file, fileV3;
};

const Exports kExports[] = {
    {fncCancelarNfse, fncCancelarNfseV3, fncCancelarNfsePath, fncCancelarNfseV3Path},
    {fncConsultarLoteRps, fncConsultarLoteRpsV3, fncConsultarLoteRpsPath, fncConsultarLoteRpsV3Path},
    {fncConsultarNfse, fncConsultarNfseV3, fncConsultarNfsePath, fncConsultarNfseV3Path},
    {fncConsultarNfsePorRps, fncConsultarNfsePorRpsV3, fncConsultarNfsePorRpsPath, fncConsultarNfsePorRpsV3Path},
    {fncConsultarSituacaoLoteRps, fncConsultarSituacaoLoteRpsV3, fncConsultarSituacaoLoteRpsPath,
     fncConsultarSituacaoLoteRpsV3Path},
    {fncRecepcionarLoteRps, fncRecepcionarLoteRpsV3, fncRecepcionarLoteRpsPath, fncRecepcionarLoteRpsV3Path},
};

int usage() {
    std::fputs(kHelp, stderr);
    return kExitUsage;
}

} // namespace

int runSend(int argc, char** argv) {
    std::string operation, file, out;
    int32_t environment = 2;
    bool v3 = false;
    // Options and positionals may interleave. The first non-option is the operation, the second
    // the file, and a third is a usage error. --env or --out with no value after it falls through
    // to the "--" branch and is a usage error too.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (arg == "--env" && i + 1 < argc) {
            std::string value = argv[++i];
            // Only the exact strings "1" and "2" are accepted, so "01" or "3" is a usage error.
            if (value != "1" && value != "2") return usage();
            environment = value == "1" ? 1 : 2;
        } else if (arg == "--v3") {
            v3 = true;
        } else if (arg == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return usage();
        } else if (operation.empty()) {
            operation = arg;
        } else if (file.empty()) {
            file = arg;
        } else {
            return usage();
        }
    }
    int index = -1;
    // The 6 is the length of kOperations. Matching is case-sensitive, and an unknown name leaves
    // index at -1.
    for (int k = 0; k < 6; ++k) {
        if (operation == kOperations[k]) index = k;
    }
    if (index < 0 || file.empty()) return usage();
    const Exports& exports = kExports[index];

    // With --out, the library reads FILE and writes the reply itself. Only the code it sets
    // decides the exit; the call's return value is not looked at.
    if (!out.empty()) {
        int32_t code = 0;
        (v3 ? exports.fileV3 : exports.file)(file.c_str(), out.c_str(), environment, &code);
        switch (code) {
        case 0: std::printf("0 reply written to %s\n", out.c_str()); return kExitOk;
        case -1: std::fprintf(stderr, "-1 %s: no such file\n", file.c_str()); return 3;
        case -2: std::fprintf(stderr, "-2 error text written to %s\n", out.c_str()); return kExitFailure;
        // Any code other than 0, -1 or -2 is taken as a failure to create the reply file, exit 4.
        default: std::fprintf(stderr, "%d the reply file could not be made\n", code); return 4;
        }
    }

    // Without --out, the file is read here whole and in binary and handed to the text export.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "nfse send: no such file %s\n", file.c_str());
        return 3;
    }
    std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* result = nullptr;
    if ((v3 ? exports.textV3 : exports.text)(message.c_str(), environment, &result) != VECTREL_OK || !result) {
        std::fprintf(stderr, "nfse send: the library failed\n");
        return kExitFailure;
    }
    // An answer starting with '-' is the library's error text, for example "-3 ..." for an unknown
    // environment, so it goes to stderr with exit 1.
    std::string reply = text::cp1252ToUtf8(result);
    if (!reply.empty() && reply[0] == '-') {
        std::fprintf(stderr, "%s\n", reply.c_str());
        return kExitFailure;
    }
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    // A trailing newline is added only when the reply lacks one; an empty reply prints nothing.
    if (!reply.empty() && reply.back() != '\n') std::fputc('\n', stdout);
    return kExitOk;
}
