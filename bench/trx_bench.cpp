// Benchmark driver: runs conversions through the encoder component, N at a time, printing each
// progress notice and each task's outcome. Options are given as option text, one "name=value" a
// line, as an output record's ExtOptions carries them.
//
//   trx_bench [-n N] [--libav DIR] [--quiet] [--loglevel LEVEL] [--preview none|bitmap|window]
//             [--threads T] [--stop-after S | --pause-after S]
//             --job INPUT OUTPUT [OUTPUT-OPTIONS [INPUT-OPTIONS]] [--job ...]
//
// --threads T gives every decoder and encoder T threads instead of the machine's share (1 compares
// with the ffmpeg tool's "-threads 1"); it is the benchmark's switch, not an option of a task.
// --stop-after S calls StopTask(True) S seconds after the start and prints how long it took to
// return. --pause-after S calls PauseTask S seconds after the start, prints how long the process's
// CPU time kept growing after it ("pause settled"), then stops the batch.
//
// --preview runs the batch inside a Qt event loop, as the application does (offscreen unless
// QT_QPA_PLATFORM says otherwise): "none" previews nothing, "bitmap" turns the preview-bitmap
// notice on with a handler that copies each bitmap, "window" shows the frames in preview windows.
// The three differ only in the preview, so their times compare the preview's cost.
//
// In option texts "\n", ";" or a real line break ends a line. Exit code 0 when every task ran to
// its end, 1 when one failed or was stopped, 2 on bad arguments or set-up failures.
#include "app/AppRuntime.h"
#include "app/PreviewWindow.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegTask.h"
#include "engine/Vexlo.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <time.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
    std::fprintf(stderr, "usage: trx_bench [-n N] [--libav DIR] [--quiet] [--loglevel LEVEL] "
                         "[--preview none|bitmap|window] [--threads T] [--stop-after S | --pause-after S] "
                         "--job INPUT OUTPUT [OUTPUT-OPTIONS [INPUT-OPTIONS]] "
                         "[--job ...]\n");
    return 2;
}

enum class TPreviewMode { Off, None, Bitmap, Window };

std::atomic<int> PreviewFrames{0};

// The application's preview window, counting the frames it is shown.
class TCountedPreviewWindow : public TPreviewWindow {
public:
    bool Show(const TBitmap& Bitmap, int32_t FrameNumber, int64_t PTS, const std::string& Caption) override {
        ++PreviewFrames;
        return TPreviewWindow::Show(Bitmap, FrameNumber, PTS, Caption);
    }
};

double Seconds(std::chrono::steady_clock::time_point Since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Since).count();
}

double CpuSeconds() {
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
}

// After a pause: the time until the process's CPU time stops growing, i.e. the start of the first
// 50 ms in which it grows by less than 2 ms (the waiting main thread itself costs next to nothing).
// Serves handed-over calls meanwhile. -1 when it does not settle within 5 s.
double PauseSettleSeconds() {
    const auto Paused = std::chrono::steady_clock::now();
    struct TSample {
        double At, Cpu;
    };
    std::vector<TSample> Samples{{0.0, CpuSeconds()}};
    size_t WindowStart = 0;
    while (Seconds(Paused) < 5.0) {
        WaitWithDrain([] { return false; }, 2);
        Samples.push_back({Seconds(Paused), CpuSeconds()});
        while (Samples.back().At - Samples[WindowStart].At > 0.05) {
            if (Samples.back().Cpu - Samples[WindowStart].Cpu < 0.002)
                return Samples[WindowStart].At;
            ++WindowStart;
        }
    }
    return -1.0;
}

} // namespace

int main(int argc, char** argv) {
    InitMainThread();
    int N = 1;
    bool Quiet = false;
    std::string LibAV = std::string(TRX_STAGE_DIR) + "/LibAV";
    std::string LogLevel = "warning";
    TPreviewMode Preview = TPreviewMode::Off;
    int Threads = 0;
    double StopAfter = -1, PauseAfter = -1;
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
        } else if (A == "--preview") {
            const char* V = Next();
            if (!V)
                return Usage();
            const std::string M = V;
            if (M == "none")
                Preview = TPreviewMode::None;
            else if (M == "bitmap")
                Preview = TPreviewMode::Bitmap;
            else if (M == "window")
                Preview = TPreviewMode::Window;
            else
                return Usage();
        } else if (A == "--threads" || A == "--stop-after" || A == "--pause-after") {
            const char* V = Next();
            if (!V)
                return Usage();
            if (A == "--threads")
                Threads = std::atoi(V);
            else
                (A == "--stop-after" ? StopAfter : PauseAfter) = std::atof(V);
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
    if (Jobs.empty() || N < 0 || Threads < 0 || (StopAfter >= 0 && PauseAfter >= 0))
        return Usage();

    GetFFLogger()->TriggerEventInMainThread = false; // lines straight to stderr, from any thread
    GetFFLogger()->SetLogLevelByName(LogLevel);
    GetFFLogger()->SetOnLog([](const void*, uint32_t, TLogLevel, const std::string& Msg) {
        std::fprintf(stderr, "%s\n", Msg.c_str());
    });

    // The Qt side exists only for --preview, before the clock starts.
    std::unique_ptr<QApplication> App;
    if (Preview != TPreviewMode::Off) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        App = std::make_unique<QApplication>(argc, argv);
        InstallMainThreadWakeUp();
        if (Preview == TPreviewMode::Window)
            SetPreviewWindowFactory([]() -> std::unique_ptr<IPreviewWindow> {
                return std::make_unique<TCountedPreviewWindow>();
            });
    }

    const auto Begin = std::chrono::steady_clock::now();
    int Result = 0;
    {
        TVexlo V;
        V.SetCodecThreads(Threads);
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
        std::atomic<bool> Stopping{false};
        // What an application's handler does with a preview bitmap: keeps a copy to draw.
        TBitmap Kept;
        if (Preview == TPreviewMode::Bitmap) {
            V.SetPreviewBitmap(true);
            V.SetOnPreviewBitmap([&](TCustomVexlo&, const TPreviewInfo& Info) {
                if (Info.Bitmap)
                    Kept = *Info.Bitmap;
                ++PreviewFrames;
            });
        } else if (Preview == TPreviewMode::Window) {
            V.SetPreview(true);
        }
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
            // A stop that the benchmark asked for is not a failure.
            if (T.Exception || (!T.Finished && !Stopping))
                Result = 1;
        });
        const auto Started = std::chrono::steady_clock::now();
        V.StartTask(N);
        if (StopAfter >= 0 || PauseAfter >= 0) {
            const double After = StopAfter >= 0 ? StopAfter : PauseAfter;
            WaitWithDrain([&] { return V.AllDone() || Seconds(Started) >= After; });
            if (V.AllDone()) {
                std::fprintf(stderr, "the batch ended before %.1f s\n", After);
                Result = 2;
            } else if (PauseAfter >= 0) {
                V.PauseTask();
                std::printf("pause settled %.3f s\n", PauseSettleSeconds());
                V.ResumeTask();
            }
            Stopping = true;
            const auto Stop = std::chrono::steady_clock::now();
            V.StopTask(true);
            if (StopAfter >= 0)
                std::printf("stop returned %.3f s\n", Seconds(Stop));
            WaitWithDrain([&] { return V.AllDone(); });
        } else if (App) {
            // The application's way: the event loop serves the handed-over calls and paints.
            QTimer Poll;
            QObject::connect(&Poll, &QTimer::timeout, [&] {
                if (V.AllDone())
                    QCoreApplication::quit();
            });
            Poll.start(5);
            if (!V.AllDone())
                QApplication::exec();
        } else {
            // Serves the progress notices the conversion threads hand over until the batch is done.
            WaitWithDrain([&] { return V.AllDone(); });
        }
        V.StopTask(true);
    }
    const double Wall = Seconds(Begin);
    if (App) {
        SetPreviewWindowFactory(nullptr);
        CheckSynchronize(); // the last windows go while Qt is still there
        SetMainThreadWakeUp(nullptr);
        App.reset();
        std::printf("preview frames %d\n", PreviewFrames.load());
    }
    std::printf("wall %.3f s\n", Wall);
    std::fflush(stdout);
    return Result;
}
