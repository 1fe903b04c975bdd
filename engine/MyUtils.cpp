/*
 * Handles file names, folder searches, working-directory and environment queries, and token
 * splitting on top of POSIX calls. Wide names are turned into UTF-8 just before a system call, and
 * results are converted back. A search keeps its state in a TSearchRec: WideFindFirst splits the
 * name, opens the folder and fetches the first match through WideFindMatchingFile, which callers
 * repeat until it returns nonzero. An entry passes the wildcard test first and the attribute
 * filter in TakeEntry second. WideFindClose or the destructor releases the handle.
 */
#include "engine/MyUtils.h"

#include "platform/WideString.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

namespace trx {

bool IsSurrogateChar(char16_t C) {
    return C >= 0xD800 && C <= 0xDFFF;
}

int WideByteType(const std::u16string& S, int Index) {
    if (Index < 1 || Index > static_cast<int>(S.size()))
        return 0;
    const char16_t C = S[Index - 1];
    if (C >= 0xD800 && C <= 0xDBFF)
        return 1;
    if (C >= 0xDC00 && C <= 0xDFFF)
        return 2;
    return 0;
}

bool WideIsPathDelimiter(const std::u16string& S, int Index) {
    return Index >= 1 && Index <= static_cast<int>(S.size()) && S[Index - 1] == kPathDelim &&
           WideByteType(S, Index) == 0;
}

std::u16string WideIncludeTrailingPathDelimiter(const std::u16string& S) {
    if (WideIsPathDelimiter(S, static_cast<int>(S.size())))
        return S;
    return S + kPathDelim;
}

int WideLastDelimiter(const std::u16string& Delimiters, const std::u16string& S) {
    for (int I = static_cast<int>(S.size()); I >= 1; --I)
        if (Delimiters.find(S[I - 1]) != std::u16string::npos)
            return I;
    return 0;
}

std::u16string WideExtractFilePath(const std::u16string& S) {
    // A 1-based position of the last '/' is also the length of the prefix ending there: "/a/b"
    // gives 3, so the path is "/a/" and the name, cut from offset 3, is "b". Without a '/', 0
    // gives an empty path and the whole string as name.
    return S.substr(0, static_cast<size_t>(WideLastDelimiter(u"/", S)));
}

std::u16string WideExtractFileName(const std::u16string& S) {
    return S.substr(static_cast<size_t>(WideLastDelimiter(u"/", S)));
}

namespace {

std::string FsName(const std::u16string& S) {
    return WideToUtf8(S);
}

bool ExistsNotDir(const std::string& Name) {
    struct stat St;
    // stat follows links, so a link to a folder is refused and a dangling link counts as missing.
    return !Name.empty() && stat(Name.c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

} // namespace

bool WideFileExists(const std::u16string& S) {
    return ExistsNotDir(FsName(S));
}

std::string MyIncludeTrailingPathDelimiter(const std::string& S) {
    if (!S.empty() && S.back() == '/')
        return S;
    return S + '/';
}

// '/' is ASCII in every character set a locale may have, so a byte search is exact.
std::string MyExtractFilePath(const std::string& S) {
    const size_t P = S.rfind('/');
    return P == std::string::npos ? std::string() : S.substr(0, P + 1);
}

std::string MyExtractFileName(const std::string& S) {
    const size_t P = S.rfind('/');
    return P == std::string::npos ? S : S.substr(P + 1);
}

bool MyFileExists(const std::string& S) {
    return ExistsNotDir(S);
}

std::u16string WideGetCurrentDir() {
    std::vector<char> Buf(PATH_MAX);
    while (getcwd(Buf.data(), Buf.size()) == nullptr) {
        // ERANGE means only that the buffer is too short, so it is doubled and the call repeated;
        // other errors give an empty string.
        if (errno != ERANGE)
            return std::u16string();
        Buf.resize(Buf.size() * 2);
    }
    return Utf8ToWide(Buf.data());
}

bool WideSetCurrentDir(const std::u16string& Dir) {
    return chdir(FsName(Dir).c_str()) == 0;
}

std::u16string WideGetEnvironmentVariable(const std::u16string& Name) {
    const char* V = getenv(FsName(Name).c_str());
    return V ? Utf8ToWide(V) : std::u16string();
}

namespace {

// '*' any run of units, '?' exactly one; everything else literally and with case, as Linux names are.
bool WildMatch(const std::u16string& Pattern, const std::u16string& Name) {
    // StarP and StarN remember the latest '*' and where its run ends; a mismatch lengthens that
    // run by one unit and retries. For "*b" against "abb", the run grows to "a", the pattern ends
    // with one unit left over, then the run grows to "ab" and the last 'b' matches.
    size_t P = 0, N = 0, StarP = std::u16string::npos, StarN = 0;
    while (N < Name.size()) {
        if (P < Pattern.size() && (Pattern[P] == u'?' || Pattern[P] == Name[N])) {
            ++P;
            ++N;
        } else if (P < Pattern.size() && Pattern[P] == u'*') {
            StarP = P++;
            StarN = N;
        } else if (StarP != std::u16string::npos) {
            P = StarP + 1;
            N = ++StarN;
        } else {
            return false;
        }
    }
    while (P < Pattern.size() && Pattern[P] == u'*')
        ++P;
    return P == Pattern.size();
}

int32_t DosDateTime(time_t T) {
    struct tm L;
    if (localtime_r(&T, &L) == nullptr)
        return 0;
    int Year = L.tm_year + 1900;
    if (Year < 1980) // the earliest time the format holds
        return (1 << 21) | (1 << 16);
    // The year has seven bits, so 1980 + 127 = 2107 is the last one that fits.
    if (Year > 2107)
        Year = 2107;
    const uint32_t Date = static_cast<uint32_t>(((Year - 1980) << 9) | ((L.tm_mon + 1) << 5) | L.tm_mday);
    const uint32_t Time = static_cast<uint32_t>((L.tm_hour << 11) | (L.tm_min << 5) | (L.tm_sec / 2));
    // From 2044 on, the year offset reaches 64 and sets the top bit, so the result is negative;
    // ordering such values needs an unsigned comparison.
    return static_cast<int32_t>((Date << 16) | Time);
}

int AttrOf(const std::string& Name, const struct stat& St) {
    int A = 0;
    if (S_ISDIR(St.st_mode))
        A |= faDirectory;
    else if (!S_ISREG(St.st_mode))
        A |= faSysFile;
    if (!Name.empty() && Name[0] == '.')
        A |= faHidden;
    if ((St.st_mode & S_IWUSR) == 0)
        A |= faReadOnly;
    return A;
}

// Fills F from the entry Name of the folder when the filter lets it through.
bool TakeEntry(TSearchRec& F, const std::string& Name) {
    const std::string Full = FsName(F.FindDir) + Name;
    struct stat St;
    // A dangling link fails stat but not lstat, so it is still listed, described by the link
    // itself and marked faSysFile.
    if (stat(Full.c_str(), &St) != 0 && lstat(Full.c_str(), &St) != 0)
        return false; // vanished meanwhile
    const int A = AttrOf(Name, St);
    if ((A & F.ExcludeAttr) != 0)
        return false;
    F.FindData = St;
    F.Attr = A;
    F.Size = static_cast<int64_t>(St.st_size);
    F.Time = DosDateTime(St.st_mtime);
    F.Name = Utf8ToWide(Name);
    return true;
}

} // namespace

int WideFindFirst(const std::u16string& Name, int Attr, TSearchRec& F) {
    WideFindClose(F);
    // Only these three attributes can exclude an entry; faReadOnly never does. With Attr =
    // faDirectory the mask is 0x06, so "." and ".." (0x12) are still dropped as hidden.
    F.ExcludeAttr = (faHidden | faSysFile | faDirectory) & ~Attr;
    F.FindDir = WideExtractFilePath(Name);
    F.FindPattern = WideExtractFileName(Name);
    const std::string Dir = F.FindDir.empty() ? std::string(".") : FsName(F.FindDir);
    DIR* D = opendir(Dir.c_str());
    if (D == nullptr)
        return errno;
    F.FindHandle = D;
    const int R = WideFindMatchingFile(F);
    if (R != 0)
        WideFindClose(F);
    return R;
}

int WideFindMatchingFile(TSearchRec& F) {
    DIR* D = static_cast<DIR*>(F.FindHandle);
    if (D == nullptr)
        return EBADF;
    for (;;) {
        // readdir returns null both at the end and on failure, and only a failure sets errno; a
        // value left by the previous entry's stat would look like an error.
        errno = 0;
        struct dirent* E = readdir(D);
        if (E == nullptr)
            return errno != 0 ? errno : ENOENT;
        if (WildMatch(F.FindPattern, Utf8ToWide(E->d_name)) && TakeEntry(F, E->d_name))
            return 0;
    }
}

TSearchRec::~TSearchRec() {
    WideFindClose(*this);
}

void WideFindClose(TSearchRec& F) {
    if (F.FindHandle != nullptr) {
        closedir(static_cast<DIR*>(F.FindHandle));
        F.FindHandle = nullptr;
    }
}

std::u16string WideExpandFileName(const std::u16string& S) {
    if (S.empty())
        return S;
    std::filesystem::path P(FsName(S));
    // If the current directory cannot be read, its name is empty and the result stays relative.
    if (P.is_relative())
        P = std::filesystem::path(FsName(WideGetCurrentDir())) / P;
    return Utf8ToWide(P.lexically_normal().string());
}

// Asks the file itself rather than a wildcard search: on Linux '*' and '?' may be part of a name.
int64_t MyGetFileSize(const std::u16string& S) {
    struct stat St;
    const std::string Name = FsName(WideExpandFileName(S));
    if (Name.empty() || stat(Name.c_str(), &St) != 0 || S_ISDIR(St.st_mode))
        return -1;
    return static_cast<int64_t>(St.st_size);
}

std::u16string WideGetModuleFileName() {
    std::vector<char> Buf(PATH_MAX);
    for (;;) {
        const ssize_t N = readlink("/proc/self/exe", Buf.data(), Buf.size());
        if (N < 0)
            return std::u16string();
        // readlink cuts silently and adds no terminator, so a completely filled buffer may hold a
        // shortened path and is retried at twice the size.
        if (static_cast<size_t>(N) < Buf.size())
            return Utf8ToWide(std::string(Buf.data(), static_cast<size_t>(N)));
        Buf.resize(Buf.size() * 2);
    }
}

std::u16string WideGetAppPath() {
    return WideExtractFilePath(WideGetModuleFileName());
}

std::string FetchToken(std::string& S, const std::string& Separator, bool Cut) {
    // find would report an empty separator at position 0, and a cutting loop would never advance,
    // so it counts as absent. With "|" and Cut, "a|b|c" returns "a" and leaves "b|c".
    const size_t P = Separator.empty() ? std::string::npos : S.find(Separator);
    std::string Result;
    if (P == std::string::npos) {
        Result = S;
        if (Cut)
            S.clear();
    } else {
        Result = S.substr(0, P);
        if (Cut)
            S.erase(0, P + Separator.size());
    }
    return Result;
}

} // namespace trx
