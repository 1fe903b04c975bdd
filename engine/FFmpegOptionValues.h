// Conversions of option value texts, with the messages the option handlers raise. Integers take a
// sign, decimal digits, or hexadecimal digits after "$" or "0x"; floats take "." and also the
// decimal separator of the user's locale, so texts written with either work everywhere.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace trx {

// A value text that is no number of the wanted kind.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A broken precondition (the codec tag options); the message names the source position.
class EAssertionFailed : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// "'%s' is not a valid integer value" on failure.
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
// "'%s' is not a valid floating point value" on failure.
double StrToFloat(std::string_view text);
// The same with an explicit second separator beside ".".
double StrToFloat(std::string_view text, char separator);

// Conversions that give a default in place of the error.
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToFloat(std::string_view text, double& value);

// A flag option is True for every value but the exact text "0".
inline bool StrToFlag(std::string_view text) {
    return text != "0";
}

// The user's decimal separator (LC_NUMERIC of the environment), read once.
char LocaleDecimalSeparator();
// The decimal separator of a named locale ("" = the environment's); "." when it cannot be had.
char DecimalSeparatorOf(const char* LocaleName);
// Tests only: use this separator in place of the locale's (0 returns to the locale's).
void OverrideDecimalSeparator(char separator);

// Pad colour: full-range BT.601 RGB to YCbCr in 10-bit fixed point.
int FixedPoint10(float x);
int RgbToY(int R, int G, int B);
int RgbToU(int R, int G, int B, int Shift);
int RgbToV(int R, int G, int B, int Shift);

// printf-style formatting into a string.
std::string StrFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Leading and trailing characters of code 32 or below removed.
std::string TrimText(std::string_view text);

} // namespace trx
