// Value conversions of the option handlers: the accepted forms and the exact refusal texts.
#include "engine/FFmpegOptionValues.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <locale.h>
#include <string>

using namespace trx;

namespace {

// Returns the message of the EConvertError that f raises. Another exception type is not caught, so
// it fails the test instead of passing for a refusal text; the fixed fallback makes a wrongly
// accepted value show as a plain mismatch.
template <typename F> std::string ErrorOf(F f) {
    try {
        f();
    } catch (const EConvertError& e) {
        return e.what();
    }
    return "(nothing raised)";
}

struct IntCase {
    const char* Text;
    int32_t Value;
};

TEST(OptionValues, IntegersInDecimalAndHex) {
    // Hex text is taken as a 32-bit pattern, so $FFFFFFFF is -1. The sign stands before the hex
    // prefix (-$10 is -16), and a leading zero does not mean octal: 010 is 10.
    const IntCase cases[] = {{"12", 12},
                             {"-5", -5},
                             {"+7", 7},
                             {"$1F", 31},
                             {"0x1f", 31},
                             {"0X10", 16},
                             {"-$10", -16},
                             {" 3", 3},
                             {"2147483647", INT32_MAX},
                             {"-2147483648", INT32_MIN},
                             {"$FFFFFFFF", -1},
                             {"010", 10}};
    for (const IntCase& c : cases)
        EXPECT_EQ(StrToInt(c.Text), c.Value) << c.Text;
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    // The magnitude of INT64_MIN is one above INT64_MAX, so reading the digits into an int64_t
    // first and negating afterwards would overflow here.
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(StrToInt64("$7FFFFFFFFFFFFFFF"), INT64_MAX);
}

TEST(OptionValues, IntegerRefusals) {
    // A trailing blank is refused although a leading one is accepted. 2147483648 is one past
    // INT32_MAX. The message quotes the text unchanged.
    for (const char* bad : {"", "abc", "1.5", "12 ", "0x", "$", "2147483648", "0x1g", "--1", "1e3"})
        EXPECT_EQ(ErrorOf([&] { StrToInt(bad); }), std::string("'") + bad + "' is not a valid integer value");
    EXPECT_EQ(ErrorOf([] { StrToInt64("9223372036854775808"); }),
              "'9223372036854775808' is not a valid integer value");
}

struct FloatCase {
    const char* Text;
    char Separator;
    double Value;
};

TEST(OptionValues, FloatsWithPointAndLocaleSeparator) {
    // With ',' as the separator a point still works; with '.' a comma is refused.
    const FloatCase cases[] = {{"0.25", '.', 0.25}, {"1e3", '.', 1000.0}, {"-2.5", '.', -2.5},
                               {"+1", '.', 1.0},    {" 1.5 ", '.', 1.5},  {".5", '.', 0.5},
                               {"0,25", ',', 0.25}, {"0.25", ',', 0.25},  {"-1,5e1", ',', -15.0}};
    for (const FloatCase& c : cases)
        EXPECT_DOUBLE_EQ(StrToFloat(c.Text, c.Separator), c.Value) << c.Text << " sep " << c.Separator;
}

TEST(OptionValues, FloatRefusals) {
    // inf, nan and 0x10 are forms that strtod takes, so these rows keep the accepted syntax
    // narrower. Value is not read here.
    const FloatCase cases[] = {{"1,5", '.', 0}, {"abc", '.', 0},  {"inf", '.', 0},   {"nan", '.', 0},
                               {"", '.', 0},    {"1.5x", '.', 0}, {"1,5,2", ',', 0}, {"0x10", '.', 0}};
    for (const FloatCase& c : cases)
        EXPECT_EQ(ErrorOf([&] { StrToFloat(c.Text, c.Separator); }),
                  std::string("'") + c.Text + "' is not a valid floating point value")
            << c.Text;
}

TEST(OptionValues, DefaultSeparatorFollowsTheLocaleOverride) {
    OverrideDecimalSeparator(',');
    EXPECT_DOUBLE_EQ(StrToFloat("2,5"), 2.5);
    EXPECT_DOUBLE_EQ(StrToFloat("2.5"), 2.5);
    // Zero ends the override, which would otherwise reach later tests.
    OverrideDecimalSeparator(0);
    EXPECT_DOUBLE_EQ(StrToFloat("2.5"), 2.5);
}

TEST(OptionValues, SeparatorOfANamedLocale) {
    EXPECT_EQ(DecimalSeparatorOf("C"), '.');
    EXPECT_EQ(DecimalSeparatorOf("no_such_locale"), '.');
    // Only probes whether the locale is installed: an unknown name gives '.', which would look
    // like a failure below.
    if (locale_t de = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", locale_t(0))) {
        freelocale(de);
        EXPECT_EQ(DecimalSeparatorOf("de_DE.UTF-8"), ',');
    } else {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    }
}

TEST(OptionValues, FlagIsTrueForAllButZero) {
    EXPECT_FALSE(StrToFlag("0"));
    // The text counts, not its numeric value, so 00 is true.
    for (const char* v : {"", "1", "no", "00", " 0"})
        EXPECT_TRUE(StrToFlag(v)) << v;
}

} // namespace
