// Test helper: the engine's library set, loaded once per test process from the staged LibAV folder
// (libmyutil.so there; FFmpeg libraries from there when present, else by soname from the system).
// Use it at the start of every test that calls ffapi::: ASSERT_TRUE(EnsureEngineLibsLoaded());
#pragma once

#include "engine/FFmpegLoader.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <string>

inline std::string StagedLibAVFolder() {
    return std::string(TRX_STAGE_DIR) + "/LibAV";
}

inline bool EnsureEngineLibsLoaded() {
    if (trx::FFLoader.LibsLoaded(trx::EngineLibraries))
        return true;
#if defined(__SANITIZE_ADDRESS__)
    // What the libraries' dependencies allocate while they load stays with them for the process.
    __lsan::ScopedDisabler Paused;
#endif
    trx::FFLoader.SetLibraryPath(StagedLibAVFolder());
    if (trx::FFLoader.LoadLibs(trx::EngineLibraries))
        return true;
    ADD_FAILURE() << "engine libraries: " << trx::FFLoader.GetLastErrMsg();
    return false;
}
