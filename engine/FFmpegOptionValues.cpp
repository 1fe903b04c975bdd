/*
 * Converts option texts into numbers and builds formatted texts. The integer functions share
 * ParseInteger and the float ones ParseFloat; both report failure by returning false and leave the
 * output untouched. The throwing functions turn that into EConvertError quoting the text as given,
 * while the Try functions pass the false on. A float conversion without an explicit separator asks
 * LocaleDecimalSeparator, which prefers the shared override to the environment's separator. No
 * call has to come first, and the override may change between conversions.
 */
#include "engine/FFmpegOptionValues.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <langinfo.h>
#include <limits>
#include <locale.h>
#include <type_traits>

namespace trx {

namespace {

// 0 means no override.
std::atomic<char> gOverrideSeparator{0};

[[noreturn]] void BadInteger(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

[[noreturn]] void BadFloat(std::string_view text) {
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

// Sign, then decimal digits or hexadecimal digits after "$" / "0x"; leading blanks allowed, nothing
// after the number. Hexadecimal may use the whole unsigned width (the bits are kept).
template <typename T> bool ParseInteger(std::string_view text, T& out) {
    using U = std::make_unsigned_t<T>;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Blank text, a lone sign, "$" and "0x" all end here, before an empty range is parsed.
    if (i >= text.size())
        return false;
    // Held without its sign in the unsigned type, where from_chars takes no minus: "+-5" fails.
    U magnitude = 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(first, last, magnitude, base);
    if (ec != std::errc() || ptr != last)
        return false;
    // The negative limit is one higher: for 32 bits "-2147483648" passes and "2147483648" does
    // not. Hexadecimal skips the check, so "$FFFFFFFF" becomes -1.
    if (base == 10) {
        const U limit = negative ? U(std::numeric_limits<T>::max()) + 1 : U(std::numeric_limits<T>::max());
        if (magnitude > limit)
            return false;
    }
    // Subtracting in the unsigned type wraps, where negating the lowest signed value would
    // overflow.
    out = negative ? T(U(0) - magnitude) : T(magnitude);
    return true;
}

bool ParseFloat(std::string_view text, char separator, double& out) {
    std::string s = TrimText(text);
    if (s.empty())
        return false;
    if (separator != '.')
        for (char& c : s)
            if (c == separator) {
                // Only the first one is replaced. With ',' as separator "1,5" reads as 1.5, but
                // "1.234,5" becomes "1.234.5" and fails because text is left over.
                c = '.';
                break;
            }
    const char* first = s.data();
    const char* last = s.data() + s.size();
    bool negative = false;
    if (*first == '+' || *first == '-') {
        negative = *first == '-';
        ++first;
    }
    // from_chars would itself accept a minus here, so "+-1" has to be refused by hand.
    if (first == last || *first == '+' || *first == '-')
        return false;
    // Only digits, one separator and an exponent: no "inf", "nan" or hexadecimal floats.
    const char c0 = *first;
    if (!((c0 >= '0' && c0 <= '9') || c0 == '.'))
        return false;
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec != std::errc() || ptr != last || !std::isfinite(v))
        return false;
    out = negative ? -v : v;
    return true;
}

} // namespace

std::string TrimText(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32)
        --e;
    return std::string(text.substr(b, e - b));
}

int32_t StrToInt(std::string_view text) {
    int32_t v = 0;
    if (!ParseInteger(text, v))
        BadInteger(text);
    return v;
}

int64_t StrToInt64(std::string_view text) {
    int64_t v = 0;
    if (!ParseInteger(text, v))
        BadInteger(text);
    return v;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
    return ParseInteger(text, value);
}

char DecimalSeparatorOf(const char* LocaleName) {
    char sep = '.';
    if (locale_t loc = newlocale(LC_NUMERIC_MASK, LocaleName, locale_t(0))) {
        // The text belongs to the locale object, so it is read before freelocale.
        const char* radix = nl_langinfo_l(RADIXCHAR, loc);
        // A multi-byte separator cannot stand for one character; keep "." then.
        if (radix && radix[0] && !radix[1])
            sep = radix[0];
        freelocale(loc);
    }
    return sep;
}

char LocaleDecimalSeparator() {
    if (char c = gOverrideSeparator.load())
        return c;
    // The environment's LC_NUMERIC, whatever the process locale was set to.
    static const char separator = DecimalSeparatorOf("");
    return separator;
}

void OverrideDecimalSeparator(char separator) {
    gOverrideSeparator.store(separator);
}

double StrToFloat(std::string_view text, char separator) {
    double v = 0;
    if (!ParseFloat(text, separator, v))
        BadFloat(text);
    return v;
}

double StrToFloat(std::string_view text) {
    return StrToFloat(text, LocaleDecimalSeparator());
}

bool TryStrToFloat(std::string_view text, double& value) {
    return ParseFloat(text, LocaleDecimalSeparator(), value);
}

std::string StrFmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This pass only measures, and it uses up its argument list; the copy keeps args intact for
    // the second pass.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One extra byte for the terminating zero vsnprintf writes, cut off again below: "abc"
        // takes 4 bytes, then 3.
        out.resize(size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(size_t(n));
    }
    va_end(args);
    return out;
}

} // namespace trx
