/*
 * Converts text between UTF-16, UTF-8 and other character sets, with UTF-8 as the middle form:
 * UTF-16 reaches a named set in two steps, and iconv works only between UTF-8 and that set. The
 * steps between UTF-8 and UTF-16 are done by hand, one code point at a time, so that ill-formed
 * input turns into U+FFFD. The locale's set name is read once and kept, and iconv is bypassed when
 * the set is UTF-8.
 */
#include "platform/WideString.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <strings.h>

#include <cstring>

namespace trx {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Does not check C: the decoders have already replaced surrogates and values past U+10FFFF. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& Out, char32_t C) {
    if (C < 0x80) {
        Out += static_cast<char>(C);
    } else if (C < 0x800) {
        Out += static_cast<char>(0xC0 | (C >> 6));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        Out += static_cast<char>(0xE0 | (C >> 12));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (C >> 18));
        Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (C & 0x3F));
    }
}

void AppendWide(std::u16string& Out, char32_t C) {
    if (C < 0x10000) {
        Out += static_cast<char16_t>(C);
    } else {
        // U+1F600 leaves 0xF600 here; its upper ten bits, 0x3D, give D83D and its lower ten,
        // 0x200, give DE00.
        C -= 0x10000;
        Out += static_cast<char16_t>(0xD800 + (C >> 10));
        Out += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
    }
}

// Decodes one UTF-8 sequence at S[I]; advances I past it (one byte for a broken sequence).
char32_t DecodeUtf8(std::string_view S, size_t& I) {
    const auto B0 = static_cast<unsigned char>(S[I]);
    int Len;
    char32_t C;
    if (B0 < 0x80) {
        ++I;
        return B0;
    } else if (B0 >= 0xC2 && B0 <= 0xDF) {
        // C0 and C1 are refused as first bytes because they could only begin overlong two-byte
        // forms, so the overlong test further down needs to look at lengths 3 and 4 only.
        Len = 2;
        C = B0 & 0x1F;
    } else if (B0 >= 0xE0 && B0 <= 0xEF) {
        Len = 3;
        C = B0 & 0x0F;
    } else if (B0 >= 0xF0 && B0 <= 0xF4) {
        Len = 4;
        C = B0 & 0x07;
    } else {
        ++I;
        return kReplacement;
    }
    // A sequence cut off by the end of the input costs one byte at a time: a final E2 82 becomes
    // two U+FFFD.
    if (I + Len > S.size()) {
        ++I;
        return kReplacement;
    }
    for (int K = 1; K < Len; ++K) {
        const auto B = static_cast<unsigned char>(S[I + K]);
        if ((B & 0xC0) != 0x80) {
            // Stepping over the first byte alone keeps what follows it: E2 41 42 gives U+FFFD,
            // then A and B.
            ++I;
            return kReplacement;
        }
        C = (C << 6) | (B & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    const bool Overlong = (Len == 3 && C < 0x800) || (Len == 4 && C < 0x10000);
    if (Overlong || (C >= 0xD800 && C <= 0xDFFF) || C > 0x10FFFF) {
        ++I;
        return kReplacement;
    }
    I += Len;
    return C;
}

std::string ReadCodeSet() {
    locale_t L = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    std::string Set;
    if (L != static_cast<locale_t>(0)) {
        // The name belongs to the locale object, so it is copied into Set before freelocale.
        Set = nl_langinfo_l(CODESET, L);
        freelocale(L);
    }
    return Set.empty() ? std::string("ANSI_X3.4-1968") : Set;
}

// Runs iconv over In; an input sequence the target cannot take or the source does not allow is
// skipped (SkipLen bytes, at least one) and Bad is written in its place.
std::string Iconv(const char* To, const char* From, std::string_view In, std::string_view Bad,
                  size_t (*SkipLen)(std::string_view, size_t)) {
    iconv_t Cd = iconv_open(To, From);
    if (Cd == reinterpret_cast<iconv_t>(-1))
        return std::string(In); // unknown set: pass the bytes through unchanged
    std::string Out;
    char Buf[1024];
    size_t Pos = 0;
    while (Pos < In.size()) {
        char* InPtr = const_cast<char*>(In.data() + Pos);
        size_t InLeft = In.size() - Pos;
        char* OutPtr = Buf;
        size_t OutLeft = sizeof Buf;
        const size_t R = iconv(Cd, &InPtr, &InLeft, &OutPtr, &OutLeft);
        // Saved at once, because the append below may change errno.
        const int Err = errno;
        Out.append(Buf, static_cast<size_t>(OutPtr - Buf));
        Pos = In.size() - InLeft;
        // E2BIG only means that Buf is full; the loop goes on from Pos with an empty buffer. On
        // other errors iconv leaves its input pointer at the offending sequence, so Pos is where
        // the skip starts. If it refuses the euro sign in UTF-8 "a€b", Pos is 1, SkipUtf8 returns
        // 3 and the result is "a?b".
        if (R == static_cast<size_t>(-1) && Err != E2BIG) {
            Out.append(Bad);
            Pos += SkipLen(In, Pos);
            iconv(Cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    {
        char* OutPtr = Buf;
        size_t OutLeft = sizeof Buf;
        // A set with shift states may need closing bytes to return to its initial state; this call
        // writes them.
        iconv(Cd, nullptr, nullptr, &OutPtr, &OutLeft);
        Out.append(Buf, static_cast<size_t>(OutPtr - Buf));
    }
    iconv_close(Cd);
    return Out;
}

// Measures with the decoder, so a whole character that the target lacks is replaced once and not
// once per byte, while a broken sequence still moves on by one.
size_t SkipUtf8(std::string_view S, size_t Pos) {
    size_t I = Pos;
    DecodeUtf8(S, I);
    return I - Pos;
}

// The length of a character in an arbitrary source set is not known here, so bad input is passed
// over bytewise.
size_t SkipByte(std::string_view, size_t) {
    return 1;
}

} // namespace

std::u16string Utf8ToWide(std::string_view S) {
    std::u16string Out;
    // Enough for any input: no UTF-8 byte yields more than one UTF-16 unit, and four-byte
    // sequences yield two.
    Out.reserve(S.size());
    for (size_t I = 0; I < S.size();)
        AppendWide(Out, DecodeUtf8(S, I));
    return Out;
}

std::string WideToUtf8(std::u16string_view S) {
    std::string Out;
    Out.reserve(S.size());
    for (size_t I = 0; I < S.size(); ++I) {
        const char16_t U = S[I];
        char32_t C = U;
        if (U >= 0xD800 && U <= 0xDBFF) {
            if (I + 1 < S.size() && S[I + 1] >= 0xDC00 && S[I + 1] <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra increment then
                // passes over the low half, which would otherwise be read again as a lone
                // surrogate.
                C = 0x10000 + ((char32_t(U) - 0xD800) << 10) + (char32_t(S[I + 1]) - 0xDC00);
                ++I;
            } else {
                C = kReplacement;
            }
        } else if (U >= 0xDC00 && U <= 0xDFFF) {
            C = kReplacement;
        }
        AppendUtf8(Out, C);
    }
    return Out;
}

const std::string& AnsiCodeSet() {
    // Initialised on the first call, even with several threads; a later change of the locale is
    // not noticed.
    static const std::string Set = ReadCodeSet();
    return Set;
}

namespace {
bool IsUtf8Name(const std::string& Set) {
    return strcasecmp(Set.c_str(), "UTF-8") == 0 || strcasecmp(Set.c_str(), "UTF8") == 0;
}
} // namespace

bool AnsiIsUtf8() {
    static const bool Utf8 = IsUtf8Name(AnsiCodeSet());
    return Utf8;
}

std::string Utf8ToAnsi(std::string_view S) {
    if (AnsiIsUtf8())
        return WideToUtf8(Utf8ToWide(S)); // still mends broken sequences
    return Iconv(AnsiCodeSet().c_str(), "UTF-8", S, "?", SkipUtf8);
}

std::string AnsiToUtf8(std::string_view S) {
    if (AnsiIsUtf8())
        return WideToUtf8(Utf8ToWide(S));
    return Iconv("UTF-8", AnsiCodeSet().c_str(), S, "\xEF\xBF\xBD", SkipByte);
}

std::string WideToAnsi(std::u16string_view S) {
    return Utf8ToAnsi(WideToUtf8(S));
}

std::u16string AnsiToWide(std::string_view S) {
    return Utf8ToWide(AnsiToUtf8(S));
}

std::string WideToCharset(std::u16string_view S, const std::string& Set) {
    if (IsUtf8Name(Set))
        return WideToUtf8(S);
    return Iconv(Set.c_str(), "UTF-8", WideToUtf8(S), "?", SkipUtf8);
}

std::u16string CharsetToWide(std::string_view S, const std::string& Set) {
    if (IsUtf8Name(Set))
        return Utf8ToWide(S);
    // If iconv does not know Set, the bytes come back unchanged and are decoded as UTF-8, so a
    // lone E9 ends as U+FFFD.
    return Utf8ToWide(Iconv("UTF-8", Set.c_str(), S, "\xEF\xBF\xBD", SkipByte));
}

// A lost character comes back as '?' and differs from the original, while a real '?' matches. A
// lone surrogate also makes this false, as it has been replaced on the way.
bool WideRoundTripsAnsi(std::u16string_view S) {
    return AnsiToWide(WideToAnsi(S)) == S;
}

} // namespace trx
