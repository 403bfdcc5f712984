/*
 * Checks fields of an access key against fixed code tables, a strict integer reader and the two
 * modulo-11 check digits of a CNPJ. Each public function is a pure predicate over its text, so no
 * state is kept between calls.
 */
#include "signer/unit_validacao_nfe.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace sigilla {

namespace {

// Entries are compared exactly, with no trimming, so " 35" or "35 " is rejected.
constexpr std::array<std::string_view, 27> kEstados{"11", "12", "13", "14", "15", "16", "17", "21", "22",
                                                    "23", "24", "25", "26", "27", "28", "29", "31", "32",
                                                    "33", "35", "41", "42", "43", "50", "51", "52", "53"};

constexpr std::array<std::string_view, 28> kModelos{
    "01", "02", "03", "04", "06", "07", "08", "09", "10", "11", "13", "14", "15", "16",
    "17", "18", "20", "21", "22", "24", "25", "26", "27", "2B", "2C", "2D", "33", "55"};

template <std::size_t N> bool contains(const std::array<std::string_view, N>& table, std::string_view text) {
    return std::find(table.begin(), table.end(), text) != table.end();
}

std::optional<int> digitValue(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// Example: " -$1F" skips the space, reads the minus sign, switches to base 16 and yields -31. An
// input that ends right after the sign or the prefix, such as "-" or "0x", has no digits and is
// rejected.
std::optional<int32_t> readInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) return std::nullopt;
    // The limit is one larger for negatives so that -2147483648 is accepted, while 2147483648
    // without a sign is rejected.
    const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : INT32_MAX;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const auto digit = digitValue(text[i], base);
        if (!digit) return std::nullopt;
        value = value * base + *digit;
        // Checking after every digit keeps the value at or below 2^31, so the multiplication never
        // overflows int64.
        if (value > limit) return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// Blank as the platform's Trim sees it: nothing left once blanks and control characters go.
bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// A remainder of 0 or 1 gives check digit 0. Otherwise the digit is 11 minus the remainder.
int cnpjDigit(int sum) {
    const int rest = sum % 11;
    return rest < 2 ? 0 : 11 - rest;
}

} // namespace

bool fncNumerico(std::string_view text) {
    return readInteger(text).has_value();
}

bool fncValidaUF(std::string_view text) {
    return contains(kEstados, text);
}

// Every non-digit character is skipped and digits beyond the fourteenth are ignored. Example:
// "11.222.333/0001-81" gives s1 = 102, remainder 3 and k1 = 8. Then s2 = 104 + 16 = 120, remainder
// 10 and k2 = 1, so the text is valid.
bool fncValidaCNPJ(std::string_view text) {
    if (isBlank(text)) return false;
    std::array<int, 14> d{};
    std::size_t count = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9' && count < d.size()) d[count++] = c - '0';
    }
    constexpr std::array<int, 12> weights{5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    int s1 = 0;
    int s2 = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        s1 += weights[i] * d[i];
        // The second digit's weights are the first's shifted by one place.
        s2 += (i == 0 ? 6 : weights[i - 1]) * d[i];
    }
    const int k1 = cnpjDigit(s1);
    const int k2 = cnpjDigit(s2 + 2 * k1);
    return k1 == d[12] && k2 == d[13];
}

bool fncValidaModelo(std::string_view text) {
    return contains(kModelos, text);
}

// Since each half goes through readInteger, "$A12" passes as year 10 and month 12. "0013" fails on
// year 0, and "2413" fails on month 13.
bool fncValidaAAMM(std::string_view text) {
    if (text.size() != 4) return false;
    const auto year = readInteger(text.substr(0, 2));
    const auto month = readInteger(text.substr(2, 2));
    return year && month && *year >= 1 && *year <= 99 && *month >= 1 && *month <= 12;
}

} // namespace sigilla
