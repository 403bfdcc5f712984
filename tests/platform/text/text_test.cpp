/*
 * Checks the text helpers against literal results: CP1252 and UTF-8 conversion both ways, line
 * splitting and joining, the day/month/year date form read back by its parser, epoch seconds, and
 * host paths.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

TEST(Text, Cp1252RoundTrip) {
    // Every byte survives the trip, the five undefined ones included.
    std::string all;
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(text::utf8ToCp1252(text::cp1252ToUtf8(all)), all);
    EXPECT_EQ(text::cp1252ToUtf8("\x80 \xE7\xE3"), "€ çã");
    EXPECT_EQ(text::utf8ToCp1252("Usuário cancelou a operação"), "Usu\xE1rio cancelou a opera\xE7\xE3o");
}

TEST(Text, CharactersOutsideCp1252BecomeQuestionMarks) {
    // These are three-, four- and two-byte UTF-8 characters, none of them in CP1252, and each
    // whole sequence becomes one '?'.
    EXPECT_EQ(text::utf8ToCp1252("a\u4E2Db\U0001F600c\u0100"), "a?b?c?");
    // Bytes that are not UTF-8 pass through as they are.
    EXPECT_EQ(text::utf8ToCp1252("\xE7\xC3("), "\xE7\xC3(");
}

TEST(Text, SplitAndJoinLines) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\rc\r\n\r\nd", {"a", "b", "c", "", "d"}},
        {"\n", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(text::splitLines(c.input), c.lines);
    }
    // Every line, the last one too, ends with CRLF, so the empty middle line gives two CRLFs in a
    // row.
    EXPECT_EQ(text::joinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

TEST(Text, DateTimeFormsReadBack) {
    struct Case {
        text::DateTime moment;
        const char* text;
    } cases[] = {
        {{2026, 12, 13, 9, 5, 7}, "13/12/2026 09:05:07"},
        {{2027, 1, 2, 0, 0, 0}, "02/01/2027"},
        {{2024, 2, 29, 23, 59, 59}, "29/02/2024 23:59:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::formatDateTime(c.moment), c.text);
        text::DateTime back;
        ASSERT_TRUE(text::parseDateTime(c.text, back)) << c.text;
        EXPECT_EQ(back, c.moment);
    }
    text::DateTime ignored;
    for (const char* bad : {"", "2026-12-13", "31/02/2026", "29/02/2023", "13/12/2026 24:00:00", "13/12/2026 9:05:07",
                            "13/12/2026 09:05:07x"}) {
        EXPECT_FALSE(text::parseDateTime(bad, ignored)) << bad;
    }
    EXPECT_EQ(text::toEpochSeconds({1970, 1, 1, 0, 0, 0}), 0);
    // From 1970 to the start of 2000 is 10957 days, and January plus leap February add 60, so
    // 11017 × 86400 + 1 = 951868801.
    EXPECT_EQ(text::toEpochSeconds({2000, 3, 1, 0, 0, 1}), 951868801);
}

TEST(Text, HostPathsAreUtf8OrWindows1252) {
    EXPECT_EQ(text::hostPath("/tmp/nota.xml"), "/tmp/nota.xml");
    EXPECT_EQ(text::hostPath("/tmp/s\xC3\xA3o.xml"), "/tmp/s\xC3\xA3o.xml");
    // A lone 0xE3 is not UTF-8, so the path is read as Windows-1252 and its ã is written as the
    // UTF-8 pair C3 A3.
    EXPECT_EQ(text::hostPath("/tmp/s\xE3o.xml"), "/tmp/s\xC3\xA3o.xml");
}
