// Composition of the NF-e access key and its modulo-11 check digit.
// Texts here are the bytes that cross the library boundary (Windows-1252): fields go into the key
// exactly as passed, and the messages are written in that code page.
#pragma once

#include <string>
#include <string_view>

namespace sigilla {

enum class KeyLayout { V110, V200 };

// The fields in key order; tpEmis is read by layout 2.00 only.
struct KeyFields {
    std::string_view cUF;
    std::string_view AAMM;
    std::string_view CNPJ;
    std::string_view mod;
    std::string_view serie;
    std::string_view nNF;
    std::string_view tpEmis;
    std::string_view cNF;
};

// The rejection message of the first field that fails its check, or null when all pass.
// Messages are constants that live as long as the program.
const char* fieldRejection(KeyLayout layout, const KeyFields& fields) noexcept;

// The fields joined in layout order, with the check digit appended when asked for. An error on the
// way (a non-digit meeting the check digit) comes back as the "-1 ERRO" text carrying its message.
std::string composeKey(KeyLayout layout, const KeyFields& fields, bool withCheckDigit);

// Check digit of a key text, '0' to '9'. Throws std::invalid_argument on a non-digit.
char checkDigit(std::string_view key);

} // namespace sigilla
