// Input encodings: byte-order marks, declared names and their aliases, malformed input.
#include "platform/xml/document.h"
#include "platform/xml/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Wraps body in a declaration that names encoding. AliasesReadTheirCharacterSet builds both input
// and expected output with it, so only the body differs and toUtf8 must leave the declaration as
// written.
std::string declared(const std::string& encoding, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><r>" + body + "</r>";
}

TEST(DetectEncoding, ByteOrderMarkThenDeclaration) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* encoding;
        size_t bomLength;
    };
    // A mark decides over any declaration; without one, zero bytes around '<' reveal UTF-16. A
    // declared name that is unknown or carries iconv options reads as ISO-8859-1. UTF-16 named in
    // single-byte text reads as UTF-8. bomLength is the number of mark bytes to skip.
    const Case cases[] = {
        {"nothing: UTF-8", "<r/>", "UTF-8", 0},
        {"declaration without encoding", "<?xml version=\"1.0\"?><r/>", "UTF-8", 0},
        {"UTF-8 mark", "\xEF\xBB\xBF<r/>", "UTF-8", 3},
        {"UTF-8 mark wins over the declaration",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><r/>", "UTF-8", 3},
        {"UTF-16LE mark", std::string("\xFF\xFE<\0r\0/\0>\0", 10), "UTF-16LE", 2},
        {"UTF-16BE mark", std::string("\xFE\xFF\0<\0r\0/\0>", 10), "UTF-16BE", 2},
        {"UTF-16LE without mark", std::string("<\0?\0x\0m\0l\0", 10), "UTF-16LE", 0},
        {"UTF-16BE without mark", std::string("\0<\0?\0x\0m\0l", 10), "UTF-16BE", 0},
        {"UTF-32LE mark", std::string("\xFF\xFE\0\0<\0\0\0", 8), "UTF-32LE", 4},
        {"declared ISO-8859-1, single quotes", "<?xml version='1.0' encoding='ISO-8859-1'?><r/>",
         "ISO-8859-1", 0},
        {"utf8", "<?xml version=\"1.0\" encoding=\"utf8\"?><r/>", "UTF-8", 0},
        {"unknown name reads as ISO-8859-1", "<?xml version=\"1.0\" encoding=\"no-such-set\"?><r/>",
         "ISO-8859-1", 0},
        {"iconv options are no encoding name", "<?xml version=\"1.0\" encoding=\"UTF-8//IGNORE\"?><r/>",
         "ISO-8859-1", 0},
        {"UTF-16 named in single-byte bytes reads as UTF-8",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>", "UTF-8", 0},
        {"a processing instruction is no declaration", "<?xml-stylesheet encoding=\"ISO-8859-1\"?><r/>",
         "UTF-8", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xml::DetectedEncoding detected = xml::detectEncoding(c.bytes);
        EXPECT_EQ(detected.name, c.encoding);
        EXPECT_EQ(detected.bomLength, c.bomLength);
    }
}

// Each alias must read its bytes as the set it names: the euro sign tells Windows-1252 (0x80) and
// ISO-8859-15 (0xA4) from ISO-8859-1, where both are other characters.
TEST(ToUtf8, AliasesReadTheirCharacterSet) {
    struct Case {
        const char* encoding;
        std::string bytes;
        std::string utf8;
    };
    // ISO-8859-1 maps 0x80 to U+0080, written C2 80, where Windows-1252 gives the euro sign; an
    // unknown name reads the same way as ISO-8859-1.
    const Case cases[] = {
        {"ISO-8859-1", "\xE7\xE3", "ç\xC3\xA3"},
        {"iso-8859-1", "\x80", "\xC2\x80"},
        {"latin1", "\xE7", "ç"},
        {"latin-1", "\xE7", "ç"},
        {"ISO_8859-1", "\xE7", "ç"},
        {"ISO8859-1", "\xE7", "ç"},
        {"iso-latin-1", "\xE7", "ç"},
        {"l1", "\xE7", "ç"},
        {"ibm819", "\xE7", "ç"},
        {"windows-1252", "\x80\x93\x94", "€“”"},
        {"WINDOWS-1252", "\x80", "€"},
        {"cp1252", "\x80", "€"},
        {"x-cp1252", "\x80", "€"},
        {"windows1252", "\x80", "€"},
        {"win-1252", "\x80", "€"},
        {"windows-1250", "\x8A", "Š"},
        {"ISO-8859-15", "\xA4", "€"},
        {"latin9", "\xA4", "€"},
        {"ISO-8859-2", "\xA9", "Š"},
        {"KOI8-R", "\xC1", "а"},
        {"utf8", "ç", "ç"},
        {"UTF-8", "ç", "ç"},
        {"no-such-set", "\xE7\x80", "ç\xC2\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        EXPECT_EQ(xml::toUtf8(declared(c.encoding, c.bytes)), declared(c.encoding, c.utf8));
    }
}

TEST(ToUtf8, Utf16WithAndWithoutMark) {
    // Little-endian pairs come low byte first after the FF FE mark: E7 00 is U+00E7 ç and 03 26 is
    // U+2603 ☃, the two characters expected.
    const std::string le("\xFF\xFE<\0r\0>\0\xE7\0\x3\x26<\0/\0r\0>\0", 20);
    EXPECT_EQ(xml::toUtf8(le), "<r>ç☃</r>");
    // There is no mark here: the zero byte before '<' marks UTF-16BE, and the declaration is kept
    // in the output.
    const std::string be("\0<\0?\0x\0m\0l\0 \0?\0>\0<\0r\0/\0>", 24);
    EXPECT_EQ(xml::toUtf8(be), "<?xml ?><r/>");
}

TEST(ToUtf8, MalformedInputNamesEncodingAndOffset) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string encoding;
        size_t offset;
    };
    // Offsets count from 0 over the input bytes, mark included. 5 is the 0xFF after <r>ab, and 6
    // is the odd byte left after the mark and two units. 00 DC read little-endian is a low
    // surrogate with no high one before it.
    const Case cases[] = {
        {"bad UTF-8 byte", "<r>ab\xFF</r>", "UTF-8", 5},
        {"UTF-8 sequence cut short", "<r>\xC3", "UTF-8", 3},
        {"odd UTF-16 length (offset counts the mark)", std::string("\xFF\xFE<\0r\0>", 7), "UTF-16LE", 6},
        {"lone UTF-16 surrogate", std::string("\xFF\xFE<\0\x00\xDC>\0", 8), "UTF-16LE", 4},
        {"byte Windows-1252 leaves undefined", declared("windows-1252", "\x81"), "WINDOWS-1252",
         declared("windows-1252", "").size() - 4},
    };
    // In the Windows-1252 case, the empty document's size minus the 4 bytes of </r> is where the
    // body starts, so 0x81 sits there. The name comes back as WINDOWS-1252 whatever the declared
    // spelling.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            xml::toUtf8(c.bytes);
            // Getting here means toUtf8 accepted input it should have refused.
            ADD_FAILURE() << "no error";
        } catch (const xml::Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "malformed " + c.encoding + " input at byte offset " + std::to_string(c.offset));
        }
    }
}

// Unlike detection, convert has no fallback. An unknown name throws, and so do a character the
// target lacks and input that is invalid in the source.
TEST(Convert, BetweenUtf8AndNamedSets) {
    EXPECT_EQ(xml::convert("çã€", "UTF-8", "windows-1252"), "\xE7\xE3\x80");
    EXPECT_EQ(xml::convert("\xE7\xE3", "latin1", "utf8"), "çã");
    EXPECT_EQ(xml::convert("", "UTF-8", "ISO-8859-1"), "");
    EXPECT_THROW(xml::convert("€", "UTF-8", "ISO-8859-1"), xml::Error); // ISO-8859-1 lacks it
    EXPECT_THROW(xml::convert("\xFF", "UTF-8", "ISO-8859-1"), xml::Error);
    EXPECT_THROW(xml::convert("a", "UTF-8", "no-such-set"), xml::Error);
}

} // namespace
