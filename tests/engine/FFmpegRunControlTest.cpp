// Run control: refused starts, stopping a task that never started, and a background run whose
// transcode step is a stand-in (the real loop comes with the transcode issue).
#include "EngineLibs.h"

#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegThreads.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace trx;
using namespace std::chrono_literals;

namespace {

constexpr int kTimeoutMs = 10000;

// Records every log line.
class TLogCapture {
public:
    TLogCapture() {
        GetFFLogger()->SetOnLog(
            [this](const void* Sender, uint32_t, TLogLevel Level, const std::string& Msg) {
                std::lock_guard<std::mutex> G(FLock);
                FLines.push_back({Sender, Level, Msg});
            });
    }
    ~TLogCapture() { GetFFLogger()->SetOnLog(nullptr); }
    struct TLine {
        const void* Sender;
        TLogLevel Level;
        std::string Msg;
    };
    std::vector<TLine> Lines() {
        std::lock_guard<std::mutex> G(FLock);
        return FLines;
    }

private:
    std::mutex FLock;
    std::vector<TLine> FLines;
};

// Counts terminate notices and where they came from.
struct TNotices {
    std::atomic<int> Count{0};
    std::atomic<TThreadID> Thread{0};
    void Bind(TCustomFFmpeg& f) {
        f.FOnTerminate = [this](TCustomFFmpeg&) {
            Thread = CurrentThreadID();
            ++Count;
        };
    }
};

// An engine whose transcode step is a test body.
class TStandIn : public TCustomFFmpeg {
public:
    std::function<void(TStandIn&)> Body;
    ~TStandIn() override { EndRun(); } // Body must outlive the run
    void Transcode() override {
        if (Body)
            Body(*this);
    }
    // File counts that let Start pass its checks (the tables hold no contexts).
    void Runnable() { FInputFileCount = FOutputFileCount = 1; }
};

bool WaitUntil(const std::function<bool()>& Done) {
    return WaitWithDrain(Done, kTimeoutMs);
}

} // namespace

TEST(RunControl, StartWithoutFilesIsRefusedInsideTheCall) {
    struct TCase {
        int Inputs, Outputs;
        bool Background;
        const char* Text;
    } Cases[] = {
        {1, 0, false, "At least one output file must be specified"},
        {0, 0, true, "At least one output file must be specified"},
        {0, 1, false, "At least one input file must be specified"},
        {0, 1, true, "At least one input file must be specified"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        TLogCapture Log;
        TNotices N;
        TCustomFFmpeg f;
        N.Bind(f);
        f.FInputFileCount = C.Inputs;
        f.FOutputFileCount = C.Outputs;
        EXPECT_EQ(f.Start(C.Background, tpLower), nullptr);
        EXPECT_EQ(N.Count, 1) << "the notice comes before Start returns";
        EXPECT_EQ(N.Thread, CurrentThreadID()) << "and on the caller's thread";
        EXPECT_TRUE(f.FErrorOccurred);
        EXPECT_EQ(f.FExceptionMessage, C.Text);
        EXPECT_TRUE(f.FFinished);
        EXPECT_FALSE(f.FCompleted || f.FConverting);
        auto Lines = Log.Lines();
        ASSERT_EQ(Lines.size(), 1u);
        EXPECT_EQ(Lines[0].Level, llQuiet);
        EXPECT_EQ(Lines[0].Msg, C.Text);
        EXPECT_EQ(Lines[0].Sender, &f);

        // A terminated task never starts again and raises no further notice.
        f.FInputFileCount = f.FOutputFileCount = 1;
        EXPECT_EQ(f.Start(false, tpNormal), nullptr);
        f.Stop(true);
        EXPECT_EQ(N.Count, 1);
        f.FInputFileCount = f.FOutputFileCount = 0;
    }
}

TEST(RunControl, StopOfATaskNeverStartedNotifiesFromAShortLivedThread) {
    TNotices N;
    TStandIn f;
    N.Bind(f);
    f.Runnable();
    f.Stop(true);
    EXPECT_EQ(N.Count, 1) << "Stop(True) returns after the notice";
    EXPECT_NE(N.Thread, CurrentThreadID());
    EXPECT_TRUE(f.FFinished);
    EXPECT_FALSE(f.FCompleted || f.FErrorOccurred);
    f.Stop(true);
    f.Stop(false);
    EXPECT_EQ(N.Count, 1) << "a second Stop does nothing";
    EXPECT_EQ(f.Start(true, tpNormal), nullptr);

    // Reset makes it a task like a new one: it starts and its notice comes.
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    f.Reset();
    f.Runnable();
    f.Start(false, tpNormal);
    EXPECT_EQ(N.Count, 2);
    EXPECT_FALSE(f.FErrorOccurred) << f.FExceptionMessage;

    // Without waiting: the notice still comes once, and destruction waits for its thread.
    TNotices N2;
    auto g = std::make_unique<TStandIn>();
    N2.Bind(*g);
    g->Stop(false);
    g->Stop(false);
    g.reset();
    EXPECT_EQ(N2.Count, 1);
}

// A task's own Stop on one thread and its start on another (a batch starts the next task from
// the thread of the one ending), released together: the task either runs (and is stopped) or ends
// unstarted, with one notice, never both.
TEST(RunControl, StopRacingTheStartGivesOneNotice) {
    for (int Round = 0; Round < 500; ++Round) {
        TNotices N;
        std::atomic<bool> Ran{false};
        {
            TStandIn f;
            N.Bind(f);
            f.Runnable();
            f.Body = [&](TStandIn&) { Ran = true; };
            std::atomic<int> Ready{0};
            auto Together = [&] {
                ++Ready;
                while (Ready.load() < 2) {
                }
            };
            std::thread Starter([&] {
                Together();
                if (std::shared_ptr<TConvertThread> T = f.Start(true, tpNormal))
                    T->Start();
            });
            std::thread Stopper([&] {
                Together();
                f.Stop(false);
            });
            Starter.join();
            Stopper.join();
        } // destruction waits for every thread of the task
        ASSERT_EQ(N.Count.load(), 1) << "round " << Round << (Ran ? ", ran" : ", never ran");
    }
}

TEST(RunControl, InlineRunRecordsTheExceptionOfTheTranscodeStep) {
    TLogCapture Log;
    TNotices N;
    TStandIn f;
    N.Bind(f);
    f.Runnable();
    f.Body = [](TStandIn& e) {
        e.Stop(false); // from a handler during an inline run: only the flag
        EXPECT_TRUE(e.FStopRequested);
        EXPECT_TRUE(e.FConverting);
        throw FFmpegException::CreateFmt("Could not open '%s'", "x.avi");
    };
    EXPECT_EQ(f.Start(false, tpNormal), nullptr);
    EXPECT_EQ(N.Count, 1);
    EXPECT_EQ(N.Thread, CurrentThreadID());
    EXPECT_TRUE(f.FErrorOccurred);
    EXPECT_EQ(f.FExceptionMessage, "Could not open 'x.avi'");
    EXPECT_FALSE(f.FCompleted);
    auto Lines = Log.Lines();
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0].Level, llQuiet);
    EXPECT_EQ(Lines[0].Msg, "Could not open 'x.avi'");
}

TEST(RunControl, BackgroundRunPausesAtItsGateAndStopsWhileHandOversAreServed) {
    TNotices N;
    TStandIn f;
    N.Bind(f);
    f.Runnable();
    std::atomic<int> Steps{0};
    std::atomic<int> HandOvers{0};
    f.Body = [&](TStandIn& e) {
        while (!e.FStopRequested) {
            e.WaitWhilePaused();
            ++Steps;
            // A progress notice handed to the main thread: a main thread that waits without
            // serving the queue would deadlock here.
            CallInMainThread([&] { ++HandOvers; });
            std::this_thread::sleep_for(1ms);
        }
    };
    auto Thread = f.Start(true, tpLower);
    ASSERT_NE(Thread, nullptr);
    EXPECT_TRUE(f.FConverting);
    EXPECT_EQ(f.WorkerThread(), Thread);
    EXPECT_TRUE(Thread->Suspended());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Steps, 0) << "the thread does nothing until the caller starts it";

    Thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return Steps > 3; }));
    f.Pause();
    EXPECT_TRUE(f.Paused());
    WaitWithDrain([] { return false; }, 50);
    const int Held = Steps;
    WaitWithDrain([] { return false; }, 100);
    EXPECT_LE(Steps - Held, 0) << "a paused run does no work";
    f.Resume();
    EXPECT_FALSE(f.Paused());
    ASSERT_TRUE(WaitUntil([&] { return Steps > Held + 3; }));

    f.Pause(); // a stop also ends a paused run
    f.Stop(true);
    EXPECT_EQ(f.WorkerThread(), nullptr) << "Stop(True) returns once the run has ended";
    EXPECT_FALSE(f.FConverting);
    EXPECT_TRUE(f.FFinished);
    EXPECT_FALSE(f.FCompleted);
    EXPECT_FALSE(f.FErrorOccurred);
    ASSERT_TRUE(WaitUntil([&] { return N.Count == 1; }));
    EXPECT_EQ(N.Thread, Thread->ThreadID()) << "the notice of a background run comes from its thread";
    EXPECT_GT(HandOvers, 0);
    f.Pause();
    EXPECT_FALSE(f.Paused()) << "a finished task does not pause";
}

TEST(RunControl, ATaskFreedByItsOwnNoticeOnTheConversionThread) {
    auto Owned = std::make_unique<TStandIn>();
    TStandIn* f = Owned.get();
    f->Runnable();
    std::atomic<bool> Freed{false};
    f->FOnTerminate = [&](TCustomFFmpeg&) {
        Owned.reset(); // the task list's Remove in thread mode does this
        Freed = true;
    };
    auto Thread = f->Start(true, tpNormal);
    ASSERT_NE(Thread, nullptr);
    Thread->Start();
    ASSERT_TRUE(WaitUntil([&] { return Freed.load(); }));
    EXPECT_TRUE(Thread->WaitFor(kTimeoutMs)) << "the thread ends without touching the freed task";
}

TEST(RunControl, DestructionWaitsForTheEndOfTheConversionThread) {
    std::atomic<bool> NoticeDone{false};
    std::shared_ptr<TConvertThread> Thread;
    {
        TStandIn f;
        f.Runnable();
        f.Body = [](TStandIn& e) {
            while (!e.FStopRequested)
                std::this_thread::sleep_for(1ms);
        };
        f.FOnTerminate = [&](TCustomFFmpeg&) {
            std::this_thread::sleep_for(100ms); // the notice is still running after the run ended
            NoticeDone = true;
        };
        Thread = f.Start(true, tpNormal);
        Thread->Start();
    } // stops the run and waits for the thread, notice included
    EXPECT_TRUE(NoticeDone);
    EXPECT_TRUE(Thread->Finished());
}

TEST(RunControl, DestructionStartsAndEndsARunWhoseThreadWasNeverStarted) {
    std::atomic<int> Notices{0};
    std::shared_ptr<TConvertThread> Thread;
    {
        TStandIn f;
        f.Runnable();
        f.Body = [](TStandIn& e) { EXPECT_TRUE(e.FStopRequested); };
        f.FOnTerminate = [&](TCustomFFmpeg&) { ++Notices; };
        Thread = f.Start(true, tpNormal);
        ASSERT_NE(Thread, nullptr);
    }
    EXPECT_EQ(Notices, 1);
    EXPECT_TRUE(Thread->Finished());
}
