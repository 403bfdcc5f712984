// Access keys: the field rules directly, the composers and the check digit through the C exports.
#include "sigilla.h"
#include "signer/access_key.h"
#include "signer/unit_validacao_nfe.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using sigilla::KeyLayout;

// Expected texts are written here in UTF-8 and converted on their own, apart from the library's
// byte escapes.
std::string cp1252(const std::string& utf8) {
    // Converts through iconv. An output buffer the size of the input is enough, since each UTF-8
    // character takes at least one byte and Windows-1252 uses exactly one. Invalid input, or a
    // character Windows-1252 lacks, throws. The final resize trims the unused tail.
    iconv_t cd = iconv_open("WINDOWS-1252", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
    std::string out(utf8.size(), '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) throw std::runtime_error("not Windows-1252: " + utf8);
    out.resize(out.size() - outLeft);
    return out;
}

// The rejection texts of both layouts, byte for byte once converted.
const std::map<int, std::pair<std::string, std::string>> kMessages{
    {-2, {"-2 ERRO: Número do Documento Fiscal Inválido!", "-2  ERRO: Número do Documento Fiscal Inválido!"}},
    {-3,
     {"-3 ERRO: Código Numérico que compõe a Chave de Acesso Inválido!",
      "-3  ERRO: Código Numérico que compõe a Chave de Acesso Inválido!"}},
    {-4, {"-4 ERRO: Modelo Inválido!", "-4  ERRO: Modelo Inválido!"}},
    {-5, {"-5 ERRO: UF Inválida!", "-5  ERRO: UF Inválida!"}},
    {-6, {"-6 ERRO: CNPJ Inválido!", "-6  ERRO: CNPJ Inválido!"}},
    {-7, {"-7 ERRO: Modelo de Documento Fiscal Inválido!", "-7  ERRO: Modelo de Documento Fiscal Inválido!"}},
    {-8, {"-8 ERRO: Série de Documento Fiscal Inválido!", "-8  ERRO: Série de Documento Fiscal Inválido!"}},
    {-9, {"-9 ERRO: Data de Documento Fiscal Inválida!", "-9  ERRO: Data de Documento Fiscal Inválida!"}},
    {-10, {"", "-10 ERRO: Forma de emissão da NF-e!"}},
};
// The fixed opening of every -1 text; the error's own message follows it.
const std::string kErroGeracao =
    cp1252("-1 ERRO: Erro durante o processo de geração da chave de acesso. Verifique: ");

// at() throws for a code not in the table. Code -10 has only a 2.00 text; its 1.10 entry is empty.
std::string message(KeyLayout layout, int code) {
    const auto& texts = kMessages.at(code);
    return cp1252(layout == KeyLayout::V110 ? texts.first : texts.second);
}

const char* layoutName(KeyLayout layout) {
    return layout == KeyLayout::V110 ? "v110" : "v200";
}

// One text per key field, in key order.
struct Fields {
    std::string cUF, AAMM, CNPJ, mod, serie, nNF, tpEmis, cNF;
};

// The fields of a published key, 35161258716523000119550000000439901870176068.
Fields validFields() {
    // Joined in order, these make the first 43 digits of that key; its last digit, 8, is the check
    // digit.
    return {"35", "1612", "58716523000119", "55", "000", "000043990", "1", "87017606"};
}

// The result is copied into a string at once, so later calls cannot change what a test compares.
struct Answer {
    int32_t status;
    std::string text;
};

// Each call starts with the result pointing here, so a call that stores nothing leaves the text
// "untouched".
const char* const kUntouched = "untouched";

// Both layouts take the same fields: layout 1.10 reads tpEmis and cNF together as its cNF.
Answer generate(KeyLayout layout, const Fields& f, uint8_t bDV) {
    const char* result = kUntouched;
    int32_t status = 0;
    if (layout == KeyLayout::V110) {
        // For 1.10, "1" and "87017606" become the nine-character cNF "187017606", as in the host
        // test.
        const std::string cNF = f.tpEmis + f.cNF;
        status = fncGeraChave_v110(f.cUF.c_str(), f.AAMM.c_str(), f.CNPJ.c_str(), f.mod.c_str(),
                                   f.serie.c_str(), f.nNF.c_str(), cNF.c_str(), bDV, &result);
    } else {
        status =
            fncGeraChave_v200(f.cUF.c_str(), f.AAMM.c_str(), f.CNPJ.c_str(), f.mod.c_str(), f.serie.c_str(),
                              f.nNF.c_str(), f.tpEmis.c_str(), f.cNF.c_str(), bDV, &result);
    }
    return {status, result};
}

Answer dv(const char* key) {
    const char* result = kUntouched;
    const int32_t status = fncDVNFe(key, &result);
    return {status, result};
}

TEST(KeyNumerico, ReadsAsThePlatformIntegerConversion) {
    // The accepted cases show the rule. Leading spaces are allowed, but not tabs or trailing
    // blanks. At most one sign may appear, and only before any hexadecimal prefix. The number is
    // decimal, or hexadecimal after `$`, `x` or `0x` in either case. The value must fit a 32-bit
    // signed integer; `$80000000` is out of range while `-2147483648` is in. Leading zeros may run
    // to any length.
    const std::vector<std::pair<std::string, bool>> cases{
        {"0", true},
        {"123", true},
        {"000043990", true},
        {" 123", true},
        {"   -5", true},
        {"+7", true},
        {"2147483647", true},
        {"-2147483648", true},
        {"$7FFFFFFF", true},
        {"x1f", true},
        {"X1F", true},
        {"0x1a", true},
        {"0XFF", true},
        {"-$10", true},
        {"+0x10", true},
        {"00000000000000000001", true},
        {"", false},
        {" ", false},
        {"123 ", false},
        {"12a", false},
        {"2147483648", false},
        {"-2147483649", false},
        {"$80000000", false},
        {"0x", false},
        {"$", false},
        {"-", false},
        {"+-1", false},
        {"- 1", false},
        {"\t1", false},
        {"1.0", false},
        {"1e3", false},
        {"$G", false},
        {"99999999999999999999", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(sigilla::fncNumerico(text), expected) << '"' << text << '"';
    }
}

TEST(KeyValidaUF, AcceptsExactlyTheStateCodes) {
    for (const char* code : {"11", "17", "21", "29", "31", "33", "35", "41", "43", "50", "53"}) {
        EXPECT_TRUE(sigilla::fncValidaUF(code)) << code;
    }
    // A code must be exactly two characters from the list: no padding, no leading zero, no
    // letters.
    for (const char* code : {"", "5", "035", "35 ", " 35", "10", "18", "30", "34", "36", "54", "99", "SP"}) {
        EXPECT_FALSE(sigilla::fncValidaUF(code)) << code;
    }
}

TEST(KeyValidaCNPJ, ChecksBothDigitsOverTheDigitsOnly) {
    // Only the digits count. Fewer than fourteen are padded on the right with zeros and more are
    // cut at fourteen, then both check digits are verified. A text with no digits fails.
    const std::vector<std::pair<std::string, bool>> cases{
        {"58716523000119", true},
        {"00074569004784", true},
        {"58.716.523/0001-19", true},
        {" 58716523000119 ", true},
        {"5871652300011900", true}, // digits after the fourteenth are ignored
        {"111000070001", true},     // read as 11100007000100
        {"11100007000100", true},
        {"58716523000118", false},
        {"58716523000129", false},
        {"11100007000101", false},
        {"5871652300011", false}, // read as 58716523000110
        {"", false},
        {"   ", false},
        {"\t\r\n", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(sigilla::fncValidaCNPJ(text), expected) << '"' << text << '"';
    }
}

TEST(KeyValidaModelo, IsCaseSensitiveAndExact) {
    for (const char* model : {"01", "04", "06", "27", "2B", "2C", "2D", "33", "55"}) {
        EXPECT_TRUE(sigilla::fncValidaModelo(model)) << model;
    }
    // Letter models match only in capitals, and exactly two characters are required.
    for (const char* model : {"", "5", "05", "12", "2b", "2c", "2d", "2A", "65", "99", " 55", "55 ", "055"}) {
        EXPECT_FALSE(sigilla::fncValidaModelo(model)) << model;
    }
}

TEST(KeyValidaAAMM, YearOneToNinetyNineAndMonthOneToTwelve) {
    // Exactly four characters, each half read by integer conversion. In "15 1" the month " 1"
    // reads as 1; in "$F12" the year "$F" reads as 15. In "-112" the year "-1" is below 1.
    const std::vector<std::pair<std::string, bool>> cases{
        // Each half reads as an integer does, so a leading blank or a hexadecimal prefix passes.
        {"1512", true},  {"0101", true},  {"9912", true},  {" 112", true},  {"15 1", true},   {"$F12", true},
        {"0012", false}, {"1513", false}, {"1500", false}, {"151", false},  {"15121", false}, {"", false},
        {"    ", false}, {"151 ", false}, {"-112", false}, {"ab12", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(sigilla::fncValidaAAMM(text), expected) << '"' << text << '"';
    }
}

// Starting with every field bad and mending them one at a time in check order must walk through
// the codes in that order: only the first failing check is reported.
TEST(GeraChave, FirstFailingCheckWins) {
    const Fields good = validFields();
    for (KeyLayout layout : {KeyLayout::V110, KeyLayout::V200}) {
        SCOPED_TRACE(layoutName(layout));
        // Layout 1.10 reads tpEmis and cNF as one numeric code, so "-" stays harmless there.
        Fields f{"99", "0012", "12345678000100", "5", "1234", "12a", "-", "cNF"};
        struct Step {
            std::string Fields::*field;
            std::string mended;
            int code; // reported before the field is mended
        };
        std::vector<Step> steps{
            {&Fields::nNF, good.nNF, -2},   {&Fields::cNF, good.cNF, -3},
            {&Fields::mod, "99", -4}, // two characters but no model: caught again by -7, after -6
            {&Fields::cUF, good.cUF, -5},   {&Fields::CNPJ, good.CNPJ, -6},
            {&Fields::mod, good.mod, -7},   {&Fields::serie, good.serie, -8},
            {&Fields::AAMM, good.AAMM, -9},
        };
        // Only layout 2.00 checks tpEmis.
        if (layout == KeyLayout::V200) steps.push_back({&Fields::tpEmis, good.tpEmis, -10});
        for (const Step& step : steps) {
            const Answer answer = generate(layout, f, 1);
            EXPECT_EQ(answer.status, SIGILLA_OK);
            EXPECT_EQ(answer.text, message(layout, step.code)) << "expected code " << step.code;
            // Mending the field through its member pointer after checking its code makes the next
            // call report the next check.
            f.*step.field = step.mended;
        }
        // Layout 1.10 still holds "-" here. Resetting it lets both layouts produce the published
        // key.
        f.tpEmis = good.tpEmis;
        EXPECT_EQ(generate(layout, f, 1).text, "35161258716523000119550000000439901870176068");
    }
}

struct FieldCase {
    std::string Fields::*field;
    std::string value;
    uint8_t bDV;
    int code;        // 0: accepted, -1: the error text
    std::string key; // the key when accepted, without the layout 1.10/2.00 difference
};

TEST(GeraChave, FieldCases) {
    // tpEmis and cNF of validFields: 1.10 receives them joined, 2.00 as two fields, so the key is
    // the same text in both layouts.
    const std::string tail = "1"
                             "87017606";
    // With bDV 0, fields that pass the checks come back joined as given, punctuation and blanks
    // included. With bDV set, any non-digit in the joined key stops the check digit and yields the
    // -1 text. That is why "2B" is accepted while "2C" and " 123" with bDV 1 are not.
    const std::vector<FieldCase> cases{
        {&Fields::mod, "5", 0, -4, ""},
        {&Fields::mod, "555", 0, -4, ""},
        {&Fields::mod, "", 0, -4, ""},
        {&Fields::mod, "99", 0, -7, ""},
        {&Fields::mod, "2b", 0, -7, ""},
        {&Fields::mod, "2B", 0, 0,
         "351612"
         "58716523000119"
         "2B"
         "000"
         "000043990" +
             tail},
        {&Fields::mod, "2C", 1, -1, ""},
        {&Fields::mod, "2D", 1, -1, ""},
        {&Fields::cUF, "035", 0, -5, ""},
        {&Fields::cUF, "5", 0, -5, ""},
        {&Fields::cUF, "", 0, -5, ""},
        {&Fields::serie, "", 0, -8, ""},
        {&Fields::serie, "1234", 0, -8, ""},
        {&Fields::serie, "1a", 0, -8, ""},
        {&Fields::serie, "1", 0, 0,
         "351612"
         "58716523000119"
         "55"
         "1"
         "000043990" +
             tail},
        {&Fields::AAMM, "0012", 0, -9, ""},
        {&Fields::AAMM, "1513", 0, -9, ""},
        {&Fields::AAMM, "151", 0, -9, ""},
        {&Fields::AAMM, "15121", 0, -9, ""},
        {&Fields::AAMM, "1512", 0, 0,
         "351512"
         "58716523000119"
         "55"
         "000"
         "000043990" +
             tail},
        {&Fields::nNF, "12a", 0, -2, ""},
        {&Fields::nNF, "123 ", 0, -2, ""},
        {&Fields::nNF, "", 0, -2, ""},
        {&Fields::nNF, " 123", 0, 0,
         "351612"
         "58716523000119"
         "55"
         "000"
         " 123" +
             tail},
        {&Fields::nNF, " 123", 1, -1, ""},
        {&Fields::CNPJ, "58716523000118", 0, -6, ""},
        {&Fields::CNPJ, "  ", 0, -6, ""},
        {&Fields::CNPJ, "58.716.523/0001-19", 0, 0,
         "351612"
         "58.716.523/0001-19"
         "55"
         "000"
         "000043990" +
             tail},
        {&Fields::CNPJ, "58.716.523/0001-19", 1, -1, ""},
        {&Fields::CNPJ, "111000070001", 0, 0,
         "351612"
         "111000070001"
         "55"
         "000"
         "000043990" +
             tail},
        // Any non-zero byte is true.
        {&Fields::serie, "1", 0x80, 0,
         "351612"
         "58716523000119"
         "55"
         "1"
         "000043990" +
             tail + "3"},
    };
    for (KeyLayout layout : {KeyLayout::V110, KeyLayout::V200}) {
        for (const FieldCase& c : cases) {
            Fields f = validFields();
            f.*c.field = c.value;
            SCOPED_TRACE(std::string(layoutName(layout)) + " \"" + c.value + "\" bDV " +
                         std::to_string(c.bDV));
            const Answer answer = generate(layout, f, c.bDV);
            EXPECT_EQ(answer.status, SIGILLA_OK);
            // 0 compares the whole key; -1 only the fixed opening plus a non-empty remainder; any
            // other code the exact rejection text.
            if (c.code == 0) {
                EXPECT_EQ(answer.text, c.key);
            } else if (c.code == -1) {
                EXPECT_EQ(answer.text.substr(0, kErroGeracao.size()), kErroGeracao);
                EXPECT_GT(answer.text.size(), kErroGeracao.size()) << "the error's own message follows";
            } else {
                EXPECT_EQ(answer.text, message(layout, c.code));
            }
        }
    }
}

// The error text names the character that stopped the check digit and where it stands.
TEST(GeraChave, ErrorTextCarriesTheErrorsMessage) {
    Fields f = validFields();
    f.CNPJ = "58.716.523/0001-19";
    EXPECT_EQ(generate(KeyLayout::V200, f, 1).text,
              kErroGeracao + cp1252("Caractere '-' inválido na posição 22 da chave"));
}

TEST(GeraChave, BuildsPublishedKeysFromTheirFields) {
    // Access keys of authorised NF-e documents as published in public event and protocol samples.
    const std::vector<std::string> keys{
        "35161258716523000119550000000439901870176068", "33260800074569004784550100020957561914829153",
        "35250136230391000188550010000360791073462587", "31260836547966000271550030000464521319720980",
        "35241254515633000161550010000000011976008519", "35251103418924007294650010000002931000002000",
    };
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        // The check digit is verified for every key, including model 65, before the composers are
        // tried.
        EXPECT_EQ(dv(key.substr(0, 43).c_str()).text, key.substr(43));
        // Cuts the 43 digits at widths 2, 4, 14, 2, 3, 9, 1 and 8, in field order.
        const Fields f{key.substr(0, 2),  key.substr(2, 4),  key.substr(6, 14), key.substr(20, 2),
                       key.substr(22, 3), key.substr(25, 9), key.substr(34, 1), key.substr(35, 8)};
        for (KeyLayout layout : {KeyLayout::V110, KeyLayout::V200}) {
            SCOPED_TRACE(layoutName(layout));
            if (f.mod == "65") {
                // The model table of the key layouts predates the consumer invoice.
                EXPECT_EQ(generate(layout, f, 1).text, message(layout, -7));
                continue;
            }
            const Answer withDv = generate(layout, f, 1);
            EXPECT_EQ(withDv.status, SIGILLA_OK);
            EXPECT_EQ(withDv.text, key);
            EXPECT_EQ(generate(layout, f, 0).text, key.substr(0, 43));
        }
    }
}

TEST(DVNFe, ModuloElevenWithCyclingWeights) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"", "0"},
        {"123", "6"},
        {"0", "0"},
        {"1", "9"},
        {"5", "1"},
        {"00000000000000000000000000000000000000000000", "0"},
        // Weights restart at 2 after 9: this nine-digit tail is weighted 2 to 9 and then 2.
        {"100000000", "9"},
    };
    for (const auto& [key, expected] : cases) {
        const Answer answer = dv(key);
        EXPECT_EQ(answer.status, SIGILLA_OK) << key;
        EXPECT_EQ(answer.text, expected) << '"' << key << '"';
    }
}

TEST(DVNFe, NonDigitEscapesAsStatusAndStoresNothing) {
    // The last key is 43 digits followed by a non-ASCII byte, so even a trailing non-digit aborts.
    for (const char* key : {"12a", "a", "1 2", "-123", "3516125871652300011955000000043990187017606\xe1"}) {
        const Answer answer = dv(key);
        EXPECT_EQ(answer.status, SIGILLA_E_UNEXPECTED) << key;
        // Pins the numeric value hosts see, independent of the constant's name.
        EXPECT_EQ(answer.status, -2147418113);
        EXPECT_EQ(answer.text, kUntouched) << key;
    }
}

TEST(KeyExports, NullTextsReadAsEmptyAndNullResultIsAllowed) {
    const char* result = kUntouched;
    // A null key reads as empty and yields "0".
    EXPECT_EQ(fncDVNFe(nullptr, &result), SIGILLA_OK);
    EXPECT_STREQ(result, "0");
    const Fields f = validFields();
    const std::string cNF = f.tpEmis + f.cNF;
    EXPECT_EQ(fncGeraChave_v110(nullptr, f.AAMM.c_str(), f.CNPJ.c_str(), f.mod.c_str(), f.serie.c_str(),
                                f.nNF.c_str(), cNF.c_str(), 0, &result),
              SIGILLA_OK);
    EXPECT_EQ(result, message(KeyLayout::V110, -5));
    // A null tpEmis is the only bad field here, so 2.00 reaches its last check, -10.
    EXPECT_EQ(fncGeraChave_v200(f.cUF.c_str(), f.AAMM.c_str(), f.CNPJ.c_str(), f.mod.c_str(), f.serie.c_str(),
                                f.nNF.c_str(), nullptr, f.cNF.c_str(), 0, &result),
              SIGILLA_OK);
    EXPECT_EQ(result, message(KeyLayout::V200, -10));
    // A null result pointer is allowed; the status is still returned, and for a non-digit it is
    // the error status.
    EXPECT_EQ(fncGeraChave_v200(f.cUF.c_str(), f.AAMM.c_str(), f.CNPJ.c_str(), f.mod.c_str(), f.serie.c_str(),
                                f.nNF.c_str(), f.tpEmis.c_str(), f.cNF.c_str(), 1, nullptr),
              SIGILLA_OK);
    EXPECT_EQ(fncDVNFe("123", nullptr), SIGILLA_OK);
    EXPECT_EQ(fncDVNFe("12a", nullptr), SIGILLA_E_UNEXPECTED);
}

// A host may hand a result straight back as an argument, without copying it first.
TEST(KeyExports, PreviousResultMayBeAnArgument) {
    const Fields f = validFields();
    const char* key = nullptr;
    ASSERT_EQ(fncGeraChave_v200(f.cUF.c_str(), f.AAMM.c_str(), f.CNPJ.c_str(), f.mod.c_str(), f.serie.c_str(),
                                f.nNF.c_str(), f.tpEmis.c_str(), f.cNF.c_str(), 0, &key),
              SIGILLA_OK);
    const char* digit = nullptr;
    // The 43-digit key without its check digit gives 8.
    ASSERT_EQ(fncDVNFe(key, &digit), SIGILLA_OK);
    EXPECT_STREQ(digit, "8");
    const char* again = nullptr;
    // digit may point at a result the library holds. The composer must therefore read its
    // arguments before replacing that result. With tpEmis "8", the key becomes "...43990" + "8" +
    // "87017606" with check digit 5.
    ASSERT_EQ(fncGeraChave_v200(f.cUF.c_str(), f.AAMM.c_str(), f.CNPJ.c_str(), f.mod.c_str(), f.serie.c_str(),
                                f.nNF.c_str(), digit, f.cNF.c_str(), 1, &again),
              SIGILLA_OK);
    EXPECT_STREQ(again, "35161258716523000119550000000439908870176065");
}

// Rejections are constants: later calls on the thread do not disturb a message already handed out.
TEST(KeyExports, RejectionOutlivesLaterCalls) {
    Fields f = validFields();
    f.cUF = "00";
    const char* rejection = nullptr;
    const std::string cNF = f.tpEmis + f.cNF;
    // "00" is not a state code, so this returns the -5 constant rather than a built key.
    ASSERT_EQ(fncGeraChave_v110(f.cUF.c_str(), f.AAMM.c_str(), f.CNPJ.c_str(), f.mod.c_str(), f.serie.c_str(),
                                f.nNF.c_str(), cNF.c_str(), 1, &rejection),
              SIGILLA_OK);
    EXPECT_EQ(dv("123").text, "6");
    EXPECT_EQ(generate(KeyLayout::V200, validFields(), 1).text,
              "35161258716523000119550000000439901870176068");
    EXPECT_EQ(rejection, message(KeyLayout::V110, -5));
}

// Built results are held per thread: another thread's calls leave this thread's key alone.
TEST(KeyExports, ResultIsHeldPerThread) {
    const char* key = nullptr;
    const Fields f = validFields();
    ASSERT_EQ(fncGeraChave_v200(f.cUF.c_str(), f.AAMM.c_str(), f.CNPJ.c_str(), f.mod.c_str(), f.serie.c_str(),
                                f.nNF.c_str(), f.tpEmis.c_str(), f.cNF.c_str(), 1, &key),
              SIGILLA_OK);
    // The other thread builds keys of its own; this thread's pointer must still show its key
    // afterwards.
    std::thread other([] {
        for (int i = 0; i < 100; ++i) {
            EXPECT_EQ(dv("123").text, "6");
            EXPECT_EQ(generate(KeyLayout::V110, validFields(), 0).text,
                      "3516125871652300011955000000043990187017606");
        }
    });
    other.join();
    EXPECT_STREQ(key, "35161258716523000119550000000439901870176068");
}

// The domain call the exports make: the key without a check digit is the fields as passed.
TEST(ComposeKey, ChecksNothingAndJoinsInLayoutOrder) {
    const sigilla::KeyFields fields{"a", "b", "c", "d", "e", "f", "g", "h"};
    // composeKey validates nothing: 1.10 leaves out the seventh field and joins the rest, while
    // 2.00 joins all eight.
    EXPECT_EQ(sigilla::composeKey(KeyLayout::V110, fields, false), "abcdefh");
    EXPECT_EQ(sigilla::composeKey(KeyLayout::V200, fields, false), "abcdefgh");
    // A null rejection means every check passed. Single-digit nNF and cNF pass, since the numeric
    // checks do not require a fixed length.
    EXPECT_EQ(sigilla::fieldRejection(KeyLayout::V200,
                                      {"35", "1612", "58716523000119", "55", "000", "1", "1", "1"}),
              nullptr);
}

} // namespace
