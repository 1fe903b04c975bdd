// Conversions between the program's string kinds; they live here and nowhere else.
//   wide string  std::u16string, UTF-16 code units (surrogate pairs stay pairs)
//   UTF-8        std::string, what the engine hands to FFmpeg and what Qt takes
//   ANSI         std::string in the locale's character set (nl_langinfo(CODESET) after
//                setlocale(LC_CTYPE, ""), read once), the counterpart of the old "ANSI code page"
#pragma once

#include <string>
#include <string_view>

namespace trx {

// Ill-formed input (a lone surrogate, a broken UTF-8 sequence) becomes U+FFFD, never a crash.
std::u16string Utf8ToWide(std::string_view S);
std::string WideToUtf8(std::u16string_view S);

// The locale's character set name, e.g. "UTF-8" or "ANSI_X3.4-1968" under LC_ALL=C.
const std::string& AnsiCodeSet();
bool AnsiIsUtf8();

// Characters the locale's set cannot hold become '?' (as the old code page conversion did), bytes
// that are not valid in it become U+FFFD.
std::string WideToAnsi(std::u16string_view S);
std::u16string AnsiToWide(std::string_view S);
std::string Utf8ToAnsi(std::string_view S);
std::string AnsiToUtf8(std::string_view S);

// The same against a named character set (iconv's names, e.g. "ISO-8859-1").
std::string WideToCharset(std::u16string_view S, const std::string& Set);
std::u16string CharsetToWide(std::string_view S, const std::string& Set);

// True when S survives the trip to the locale's set and back unchanged (no character lost).
bool WideRoundTripsAnsi(std::u16string_view S);

// Shorthand for literals in code and tests: u"..." is already UTF-16.
inline std::u16string W(std::string_view Utf8) {
    return Utf8ToWide(Utf8);
}

} // namespace trx
