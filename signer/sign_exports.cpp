// The signing exports, the host line list and the few entry points a host expects of the library.
#include "include/nfse_ui.h"
#include "include/sigilla.h"
#include "platform/text/text.h"
#include "platform/ui/ui.h"
#include "platform/abi/export_guard.h"
#include "signer/signing_context.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The opaque line list handed to hosts; it is created by sigillaLinesCreate and released by
// sigillaLinesFree.
struct SigillaLines {
    std::vector<std::string> lines;
};

namespace {

using sigilla::TfrmMain;

// Library-wide state: the context of the call under way (left in place when an error escaped
// before its destruction, and then reused) and the two settings.
std::unique_ptr<TfrmMain> g_context;
// The exports without idx set this to -1, and the idx exports set the caller's index.
int32_t g_certificateIndex = 0;
// Changed only by exports that take a batch flag, so fncAssinarXMLidx and fncAssinarXMLPathidx
// reuse the last value set.
bool g_batch = false;

const char* const kCancelLine = "-2  Usu\xE1rio cancelou a opera\xE7\xE3o de assinatura";
const char* const kErrorText = "-1  Erro durante assinatura da NFe";

char* newText(const std::string& text) {
    // Allocated with malloc so that hosts release it with sigillaFreeText, which calls std::free.
    // On failure it throws bad_alloc rather than returning null.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

TfrmMain& context() {
    // Creates the context on first use and copies both settings into it on every call, so a
    // context left behind by an earlier escaped error still gets the current settings.
    if (!g_context) g_context = std::make_unique<TfrmMain>();
    g_context->certificateIndex = g_certificateIndex;
    g_context->batch = g_batch;
    return *g_context;
}

// The text round trip, in memory: the lines as the work file would hold them, loaded, signed,
// saved and read back into lines.
std::string signLines(SigillaLines* document) {
    // Any std::exception yields kErrorText and leaves the caller's lines unchanged. A null
    // document signs an empty line list.
    try {
        TfrmMain& ctx = context();
        ctx.loadFromBytes(text::joinLines(document ? document->lines : std::vector<std::string>{}));
        bool signedDocument = ctx.prcAssinaXML();
        std::vector<std::string> lines = text::splitLines(ctx.saveToBytes());
        // When prcAssinaXML returns false, the saved bytes are discarded, and both the result and
        // the caller's lines become the single cancel line.
        if (!signedDocument) lines = {kCancelLine};
        std::string result = text::joinLines(lines);
        if (document) document->lines = std::move(lines);
        return result;
    } catch (const std::exception&) {
        return kErrorText;
    }
}

int32_t signText(SigillaLines* document, char** result) {
    // Cleared first, so if newText throws, the caller does not keep a pointer from an earlier
    // call.
    if (result) *result = nullptr;
    std::string text = signLines(document);
    // Dropping the context after every call makes the next call build a fresh one.
    g_context.reset();
    if (result) *result = newText(text);
    return 0;
}

// The settings are taken only once the file is known to exist.
int32_t signPath(const char* rawPath, int32_t certificate, const bool* batch, int32_t* result) {
    std::string path = rawPath ? text::hostPath(rawPath) : std::string();
    struct stat st {};
    // An empty path, a failed stat or a path that is not a regular file gives -3, and
    // g_certificateIndex and g_batch are left unchanged.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (result) *result = -3;
        return 0;
    }
    g_certificateIndex = certificate;
    if (batch) g_batch = *batch;
    TfrmMain& ctx = context();
    int32_t code = -1;
    try {
        ctx.FileName = path;
        ctx.prcCarregaXML();
        // The file is saved only when signing succeeds; a false prcAssinaXML and an exception both
        // leave the code at -1.
        if (ctx.prcAssinaXML()) {
            ctx.prcSalvaXML();
            code = 1;
        }
    } catch (const std::exception&) {
        code = -1;
    }
    g_context.reset();
    if (result) *result = code;
    return 0;
}

} // namespace

extern "C" {

SIGILLA_API int32_t SIGILLA_CALL fncAssinarXML(SigillaLines* document, uint8_t batch, char** result) {
    return abi::guardExport([&] {
        // Forces index -1 and takes the batch flag; fncAssinarXMLidx below sets only the index.
        g_certificateIndex = -1;
        g_batch = batch != 0;
        signText(document, result);
    });
}

SIGILLA_API int32_t SIGILLA_CALL fncAssinarXMLidx(SigillaLines* document, int32_t certificate, char** result) {
    return abi::guardExport([&] {
        g_certificateIndex = certificate;
        signText(document, result);
    });
}

SIGILLA_API int32_t SIGILLA_CALL fncAssinarXMLPath(const char* path, uint8_t batch, int32_t* result) {
    return abi::guardExport([&] {
        bool flag = batch != 0;
        signPath(path, -1, &flag, result);
    });
}

SIGILLA_API int32_t SIGILLA_CALL fncAssinarXMLPathidx(const char* path, int32_t certificate, int32_t* result) {
    // A null batch pointer leaves g_batch at whatever was set last.
    return abi::guardExport([&] { signPath(path, certificate, nullptr, result); });
}

SIGILLA_API int32_t SIGILLA_CALL sigillaSetUserInterface(const NfseUiCallbacks* callbacks) {
    return abi::guardExport([&] { ui::setHostCallbacks(callbacks); });
}

// --- host line list -----------------------------------------------------------------------

SIGILLA_API SigillaLines* SIGILLA_CALL sigillaLinesCreate(void) {
    try {
        return new SigillaLines;
    } catch (...) {
        return nullptr;
    }
}

SIGILLA_API void SIGILLA_CALL sigillaLinesFree(SigillaLines* list) { delete list; }

SIGILLA_API void SIGILLA_CALL sigillaLinesClear(SigillaLines* list) {
    if (list) list->lines.clear();
}

SIGILLA_API int32_t SIGILLA_CALL sigillaLinesAdd(SigillaLines* list, const char* line) {
    if (!list) return -1;
    try {
        // A null line adds an empty string. The return value is the new line's index, or -1 for a
        // null list or an allocation failure.
        list->lines.emplace_back(line ? line : "");
        return static_cast<int32_t>(list->lines.size() - 1);
    } catch (...) {
        return -1;
    }
}

SIGILLA_API int32_t SIGILLA_CALL sigillaLinesCount(const SigillaLines* list) {
    return list ? static_cast<int32_t>(list->lines.size()) : 0;
}

SIGILLA_API const char* SIGILLA_CALL sigillaLinesGet(const SigillaLines* list, int32_t index) {
    if (!list || index < 0 || static_cast<size_t>(index) >= list->lines.size()) return nullptr;
    // The pointer stays valid only until that line or the list is changed or freed.
    return list->lines[static_cast<size_t>(index)].c_str();
}

SIGILLA_API int32_t SIGILLA_CALL sigillaLinesSetText(SigillaLines* list, const char* text) {
    if (!list) return -1;
    try {
        // Replaces every line; a null text is split as an empty string.
        list->lines = text::splitLines(text ? text : "");
        return 0;
    } catch (...) {
        return -1;
    }
}

SIGILLA_API char* SIGILLA_CALL sigillaLinesText(const SigillaLines* list) {
    try {
        // A null list still yields an allocated empty string; the caller releases it with
        // sigillaFreeText. Returns null only when allocation fails.
        return newText(list ? text::joinLines(list->lines) : std::string());
    } catch (...) {
        return nullptr;
    }
}

SIGILLA_API void SIGILLA_CALL sigillaFreeText(char* text) { std::free(text); }

// --- component-object entry points: the library serves no class and registers nothing ---------

SIGILLA_API int32_t SIGILLA_CALL DllRegisterServer(void) { return 0; }
SIGILLA_API int32_t SIGILLA_CALL DllUnregisterServer(void) { return 0; }
SIGILLA_API int32_t SIGILLA_CALL DllGetClassObject(const void*, const void*, void** object) {
    if (object) *object = nullptr;
    return static_cast<int32_t>(0x80040111u); // CLASS_E_CLASSNOTAVAILABLE
}
// Returning 0 (S_OK) tells a COM host that the library may be unloaded.
SIGILLA_API int32_t SIGILLA_CALL DllCanUnloadNow(void) { return 0; }

} // extern "C"
