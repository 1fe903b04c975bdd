// Wide-string file-name and system helpers of the engine, used by the loader, the engine and the
// main window. Wide strings are UTF-16 and indices are 1-based, as callers count them. Paths use
// '/' as their only delimiter; wide names reach the file system as UTF-8.
#pragma once

#include "platform/MainThread.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace trx {

// CallInMainThread, the engine's way to reach the main thread, comes with platform/MainThread.h.

constexpr char16_t kPathDelim = u'/';

// File attributes of a search.
constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;  // names beginning with '.'
constexpr int faSysFile = 0x04; // devices, pipes, sockets
constexpr int faVolumeID = 0x08;
constexpr int faDirectory = 0x10;
constexpr int faArchive = 0x20;
constexpr int faAnyFile = 0x3F;

bool IsSurrogateChar(char16_t C);
// 0: a single unit (also for an index outside S), 1: a high surrogate, 2: a low surrogate.
int WideByteType(const std::u16string& S, int Index);
bool WideIsPathDelimiter(const std::u16string& S, int Index);
// S with '/' appended unless it ends with one ("" gives "/").
std::u16string WideIncludeTrailingPathDelimiter(const std::u16string& S);
// The last index whose unit is one of Delimiters; 0 when none.
int WideLastDelimiter(const std::u16string& Delimiters, const std::u16string& S);
// S up to and including its last '/'; and S after it.
std::u16string WideExtractFilePath(const std::u16string& S);
std::u16string WideExtractFileName(const std::u16string& S);
// The name can be examined and is not a directory.
bool WideFileExists(const std::u16string& S);

// The same for strings of the locale's character set (their bytes are the file-system name).
std::string MyIncludeTrailingPathDelimiter(const std::string& S);
std::string MyExtractFilePath(const std::string& S);
std::string MyExtractFileName(const std::string& S);
bool MyFileExists(const std::string& S);

std::u16string WideGetCurrentDir();
bool WideSetCurrentDir(const std::u16string& Dir);
// The variable's value; "" when it is not set.
std::u16string WideGetEnvironmentVariable(const std::u16string& Name);

// Holds an open search until WideFindClose or its destruction; not copyable.
struct TSearchRec {
    TSearchRec() = default;
    ~TSearchRec();
    TSearchRec(const TSearchRec&) = delete;
    TSearchRec& operator=(const TSearchRec&) = delete;

    int32_t Time = 0; // last write, local time, as DOS date (high word) and time (low word)
    int64_t Size = 0;
    int32_t Attr = 0;
    std::u16string Name;
    int32_t ExcludeAttr = 0;
    void* FindHandle = nullptr; // the open search; nullptr when closed
    struct stat FindData {};    // the entry's file status
    std::u16string FindDir;     // the folder searched, with a trailing '/' (or empty: current)
    std::u16string FindPattern; // the name's last part; '*' and '?' are wildcards
};

// Starts a search for Name (a folder part and a last part with '*' and '?'); Attr adds hidden,
// system and directory entries to the plain files. Returns 0 with the first entry in F, or an
// errno value (ENOENT when nothing matches); F is closed when nothing is found.
int WideFindFirst(const std::u16string& Name, int Attr, TSearchRec& F);
// The next entry of the search; 0 or an errno value (ENOENT when no more match).
int WideFindMatchingFile(TSearchRec& F);
void WideFindClose(TSearchRec& F);

// The absolute form of S: relative to the current directory, "." and ".." resolved in the text.
std::u16string WideExpandFileName(const std::u16string& S);
// The size in bytes of an existing file; -1 when it does not exist or is a directory.
int64_t MyGetFileSize(const std::u16string& S);
// The program file (/proc/self/exe) and its folder with a trailing '/'.
std::u16string WideGetModuleFileName();
std::u16string WideGetAppPath();

// The text of S before the first Separator (all of S when there is none, or when Separator is
// empty); with Cut, S loses that text and the separator (becomes empty when there is none).
std::string FetchToken(std::string& S, const std::string& Separator, bool Cut);

} // namespace trx
