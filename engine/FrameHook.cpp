// Frame-hook modules: loading, configuring, running and releasing the hooks of the "vhook" option.
#include "engine/FrameHook.h"

#include "engine/ffapi.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

namespace trx {

static_assert(sizeof(TAVPicture) == sizeof(FrameHookPicture), "the hook picture record is the engine's");
static_assert(offsetof(TAVPicture, linesize) == offsetof(FrameHookPicture, linesize));

namespace {

// Every module file this process loaded: canonical path (or bare name) -> handle. Handles are never
// closed: a hook's code may still run in another engine object, and modules are few.
struct THookLibraries {
    std::mutex Lock;
    std::map<std::string, void*> Handles;
};

THookLibraries& HookLibraries() {
    static THookLibraries Libraries;
    return Libraries;
}

// The file dlopen gets and the key it is kept under. Names with a folder part become absolute and
// canonical, so "./a.so" and "a.so" in one folder share their handle, and the later change of the
// current directory cannot make a relative name point elsewhere. A bare name goes to the system's
// library search as it is.
std::string ModuleKey(const char* Name) {
    if (!std::strchr(Name, '/'))
        return Name;
    std::error_code Ec;
    std::filesystem::path P = std::filesystem::absolute(Name, Ec);
    if (Ec)
        return Name;
    std::filesystem::path C = std::filesystem::weakly_canonical(P, Ec);
    return Ec ? P.string() : C.string();
}

// Current directory changed for the module's "Configure" and restored at the end of the call.
class TDirectoryChange {
public:
    explicit TDirectoryChange(const std::string& Folder) {
        if (Folder.empty())
            return;
        std::error_code Ec;
        FOld = std::filesystem::current_path(Ec);
        if (!Ec)
            FChanged = chdir(Folder.c_str()) == 0;
    }
    ~TDirectoryChange() {
        std::error_code Ec; // the folder we came from may be gone: nothing better to do then
        if (FChanged)
            std::filesystem::current_path(FOld, Ec);
    }
    TDirectoryChange(const TDirectoryChange&) = delete;
    TDirectoryChange& operator=(const TDirectoryChange&) = delete;

private:
    std::filesystem::path FOld;
    bool FChanged = false;
};

void* LoadModule(const std::string& Key) {
    THookLibraries& Libs = HookLibraries();
    std::lock_guard<std::mutex> G(Libs.Lock);
    auto It = Libs.Handles.find(Key);
    if (It != Libs.Handles.end())
        return It->second;
    void* Handle = dlopen(Key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle) {
        const char* Reason = dlerror();
        ffapi::av_log(nullptr, AV_LOG_ERROR, "%s\n", Reason ? Reason : "cannot load the module");
        return nullptr;
    }
    Libs.Handles.emplace(Key, Handle);
    return Handle;
}

template <class Fn> Fn Entry(void* Handle, const char* Name) {
    return reinterpret_cast<Fn>(dlsym(Handle, Name));
}

} // namespace

int SplitHookArguments(char* Args, char* (&Argv)[MAX_HOOK_ARGS + 1]) {
    for (char*& A : Argv)
        A = nullptr;
    if (!Args)
        return 0;
    const char* Separator = std::strchr(Args, '|') ? "|" : " ";
    char* State = nullptr;
    int Argc = 0;
    for (char* Token = ffapi::my_strtok(Args, Separator, &State); Token && Argc < MAX_HOOK_ARGS;
         Token = Argc < MAX_HOOK_ARGS ? ffapi::my_strtok(nullptr, Separator, &State) : nullptr)
        Argv[Argc++] = Token;
    return Argc;
}

int FrameHookAdd(TFrameHookEntry*& List, int Argc, char* Argv[]) {
    if (Argc < 1 || !Argv || !Argv[0])
        return -2;
    const char* Name = Argv[0];
    const char* Slash = std::strrchr(Name, '/');
    const std::string Folder = Slash ? std::string(Name, Slash - Name + 1) : std::string();

    // Resolved before the directory changes, so a relative name keeps its meaning.
    const std::string Key = ModuleKey(Name);
    TDirectoryChange Cd(Folder);
    void* Handle = LoadModule(Key);
    if (!Handle)
        return -1;

    auto* E = static_cast<TFrameHookEntry*>(ffapi::av_mallocz(sizeof(TFrameHookEntry)));
    if (!E)
        return -12;
    E->Configure = Entry<FrameHookConfigureFn>(Handle, "Configure");
    E->Process = Entry<FrameHookProcessFn>(Handle, "Process");
    E->Release = Entry<FrameHookReleaseFn>(Handle, "Release");

    int Result = 0;
    if (!E->Process) {
        ffapi::av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", Name);
        Result = -2;
    } else if (!E->Configure && Argc > 1) {
        ffapi::av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", Name);
        Result = -2;
    } else if (E->Configure && E->Configure(&E->Ctx, Argc, Argv) != 0) {
        ffapi::av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", Name);
        Result = -22;
    }
    if (Result != 0) {
        ffapi::av_free(E);
        return Result;
    }
    TFrameHookEntry** Tail = &List;
    while (*Tail)
        Tail = &(*Tail)->Next;
    *Tail = E;
    return 0;
}

void FrameHookProcess(TFrameHookEntry* List, TAVPicture& Picture, int PixFmt, int Width, int Height,
                      int64_t Pts) {
    auto* P = reinterpret_cast<FrameHookPicture*>(&Picture);
    for (TFrameHookEntry* E = List; E; E = E->Next)
        E->Process(E->Ctx, P, PixFmt, Width, Height, Pts);
}

void FrameHookRelease(TFrameHookEntry*& List) {
    while (List) {
        TFrameHookEntry* E = List;
        List = E->Next;
        if (E->Release)
            E->Release(E->Ctx);
        ffapi::av_free(E);
    }
}

size_t FrameHookLibraryCount() {
    THookLibraries& Libs = HookLibraries();
    std::lock_guard<std::mutex> G(Libs.Lock);
    return Libs.Handles.size();
}

} // namespace trx
