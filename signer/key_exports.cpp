// The access-key exports: arguments in, one guarded call, the result text out.
#include "sigilla.h"
#include "signer/access_key.h"
#include "platform/abi/export_guard.h"

#include <string>
#include <string_view>

namespace {

std::string_view arg(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

// Built results stay valid until the next call on the same thread. The text is built apart and
// moved in, because an argument may point into the previous result.
const char* hold(std::string text) {
    thread_local std::string holder;
    holder = std::move(text);
    return holder.c_str();
}

void store(const char** result, const char* text) {
    if (result) *result = text;
}

void generate(sigilla::KeyLayout layout, const sigilla::KeyFields& fields, uint8_t bDV, const char** result) {
    if (const char* rejection = sigilla::fieldRejection(layout, fields)) {
        store(result, rejection);
    } else {
        store(result, hold(sigilla::composeKey(layout, fields, bDV != 0)));
    }
}

} // namespace

extern "C" {

SIGILLA_API int32_t SIGILLA_CALL fncGeraChave_v110(const char* cUF, const char* AAMM, const char* CNPJ,
                                                   const char* mod, const char* serie, const char* nNF,
                                                   const char* cNF, uint8_t bDV, const char** result) {
    return abi::guardExport([&] {
        generate(sigilla::KeyLayout::V110,
                 {arg(cUF), arg(AAMM), arg(CNPJ), arg(mod), arg(serie), arg(nNF), {}, arg(cNF)}, bDV, result);
    });
}

SIGILLA_API int32_t SIGILLA_CALL fncGeraChave_v200(const char* cUF, const char* AAMM, const char* CNPJ,
                                                   const char* mod, const char* serie, const char* nNF,
                                                   const char* tpEmis, const char* cNF, uint8_t bDV,
                                                   const char** result) {
    return abi::guardExport([&] {
        generate(sigilla::KeyLayout::V200,
                 {arg(cUF), arg(AAMM), arg(CNPJ), arg(mod), arg(serie), arg(nNF), arg(tpEmis), arg(cNF)}, bDV,
                 result);
    });
}

SIGILLA_API int32_t SIGILLA_CALL fncDVNFe(const char* chave, const char** result) {
    return abi::guardExport([&] {
        const char digit = sigilla::checkDigit(arg(chave));
        store(result, hold(std::string(1, digit)));
    });
}

} // extern "C"
