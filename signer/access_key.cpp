/*
 * Checks NF-e access-key fields and builds the key. fieldRejection runs the field checks in a
 * fixed order and returns the message for the first failure, in the requested layout's form.
 * composeKey only joins the fields and optionally appends checkDigit's modulo-11 digit; it does
 * not call fieldRejection, so callers validate first.
 */
#include "signer/access_key.h"

#include "signer/unit_validacao_nfe.h"

#include <cstdint>
#include <stdexcept>

namespace sigilla {

namespace {

// Layout 2.00 writes two blanks after the codes -2 to -9; -10 exists in that layout only.
struct Rejection {
    // Each entry holds both layout texts, and fieldRejection picks one according to the layout it
    // was asked for.
    const char* v110;
    const char* v200;
};

constexpr Rejection kNumeroInvalido{"-2 ERRO: N\xfamero do Documento Fiscal Inv\xe1lido!",
                                    "-2  ERRO: N\xfamero do Documento Fiscal Inv\xe1lido!"};
constexpr Rejection kCodigoInvalido{"-3 ERRO: C\xf3"
                                    "digo Num\xe9rico que comp\xf5"
                                    "e a Chave de Acesso Inv\xe1lido!",
                                    "-3  ERRO: C\xf3"
                                    "digo Num\xe9rico que comp\xf5"
                                    "e a Chave de Acesso Inv\xe1lido!"};
constexpr Rejection kModeloInvalido{"-4 ERRO: Modelo Inv\xe1lido!", "-4  ERRO: Modelo Inv\xe1lido!"};
constexpr Rejection kUFInvalida{"-5 ERRO: UF Inv\xe1lida!", "-5  ERRO: UF Inv\xe1lida!"};
constexpr Rejection kCNPJInvalido{"-6 ERRO: CNPJ Inv\xe1lido!", "-6  ERRO: CNPJ Inv\xe1lido!"};
constexpr Rejection kModeloDocumentoInvalido{"-7 ERRO: Modelo de Documento Fiscal Inv\xe1lido!",
                                             "-7  ERRO: Modelo de Documento Fiscal Inv\xe1lido!"};
constexpr Rejection kSerieInvalida{"-8 ERRO: S\xe9rie de Documento Fiscal Inv\xe1lido!",
                                   "-8  ERRO: S\xe9rie de Documento Fiscal Inv\xe1lido!"};
constexpr Rejection kDataInvalida{"-9 ERRO: Data de Documento Fiscal Inv\xe1lida!",
                                  "-9  ERRO: Data de Documento Fiscal Inv\xe1lida!"};
constexpr const char* kFormaEmissaoInvalida = "-10 ERRO: Forma de emiss\xe3o da NF-e!";
constexpr std::string_view kErroGeracao =
    "-1 ERRO: Erro durante o processo de gera\xe7\xe3o da chave de acesso. Verifique: ";

const Rejection* firstRejection(const KeyFields& f) {
    // The order of the checks decides which message is returned when several fields are bad. For
    // example, with mod "5" and an invalid cUF the result is -4, because the length test runs
    // before the UF test. serie must be 1 to 3 characters long before fncNumerico is consulted.
    if (!fncNumerico(f.nNF)) return &kNumeroInvalido;
    if (!fncNumerico(f.cNF)) return &kCodigoInvalido;
    if (f.mod.size() != 2) return &kModeloInvalido;
    if (!fncValidaUF(f.cUF)) return &kUFInvalida;
    if (!fncValidaCNPJ(f.CNPJ)) return &kCNPJInvalido;
    if (!fncValidaModelo(f.mod)) return &kModeloDocumentoInvalido;
    if (f.serie.empty() || f.serie.size() > 3 || !fncNumerico(f.serie)) return &kSerieInvalida;
    if (!fncValidaAAMM(f.AAMM)) return &kDataInvalida;
    return nullptr;
}

} // namespace

const char* fieldRejection(KeyLayout layout, const KeyFields& fields) noexcept {
    if (const Rejection* rejection = firstRejection(fields)) {
        return layout == KeyLayout::V110 ? rejection->v110 : rejection->v200;
    }
    // tpEmis is checked only for layout 2.00, and only after every other field has passed, so -10
    // never hides an earlier rejection.
    if (layout == KeyLayout::V200 && !fncNumerico(fields.tpEmis)) return kFormaEmissaoInvalida;
    return nullptr;
}

std::string composeKey(KeyLayout layout, const KeyFields& f, bool withCheckDigit) {
    try {
        std::string key;
        // Fields are appended exactly as passed, with no padding or length checks, so the key's
        // length depends entirely on the caller. Layout 2.00 inserts tpEmis between nNF and cNF.
        key.append(f.cUF).append(f.AAMM).append(f.CNPJ).append(f.mod).append(f.serie).append(f.nNF);
        if (layout == KeyLayout::V200) key.append(f.tpEmis);
        key.append(f.cNF);
        if (withCheckDigit) key.push_back(checkDigit(key));
        return key;
    } catch (const std::exception& e) {
        return std::string(kErroGeracao).append(e.what());
    }
}

char checkDigit(std::string_view key) {
    uint64_t sum = 0;
    int weight = 2;
    // Weights run 2 to 9 from the rightmost digit and then repeat. Example key "12": 2×2 + 1×3 =
    // 7, and 7 % 11 = 7, so the digit is 11 − 7 = 4. An empty key sums to 0 and gives '0'.
    for (std::size_t i = key.size(); i-- > 0;) {
        const char c = key[i];
        if (c < '0' || c > '9') {
            throw std::invalid_argument(
                std::string("Caractere '")
                    .append(1, c)
                    .append("' inv\xe1lido na posi\xe7\xe3o " + std::to_string(i + 1) + " da chave"));
        }
        sum += static_cast<uint64_t>(c - '0') * weight;
        weight = weight == 9 ? 2 : weight + 1;
    }
    const auto rest = sum % 11;
    // Remainders 0 and 1 give '0'; any other remainder from 2 to 10 gives 11 − rest, from 9 down
    // to 1, so the result is always a single digit.
    return static_cast<char>('0' + (rest < 2 ? 0 : 11 - rest));
}

} // namespace sigilla
