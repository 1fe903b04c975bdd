/*
 * Opens the FFmpeg shared libraries with dlopen and fills the ffapi:: function pointers from them.
 * A fixed table says how each library is named, ordered and bound, and a parallel array under the
 * same index holds its handle and whether its exports are bound. LoadLib works out the file name,
 * opens the module, binds it and undoes both steps on failure, leaving the reason in LastErrMsg.
 * Sets load in dependency order and unload in reverse. No lock guards the states or the message.
 */
#include "engine/FFmpegLoader.h"

#include "engine/FFmpegLogger.h"
#include "platform/WideString.h"

#if __has_include("engine/UnicodeProtocol.h")
#include "engine/UnicodeProtocol.h"
#define TRX_HAVE_UNICODE_PROTOCOL 1
#endif

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace trx {

namespace {

// Runs vsnprintf twice, first only to measure and then to write. The first pass uses up Args,
// hence the copy for the second. The extra byte in the size is for the terminator, which lands on
// the string's own.
__attribute__((format(printf, 1, 2))) std::string Format(const char* Fmt, ...) {
    va_list Args;
    va_start(Args, Fmt);
    va_list Again;
    va_copy(Again, Args);
    int Size = std::vsnprintf(nullptr, 0, Fmt, Args);
    va_end(Args);
    std::string Text(Size > 0 ? static_cast<size_t>(Size) : 0, '\0');
    std::vsnprintf(Text.data(), Text.size() + 1, Fmt, Again);
    va_end(Again);
    return Text;
}

// Binds every export that the list gives for the library, in list order; the first missing one
// throws. The list of each FFmpeg library starts with its *_version(), whose major must match the
// headers the engine's structures were compiled from; it is checked before anything else is bound.
template <TLibraryID Lib, int HeaderMajor> void BindLib(const std::string& FileName, void* Handle) {
    bool First = true;
    for (const ffapi::Binding& B : ffapi::Bindings()) {
        if (B.Lib != Lib)
            continue;
        BindFunction(FileName, Handle, B.Name, B.Slot);
        if (HeaderMajor >= 0 && First) {
            // The slot has just been filled, so it can be called through at once. FFmpeg packs a
            // version as major << 16 | minor << 8 | micro: 5.1.100 is 328036, and shifting right
            // by 16 gives 5 again.
            auto Version = reinterpret_cast<unsigned (*)()>(*B.Slot);
            int Major = static_cast<int>(Version() >> 16);
            if (Major != HeaderMajor) {
                std::string Reason =
                    Format("run-time major version %d, engine built for %d", Major, HeaderMajor);
                throw std::runtime_error(
                    Format("Load library %s error: %s", FileName.c_str(), Reason.c_str()));
            }
        }
        First = false;
    }
}

template <TLibraryID Lib> void UnbindLib() {
    for (const ffapi::Binding& B : ffapi::Bindings())
        if (B.Lib == Lib)
            *B.Slot = nullptr;
}

constexpr int kAVDeviceMajor = 59; // no headers installed; the row is never loaded by the engine

// Rows are looked up with the library id as the array index, so their order must match the ids.
// The load orders put avutil first because the other FFmpeg libraries link against it.
const TLibraryItem kLibraries[kLibraryCount] = {
    {ffapi::libAVCodec, "avcodec", LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_MAJOR, 4, true,
     BindLib<ffapi::libAVCodec, LIBAVCODEC_VERSION_MAJOR>, UnbindLib<ffapi::libAVCodec>},
    {ffapi::libAVDevice, "avdevice", kAVDeviceMajor, -1, 0, true, BindLib<ffapi::libAVDevice, -1>,
     UnbindLib<ffapi::libAVDevice>},
    {ffapi::libAVFilter, "avfilter", LIBAVFILTER_VERSION_MAJOR, LIBAVFILTER_VERSION_MAJOR, 6, true,
     BindLib<ffapi::libAVFilter, LIBAVFILTER_VERSION_MAJOR>, UnbindLib<ffapi::libAVFilter>},
    {ffapi::libAVFormat, "avformat", LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_MAJOR, 5, true,
     BindLib<ffapi::libAVFormat, LIBAVFORMAT_VERSION_MAJOR>, UnbindLib<ffapi::libAVFormat>},
    {ffapi::libAVUtil, "avutil", LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_MAJOR, 1, true,
     BindLib<ffapi::libAVUtil, LIBAVUTIL_VERSION_MAJOR>, UnbindLib<ffapi::libAVUtil>},
    {ffapi::libSWScale, "swscale", LIBSWSCALE_VERSION_MAJOR, LIBSWSCALE_VERSION_MAJOR, 3, true,
     BindLib<ffapi::libSWScale, LIBSWSCALE_VERSION_MAJOR>, UnbindLib<ffapi::libSWScale>},
    {ffapi::libMyUtil, "myutil", -1, -1, 7, true, BindLib<ffapi::libMyUtil, -1>, UnbindLib<ffapi::libMyUtil>},
    {ffapi::libSDL, "SDL", -1, -1, 0, false, nullptr, nullptr},
    {ffapi::libSWResample, "swresample", LIBSWRESAMPLE_VERSION_MAJOR, LIBSWRESAMPLE_VERSION_MAJOR, 2, true,
     BindLib<ffapi::libSWResample, LIBSWRESAMPLE_VERSION_MAJOR>, UnbindLib<ffapi::libSWResample>},
};

TLibraryStatus LibStates[kLibraryCount];
std::string LastErrMsg;

// Members of a set in dependency order.
std::vector<TLibraryID> InLoadOrder(TLibrarySet Libs) {
    std::vector<TLibraryID> Ids;
    for (const TLibraryItem& Item : kLibraries)
        if (Libs.Contains(Item.ID))
            Ids.push_back(Item.ID);
    std::stable_sort(Ids.begin(), Ids.end(), [](TLibraryID A, TLibraryID B) {
        // Rows with load order 0 get 9 plus their id, which puts them behind the largest order in
        // the table, 7. For avformat, avutil and avcodec the keys 5, 1 and 4 give avutil, avcodec,
        // avformat.
        auto Key = [](TLibraryID Id) {
            int Order = kLibraries[Id].LoadOrder;
            return Order > 0 ? Order : kLibraryCount + static_cast<int>(Id);
        };
        return Key(A) < Key(B);
    });
    return Ids;
}

std::string DirName(const std::string& Path) {
    size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1);
}

std::string BaseName(const std::string& Path) {
    size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

std::string WithTrailingSlash(const std::string& Folder) {
    return Folder.empty() || Folder.back() == '/' ? Folder : Folder + '/';
}

bool IsFile(const std::string& Path) {
    struct stat St;
    return ::stat(Path.c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

} // namespace

std::string LibraryPath;
TFFmpegLoader FFLoader;
TCriticalSection CodecLock;

const TLibraryItem& LibraryItem(TLibraryID ID) {
    return kLibraries[ID];
}
const TLibraryStatus& LibraryStatus(TLibraryID ID) {
    return LibStates[ID];
}

void* MyLoadLibrary(const std::string& Folder, const std::string& FileName, std::string& Error) {
    std::string Full = WithTrailingSlash(Folder) + FileName;
    void* Handle;
    if (Folder.empty() || !IsFile(Full)) {
        // RTLD_NOW makes unresolved functions fail here instead of at their first call, and
        // RTLD_GLOBAL offers the module's symbols to libraries loaded after it.
        Handle = ::dlopen(FileName.c_str(), RTLD_NOW | RTLD_GLOBAL);
    } else {
        // The library's own folder serves its dependencies by soname once loaded, so neither the
        // current directory nor PATH is touched: both are process-wide and other threads use them.
        GetFFLogger()->Log(nullptr, llDebug, Format("Library folder %s not added to PATH", Folder.c_str()));
        Handle = ::dlopen(Full.c_str(), RTLD_NOW | RTLD_GLOBAL);
    }
    if (!Handle) {
        const char* Reason = ::dlerror();
        Error = Reason ? Reason : "unknown error";
    }
    return Handle;
}

void BindFunction(const std::string& LibFileName, void* Handle, const char* Name, void** Slot) {
    ::dlerror();
    // The dlerror call before this drops any older message, so the text read below belongs to this
    // lookup. The slot is written only on success and keeps its old value when the function
    // throws.
    void* Address = ::dlsym(Handle, Name);
    if (!Address) {
        const char* Reason = ::dlerror();
        throw std::runtime_error(Format("Load function %s@%s error: %s", Name, LibFileName.c_str(),
                                        Reason ? Reason : "symbol not found"));
    }
    *Slot = Address;
}

void TFFmpegLoader::SetLibraryPath(const std::string& Folder) {
    LibraryPath = Folder;
}

void TFFmpegLoader::SetLibraryPath(const std::u16string& Folder) {
    LibraryPath = WideToUtf8(Folder);
}

// An explicit file name in the state wins over the naming rule. By the rule, avdevice with version
// 59 gives "libavdevice.so.59" and myutil with version -1 gives "libmyutil.so". A row without a
// file gives an empty string, which LoadLib reports as a failure.
std::string TFFmpegLoader::GetLibraryFileName(TLibraryID ID) const {
    const TLibraryStatus& State = LibStates[ID];
    if (!State.FileName.empty())
        return State.FileName;
    const TLibraryItem& Item = kLibraries[ID];
    if (!Item.HasFile)
        return {};
    std::string Name = "lib";
    Name.append(Item.Name).append(".so");
    if (Item.Version >= 0)
        Name.append(".").append(std::to_string(Item.Version));
    return Name;
}

// Opening and binding are separate steps, each skipped when the state shows it as done, so a
// repeated call for a loaded library goes straight to the hooks at the end.
bool TFFmpegLoader::LoadLib(TLibraryID ID) {
    const TLibraryItem& Item = kLibraries[ID];
    TLibraryStatus& State = LibStates[ID];
    std::string FileName = GetLibraryFileName(ID);
    if (!State.Handle) {
        if (FileName.empty()) {
            LastErrMsg = Format("Load library %s error: %s", Item.Name, "no library file on this platform");
            return false;
        }
        std::string Folder = DirName(FileName);
        // LibraryPath applies only when the file name carries no folder of its own.
        if (Folder.empty() && !LibraryPath.empty())
            Folder = WithTrailingSlash(LibraryPath);
        std::string Bare = BaseName(FileName);
        std::string Error;
        void* Handle = MyLoadLibrary(Folder, Bare, Error);
        if (!Handle) {
            LastErrMsg = Format("Load library %s error: %s", (Folder + Bare).c_str(), Error.c_str());
            return false;
        }
        // Stored before binding, so that UnloadLib can close the module if an export is missing.
        State.Handle = Handle;
    }
    if (!State.Loaded) {
        try {
            if (Item.Bind)
                Item.Bind(FileName, State.Handle);
            State.Loaded = true;
        } catch (const std::exception& E) {
            LastErrMsg = E.what();
        }
    }
    if (!State.Loaded) {
        // Nulls whatever was bound before the failure and closes the module. LastErrMsg keeps the
        // reason, as UnloadLib does not write it.
        UnloadLib(ID);
        return false;
    }
    // The logger can only be hooked once avutil's exports are bound. As avutil loads first in a
    // set, messages from the libraries after it already reach the logger.
    if (ID == ffapi::libAVUtil && FHookAVLog)
        GetFFLogger()->HookAVLog();
#ifdef TRX_HAVE_UNICODE_PROTOCOL
    if (ID == ffapi::libAVFormat)
        RegisterUnicodeProtocol();
#endif
    return true;
}

bool TFFmpegLoader::LoadLibs(TLibrarySet Libs) {
    for (TLibraryID ID : InLoadOrder(Libs)) {
        if (!LoadLib(ID)) {
            // Gives up the whole set, including members that were loaded before this call.
            UnloadLibs(Libs);
            return false;
        }
    }
    return true;
}

// Works on a library in any state: loaded, half bound or never opened. An explicit file name stays
// in the state for the next load.
void TFFmpegLoader::UnloadLib(TLibraryID ID) {
    const TLibraryItem& Item = kLibraries[ID];
    TLibraryStatus& State = LibStates[ID];
    // Bindings go first, so that nothing can reach a module that is about to be unmapped.
    if (Item.Unbind)
        Item.Unbind();
    State.Loaded = false;
    if (State.Handle) {
        ::dlclose(State.Handle);
        State.Handle = nullptr;
    }
}

void TFFmpegLoader::UnloadLibs(TLibrarySet Libs) {
    // Walking the load order backwards closes dependents before the libraries they use; for the
    // engine set avutil goes last.
    std::vector<TLibraryID> Ids = InLoadOrder(Libs);
    for (auto It = Ids.rbegin(); It != Ids.rend(); ++It)
        UnloadLib(*It);
}

bool TFFmpegLoader::IsLibLoaded(TLibraryID ID) const {
    return LibStates[ID].Handle && LibStates[ID].Loaded;
}

bool TFFmpegLoader::LibsLoaded(TLibrarySet Libs) const {
    // Without this test an empty set would pass the loop and count as loaded.
    if (Libs.Empty())
        return false;
    for (const TLibraryItem& Item : kLibraries)
        if (Libs.Contains(Item.ID) && !IsLibLoaded(Item.ID))
            return false;
    return true;
}

std::string TFFmpegLoader::GetLastErrMsg() const {
    return LastErrMsg;
}

} // namespace trx
