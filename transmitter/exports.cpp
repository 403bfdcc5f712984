// The 24 exports: each form written once and instantiated per operation and message version.
#include "include/vectrel.h"
#include "platform/abi/export_guard.h"
#include "platform/ui/ui.h"
#include "transmitter/dispatcher.h"
#include "transmitter/transmit_file.h"

#include <string>

namespace {

// Returned for any iTipo other than 1 or 2, and no request is made.
const char* const kUnknownEnvironment = "-3 ERRO: Valor do par\xE2metro iTipo desconhecido pela Vectrel.dll";

// The last result text of each thread, valid until that thread's next call.
thread_local std::string t_result;

// Operation indexes kOperations and Version goes to SendRequest as the message version. iTipo 1
// selects production and 2 homologation. The return value is guardExport's, while the operation's
// own outcome is in *result.
template <int Operation, int Version>
int32_t VECTREL_CALL textForm(const char* message, int32_t iTipo, const char** result) {
    return abi::guardExport([&] {
        if (iTipo != 1 && iTipo != 2) {
            // A constant: valid while the library is loaded.
            if (result) *result = kUnknownEnvironment;
            return;
        }
        // A null message is sent as an empty one rather than dereferenced.
        std::string text = vectrel::SendRequest(
            iTipo == 1 ? vectrel::Environment::Production : vectrel::Environment::Homologation, Version, Operation,
            message ? message : "");
        // The thread_local keeps the returned pointer valid after textForm returns, and concurrent
        // threads do not overwrite each other's text. The next call on the same thread does
        // overwrite it, so a caller must copy it first.
        t_result = std::move(text);
        // With a null result the request is still made; only the reply text is dropped.
        if (result) *result = t_result.c_str();
    });
}

template <int Operation, int Version>
int32_t fileForm(const char* inputPath, const char* outputPath, int32_t iTipo, int32_t* result) {
    return abi::guardExport([&] {
        // The file form calls the same text export, so the environment check and the thread_local
        // result apply here too. *result receives TransmitFile's code, not guardExport's.
        int32_t code = vectrel::TransmitFile(inputPath, outputPath, iTipo, &textForm<Operation, Version>);
        if (result) *result = code;
    });
}

} // namespace

// Each use defines four C exports for one operation: fncName and fncNameV3 take a message text,
// and fncNamePath and fncNameV3Path take input and output paths. The V3 forms pass message version
// 3.
#define VECTREL_EXPORTS(Name, Operation)                                                                       \
    VECTREL_API int32_t VECTREL_CALL fnc##Name(const char* message, int32_t iTipo, const char** result) {     \
        return textForm<Operation, 2>(message, iTipo, result);                                                \
    }                                                                                                          \
    VECTREL_API int32_t VECTREL_CALL fnc##Name##V3(const char* message, int32_t iTipo, const char** result) { \
        return textForm<Operation, 3>(message, iTipo, result);                                                \
    }                                                                                                          \
    VECTREL_API int32_t VECTREL_CALL fnc##Name##Path(const char* input, const char* output, int32_t iTipo,     \
                                                     int32_t* result) {                                        \
        return fileForm<Operation, 2>(input, output, iTipo, result);                                          \
    }                                                                                                          \
    VECTREL_API int32_t VECTREL_CALL fnc##Name##V3Path(const char* input, const char* output, int32_t iTipo,   \
                                                       int32_t* result) {                                      \
        return fileForm<Operation, 3>(input, output, iTipo, result);                                          \
    }

extern "C" {

// Each number must be that operation's position in kOperations, since the index selects the name
// used in the SOAP action and the envelope. Six uses times four forms give the 24 exports.
VECTREL_EXPORTS(CancelarNfse, 0)
VECTREL_EXPORTS(ConsultarLoteRps, 1)
VECTREL_EXPORTS(ConsultarNfse, 2)
VECTREL_EXPORTS(ConsultarNfsePorRps, 3)
VECTREL_EXPORTS(ConsultarSituacaoLoteRps, 4)
VECTREL_EXPORTS(RecepcionarLoteRps, 5)

VECTREL_API int32_t VECTREL_CALL vectrelSetUserInterface(const NfseUiCallbacks* callbacks) {
    // Installs the host's UI callbacks inside guardExport, like the other exports that do work.
    return abi::guardExport([&] { ui::setHostCallbacks(callbacks); });
}

// The registration entry points report success without registering anything.
VECTREL_API int32_t VECTREL_CALL DllRegisterServer(void) { return 0; }
VECTREL_API int32_t VECTREL_CALL DllUnregisterServer(void) { return 0; }
// No class factory is offered: the out pointer is cleared when one is given, and the call reports
// that the class is not available.
VECTREL_API int32_t VECTREL_CALL DllGetClassObject(const void*, const void*, void** object) {
    if (object) *object = nullptr;
    return static_cast<int32_t>(0x80040111u); // CLASS_E_CLASSNOTAVAILABLE
}
// Returning 0 (S_OK) tells the host that the library may be unloaded.
VECTREL_API int32_t VECTREL_CALL DllCanUnloadNow(void) { return 0; }

} // extern "C"
