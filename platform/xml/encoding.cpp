/*
 * Works out the encoding of XML input bytes and turns them into UTF-8 through iconv, and converts
 * text between named encodings. detectEncoding checks byte-order marks, then unmarked UTF-16, then
 * the encoding named in an ASCII-readable declaration. It maps that name through converterName,
 * which checks its spelling, upper-cases it, tries known aliases and probes iconv. transcodeToUtf8
 * and convert both open a converter and run convertInto, which grows its output as needed and
 * reports where conversion stopped; toUtf8 and convert turn that offset into an Error. Converters
 * live in IconvPtr, so they are closed on every exit, throws included.
 */
#include "platform/xml/encoding.h"

#include "platform/xml/document.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <memory>

namespace xml {
namespace {

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

// iconv_open reports failure as (iconv_t)-1, not null; tryOpen maps that to an empty IconvPtr, so
// emptiness means failure and the deleter never receives -1.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1));

IconvPtr tryOpen(const std::string& to, const std::string& from) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    return IconvPtr(cd == kNoConverter ? nullptr : cd);
}

IconvPtr openConverter(const std::string& to, const std::string& from) {
    IconvPtr cd = tryOpen(to, from);
    if (!cd) throw Error("no converter from " + from + " to " + to);
    return cd;
}

bool isAsciiAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// XML's EncName. Anything else never reaches iconv, whose names can carry options ("//IGNORE").
bool isEncodingName(std::string_view name) {
    if (name.empty() || !isAsciiAlpha(name[0])) return false;
    for (char c : name) {
        if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!isAsciiDigit(c)) return false;
    }
    return true;
}

// Spellings that iconv does not take but documents use: "x-cp1252", "windows1252", "win-1252",
// "latin-1", "iso-latin-1", "iso_8859_1", "mac-roman".
std::string aliasOf(std::string_view upper) {
    // Worked case: "X-WIN-1252" loses "X-", compacts to "WIN1252", matches prefix "WIN" with
    // digits "1252" and becomes "WINDOWS-1252".
    if (upper.starts_with("X-")) upper.remove_prefix(2);
    std::string compact;
    for (char c : upper) {
        if (c != '-' && c != '_' && c != '.') compact += c;
    }
    std::string_view rest(compact);
    for (std::string_view prefix : {"WINDOWS", "WIN", "MSCP", "CP"}) {
        if (rest.starts_with(prefix) && allDigits(rest.substr(prefix.size()))) {
            std::string_view number = rest.substr(prefix.size());
            // Numbers starting with 125 become the WINDOWS- spelling, others CP plus the number,
            // so "MSCP850" gives "CP850".
            return (number.starts_with("125") ? "WINDOWS-" : "CP") + std::string(number);
        }
    }
    for (std::string_view prefix : {"ISOLATIN", "LATIN"}) {
        if (rest.starts_with(prefix) && allDigits(rest.substr(prefix.size()))) {
            return "LATIN" + std::string(rest.substr(prefix.size()));
        }
    }
    // "ISO_8859_15" compacts to "ISO885915"; the seven-letter prefix leaves "15", giving
    // "ISO-8859-15".
    if (rest.starts_with("ISO8859") && allDigits(rest.substr(7)))
        return "ISO-8859-" + std::string(rest.substr(7));
    if (rest == "MACROMAN") return "MACINTOSH";
    // Without a rule, the name is returned with its separators removed ("UTF-16LE" gives
    // "UTF16LE"), as a second spelling to probe.
    return compact;
}

// The converter's name for an encoding name as written, or "" when no converter knows it.
std::string converterName(std::string_view written) {
    if (!isEncodingName(written)) return {};
    std::string upper;
    for (char c : written)
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper == "UTF-8" || upper == "UTF8") return "UTF-8";
    // The upper-cased name is probed first, then its alias; each probe's converter is closed as
    // soon as the condition is tested. The spelling that opened is returned, so callers can open
    // it again.
    for (std::string candidate : {upper, aliasOf(upper)}) {
        if (tryOpen("UTF-8", candidate)) return candidate;
    }
    return {};
}

// Converts with `cd` into `out` until the end or the first malformed (or unconvertible, or cut
// short) sequence; returns that sequence's offset in `in`, or npos.
size_t convertInto(iconv_t cd, std::string_view in, std::string& out) {
    char* inPtr = const_cast<char*>(in.data()); // iconv's signature; it does not write there
    size_t inLeft = in.size();
    size_t written = out.size();
    // The 16 spare bytes are only a starting size; E2BIG below grows the buffer.
    out.resize(written + in.size() + 16);
    size_t failedAt = std::string::npos;
    for (bool flushing = false;;) {
        // Output pointers are recomputed from `written` on each pass, because a resize may move
        // the string's storage.
        char* outPtr = out.data() + written;
        size_t outLeft = out.size() - written;
        size_t result = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                 : iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // errno is captured right after the iconv call, before anything else runs.
        int error = errno;
        written = static_cast<size_t>(outPtr - out.data());
        if (result == static_cast<size_t>(-1)) {
            if (error == E2BIG) {
                // Grows by half plus 64 bytes, e.g. 100 bytes become 214, then the same call is
                // retried.
                out.resize(out.size() + out.size() / 2 + 64);
                continue;
            }
            if (flushing) break;
            // inPtr stops at the offending sequence, so this is its offset in `in`; what was
            // converted before it stays in `out`.
            failedAt = static_cast<size_t>(inPtr - in.data()); // EILSEQ, or EINVAL at the end
        }
        // After a failure the flush pass is skipped; after the flush pass the loop ends whatever
        // it returned.
        if (flushing || failedAt != std::string::npos) break;
        flushing = true; // the final shift sequence of stateful encodings
    }
    // Drops the unused tail, leaving exactly the bytes converted.
    out.resize(written);
    return failedAt;
}

// The declaration at the start of ASCII-compatible bytes ("<?xml ...?>"), or "".
std::string_view declarationOf(std::string_view bytes) {
    // The white space after "<?xml" keeps an instruction such as "<?xml-stylesheet" from counting
    // as a declaration.
    if (bytes.size() < 6 || !bytes.starts_with("<?xml") || !isSpace(bytes[5])) return {};
    size_t end = bytes.find("?>");
    return end == std::string_view::npos ? std::string_view() : bytes.substr(0, end + 2);
}

// The value of the declaration's encoding pseudo-attribute, or "".
std::string_view declaredEncoding(std::string_view declaration) {
    // Scanning starts after "<?xml" and stops before the closing "?>".
    size_t pos = 5;
    const size_t end = declaration.size() - 2;
    for (;;) {
        while (pos < end && isSpace(declaration[pos]))
            ++pos;
        size_t nameStart = pos;
        while (pos < end && isAsciiAlpha(declaration[pos]))
            ++pos;
        std::string_view name = declaration.substr(nameStart, pos - nameStart);
        while (pos < end && isSpace(declaration[pos]))
            ++pos;
        // An empty name also covers reaching the end after the last pair, so a declaration without
        // an encoding gives "".
        if (name.empty() || pos >= end || declaration[pos] != '=') return {};
        ++pos;
        while (pos < end && isSpace(declaration[pos]))
            ++pos;
        if (pos >= end || (declaration[pos] != '"' && declaration[pos] != '\'')) return {};
        // The value ends at the next quote of the same kind, so a double-quoted value may contain
        // a single quote.
        size_t close = declaration.find(declaration[pos], pos + 1);
        if (close == std::string_view::npos || close >= end) return {};
        // With version="1.0" encoding="latin-1", the first pass skips version's value and the
        // second returns "latin-1".
        if (name == "encoding") return declaration.substr(pos + 1, close - pos - 1);
        pos = close + 1;
    }
}

std::string malformedInput(const std::string& encoding, size_t offset) {
    return "malformed " + encoding + " input at byte offset " + std::to_string(offset);
}

} // namespace

DetectedEncoding detectEncoding(std::string_view bytes) {
    const auto startsWith = [bytes](std::initializer_list<unsigned char> prefix) {
        if (bytes.size() < prefix.size()) return false;
        size_t i = 0;
        for (unsigned char b : prefix) {
            if (static_cast<unsigned char>(bytes[i++]) != b) return false;
        }
        return true;
    };
    // Four-byte marks first: FF FE 00 00 would otherwise read as UTF-16LE.
    if (startsWith({0x00, 0x00, 0xFE, 0xFF})) return {"UTF-32BE", 4};
    if (startsWith({0xFF, 0xFE, 0x00, 0x00})) return {"UTF-32LE", 4};
    if (startsWith({0xEF, 0xBB, 0xBF})) return {"UTF-8", 3};
    if (startsWith({0xFE, 0xFF})) return {"UTF-16BE", 2};
    if (startsWith({0xFF, 0xFE})) return {"UTF-16LE", 2};
    // UTF-16 without a mark still starts with "<?".
    if (startsWith({0x3C, 0x00, 0x3F, 0x00})) return {"UTF-16LE", 0};
    if (startsWith({0x00, 0x3C, 0x00, 0x3F})) return {"UTF-16BE", 0};

    std::string_view declaration = declarationOf(bytes);
    std::string_view declared = declaration.empty() ? std::string_view() : declaredEncoding(declaration);
    // Without a declaration or an encoding pseudo-attribute, the input is read as UTF-8.
    if (declared.empty()) return {"UTF-8", 0};
    std::string name = converterName(declared);
    if (name.empty()) return {"ISO-8859-1", 0};
    if (name != "UTF-8") {
        // The declaration was read as ASCII; an encoding in which it reads otherwise is not the
        // file's (typically "UTF-16" in a file saved as UTF-8).
        std::string reread;
        // An ASCII-compatible encoding such as ISO-8859-1 rereads the declaration unchanged and is
        // kept.
        if (transcodeToUtf8(declaration, name, reread) != std::string::npos || reread != declaration) {
            return {"UTF-8", 0};
        }
    }
    return {name, 0};
}

size_t transcodeToUtf8(std::string_view bytes, const std::string& encoding, std::string& out) {
    // The temporary converter lives until the end of this full expression, so it is closed only
    // after convertInto returns.
    return convertInto(openConverter("UTF-8", encoding).get(), bytes, out);
}

std::string toUtf8(std::string_view bytes) {
    DetectedEncoding encoding = detectEncoding(bytes);
    std::string out;
    out.reserve(bytes.size());
    // The offset is made relative to the bytes as given: with a 3-byte mark and a failure at 10,
    // the message says 13.
    size_t failedAt = transcodeToUtf8(bytes.substr(encoding.bomLength), encoding.name, out);
    if (failedAt != std::string::npos)
        throw Error(malformedInput(encoding.name, encoding.bomLength + failedAt));
    return out;
}

std::string convert(std::string_view text, std::string_view from, std::string_view to) {
    // Both names pass through the same alias rules, so "utf8" and "latin-1" are accepted here too.
    std::string fromName = converterName(from);
    std::string toName = converterName(to);
    if (fromName.empty()) throw Error("unknown encoding '" + std::string(from) + "'");
    if (toName.empty()) throw Error("unknown encoding '" + std::string(to) + "'");
    std::string out;
    // No detection or byte-order-mark handling here: `text` is read entirely in `from`.
    size_t failedAt = convertInto(openConverter(toName, fromName).get(), text, out);
    if (failedAt != std::string::npos) {
        throw Error("cannot convert from " + fromName + " to " + toName + " at byte offset " +
                    std::to_string(failedAt) + ": malformed input or a character " + toName + " lacks");
    }
    return out;
}

} // namespace xml
