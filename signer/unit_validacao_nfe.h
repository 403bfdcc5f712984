// Field rules of the NF-e access key. Each rule answers true or false and never throws.
#pragma once

#include <string_view>

namespace sigilla {

// Reads as the platform's integer conversion does: leading spaces, one sign, then decimal digits,
// or hexadecimal digits after "$", "x" or "0x"; nothing may follow; signed 32-bit range.
bool fncNumerico(std::string_view text);

// One of the 27 state codes.
bool fncValidaUF(std::string_view text);

// The two check digits of the CNPJ, over its decimal digits only, padded with zeros on the right.
bool fncValidaCNPJ(std::string_view text);

// One of the 28 document models, compared case-sensitively.
bool fncValidaModelo(std::string_view text);

// Four characters, YYMM: year 1 to 99, month 1 to 12, each read as fncNumerico reads.
bool fncValidaAAMM(std::string_view text);

} // namespace sigilla
