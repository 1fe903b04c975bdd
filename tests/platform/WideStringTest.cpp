/*
 * Checks the text conversions between UTF-16 and UTF-8, named character sets and the locale's own
 * set. Tables drive the valid cases in both directions, while separate tests cover malformed
 * input. Loss shows in two ways: a character missing from the target set turns into '?', and
 * undecodable input turns into U+FFFD.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "platform/WideString.h"

#include <langinfo.h>
#include <locale.h>
#include <string>

using namespace trx;

struct TUtfCase {
    const char* Utf8;
    std::u16string Wide;
};
// Keeps test names and failure output short (the cases hold pointers and strings).
void PrintTo(const TUtfCase&, std::ostream* Os) {
    *Os << "case";
}

class Utf8Wide : public ::testing::TestWithParam<TUtfCase> {};

TEST_P(Utf8Wide, ConvertsBothWays) {
    EXPECT_EQ(Utf8ToWide(GetParam().Utf8), GetParam().Wide);
    EXPECT_EQ(WideToUtf8(GetParam().Wide), GetParam().Utf8);
}

// The pair in the last case comes from 0x1F600 - 0x10000 = 0xF600: the upper ten bits give 0xD800
// + 0x3D = 0xD83D, the lower ten 0xDC00 + 0x200 = 0xDE00.
INSTANTIATE_TEST_SUITE_P(Table, Utf8Wide,
                         ::testing::Values(TUtfCase{"", u""}, TUtfCase{"/tmp/a b.mkv", u"/tmp/a b.mkv"},
                                           TUtfCase{"bild-\xC3\xA4.png", u"bild-\u00E4.png"},
                                           TUtfCase{"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
                                           // U+1F600 is a surrogate pair in UTF-16
                                           TUtfCase{"x\xF0\x9F\x98\x80y",
                                                    std::u16string{u'x', 0xD83D, 0xDE00, u'y'}}),
                         [](const auto& Info) { return "case" + std::to_string(Info.index); });

TEST(Utf8Wide, IllFormedInputBecomesReplacementCharacters) {
    // The literal is split because a hex escape takes in every hex digit that follows, so "\xBDb"
    // would be read as one escape.
    EXPECT_EQ(WideToUtf8(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD"
                                                              "b"); // lone high
    EXPECT_EQ(WideToUtf8(std::u16string{0xDC00}), "\xEF\xBF\xBD");  // lone low
    EXPECT_EQ(Utf8ToWide("a\xFF"
                         "b"),
              u"a\uFFFDb");
    EXPECT_EQ(Utf8ToWide("\xC3"), u"\uFFFD");                     // cut sequence
    // Each rejected byte yields its own replacement character, so two bytes give two and the
    // encoded surrogate below gives three.
    EXPECT_EQ(Utf8ToWide("\xC0\xAF"), u"\uFFFD\uFFFD");           // overlong '/'
    EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"); // encoded surrogate
}

TEST(AnsiCodeSet, IsTheLocaleCharacterSet) {
    locale_t L = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    ASSERT_NE(L, static_cast<locale_t>(0));
    // Compared before freelocale, since the text returned by nl_langinfo_l belongs to the locale
    // object.
    EXPECT_EQ(AnsiCodeSet(), nl_langinfo_l(CODESET, L));
    freelocale(L);
    // ASCII survives every character set the locale may have.
    EXPECT_TRUE(WideRoundTripsAnsi(u"/tmp/plain-name_1.mkv"));
    EXPECT_EQ(AnsiToWide(WideToAnsi(u"abc")), u"abc");
}

struct TCharsetCase {
    const char* Set;
    std::u16string Wide;
    std::string Bytes;
    // False marks a lossy case, where converting the bytes back does not give Wide again.
    bool RoundTrips;
};
// Keeps test names and failure output short (the cases hold pointers and strings).
void PrintTo(const TCharsetCase&, std::ostream* Os) {
    *Os << "case";
}

class Charset : public ::testing::TestWithParam<TCharsetCase> {};

TEST_P(Charset, ConvertsAndTellsWhatIsLost) {
    const auto& C = GetParam();
    const std::string Bytes = WideToCharset(C.Wide, C.Set);
    EXPECT_EQ(Bytes, C.Bytes);
    // A lost character comes back as a real question mark: the euro sign followed by 5 becomes
    // "?5", which decodes to u"?5" and so differs from Wide.
    EXPECT_EQ(CharsetToWide(Bytes, C.Set) == C.Wide, C.RoundTrips);
}

// The euro sign separates the two Latin sets: ISO-8859-1 lacks it, while ISO-8859-15 has it at
// 0xA4. ANSI_X3.4-1968 is plain ASCII, so both non-ASCII characters of its case turn into '?'.
INSTANTIATE_TEST_SUITE_P(Table, Charset,
                         ::testing::Values(TCharsetCase{"ISO-8859-1", u"bild-\u00E4.png", "bild-\xE4.png",
                                                        true},
                                           TCharsetCase{"ISO-8859-1", u"\u20AC5", "?5", false},
                                           TCharsetCase{"ISO-8859-15", u"\u20AC5",
                                                        "\xA4"
                                                        "5",
                                                        true},
                                           TCharsetCase{"ANSI_X3.4-1968", u"\u00E4\u4E2Dx", "??x", false},
                                           TCharsetCase{"UTF-8", u"\u00E4", "\xC3\xA4", true}),
                         [](const auto& Info) { return "case" + std::to_string(Info.index); });

TEST(Charset, BytesInvalidInTheSetBecomeReplacementCharacters) {
    // 0xE4 is above 0x7F and so is no ASCII byte.
    EXPECT_EQ(CharsetToWide("a\xE4"
                            "b",
                            "ANSI_X3.4-1968"),
              u"a\uFFFDb");
}
