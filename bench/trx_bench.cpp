// Benchmark driver: runs conversions through the encoder component, N at a time, printing each
// progress notice and each task's outcome. Options are given as option text, one "name=value" a
// line, as an output record's ExtOptions carries them.
//
//   trx_bench [-n N] [--libav DIR] [--quiet] [--loglevel LEVEL]
//             --job INPUT OUTPUT [OUTPUT-OPTIONS [INPUT-OPTIONS]] [--job ...]
//
// In option texts "\n", ";" or a real line break ends a line. Exit code 0 when every task ran to
// its end, 1 when one failed or was stopped, 2 on bad arguments or set-up failures.
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegTask.h"
#include "engine/Vexlo.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace trx;

namespace {

struct TJob {
    std::string Input, Output, OutputOptions, InputOptions;
};

std::string OptionLines(const std::string& Text) {
    std::string Out;
    for (size_t I = 0; I < Text.size(); ++I) {
        if (Text[I] == ';') {
            Out += '\n';
        } else if (Text[I] == '\\' && I + 1 < Text.size() && Text[I + 1] == 'n') {
            Out += '\n';
            ++I;
        } else {
            Out += Text[I];
        }
    }
    return Out;
}

// The record's typed switches are applied after the plain lines and win over them: "vn", "an" and
// "sn" lines become the typed fields, as the application sets them.
std::string TypedSwitches(const std::string& Lines, TOutputOptions& Out) {
    std::string Rest;
    size_t Pos = 0;
    while (Pos <= Lines.size()) {
        size_t End = Lines.find('\n', Pos);
        if (End == std::string::npos)
            End = Lines.size();
        const std::string Line = Lines.substr(Pos, End - Pos);
        const bool On = Line.size() > 3 && Line.compare(3, std::string::npos, "0") != 0;
        if (Line.rfind("vn=", 0) == 0)
            Out.DisableVideo = On;
        else if (Line.rfind("an=", 0) == 0)
            Out.DisableAudio = On;
        else if (Line.rfind("sn=", 0) == 0)
            Out.DisableSubtitle = On;
        else if (!Line.empty())
            Rest += Line + "\n";
        Pos = End + 1;
    }
    return Rest;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: trx_bench [-n N] [--libav DIR] [--quiet] [--loglevel LEVEL] --job INPUT OUTPUT "
                 "[OUTPUT-OPTIONS [INPUT-OPTIONS]] [--job ...]\n");
    return 2;
}

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

} // namespace

int main(int argc, char** argv) {
    InitMainThread();
    int N = 1;
    bool Quiet = false;
    std::string LibAV = std::string(TRX_STAGE_DIR) + "/LibAV";
    std::string LogLevel = "warning";
    std::vector<TJob> Jobs;
    for (int I = 1; I < argc; ++I) {
        const std::string A = argv[I];
        auto Next = [&]() -> const char* { return I + 1 < argc ? argv[++I] : nullptr; };
        auto Optional = [&]() -> std::string {
            return I + 1 < argc && std::strncmp(argv[I + 1], "--", 2) != 0 &&
                           std::strcmp(argv[I + 1], "-n") != 0
                       ? std::string(argv[++I])
                       : std::string();
        };
        if (A == "-n") {
            const char* V = Next();
            if (!V)
                return Usage();
            N = std::atoi(V);
        } else if (A == "--libav") {
            const char* V = Next();
            if (!V)
                return Usage();
            LibAV = V;
        } else if (A == "--loglevel") {
            const char* V = Next();
            if (!V)
                return Usage();
            LogLevel = V;
        } else if (A == "--quiet") {
            Quiet = true;
        } else if (A == "--job") {
            TJob J;
            const char* In = Next();
            const char* Out = Next();
            if (!In || !Out)
                return Usage();
            J.Input = In;
            J.Output = Out;
            J.OutputOptions = Optional();
            if (!J.OutputOptions.empty())
                J.InputOptions = Optional();
            Jobs.push_back(J);
        } else {
            return Usage();
        }
    }
    if (Jobs.empty() || N < 0)
        return Usage();

    GetFFLogger()->TriggerEventInMainThread = false; // lines straight to stderr, from any thread
    GetFFLogger()->SetLogLevelByName(LogLevel);
    GetFFLogger()->SetOnLog([](const void*, uint32_t, TLogLevel, const std::string& Msg) {
        std::fprintf(stderr, "%s\n", Msg.c_str());
    });

    const auto Begin = std::chrono::steady_clock::now();
    int Result = 0;
    {
        TVexlo V;
        if (!V.LoadAVLib(Utf8ToWide(LibAV))) {
            std::fprintf(stderr, "libraries: %s\n", V.LastErrMsg.c_str());
            return 2;
        }
        for (const TJob& J : Jobs) {
            TInputOptions In;
            In.ExtOptions = OptionLines(J.InputOptions);
            const int Index = V.AddTask(Utf8ToWide(J.Input), &In);
            if (Index < 0) {
                std::fprintf(stderr, "%s: %s\n", J.Input.c_str(), V.LastErrMsg.c_str());
                return 2;
            }
            TOutputOptions Out;
            Out.ExtOptions = TypedSwitches(OptionLines(J.OutputOptions), Out);
            if (!V.SetOutputFile(Index, Utf8ToWide(J.Output), &Out)) {
                std::fprintf(stderr, "%s: %s\n", J.Output.c_str(), V.LastErrMsg.c_str());
                return 2;
            }
        }
        std::mutex PrintLock;
        if (!Quiet)
            V.SetOnProgress([&](TCustomVexlo&, PProgressInfo P) {
                std::lock_guard<std::mutex> G(PrintLock);
                std::printf(
                    "progress task=%d frame=%d fps=%d q=%.1f size=%lld time=%.2f/%.2f bitrate=%.1fkbits/s\n",
                    P->TaskIndex, P->FrameNumber, P->FPS, double(P->Quality), (long long)P->CurrentSize,
                    double(P->CurrentDuration) / 1e6, double(P->TotalDuration) / 1e6, double(P->BitRate));
            });
        V.SetOnTerminate([&](TCustomVexlo&, const TTerminateInfo& T) {
            std::lock_guard<std::mutex> G(PrintLock);
            if (T.TaskIndex < 0) {
                std::printf("all done\n");
                return;
            }
            std::printf("terminate task=%d finished=%d exception=%d %s\n", T.TaskIndex, int(T.Finished),
                        int(T.Exception), T.ExceptionMsg.c_str());
            if (!T.Finished || T.Exception)
                Result = 1;
        });
        V.StartTask(N);
        // Serves the progress notices the conversion threads hand over until the batch is done.
        WaitWithDrain([&] { return V.AllDone(); });
        V.StopTask(true);
    }
    std::printf("wall %.3f s\n", Seconds(Begin));
    std::fflush(stdout);
    return Result;
}
