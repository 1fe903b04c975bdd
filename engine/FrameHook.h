// Frame-hook modules: shared libraries named by the "vhook" option that change every decoded picture.
// Each engine object keeps its own list of configured hooks; a module file is loaded once per process
// and stays loaded. The module side of the contract is engine/FrameHookModule.h.
#pragma once

#include "engine/FFUtils.h"
#include "engine/FrameHookModule.h"

#include <cstdint>
#include <string>

namespace trx {

// One configured hook (library memory, zeroed at creation).
struct TFrameHookEntry {
    TFrameHookEntry* Next;
    FrameHookConfigureFn Configure;
    FrameHookProcessFn Process;
    FrameHookReleaseFn Release;
    void* Ctx;
};

// The most tokens an option line is split into: the module name and 63 arguments. The table has one
// more slot, so argv[Argc] is always NULL for modules that walk it.
constexpr int MAX_HOOK_ARGS = 64;

// Splits Args in place: at "|" when it holds one (paths with blanks), else at blanks; runs of
// separators count as one. Fills Argv[0..Argc-1], Argv[Argc] = nullptr, and returns Argc.
int SplitHookArguments(char* Args, char* (&Argv)[MAX_HOOK_ARGS + 1]);

// Loads Argv[0] (once per process), binds its entry points, runs its "Configure" with the module's
// folder as the current directory and appends the hook to List. 0 on success; -2 no module name or a
// missing entry point, -12 no memory, -22 "Configure" refused, -1 the module does not load. Every
// failure is logged first. Call only while no conversion runs (the current directory is process-wide).
int FrameHookAdd(TFrameHookEntry*& List, int Argc, char* Argv[]);

// Runs every hook in list order on the picture; each sees what the ones before it left.
void FrameHookProcess(TFrameHookEntry* List, TAVPicture& Picture, int PixFmt, int Width, int Height,
                      int64_t Pts);

// "Release" of every hook, frees the entries; List := nullptr. The modules stay loaded.
void FrameHookRelease(TFrameHookEntry*& List);

// How many module files this process has loaded (each loaded once, never unloaded).
size_t FrameHookLibraryCount();

} // namespace trx
