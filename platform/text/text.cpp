/*
 * Converts between Windows-1252 and UTF-8, splits and joins lines, and writes, reads and counts
 * the dd/mm/yyyy moments declared in text.h. The Windows-1252 side goes through kHigh in both
 * directions: cp1252ToUtf8 looks up bytes 0x80..0x9F in it, and toCp1252 searches it for code
 * points that no byte of the same value covers. decodeUtf8 is shared by utf8ToCp1252 and hostPath;
 * it refuses overlong forms, surrogates and values above 0x10FFFF.
 */
#include "platform/text/text.h"

#include <cstdio>
#include <ctime>

namespace text {

namespace {

// Code points of Windows-1252 bytes 0x80..0x9F.
constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Emits at most three bytes, because its only caller passes a byte value below 0x100 or a kHigh
// entry, and all of those are below 0x10000. For 0xE9 it emits 0xC0|3 = 0xC3, then 0x80|0x29 =
// 0xA9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when malformed.
size_t decodeUtf8(std::string_view s, size_t i, char32_t& cp) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    size_t length;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off by the end of the string
    // counts as malformed instead of being read past the end.
    if (i + length > s.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Catches the overlong forms that the lead-byte ranges let through: E0 80 80 decodes to 0,
    // which is below the three-byte minimum 0x800, so it gives 0. Surrogate halves are refused
    // here too.
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

char toCp1252(char32_t cp) {
    // These code points equal their Windows-1252 byte. A code point in 0x80..0x9F gets its own
    // byte only when kHigh holds it; otherwise it becomes '?' like any character the code page
    // lacks.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
    for (int k = 0; k < 32; ++k) {
        if (kHigh[k] == cp) return static_cast<char>(0x80 + k);
    }
    return '?';
}

} // namespace

// Each byte maps to a distinct code point that toCp1252 maps back, so utf8ToCp1252 restores the
// exact bytes of any output of this function.
std::string cp1252ToUtf8(std::string_view cp1252) {
    std::string out;
    out.reserve(cp1252.size() + cp1252.size() / 8);
    for (char c : cp1252) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) out += c;
        else if (b < 0xA0) appendUtf8(out, kHigh[b - 0x80]);
        else appendUtf8(out, b);
    }
    return out;
}

std::string utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        size_t length = decodeUtf8(utf8, i, cp);
        // The bad byte is copied unchanged and only that one byte is skipped, so the bytes after
        // it are tried again as sequences of their own.
        if (length == 0) {
            out += utf8[i];
            ++i;
            continue;
        }
        out += toCp1252(cp);
        i += length;
    }
    return out;
}

std::string hostPath(std::string_view path) {
    for (size_t i = 0; i < path.size();) {
        char32_t cp = 0;
        size_t length = decodeUtf8(path, i, cp);
        // A single malformed sequence anywhere makes the whole path be read as Windows-1252,
        // including the parts that were valid UTF-8. An empty path is returned as it is.
        if (length == 0) return cp1252ToUtf8(path);
        i += length;
    }
    return std::string(path);
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            // A CR directly followed by LF is one break: "a\r\nb\rc\n" gives "a", "b", "c", and
            // "a\n\nb" gives "a", "", "b".
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // Text after the last break is a line of its own. A final break adds no empty line, and empty
    // text gives no lines.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::string formatDateTime(const DateTime& m) {
    char buffer[64];
    // Only an exact midnight drops the time: 00:00:00 prints dd/mm/yyyy alone, while 00:00:01
    // prints the full form.
    if (m.hour == 0 && m.minute == 0 && m.second == 0) {
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", m.day, m.month, m.year);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d %02d:%02d:%02d", m.day, m.month, m.year, m.hour,
                      m.minute, m.second);
    }
    return buffer;
}

bool parseDateTime(std::string_view text, DateTime& m) {
    DateTime result;
    auto number = [&](size_t at, size_t width, int& value) {
        if (at + width > text.size()) return false;
        value = 0;
        for (size_t k = at; k < at + width; ++k) {
            if (text[k] < '0' || text[k] > '9') return false;
            value = value * 10 + (text[k] - '0');
        }
        return true;
    };
    // Reading the two-digit day first proves the text has at least two characters; the size check
    // then covers the separators at 2 and 5 before they are read.
    if (!number(0, 2, result.day) || text.size() < 10 || text[2] != '/' || !number(3, 2, result.month) ||
        text[5] != '/' || !number(6, 4, result.year)) {
        return false;
    }
    if (text.size() != 10) {
        if (text.size() != 19 || text[10] != ' ' || !number(11, 2, result.hour) || text[13] != ':' ||
            !number(14, 2, result.minute) || text[16] != ':' || !number(17, 2, result.second)) {
            return false;
        }
    }
    static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February is listed with 29 days, and the 29th is refused outside leap years: 1900 is not a
    // leap year (divisible by 100 but not by 400), while 2000 is.
    bool leap = (result.year % 4 == 0 && result.year % 100 != 0) || result.year % 400 == 0;
    if (result.month < 1 || result.month > 12 || result.day < 1 || result.day > days[result.month - 1] ||
        (result.month == 2 && result.day == 29 && !leap) || result.hour > 23 || result.minute > 59 ||
        result.second > 59) {
        return false;
    }
    m = result;
    return true;
}

long long toEpochSeconds(const DateTime& m) {
    // Days from civil, proleptic Gregorian.
    long long y = m.year - (m.month <= 2 ? 1 : 0);
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    long long mp = (m.month + 9) % 12;
    long long doy = (153 * mp + 2) / 5 + m.day - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long long days = era * 146097 + doe - 719468;
    return days * 86400 + m.hour * 3600LL + m.minute * 60LL + m.second;
}

DateTime nowUtc() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

} // namespace text
