/*
 * Tests the process-wide FFmpeg logger from both of its inputs: lines the engine passes to Log,
 * and text pieces that reach AVLogCallback. The tests that look at delivered lines install a
 * Recorder, log from a chosen thread, then compare what Take returns with the expected level,
 * sender, thread and text. Level, handler and delivery mode belong to the one shared logger, so a
 * test that changes them has to put them back. Unfinished lines are kept per thread, hence the
 * fresh threads. Lines that worker threads send to the main thread arrive while the test serves
 * its queue through WaitWithDrain.
 */
#include "EngineLibs.h"

#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/ffapi.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace trx;

namespace {

// Ignores the context, so each prefix starts with the same "fake" that PrefixOf expects.
const char* FakeItemName(void*) {
    return "fake";
}

// Value initialisation zeroes the other fields, so the class has no options and no parent context.
AVClass MakeFakeClass() {
    AVClass Class{};
    Class.class_name = "FakeClass";
    Class.item_name = FakeItemName;
    Class.version = LIBAVUTIL_VERSION_INT;
    return Class;
}

const AVClass kFakeClass = MakeFakeClass();

// A library context: its first member points to its class.
struct FakeContext {
    const AVClass* Class = &kFakeClass;
};

// The address is padded to 16 upper-case hex digits, so 0x7f00ab gives "[fake @
// 00000000007F00AB]". No blank follows the bracket: the message text is appended directly.
std::string PrefixOf(const void* Context) {
    char Text[64];
    std::snprintf(Text, sizeof Text, "[fake @ %016" PRIXPTR "]", reinterpret_cast<uintptr_t>(Context));
    return Text;
}

// The attribute makes the compiler check the arguments from the fourth on against the format in
// the third.
void Send(void* Context, int Level, const char* Format, ...) __attribute__((format(printf, 3, 4)));
void Send(void* Context, int Level, const char* Format, ...) {
    va_list Args;
    va_start(Args, Format);
    AVLogCallback(Context, Level, Format, Args);
    va_end(Args);
}

// ThreadID is the logging thread as the logger reports it, while OnMainThread is measured where
// the handler runs. The two can name different threads.
struct Received {
    const void* Sender;
    uint32_t ThreadID;
    TLogLevel Level;
    std::string Msg;
    bool OnMainThread;
};

// Records every OnLog call of the process-wide logger while it lives.
class Recorder {
public:
    explicit Recorder(bool InMainThread) {
        Logger->TriggerEventInMainThread = InMainThread;
        Logger->SetOnLog([this](const void* Sender, uint32_t Id, TLogLevel Level, const std::string& Msg) {
            // Without main-thread delivery the handler runs on the logging threads, so the list
            // needs a lock.
            std::lock_guard<std::mutex> Guard(Lock);
            Calls.push_back({Sender, Id, Level, Msg, IsMainThread()});
        });
    }
    // The handler holds a pointer to this object, so it is removed first, before the members go
    // away.
    ~Recorder() {
        Logger->SetOnLog(nullptr);
        Logger->TriggerEventInMainThread = true;
        Logger->SetLogLevel(llInfo);
    }
    // Moving out leaves the vector empty, so the next case in a loop counts from zero again.
    std::vector<Received> Take() {
        std::lock_guard<std::mutex> Guard(Lock);
        return std::move(Calls);
    }
    size_t Count() {
        std::lock_guard<std::mutex> Guard(Lock);
        return Calls.size();
    }

    TFFLogger* Logger = GetFFLogger();
    std::mutex Lock;
    std::vector<Received> Calls;
};

// Runs Body on a thread of its own, so it starts without pending text.
template <class F> void OnFreshThread(F Body) {
    // Joining before returning lets Body capture the caller's locals by reference and completes
    // its direct deliveries.
    std::thread Worker(Body);
    Worker.join();
}

} // namespace

TEST(LogLevels, MapToAndFromLibraryLevels) {
    const int32_t AV[] = {-8, 0, 8, 16, 24, 32, 40, 48};
    for (int L = llQuiet; L <= llDebug; ++L) {
        EXPECT_EQ(LogLevelToAV(TLogLevel(L)), AV[L]);
        EXPECT_EQ(AVToLogLevel(AV[L]), TLogLevel(L));
    }
    // Values between two levels behave like division by 8 toward zero, plus 1, clamped to the
    // enum: -7 gives 0 + 1, llPanic, and 47 gives 5 + 1, llVerbose, while 1000 is clamped to
    // llDebug.
    const struct {
        int32_t AVLevel;
        TLogLevel Level;
    } Cases[] = {{-100, llQuiet}, {-9, llQuiet},   {-7, llPanic}, {-1, llPanic},  {7, llPanic},
                 {39, llInfo},    {47, llVerbose}, {56, llDebug}, {1000, llDebug}};
    for (const auto& C : Cases)
        EXPECT_EQ(AVToLogLevel(C.AVLevel), C.Level) << C.AVLevel;
}

TEST(Logger, ASecondLoggerIsRefusedAndTheFirstStays) {
    TFFLogger* First = GetFFLogger();
    ASSERT_NE(First, nullptr);
    try {
        TFFLogger Second;
        FAIL() << "a second logger was created";
    } catch (const std::logic_error& E) {
        EXPECT_STREQ(E.what(), "Allow creating only one instance of TFFLogger.");
    }
    EXPECT_EQ(GetFFLogger(), First);
}

TEST(Logger, EngineLinesPassTheLevelFilter) {
    // The filter is not a plain comparison: a verbose engine line passes at llInfo and even at
    // llPanic, and is held back at llQuiet.
    const struct {
        TLogLevel Limit;
        TLogLevel Level;
        bool Passes;
    } Cases[] = {
        {llInfo, llInfo, true},      {llInfo, llWarning, true},  {llInfo, llVerbose, true},
        {llInfo, llDebug, false},    {llQuiet, llQuiet, true},   {llQuiet, llPanic, false},
        {llQuiet, llVerbose, false}, {llPanic, llVerbose, true}, {llPanic, llFatal, false},
        {llDebug, llDebug, true},
    };
    Recorder Log(true);
    int Sender = 0;
    for (const auto& C : Cases) {
        Log.Logger->SetLogLevel(C.Limit);
        Log.Logger->Log(&Sender, C.Level, "line");
        // The test logs on the main thread, so the line is delivered before Log returns and no
        // draining is needed.
        std::vector<Received> Calls = Log.Take();
        ASSERT_EQ(Calls.size(), C.Passes ? 1u : 0u) << C.Limit << " " << C.Level;
        if (C.Passes) {
            EXPECT_EQ(Calls[0].Sender, &Sender);
            EXPECT_EQ(Calls[0].Level, C.Level);
            EXPECT_EQ(Calls[0].ThreadID, static_cast<uint32_t>(CurrentThreadID()));
            EXPECT_EQ(Calls[0].Msg, "line");
        }
    }
}

TEST(Logger, LogLevelByName) {
    TFFLogger* Logger = GetFFLogger();
    // Without the libraries the level is only stored; the library level follows at HookAVLog.
    auto Bound = ffapi::av_log_set_level;
    ffapi::av_log_set_level = nullptr;
    // Names match in any case. Numbers are library levels, not enum values, and round down: "20"
    // becomes 16, llError, and "0" is llPanic.
    const struct {
        const char* Name;
        TLogLevel Level;
    } Cases[] = {{"quiet", llQuiet},     {"PANIC", llPanic}, {"Fatal", llFatal},     {"eRRor", llError},
                 {"warning", llWarning}, {"INFO", llInfo},   {"Verbose", llVerbose}, {"DEBUG", llDebug},
                 {"24", llWarning},      {"-8", llQuiet},    {"20", llError},        {"0", llPanic}};
    for (const auto& C : Cases) {
        Logger->SetLogLevelByName(C.Name);
        EXPECT_EQ(Logger->LogLevel(), C.Level) << C.Name;
    }
    // The last case stored llPanic, yet the library-side level still has its earlier value, 32 for
    // info.
    EXPECT_EQ(CurrentAVLogLevel.load(), 32);
    // The whole text must be a number or a name, so the leading digits of "12a" do not count.
    for (const char* Bad : {"x", "", "12a", "in fo"})
        EXPECT_THROW(Logger->SetLogLevelByName(Bad), std::invalid_argument) << Bad;
    Logger->SetLogLevel(llInfo);
    // Later tests set and read the library's own level, so the saved pointer has to return.
    ffapi::av_log_set_level = Bound;
}

TEST(Logger, LibraryPiecesBecomeWholeLinesPerThread) {
    Recorder Log(false);
    FakeContext Ctx;
    const std::string P = PrefixOf(&Ctx);
    // The 2010 layout of a colour hint: the level in the low byte.
    const int WarningWithColour = AV_LOG_WARNING | (3 << 8);
    const struct {
        const char* Name;
        std::function<void()> Send;
        std::vector<std::pair<TLogLevel, std::string>> Lines;
    } Cases[] = {
        {"pieces join, level of the last",
         [&] { Send(&Ctx, AV_LOG_INFO, "abc"), Send(&Ctx, AV_LOG_WARNING, "def\n"); },
         {{llWarning, P + "abcdef"}}},
        {"one message, several lines",
         [&] {
             // The two line feeds complete "one" and "two", and "three" stays pending. The next
             // call adds "x", and the last one ends "threex" with its own error level. The prefix
             // is written once per message, so "two" has none.
             Send(&Ctx, AV_LOG_INFO, "one\ntwo\nthree");
             Send(nullptr, AV_LOG_INFO, "x");   // completes nothing yet
             Send(nullptr, AV_LOG_ERROR, "\n"); // continuation: no prefix
         },
         {{llInfo, P + "one"}, {llInfo, "two"}, {llError, "threex"}}},
        {"lone line feeds",
         [&] { Send(&Ctx, AV_LOG_INFO, "\n"), Send(nullptr, AV_LOG_INFO, "\n"); },
         {{llInfo, P}, {llInfo, ""}}},
        {"above the level changes nothing",
         [&] {
             Send(&Ctx, AV_LOG_INFO, "abc");
             // Neither the text nor the line feed of a filtered message may touch the pending
             // "abc", or it would be sent too early.
             Send(&Ctx, AV_LOG_DEBUG, "dropped\n");
             Send(&Ctx, AV_LOG_INFO, "def\n");
         },
         {{llInfo, P + "abcdef"}}},
        {"colour bits are masked",
         [&] { Send(&Ctx, WarningWithColour, "%s\n", "coloured"); },
         {{llWarning, P + "coloured"}}},
        {"carriage return stays", [&] { Send(nullptr, AV_LOG_INFO, "cr\r\n"); }, {{llInfo, "cr\r"}}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        OnFreshThread(C.Send);
        std::vector<Received> Calls = Log.Take();
        ASSERT_EQ(Calls.size(), C.Lines.size());
        for (size_t I = 0; I < Calls.size(); ++I) {
            EXPECT_EQ(Calls[I].Level, C.Lines[I].first) << I;
            EXPECT_EQ(Calls[I].Msg, C.Lines[I].second) << I;
            // Library lines name the logger as sender; the context shows up in the prefix alone.
            EXPECT_EQ(Calls[I].Sender, Log.Logger);
        }
    }
}

TEST(Logger, AContextWithoutClassGetsNoPrefix) {
    Recorder Log(false);
    struct {
        const AVClass* Class = nullptr;
    } NoClass;
    OnFreshThread([&] { Send(&NoClass, AV_LOG_ERROR, "plain\n"); });
    std::vector<Received> Calls = Log.Take();
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Msg, "plain");
}

TEST(Logger, PendingTextSurvivesOtherThreads) {
    Recorder Log(false);
    FakeContext A, B;
    std::thread First([&] {
        Send(&A, AV_LOG_INFO, "first-");
        // The inner thread runs while First is still alive, so the system cannot give both the
        // same thread id.
        OnFreshThread([&] { Send(&B, AV_LOG_INFO, "second\n"); });
        Send(&A, AV_LOG_INFO, "done\n");
    });
    First.join();
    std::vector<Received> Calls = Log.Take();
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].Msg, PrefixOf(&B) + "second");
    EXPECT_EQ(Calls[1].Msg, PrefixOf(&A) + "first-done");
    EXPECT_NE(Calls[0].ThreadID, Calls[1].ThreadID);
}

TEST(Logger, AnOverlongMessageIsCutAndStillEndsItsLine) {
    Recorder Log(false);
    FakeContext Ctx;
    std::string Long(5000, 'x');
    OnFreshThread([&] {
        Send(&Ctx, AV_LOG_INFO, "%s\n", Long.c_str());
        Send(&Ctx, AV_LOG_INFO, "next\n");
    });
    std::vector<Received> Calls = Log.Take();
    ASSERT_EQ(Calls.size(), 2u);
    // The buffer holds the text and its zero; the cut text keeps the line end in its last byte.
    EXPECT_EQ(Calls[0].Msg, PrefixOf(&Ctx) + std::string(kAVLogBufferSize - 2, 'x'));
    // Had the cut lost the line feed, this text would have been joined to the long line.
    EXPECT_EQ(Calls[1].Msg, PrefixOf(&Ctx) + "next");
}

// Real library messages from several threads at once, through the installed callback: each arrives
// whole, with its prefix and level, on the main thread, while its thread waits.
TEST(Logger, LibraryMessagesFromManyThreadsReachTheMainThreadWhole) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    Recorder Log(true);
    constexpr int kThreads = 6, kLines = 40;
    FakeContext Ctx[kThreads];
    std::map<uint32_t, int> ThreadOf;
    std::mutex IdsLock;
    std::atomic<int> Finished{0};
    std::vector<std::thread> Workers;
    for (int T = 0; T < kThreads; ++T) {
        // T is captured by value because the loop changes it while the workers run.
        Workers.emplace_back([&, T] {
            {
                std::lock_guard<std::mutex> Guard(IdsLock);
                ThreadOf[static_cast<uint32_t>(CurrentThreadID())] = T;
            }
            for (int L = 0; L < kLines; ++L) {
                // Each line is built from three calls, so pieces of different threads interleave
                // and must be joined by thread.
                ffapi::av_log(&Ctx[T], AV_LOG_WARNING, "thread %d ", T);
                ffapi::av_log(&Ctx[T], AV_LOG_WARNING, "line %d", L);
                ffapi::av_log(&Ctx[T], AV_LOG_WARNING, "\n");
            }
            // The count rises before the signal, so the woken main thread sees it when it checks
            // its condition.
            ++Finished;
            SignalMainThread();
        });
    }
    // Joining at once would deadlock, since the workers wait for the main thread to take their
    // lines.
    bool Done = WaitWithDrain([&] { return Finished == kThreads; }, 30000);
    for (std::thread& W : Workers)
        if (Done)
            W.join();
        else
            W.detach();
    ASSERT_TRUE(Done) << "workers did not finish";
    std::vector<Received> Calls = Log.Take();
    ASSERT_EQ(Calls.size(), size_t(kThreads * kLines));
    // Lines of different threads may mix freely, but each thread's own lines must arrive in order.
    std::vector<int> Next(kThreads, 0);
    for (const Received& R : Calls) {
        ASSERT_EQ(ThreadOf.count(R.ThreadID), 1u) << R.Msg;
        int T = ThreadOf[R.ThreadID];
        EXPECT_TRUE(R.OnMainThread);
        EXPECT_EQ(R.Level, llWarning);
        EXPECT_EQ(R.Msg,
                  PrefixOf(&Ctx[T]) + "thread " + std::to_string(T) + " line " + std::to_string(Next[T]));
        ++Next[T];
    }
}

TEST(Logger, HookAppliesTheLevelToTheLibrary) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TFFLogger* Logger = GetFFLogger();
    Logger->SetLogLevel(llDebug);
    EXPECT_EQ(CurrentAVLogLevel.load(), AV_LOG_DEBUG);
    EXPECT_EQ(ffapi::av_log_get_level(), AV_LOG_DEBUG);
    Logger->SetLogLevel(llError);
    Logger->HookAVLog();
    EXPECT_EQ(ffapi::av_log_get_level(), AV_LOG_ERROR);
    // No Recorder restores the level here, so the test does it.
    Logger->SetLogLevel(llInfo);
    EXPECT_EQ(CurrentAVLogLevel.load(), AV_LOG_INFO);
}

// A thread that holds CodecLock must not wait for the main thread, which may be waiting for the
// lock: its lines are queued and reach the main thread when it next serves the queue.
TEST(Logger, AThreadHoldingCodecLockQueuesItsLines) {
    Recorder Log(true);
    FakeContext Ctx;
    std::atomic<bool> Logged{false};
    std::thread Worker([&] {
        TCodecLockGuard Guard;
        Log.Logger->Log(nullptr, llError, "engine line");
        Send(&Ctx, AV_LOG_ERROR, "library line\n");
        Logged = true;
    });
    // Deliberately not serving the queue here.
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // If the worker did wait for the main thread, it would hang here; the deadline lets the test
    // go on to drain and report it.
    while (!Logged && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Taken before draining, because draining would release a waiting worker and set Logged
    // anyway.
    bool DidNotWait = Logged;
    EXPECT_EQ(Log.Count(), 0u);
    EXPECT_TRUE(WaitWithDrain([&] { return Logged.load() && Log.Count() == 2; }, 10000));
    Worker.join();
    EXPECT_TRUE(DidNotWait) << "the lock holder waited for the main thread";
    std::vector<Received> Calls = Log.Take();
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].Msg, "engine line");
    EXPECT_EQ(Calls[1].Msg, PrefixOf(&Ctx) + "library line");
    for (const Received& R : Calls) {
        EXPECT_TRUE(R.OnMainThread);
        EXPECT_EQ(R.Level, llError);
    }
}
