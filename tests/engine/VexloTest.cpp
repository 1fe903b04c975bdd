// The encoder component: scheduling N at a time and inline, the order of the terminate and all-done
// notices, stop, pause, the guards of a finished batch, output limits, progress hand-over to the
// main thread and closing while tasks run. Tasks open real fixture inputs and outputs; their
// conversion step is a stand-in that "converts" for a bounded time, raising progress.
#include "EngineLibs.h"
#include "FFTestUtil.h"

#include "engine/AVProbe.h"
#include "engine/FFmpegLogger.h"
#include "engine/Vexlo.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace trx;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kTimeoutMs = 20000;

std::u16string W(const std::string& S) {
    return Utf8ToWide(S);
}

std::string Input() {
    return fftest::FixturePath("av.mp4");
}

// What the stand-in conversions report about themselves.
struct TBatchWatch {
    int Steps = 20;   // progress steps of one conversion
    int StepMs = 5;   // time of one step
    bool Log = false; // also log a line per step (a hand-over to the main thread)
    std::atomic<int> Running{0};
    std::atomic<int> MaxRunning{0};
    std::atomic<int> Progress{0};                 // progress notices raised
    std::atomic<int> AtGate{0};                   // conversions inside the pause gate (or just before it)
    std::array<std::atomic<int>, 8> ProgressOf{}; // progress notices per task id
    int IgnoresPause = -1; // this task id steps on through a pause (a run writing its end)
    // When > 0: a stopped conversion ends only once this many conversions have seen their stop
    // (or after a hang guard); StopsSeenTogether tells whether they all did.
    int EndAfterStops = 0;
    std::atomic<int> StopsSeen{0};
    std::atomic<bool> StopsSeenTogether{true};
    std::mutex Lock;
    std::vector<int> Entered; // task ids in the order their conversions began
    std::vector<int> Entered_() {
        std::lock_guard<std::mutex> G(Lock);
        return Entered;
    }
};

// A task whose conversion step steps through Steps progress notices, stops when asked, and
// waits at the pause gate like the real loop.
class TStandInTask : public TFFmpeg {
public:
    TStandInTask(TBatchWatch& Watch, int Id) : FWatch(Watch), FId(Id) {}
    ~TStandInTask() override { EndRun(); }

    void Transcode() override {
        {
            std::lock_guard<std::mutex> G(FWatch.Lock);
            FWatch.Entered.push_back(FId);
        }
        const int Now = ++FWatch.Running;
        int Max = FWatch.MaxRunning.load();
        while (Now > Max && !FWatch.MaxRunning.compare_exchange_weak(Max, Now)) {
        }
        for (int Step = 1; Step <= FWatch.Steps && !FStopRequested; ++Step) {
            ++FWatch.AtGate;
            if (FId != FWatch.IgnoresPause)
                WaitWhilePaused();
            --FWatch.AtGate;
            std::this_thread::sleep_for(std::chrono::milliseconds(FWatch.StepMs));
            if (FWatch.Log)
                GetFFLogger()->Log(this, llInfo, "step " + std::to_string(Step));
            if (FOnProgress) {
                ++FWatch.Progress;
                ++FWatch.ProgressOf[size_t(FId) % FWatch.ProgressOf.size()];
                // CurrentSize carries the task's id, so a handler sees whether the record is its own.
                FOnProgress(*this, 0, Step, 25, 2.0f, 128.0f, int64_t(FId) * 1000000 + Step,
                            int64_t(Step) * 40000, int64_t(FWatch.Steps) * 40000);
            }
        }
        if (FStopRequested && FWatch.EndAfterStops > 0) {
            // The winding down of a stopped run (drain, trailer) takes until every other run of
            // the stop has been asked too.
            ++FWatch.StopsSeen;
            const auto Guard = std::chrono::steady_clock::now() + 10s;
            while (FWatch.StopsSeen.load() < FWatch.EndAfterStops && std::chrono::steady_clock::now() < Guard)
                std::this_thread::sleep_for(1ms);
            if (FWatch.StopsSeen.load() < FWatch.EndAfterStops)
                FWatch.StopsSeenTogether = false;
        }
        --FWatch.Running;
        if (!FStopRequested)
            FCompleted = true;
    }

private:
    TBatchWatch& FWatch;
    int FId;
};

class TTestVexlo : public TVexlo {
public:
    explicit TTestVexlo(TBatchWatch& Watch) : FWatch(Watch) {}

protected:
    std::unique_ptr<TFFmpeg> CreateTask() override {
        return std::make_unique<TStandInTask>(FWatch, FCreated++);
    }

private:
    TBatchWatch& FWatch;
    int FCreated = 0;
};

struct TNotice {
    TTerminateInfo Info;
    TThreadID Thread;
};

// Records terminate notices in the order they arrive.
struct TNoticeLog {
    std::mutex Lock;
    std::vector<TNotice> List;
    void Bind(TCustomVexlo& V) {
        V.SetOnTerminate([this](TCustomVexlo&, const TTerminateInfo& Info) {
            std::lock_guard<std::mutex> G(Lock);
            List.push_back({Info, CurrentThreadID()});
        });
    }
    std::vector<TNotice> Get() {
        std::lock_guard<std::mutex> G(Lock);
        return List;
    }
    bool AllDone() {
        std::lock_guard<std::mutex> G(Lock);
        return std::any_of(List.begin(), List.end(), [](const TNotice& N) { return N.Info.TaskIndex == -1; });
    }
};

class VexloTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(EnsureEngineLibsLoaded());
        Dir = fs::temp_directory_path() / ("trx_vexlo_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir);
    }
    void TearDown() override { fs::remove_all(Dir); }

    std::u16string Out(int I, const char* Ext = ".mp4") {
        return W((Dir / ("out" + std::to_string(I) + Ext)).string());
    }

    // Count tasks of the fixture, each with one output unless listed in NoOutput.
    void AddTasks(TCustomVexlo& V, int Count, std::vector<int> NoOutput = {}) {
        for (int I = 0; I < Count; ++I) {
            ASSERT_EQ(V.AddTask(W(Input())), I) << V.LastErrMsg;
            if (std::find(NoOutput.begin(), NoOutput.end(), I) == NoOutput.end()) {
                ASSERT_TRUE(V.SetOutputFile(I, Out(I))) << V.LastErrMsg;
            }
        }
    }

    fs::path Dir;
};

int ThreadCount() {
    int N = 0;
    if (DIR* D = opendir("/proc/self/task")) {
        while (dirent* E = readdir(D))
            if (E->d_name[0] != '.')
                ++N;
        closedir(D);
    }
    return N;
}

// Ends the test process when the watched scope does not finish in time (a deadlock).
class TWatchdog {
public:
    explicit TWatchdog(int Seconds)
        : FThread([this, Seconds] {
              std::unique_lock<std::mutex> L(FLock);
              if (!FDone.wait_for(L, std::chrono::seconds(Seconds), [this] { return FFinished; })) {
                  std::fprintf(stderr, "watchdog: no end after %d s (deadlock)\n", Seconds);
                  std::_Exit(3);
              }
          }) {}
    ~TWatchdog() {
        {
            std::lock_guard<std::mutex> G(FLock);
            FFinished = true;
        }
        FDone.notify_all();
        FThread.join();
    }

private:
    std::mutex FLock;
    std::condition_variable FDone;
    bool FFinished = false;
    std::thread FThread;
};

} // namespace

// The scheduling cases: index order, never more than N at once, one terminate notice per task and
// exactly one all-done notice, last; a task without an output hands its place on.
TEST_F(VexloTest, BatchRunsInIndexOrderAtMostNAtOnceAndAllDoneComesLast) {
    struct TCase {
        const char* Name;
        int N, Tasks;
        std::vector<int> NoOutput;
        int Steps;
        int Rounds;
    } Cases[] = {
        {"StartTask(2), five tasks", 2, 5, {}, 20, 1},
        {"StartTask(0), three tasks", 0, 3, {}, 5, 1},
        {"StartTask(1), the first of three without an output", 1, 3, {0}, 5, 1},
        {"StartTask(3), the middle of three without an output", 3, 3, {1}, 5, 1},
        {"StartTask(6), six tasks ending together", 6, 6, {}, 0, 10},
    };
    for (const TCase& C : Cases) {
        for (int Round = 0; Round < C.Rounds; ++Round) {
            SCOPED_TRACE(C.Name);
            TBatchWatch Watch;
            Watch.Steps = C.Steps;
            TNoticeLog Log;
            TTestVexlo V(Watch);
            Log.Bind(V);
            AddTasks(V, C.Tasks, C.NoOutput);
            V.StartTask(C.N);
            if (C.N == 0) {
                EXPECT_TRUE(Log.AllDone()) << "inline: the call returns after the all-done notice";
            } else {
                ASSERT_TRUE(WaitWithDrain([&] { return Log.AllDone(); }, kTimeoutMs));
            }
            EXPECT_TRUE(V.AllDone());

            const auto Notices = Log.Get();
            ASSERT_EQ(int(Notices.size()), C.Tasks + 1);
            const TTerminateInfo& Last = Notices.back().Info;
            EXPECT_EQ(Last.TaskIndex, -1);
            EXPECT_TRUE(Last.Finished);
            EXPECT_FALSE(Last.Exception);
            EXPECT_EQ(Last.ExceptionMsg, "");
            std::vector<int> Seen;
            for (size_t I = 0; I + 1 < Notices.size(); ++I) {
                const TTerminateInfo& Info = Notices[I].Info;
                Seen.push_back(Info.TaskIndex);
                const bool Refused =
                    std::find(C.NoOutput.begin(), C.NoOutput.end(), Info.TaskIndex) != C.NoOutput.end();
                EXPECT_EQ(Info.Finished, !Refused) << Info.TaskIndex;
                EXPECT_EQ(Info.Exception, Refused) << Info.TaskIndex;
                EXPECT_EQ(Info.ExceptionMsg, Refused ? "At least one output file must be specified" : "");
                // Threaded notices come from the component's notice thread, inline ones from the caller.
                EXPECT_EQ(Notices[I].Thread == CurrentThreadID(), C.N == 0);
            }
            std::sort(Seen.begin(), Seen.end());
            for (int I = 0; I < C.Tasks; ++I)
                EXPECT_EQ(Seen[size_t(I)], I) << "each task notified once";

            // Conversions began in index order, the first N possibly together.
            const auto Entered = Watch.Entered_();
            EXPECT_EQ(int(Entered.size()), C.Tasks - int(C.NoOutput.size()));
            const int Width = std::max(C.N, 1);
            for (size_t P = 0; P < Entered.size(); ++P)
                if (int(P) >= Width) {
                    EXPECT_GT(Entered[P], Entered[P - 1]);
                }
            EXPECT_LE(Watch.MaxRunning.load(), Width);
            if (C.N == 2) {
                EXPECT_EQ(Watch.MaxRunning.load(), 2) << "two at a time";
            }
        }
    }
}

TEST_F(VexloTest, EmptyBatchIsDoneAtOnce) {
    for (int N : {0, 2}) {
        TBatchWatch Watch;
        TNoticeLog Log;
        TTestVexlo V(Watch);
        Log.Bind(V);
        V.StartTask(N);
        ASSERT_TRUE(WaitWithDrain([&] { return Log.AllDone(); }, kTimeoutMs));
        EXPECT_TRUE(V.AllDone());
        EXPECT_NO_THROW(V.ClearTasks());
        EXPECT_FALSE(V.Working());
    }
}

// Stop with two running and three waiting: every task ends Finished False, the waiting ones
// without converting, and the all-done notice comes last, before StopTask(True) returns. Before
// the stop the batch refuses Clear; after it the guards refuse changes until Clear.
TEST_F(VexloTest, StopWhileTwoRunAndThreeWaitThenTheGuards) {
    TBatchWatch Watch;
    Watch.Steps = 1000000; // runs until stopped
    Watch.StepMs = 2;
    TNoticeLog Log;
    TTestVexlo V(Watch);
    Log.Bind(V);
    V.SetOnProgress([](TCustomVexlo&, PProgressInfo) {}); // progress is handed to the main thread
    AddTasks(V, 5);
    V.StartTask(2);
    ASSERT_TRUE(
        WaitWithDrain([&] { return Watch.Running.load() == 2 && Watch.Progress.load() > 4; }, kTimeoutMs));

    try {
        V.ClearTasks();
        ADD_FAILURE() << "ClearTasks while running";
    } catch (const VexloException& E) {
        EXPECT_STREQ(E.what(), "Cannot ClearTasks while working.");
    }
    EXPECT_EQ(V.TasksCount(), 5);

    {
        TWatchdog Guard(60);
        V.StopTask(true);
    }
    EXPECT_TRUE(V.AllDone());
    const auto Notices = Log.Get();
    ASSERT_EQ(Notices.size(), 6u) << "StopTask(True) returns after every notice";
    for (int I = 0; I < 5; ++I) {
        EXPECT_FALSE(Notices[size_t(I)].Info.Finished);
        EXPECT_FALSE(Notices[size_t(I)].Info.Exception);
    }
    EXPECT_EQ(Notices[5].Info.TaskIndex, -1);
    EXPECT_TRUE(Notices[5].Info.Finished);
    EXPECT_EQ(Watch.Entered_().size(), 2u) << "no waiting task started after the stop";
    EXPECT_EQ(Watch.Running.load(), 0);

    // Done: every change is refused with the operation's name.
    const std::pair<const char*, std::function<void()>> Refused[] = {
        {"Cannot AddTask while working.", [&] { V.AddTask(W(Input())); }},
        {"Cannot SetOutputFile while working.", [&] { V.SetOutputFile(0, Out(9)); }},
        {"Cannot RemoveTask while working.", [&] { V.RemoveTask(0); }},
        {"Cannot StartTask while working.", [&] { V.StartTask(1); }},
    };
    for (const auto& [Text, Call] : Refused) {
        try {
            Call();
            ADD_FAILURE() << Text;
        } catch (const VexloException& E) {
            EXPECT_STREQ(E.what(), Text);
        }
    }
    EXPECT_EQ(V.TasksCount(), 5);
    EXPECT_NO_THROW(V.ClearTasks());
    EXPECT_EQ(V.TasksCount(), 0);
    EXPECT_FALSE(V.Working());
    EXPECT_EQ(V.AddTask(W(Input())), 0) << "idle again";
}

// Parallel progress reaches the handler one notice at a time, on the main thread, each record
// its own task's.
TEST_F(VexloTest, ProgressOfParallelTasksReachesTheMainThreadOneAtATime) {
    TBatchWatch Watch;
    Watch.Steps = 15;
    Watch.StepMs = 1;
    TNoticeLog Log;
    TTestVexlo V(Watch);
    Log.Bind(V);
    std::atomic<bool> Inside{false};
    std::atomic<int> Overlaps{0}, OffMain{0}, Foreign{0}, Calls{0};
    V.SetOnProgress([&](TCustomVexlo& Sender, PProgressInfo P) {
        if (Inside.exchange(true))
            ++Overlaps;
        if (!IsMainThread())
            ++OffMain;
        if (&Sender != &V || P->CurrentSize / 1000000 != P->TaskIndex ||
            P->FrameNumber != P->CurrentSize % 1000000)
            ++Foreign;
        std::this_thread::sleep_for(1ms);
        ++Calls;
        Inside = false;
    });
    AddTasks(V, 4);
    V.StartTask(4);
    ASSERT_TRUE(WaitWithDrain([&] { return Log.AllDone(); }, kTimeoutMs));
    EXPECT_EQ(Calls.load(), 4 * 15);
    EXPECT_EQ(Overlaps.load(), 0);
    EXPECT_EQ(OffMain.load(), 0);
    EXPECT_EQ(Foreign.load(), 0);
    EXPECT_EQ(Watch.MaxRunning.load(), 4);

    // Without the hand-over the handler runs on the conversion thread.
    TBatchWatch Watch2;
    Watch2.Steps = 3;
    TTestVexlo V2(Watch2);
    TNoticeLog Log2;
    Log2.Bind(V2);
    V2.SetTriggerEventInMainThread(false);
    std::atomic<int> OnMain{0};
    V2.SetOnProgress([&](TCustomVexlo&, PProgressInfo) { OnMain += IsMainThread() ? 1 : 0; });
    AddTasks(V2, 1);
    V2.StartTask(1);
    ASSERT_TRUE(WaitWithDrain([&] { return Log2.AllDone(); }, kTimeoutMs));
    EXPECT_EQ(OnMain.load(), 0);
}

// Pause halts every running conversion: no progress until resumed.
TEST_F(VexloTest, PauseHaltsAndResumeContinues) {
    TBatchWatch Watch;
    Watch.Steps = 1000000;
    Watch.StepMs = 1;
    TNoticeLog Log;
    TTestVexlo V(Watch);
    Log.Bind(V);
    V.SetOnProgress([](TCustomVexlo&, PProgressInfo) {});
    AddTasks(V, 2);
    V.StartTask(2);
    ASSERT_TRUE(WaitWithDrain([&] { return Watch.Progress.load() > 10; }, kTimeoutMs));
    V.PauseTask();
    // Steps under way finish and both conversions park at the gate; from then on nothing moves.
    ASSERT_TRUE(WaitWithDrain([&] { return Watch.AtGate.load() == 2; }, kTimeoutMs));
    const int Held = Watch.Progress.load();
    WaitWithDrain([] { return false; }, 200);
    EXPECT_EQ(Watch.Progress.load(), Held) << "no progress while paused";
    V.ResumeTask();
    EXPECT_TRUE(WaitWithDrain([&] { return Watch.Progress.load() > Held + 10; }, kTimeoutMs));
    V.PauseTask();
    V.StopTask(true); // a paused run still sees the stop
    EXPECT_TRUE(Log.AllDone());
}

// A task that the batch starts while it is paused (a running one ended meanwhile) starts paused:
// it shows no progress until Resume.
TEST_F(VexloTest, ATaskStartedDuringAPauseStartsPaused) {
    TBatchWatch Watch;
    Watch.Steps = 40;
    Watch.StepMs = 2;
    Watch.IgnoresPause = 0;
    TNoticeLog Log;
    TTestVexlo V(Watch);
    Log.Bind(V);
    V.SetOnProgress([](TCustomVexlo&, PProgressInfo) {});
    AddTasks(V, 2);
    V.StartTask(1);
    ASSERT_TRUE(WaitWithDrain([&] { return Watch.ProgressOf[0].load() > 2; }, kTimeoutMs));
    V.PauseTask();
    // Task 0 ends during the pause and hands its place to task 1.
    ASSERT_TRUE(WaitWithDrain([&] { return Log.Get().size() == 1; }, kTimeoutMs));
    WaitWithDrain([] { return false; }, 200);
    EXPECT_EQ(Watch.ProgressOf[1].load(), 0) << "no progress while paused";
    EXPECT_EQ(Watch.Entered_().size(), 1u) << "not even its set-up ran";
    V.ResumeTask();
    ASSERT_TRUE(WaitWithDrain([&] { return Log.AllDone(); }, kTimeoutMs));
    EXPECT_EQ(Watch.ProgressOf[1].load(), Watch.Steps);
}

// A waiting task stopped on its own takes no place: never more than N run, and the place it did
// not take goes to the next waiting task when a running one ends.
TEST_F(VexloTest, StopOfAWaitingTaskFreesNoPlace) {
    TBatchWatch Watch;
    Watch.Steps = 1000000;
    Watch.StepMs = 1;
    TNoticeLog Log;
    TTestVexlo V(Watch);
    Log.Bind(V);
    AddTasks(V, 6);
    V.StartTask(3);
    ASSERT_TRUE(WaitWithDrain([&] { return Watch.Running.load() == 3; }, kTimeoutMs));
    V.Task(4)->Stop(true); // 3 is the next to start
    ASSERT_TRUE(WaitWithDrain([&] { return Log.Get().size() == 1; }, kTimeoutMs));
    WaitWithDrain([] { return false; }, 200);
    EXPECT_EQ(Watch.MaxRunning.load(), 3);
    EXPECT_EQ(Watch.Entered_().size(), 3u);

    // Each running task's end starts the next waiting one; the stopped task 4 is passed over.
    V.Task(0)->Stop(true);
    ASSERT_TRUE(WaitWithDrain([&] { return Watch.Entered_().size() == 4; }, kTimeoutMs));
    EXPECT_EQ(Watch.Entered_().back(), 3);
    V.Task(1)->Stop(true);
    ASSERT_TRUE(WaitWithDrain([&] { return Watch.Entered_().size() == 5; }, kTimeoutMs));
    EXPECT_EQ(Watch.Entered_().back(), 5);
    V.StopTask(true);
    EXPECT_EQ(Watch.MaxRunning.load(), 3);
    const auto Notices = Log.Get();
    ASSERT_EQ(Notices.size(), 7u);
    std::vector<int> Seen;
    for (const TNotice& N : Notices)
        Seen.push_back(N.Info.TaskIndex);
    std::sort(Seen.begin(), Seen.end());
    EXPECT_EQ(Seen, (std::vector<int>{-1, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Notices.back().Info.TaskIndex, -1);
}

// StopTask(True) asks every running task before it waits for any: runs whose winding down lasts
// until all have been asked still end.
TEST_F(VexloTest, StopAsksEveryRunningTaskBeforeWaiting) {
    TBatchWatch Watch;
    Watch.Steps = 1000000;
    Watch.StepMs = 1;
    Watch.EndAfterStops = 3;
    TNoticeLog Log;
    TTestVexlo V(Watch);
    Log.Bind(V);
    AddTasks(V, 4);
    V.StartTask(3);
    ASSERT_TRUE(WaitWithDrain([&] { return Watch.Running.load() == 3; }, kTimeoutMs));
    {
        TWatchdog Guard(60);
        V.StopTask(true);
    }
    EXPECT_TRUE(Watch.StopsSeenTogether.load()) << "a run waited for before the next was asked";
    EXPECT_EQ(Watch.Entered_().size(), 3u);
    const auto Notices = Log.Get();
    ASSERT_EQ(Notices.size(), 5u);
    for (const TNotice& N : Notices)
        if (N.Info.TaskIndex >= 0) {
            EXPECT_FALSE(N.Info.Finished) << N.Info.TaskIndex;
        }
}

// Closing while tasks run and hand progress and log lines to the main thread: StopTask(True) with
// the events detached, then destruction, ends in time and leaves no thread behind.
TEST_F(VexloTest, CloseWhileTasksRunEndsWithoutDeadlockOrThreads) {
    TBatchWatch Watch;
    Watch.Steps = 1000000;
    Watch.StepMs = 1;
    Watch.Log = true;
    std::atomic<int> Lines{0};
    GetFFLogger()->SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string&) { ++Lines; });
    const int Baseline = ThreadCount();
    {
        auto V = std::make_unique<TTestVexlo>(Watch);
        std::atomic<int> Calls{0};
        V->SetOnProgress([&](TCustomVexlo&, PProgressInfo) {
            ++Calls;
            std::this_thread::sleep_for(1ms);
        });
        TNoticeLog Log;
        Log.Bind(*V);
        AddTasks(*V, 6);
        V->StartTask(3);
        ASSERT_TRUE(WaitWithDrain([&] { return Calls.load() > 20 && Lines.load() > 20; }, kTimeoutMs));
        TWatchdog Guard(60);
        // The shutdown's order: events detached, stop and wait, then the component goes.
        V->SetOnProgress(nullptr);
        V->SetOnTerminate(nullptr);
        V->SetOnCustomHook(nullptr);
        V->StopTask(true);
        V.reset();
        EXPECT_EQ(Watch.Running.load(), 0);
    }
    GetFFLogger()->SetOnLog(nullptr);
    EXPECT_TRUE(WaitWithDrain([&] { return ThreadCount() <= Baseline; }, kTimeoutMs))
        << ThreadCount() << " threads, " << Baseline << " before";

    // Destruction alone (no stop first) also ends a running batch.
    TBatchWatch Watch2;
    Watch2.Steps = 1000000;
    Watch2.StepMs = 1;
    {
        TWatchdog Guard(60);
        auto V = std::make_unique<TTestVexlo>(Watch2);
        V->SetOnProgress([](TCustomVexlo&, PProgressInfo) {});
        AddTasks(*V, 3);
        V->StartTask(2);
        ASSERT_TRUE(WaitWithDrain([&] { return Watch2.Progress.load() > 5; }, kTimeoutMs));
        V.reset();
    }
    EXPECT_EQ(Watch2.Running.load(), 0);
}

// Outputs: twenty per task, the order of the record's steps, and refusals.
TEST_F(VexloTest, TwentyOutputsPerTask) {
    TVexlo V;
    ASSERT_EQ(V.AddTask(W(Input())), 0) << V.LastErrMsg;
    for (int I = 0; I < MAX_FILES; ++I)
        ASSERT_TRUE(V.SetOutputFile(0, Out(I))) << I << ": " << V.LastErrMsg;
    EXPECT_FALSE(V.SetOutputFile(0, Out(20)));
    EXPECT_EQ(V.LastErrMsg, "max output files 20 reached");
    EXPECT_EQ(V.Task(0)->FOutputFileCount, 20);
}

TEST_F(VexloTest, OutputRecordIsCompletedStoredAndApplied) {
    TVexlo V;
    ASSERT_EQ(V.AddTask(W(Input())), 0) << V.LastErrMsg;
    TOutputOptions O;
    O.VideoCodec = "mpeg4";
    O.AudioCodec = "mp2";
    O.ExtOptions = "ac=1\r\n";
    O.CustomHook = true;
    ASSERT_TRUE(V.SetOutputFile(0, Out(0, ".avi"), &O)) << V.LastErrMsg;
    EXPECT_EQ(O.FileName, Out(0, ".avi")) << "the empty name is filled in";
    TFFmpeg* T = V.Task(0);
    ASSERT_NE(T->OutputOptions(0), nullptr);
    EXPECT_EQ(T->OutputOptions(0)->VideoCodec, "mpeg4");
    EXPECT_TRUE(bool(T->FOnCustomHook)) << "the custom hook is bound by the record";

    // The custom hook notice runs on the caller's thread and returns the handler's answers.
    TBitmap Bitmap(4, 4);
    std::atomic<int> Hooked{0};
    V.SetOnCustomHook([&](TCustomVexlo&, PHookInfo H) {
        ++Hooked;
        EXPECT_EQ(H->TaskIndex, 0);
        EXPECT_EQ(H->Bitmap, &Bitmap);
        EXPECT_EQ(H->FrameNumber, 7);
        EXPECT_EQ(H->PTS, 280000);
        H->Update = true;
        H->StopHooking = true;
    });
    bool Update = false, Stop = false;
    T->FOnCustomHook(*T, Bitmap, 7, 280000, Update, Stop);
    EXPECT_EQ(Hooked.load(), 1);
    EXPECT_TRUE(Update);
    EXPECT_TRUE(Stop);
    // Without a handler the engine's values stay.
    V.SetOnCustomHook(nullptr);
    Update = false;
    T->FOnCustomHook(*T, Bitmap, 8, 0, Update, Stop);
    EXPECT_FALSE(Update);

    // A refused output leaves the task's outputs as they were and resets the stored copy.
    TOutputOptions Bad;
    Bad.FileFormat = "nosuchformat";
    EXPECT_FALSE(V.SetOutputFile(0, Out(1, ".avi"), &Bad));
    EXPECT_FALSE(V.LastErrMsg.empty());
    EXPECT_EQ(T->FOutputFileCount, 1);
    ASSERT_NE(T->OutputOptions(1), nullptr);
    EXPECT_EQ(T->OutputOptions(1)->FileFormat, "") << "the stored copy is reset";

    // The refused output's format is not left for the task's later outputs, whether the opening
    // refused it or an option after it raised.
    ASSERT_TRUE(V.SetOutputFile(0, Out(1, ".mkv"))) << V.LastErrMsg;
    EXPECT_STREQ(T->FOutputFiles[1]->oformat->name, "matroska");
    TOutputOptions Raises;
    Raises.FileFormat = "avi";
    Raises.ExtOptions = "vcodec=mpeg4\r\nvpre=hq\r\n"; // no such mpeg4 preset: raises after the format
    EXPECT_FALSE(V.SetOutputFile(0, Out(2, ".avi"), &Raises));
    ASSERT_TRUE(V.SetOutputFile(0, Out(2, ".mkv"))) << V.LastErrMsg;
    EXPECT_STREQ(T->FOutputFiles[2]->oformat->name, "matroska");
}

TEST_F(VexloTest, AddTaskFillsTheRecordAndAttachesTheProbe) {
    TVexlo V;
    TInputOptions In;
    ASSERT_TRUE(In.FileName.empty());
    ASSERT_EQ(V.AddTask(W(Input()), &In), 0) << V.LastErrMsg;
    EXPECT_EQ(In.FileName, W(Input())) << "the caller's record gets the file name";
    TFFmpeg* T = V.Task(0);
    ASSERT_NE(T->InputOptions(0), nullptr);
    EXPECT_EQ(T->InputOptions(0)->FileName, W(Input()));
    EXPECT_EQ(T->GetProbe(0)->VideoStreamCount, 1) << "the input's probe reports on the open input";
    EXPECT_EQ(T->FVerbose, 1);

    // A file that does not open: -1 with the reason, and no task.
    EXPECT_EQ(V.AddTask(W((Dir / "missing.mp4").string())), -1);
    EXPECT_FALSE(V.LastErrMsg.empty());
    // An option text the dispatcher refuses: -1 with its message.
    TInputOptions BadText;
    BadText.ExtOptions = "nosuchoption=1";
    EXPECT_EQ(V.AddTask(W(Input()), &BadText), -1);
    EXPECT_FALSE(V.LastErrMsg.empty());
    EXPECT_EQ(V.TasksCount(), 1);

    // Removing moves later tasks down.
    ASSERT_EQ(V.AddTask(W(fftest::FixturePath("av.avi"))), 1) << V.LastErrMsg;
    V.RemoveTask(0);
    EXPECT_EQ(V.TasksCount(), 1);
    EXPECT_EQ(V.Task(0)->GetProbe(0)->GetFormatName(), "avi");
    V.ClearTasks();
    EXPECT_EQ(V.TasksCount(), 0);
    EXPECT_EQ(V.LastErrMsg, "");
}

TEST_F(VexloTest, ProgressIntervalBelow101IsStoredAs100) {
    struct {
        int32_t Set, Stored;
    } Cases[] = {{50, 100}, {0, 100}, {-5, 100}, {100, 100}, {101, 101}, {500, 500}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Set);
        TBatchWatch Watch;
        Watch.Steps = 1;
        TTestVexlo V(Watch);
        EXPECT_EQ(V.ProgressInterval(), 500);
        V.SetProgressInterval(C.Set);
        EXPECT_EQ(V.ProgressInterval(), C.Stored);
        AddTasks(V, 1);
        V.StartTask(0);
        EXPECT_EQ(V.Task(0)->FProgressInterval, int64_t(C.Stored) * 1000) << "a started task gets it in us";
    }
}

TEST_F(VexloTest, DefaultsAndLibraries) {
    TVexlo V;
    EXPECT_EQ(TVexlo::Version(), "3.0");
    EXPECT_FALSE(V.Preview());
    EXPECT_FALSE(V.PreviewBitmap());
    EXPECT_EQ(V.ThreadPriority(), tpNormal);
    EXPECT_TRUE(V.TriggerEventInMainThread());
    EXPECT_TRUE(V.AVLibLoaded());
    EXPECT_EQ(V.TasksCount(), 0);
    EXPECT_EQ(V.Probe().StreamCount, -1);
    ASSERT_TRUE(V.Probe().LoadFile(W(Input())));
    EXPECT_EQ(V.Probe().StreamCount, 2);
    V.Probe().Close();

    // Preview flags reach existing and new tasks.
    ASSERT_EQ(V.AddTask(W(Input())), 0);
    V.SetPreviewBitmap(true);
    EXPECT_EQ(V.Task(0)->FPreviewFlags, 2u);
    V.SetPreview(true);
    ASSERT_EQ(V.AddTask(W(Input())), 1);
    EXPECT_EQ(V.Task(1)->FPreviewFlags, 3u);
    V.SetPreview(false);
    EXPECT_EQ(V.Task(0)->FPreviewFlags, 2u);
}
