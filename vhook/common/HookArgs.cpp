/*
 * Turns a hook's argument list into a name-to-value map and converts single values to colours,
 * bounded integers, pixel positions and font paths. The converters report failure by their result
 * and print nothing, so the caller words the message; ParseArgs prints its own. Font lookup tries
 * the name as a path, then builds lower-case candidate file names and searches folders for them,
 * and ends with DejaVu Sans.
 */
#include "vhook/common/HookArgs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vhook {

bool ParseArgs(const char* Module, int argc, char* argv[], const std::map<std::string, bool>& Known,
               std::map<std::string, std::string>& Out) {
    for (int I = 1; I < argc; ++I) {
        const std::string Name = argv[I] ? argv[I] : "";
        if (Name.size() < 2 || Name[0] != '-' || !Known.count(Name.substr(1))) {
            std::fprintf(stderr, "%s: unknown argument \"%s\"\n", Module, Name.c_str());
            return false;
        }
        // The next argument is taken as the value whatever it looks like, so "-x -5" gives x the
        // value "-5".
        if (I + 1 >= argc || !argv[I + 1]) {
            std::fprintf(stderr, "%s: %s needs a value\n", Module, Name.c_str());
            return false;
        }
        // emplace leaves an existing entry alone and reports it, which is how a repeated name is
        // caught.
        if (!Out.emplace(Name.substr(1), argv[I + 1]).second) {
            std::fprintf(stderr, "%s: %s given twice\n", Module, Name.c_str());
            return false;
        }
        ++I;
    }
    return true;
}

bool ParseHexColor(const std::string& Text, Rgb& Out) {
    // Checking length and digits first matters because strtoul alone would accept a sign, leading
    // blanks or "0x".
    if (Text.size() != 6 || !std::all_of(Text.begin(), Text.end(), [](char C) { return std::isxdigit(C); }))
        return false;
    const unsigned long V = std::strtoul(Text.c_str(), nullptr, 16);
    // The casts keep the low byte: FF8000 gives 255, then FF80 cut to 128, then 0.
    Out = {static_cast<uint8_t>(V >> 16), static_cast<uint8_t>(V >> 8), static_cast<uint8_t>(V)};
    return true;
}

bool ParseInt(const std::string& Text, int Min, int Max, int& Out) {
    // strtol reads an empty text as 0 with nothing left over, which would pass whenever 0 is in
    // range.
    if (Text.empty())
        return false;
    char* End = nullptr;
    const long V = std::strtol(Text.c_str(), &End, 10);
    // Characters left after the number, as in "12px", make it malformed. Out is written only on
    // success.
    if (*End || V < Min || V > Max)
        return false;
    Out = static_cast<int>(V);
    return true;
}

int RoundPos(double V) {
    // Written as a negated range so that NaN, which fails both comparisons, also lands here and
    // becomes -1000000. The limit keeps lround within int and leaves room for callers to add pixel
    // offsets.
    if (!(V > -1e6 && V < 1e6))
        return V > 0 ? 1000000 : -1000000;
    return static_cast<int>(std::lround(V));
}

namespace {

// Takes unsigned char because tolower is undefined for negative values.
std::string Lower(std::string S) {
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return std::tolower(C); });
    return S;
}

// A file under Dir whose name (case-insensitive) is one of Names.
std::string Search(const std::filesystem::path& Dir, const std::string* Names, size_t Count,
                   bool Deep = true) {
    std::error_code Ec;
    if (!std::filesystem::is_directory(Dir, Ec))
        return {};
    if (!Deep) {
        // Names form the outer loop, so an earlier name wins whatever order the directory lists
        // its files in. Names must already be lower case, since only the file's name is lowered.
        for (size_t I = 0; I < Count; ++I)
            for (const auto& E : std::filesystem::directory_iterator(Dir, Ec))
                if (Lower(E.path().filename().string()) == Names[I] && E.is_regular_file(Ec))
                    return E.path().string();
        return {};
    }
    // The error code ends the walk quietly on a failure where the throwing forms would raise an
    // exception.
    for (auto It = std::filesystem::recursive_directory_iterator(
             Dir, std::filesystem::directory_options::skip_permission_denied, Ec);
         !Ec && It != std::filesystem::recursive_directory_iterator(); It.increment(Ec)) {
        if (!It->is_regular_file(Ec))
            continue;
        const std::string File = Lower(It->path().filename().string());
        for (size_t I = 0; I < Count; ++I)
            if (File == Names[I])
                return It->path().string();
    }
    return {};
}

} // namespace

std::string FindFontFile(const std::string& Name, bool Bold) {
    std::error_code Ec;
    if (!Name.empty() && std::filesystem::is_regular_file(Name, Ec))
        return Name;
    std::string Stem = Name;
    const size_t Slash = Stem.find_last_of('/');
    if (Slash != std::string::npos)
        Stem = Stem.substr(Slash + 1);
    const size_t Dot = Stem.find_last_of('.');
    if (Dot != std::string::npos)
        Stem = Stem.substr(0, Dot);
    const std::string Base = Lower(Stem);
    // Bold "/x/Tahoma.ttf" yields tahomabd.ttf, tahoma-bold.ttf, tahoma.ttf and tahoma.otf; the
    // plain names let a family without a bold file still be found.
    const std::string Names[] = {Base + (Bold ? "bd" : "") + ".ttf", Base + (Bold ? "-bold" : "") + ".ttf",
                                 Base + ".ttf", Base + ".otf"};
    // The current directory (the module's folder while it is configured) only at its top level.
    if (!Base.empty())
        for (const char* Dir : {".", "/usr/share/fonts", "/usr/local/share/fonts"})
            if (std::string F = Search(Dir, Names, 4, Dir[0] != '.'); !F.empty())
                return F;
    const std::string Fallback[] = {Bold ? "dejavusans-bold.ttf" : "dejavusans.ttf", "dejavusans.ttf"};
    // The usual DejaVu folder comes first, which spares a walk through the whole font tree when it
    // is there.
    for (const char* Dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts"})
        if (std::string F = Search(Dir, Fallback, 2); !F.empty())
            return F;
    return {};
}

} // namespace vhook
