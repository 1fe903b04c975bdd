// Run-time loading of the FFmpeg libraries and the C-runtime helper library, and binding of their
// exports into the ffapi:: pointers. One process-wide loader, FFLoader; loading happens on the main
// thread before any conversion runs, and afterwards the bindings are only read.
#pragma once

#include "engine/FFmpegLogger.h"
#include "engine/ffapi.h"
#include "platform/Locks.h"
#include "platform/MainThread.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace trx {

using TLibraryID = ffapi::LibId;

constexpr int kLibraryCount = 9;

// A set of library ids.
struct TLibrarySet {
    uint32_t Mask = 0;

    constexpr TLibrarySet() = default;
    constexpr TLibrarySet(std::initializer_list<TLibraryID> Ids) {
        for (TLibraryID Id : Ids)
            Mask |= 1u << Id;
    }
    constexpr bool Contains(int Id) const { return (Mask >> Id) & 1u; }
    constexpr bool Empty() const { return Mask == 0; }
};

// One row of the fixed library table.
struct TLibraryItem {
    TLibraryID ID;
    const char* Name; // base name
    int Version;      // major version in the file name, -1 = none
    int HeaderMajor;  // major version the engine was compiled for, -1 = not checked
    int LoadOrder;    // place in dependency order, 0 = never loaded as part of a set
    bool HasFile;     // false: no library file on this platform, never loads
    void (*Bind)(const std::string& FileName, void* Handle); // throws on a missing export
    void (*Unbind)();
};

// Per-row state.
struct TLibraryStatus {
    std::string FileName; // explicit file name; empty = the naming rule
    void* Handle = nullptr;
    bool Loaded = false; // the exports are bound
};

const TLibraryItem& LibraryItem(TLibraryID ID);
const TLibraryStatus& LibraryStatus(TLibraryID ID);

// The libraries the engine needs, loaded and tested as one set.
constexpr TLibrarySet EngineLibraries{ffapi::libAVUtil,  ffapi::libSWResample, ffapi::libSWScale,
                                      ffapi::libAVCodec, ffapi::libAVFormat,   ffapi::libAVFilter,
                                      ffapi::libMyUtil};

// The folder set by TFFmpegLoader::SetLibraryPath (UTF-8).
extern std::string LibraryPath;

class TFFmpegLoader {
public:
    bool FHookAVLog = true; // install the logger's callback when avutil has been bound

    void SetLibraryPath(const std::string& Folder); // UTF-8
    void SetLibraryPath(const std::u16string& Folder);
    std::string GetLibraryFileName(TLibraryID ID) const;
    bool LoadLib(TLibraryID ID);
    bool LoadLibs(TLibrarySet Libs);
    void UnloadLib(TLibraryID ID);
    void UnloadLibs(TLibrarySet Libs);
    bool IsLibLoaded(TLibraryID ID) const;
    bool LibsLoaded(TLibrarySet Libs) const;
    std::string GetLastErrMsg() const;
};

extern TFFmpegLoader FFLoader;

// Serialises every codec open and close and the stream analysis of input opening. Take it through
// TCodecLockGuard.
extern TCriticalSection CodecLock;

// Holds CodecLock for its scope: taken the main-thread-aware way, and the holder's log lines are
// queued rather than waited for.
class TCodecLockGuard {
public:
    TCodecLockGuard() : FGuard(CodecLock) {}

private:
    TMainAwareGuard<TCriticalSection> FGuard;
    TEngineLockScope FScope;
};

// Loads a module: the full name when Folder holds the file, else the bare file name through the
// system's search. Returns nullptr and the reason in Error on failure.
void* MyLoadLibrary(const std::string& Folder, const std::string& FileName, std::string& Error);

// Looks Name up in the module; throws std::runtime_error "Load function %s@%s error: %s" when missing.
void BindFunction(const std::string& LibFileName, void* Handle, const char* Name, void** Slot);

} // namespace trx
