// The access-key exports on arbitrary fields. Input: one flag byte (bit 0: layout 2.00, bit 1: check
// digit), then the fields separated by NUL, which no text at the boundary can hold; a field left
// out is passed as a null pointer.
#include "sigilla.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The eight layout 1.10 rejection texts, compared byte for byte with the result.
constexpr std::array<std::string_view, 8> kRejections110{
    "-2 ERRO: N\xfamero do Documento Fiscal Inv\xe1lido!",
    "-3 ERRO: C\xf3"
    "digo Num\xe9rico que comp\xf5"
    "e a Chave de Acesso Inv\xe1lido!",
    "-4 ERRO: Modelo Inv\xe1lido!",
    "-5 ERRO: UF Inv\xe1lida!",
    "-6 ERRO: CNPJ Inv\xe1lido!",
    "-7 ERRO: Modelo de Documento Fiscal Inv\xe1lido!",
    "-8 ERRO: S\xe9rie de Documento Fiscal Inv\xe1lido!",
    "-9 ERRO: Data de Documento Fiscal Inv\xe1lida!",
};
constexpr std::string_view kRejection200Only = "-10 ERRO: Forma de emiss\xe3o da NF-e!";
constexpr std::string_view kErroGeracao =
    "-1 ERRO: Erro durante o processo de gera\xe7\xe3o da chave de acesso. Verifique: ";

// Aborting makes the fuzzer record the input as a crash.
[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

// For 2.00, an extra blank is inserted after the first two characters, turning "-2 ERRO" into "-2
// ERRO". The "-10" text is accepted only for 2.00.
bool isRejection(bool v200, std::string_view text) {
    for (std::string_view message : kRejections110) {
        if (!v200 && text == message) return true;
        // Layout 2.00 writes a second blank after the code.
        if (v200 && text == std::string(message.substr(0, 2)) + " " + std::string(message.substr(2)))
            return true;
    }
    return v200 && text == kRejection200Only;
}

bool allDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no flag byte and is skipped.
    if (size == 0) return 0;
    const bool v200 = data[0] & 1;
    const uint8_t bDV = data[0] & 2;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::string> fields;
    // Splits on NUL into at most eight fields: "a\0b" gives {"a","b"}, and a trailing NUL adds an
    // empty last field. Unfilled slots in f stay null pointers.
    for (std::size_t start = 0; start <= rest.size() && fields.size() < 8;) {
        const std::size_t end = std::min(rest.find('\0', start), rest.size());
        fields.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }
    std::array<const char*, 8> f{};
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        f[i] = fields[i].c_str();
        // joined is the key expected before any check digit is added.
        joined += fields[i];
    }

    const char* result = nullptr;
    const int32_t status =
        v200 ? fncGeraChave_v200(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], bDV, &result)
             : fncGeraChave_v110(f[0], f[1], f[2], f[3], f[4], f[5], f[6], bDV, &result);
    // Rejections must also arrive as text with an OK status. Any other status, or a null result,
    // counts as a failure.
    if (status != SIGILLA_OK || !result) fail("composer failed", joined);
    const std::string text = result;
    if (!isRejection(v200, text)) {
        // v110 reads seven fields; an eighth would not be part of its key.
        const std::string key =
            v200 || fields.size() < 8 ? joined : joined.substr(0, joined.size() - fields[7].size());
        // The generation error is accepted only when a check digit was asked for and the key holds
        // a non-digit.
        if (text.starts_with(kErroGeracao)) {
            if (!bDV || allDigits(key)) fail("error text without a non-digit", text);
        } else if (bDV) {
            const char* digit = nullptr;
            // With a check digit, the text must be the all-digit key followed by the digit that
            // fncDVNFe gives for it.
            if (!allDigits(key) || fncDVNFe(key.c_str(), &digit) != SIGILLA_OK || text != key + digit)
                fail("key with check digit", text);
        } else if (text != key) {
            fail("key", text);
        }
    }

    // A second check on the first field alone: fncDVNFe must succeed exactly when the field is all
    // digits, and must then return a single digit.
    const std::string whole(rest.substr(0, rest.find('\0')));
    const char* digit = nullptr;
    const int32_t dvStatus = fncDVNFe(whole.c_str(), &digit);
    if (allDigits(whole) != (dvStatus == SIGILLA_OK)) fail("check digit status", whole);
    if (dvStatus == SIGILLA_OK && (std::string_view(digit).size() != 1 || !allDigits(digit)))
        fail("check digit", digit);
    return 0;
}
