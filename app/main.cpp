// Interim entry point until the application's start-up exists: loads the engine's library set from
// LibAV beside the program (FFmpeg libraries missing there come from the system), writes one line
// per loaded library with its version and exits 0; on failure writes the loader's text and exits 1.
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/MyUtils.h"
#include "platform/FPUControl.h"
#include "platform/MainThread.h"

#include <cstdio>
#include <string>

namespace {

// The version a library reports through its *_version(), as "major.minor.micro"; empty when it
// has none.
std::string VersionOf(trx::TLibraryID Id) {
    for (const ffapi::Binding& B : ffapi::Bindings()) {
        if (B.Lib != Id)
            continue;
        std::string Name = B.Name;
        if (Name.size() < 8 || Name.compare(Name.size() - 8, 8, "_version") != 0)
            return {};
        unsigned V = reinterpret_cast<unsigned (*)()>(*B.Slot)();
        return std::to_string(V >> 16) + "." + std::to_string((V >> 8) & 0xff) + "." +
               std::to_string(V & 0xff);
    }
    return {};
}

int Run() {
    trx::TFFLogger* Logger = trx::GetFFLogger();
    Logger->SetOnLog([](const void*, uint32_t, trx::TLogLevel Level, const std::string& Msg) {
        std::FILE* Out = Level <= trx::llError ? stderr : stdout;
        std::fprintf(Out, "%s\n", Msg.c_str());
        std::fflush(Out);
    });

    trx::FFLoader.SetLibraryPath(trx::WideGetAppPath() + u"LibAV");
    if (!trx::FFLoader.LoadLibs(trx::EngineLibraries)) {
        Logger->Log(nullptr, trx::llError, trx::FFLoader.GetLastErrMsg());
        return 1;
    }
    const trx::TLibraryID Order[] = {ffapi::libAVUtil,  ffapi::libSWResample, ffapi::libSWScale,
                                     ffapi::libAVCodec, ffapi::libAVFormat,   ffapi::libAVFilter,
                                     ffapi::libMyUtil};
    for (trx::TLibraryID Id : Order) {
        std::string Line = "Loaded " + trx::FFLoader.GetLibraryFileName(Id);
        std::string Version = VersionOf(Id);
        if (!Version.empty())
            Line += " version " + Version;
        Logger->Log(nullptr, trx::llInfo, Line);
    }
    return 0;
}

} // namespace

int main() {
    trx::InitMainThread();
    trx::SaveFPUControl();
    int Code = Run();
    trx::GetFFLogger()->SetOnLog(nullptr);
    trx::RestoreFPUControl();
    return Code;
}
