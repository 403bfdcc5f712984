// Texts at the libraries' boundary: Windows-1252 outside, UTF-8 inside; line lists; the date
// and time forms the certificate dialog shows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace text {

// Windows-1252 to UTF-8. The five bytes the code page leaves undefined map to the C1 controls
// of the same value, as the Windows converter does, so nothing is lost.
std::string cp1252ToUtf8(std::string_view cp1252);

// UTF-8 to Windows-1252. A character the code page lacks becomes "?" (what the platform's
// ANSI conversion gives); malformed UTF-8 bytes are taken as Windows-1252 bytes themselves.
std::string utf8ToCp1252(std::string_view utf8);

// A path from a host: taken as it is when it is valid UTF-8 (what Linux file names are), else
// read as Windows-1252.
std::string hostPath(std::string_view path);

// Splits at CR LF, at a lone CR and at a lone LF; a final line break ends the last line.
std::vector<std::string> splitLines(std::string_view text);
// Every line followed by CR LF.
std::string joinLines(const std::vector<std::string>& lines);

// A calendar moment without zone.
struct DateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const DateTime&) const = default;
};

// "dd/mm/yyyy hh:nn:ss", the time left out when it is exactly midnight (Brazilian short date and
// long time).
std::string formatDateTime(const DateTime& moment);
// Reads the form above back; false when the text is not such a date.
bool parseDateTime(std::string_view text, DateTime& moment);

// Seconds since 1970-01-01 00:00:00 of a moment taken as UTC.
long long toEpochSeconds(const DateTime& moment);
DateTime nowUtc();

} // namespace text
