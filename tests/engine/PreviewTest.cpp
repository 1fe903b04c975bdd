// Preview: the interval on an injected clock, frame number and time with the bitmap, the event's
// precedence over the window, the window on the main thread and its closing, failed conversions,
// the time caption, and flag changes on the main thread while conversions preview.
#include "EngineLibs.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "engine/Previewer.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace trx;

namespace {

struct TShown {
    int W = 0, H = 0;
    int32_t FrameNumber = 0;
    int64_t PTS = 0;
    std::string Caption;
    bool OnMainThread = false;
    int Blue = 0; // first pixel's first byte
};

// What every fake window was shown, in order; a window closes itself after CloseAfter frames.
struct TWindowLog {
    std::mutex Lock;
    std::vector<TShown> Shown;
    std::atomic<int> Made{0};
    std::atomic<int> Destroyed{0};
    std::atomic<int> DestroyedOffMain{0}; // a toolkit window must never go on another thread
    int CloseAfter = 1 << 30;
};

class TFakeWindow : public IPreviewWindow {
public:
    explicit TFakeWindow(TWindowLog& L) : FLog(L) {}
    ~TFakeWindow() override {
        FLog.Destroyed++;
        if (!IsMainThread())
            FLog.DestroyedOffMain++;
    }
    bool Show(const TBitmap& Bitmap, int32_t FrameNumber, int64_t PTS, const std::string& Caption) override {
        if (FCount >= FLog.CloseAfter)
            return false;
        ++FCount;
        std::lock_guard<std::mutex> G(FLog.Lock);
        FLog.Shown.push_back({Bitmap.Width(), Bitmap.Height(), FrameNumber, PTS, Caption, IsMainThread(),
                              Bitmap.ScanLine(0)[0]});
        return FCount < FLog.CloseAfter;
    }

private:
    TWindowLog& FLog;
    int FCount = 0;
};

// A grey yuv420p picture and an encoder context describing it (time base 1/25).
struct TPreviewPicture {
    std::vector<uint8_t> Planes[3];
    TAVPicture Pic;
    AVCodecContext* Enc = nullptr;
    TPreviewPicture(AVPixelFormat Fmt = AV_PIX_FMT_YUV420P, int W = 32, int H = 24) {
        const int Sizes[3][2] = {{W, H}, {W / 2, H / 2}, {W / 2, H / 2}};
        const uint8_t Fill[3] = {200, 128, 128};
        for (int P = 0; P < 3; ++P) {
            Pic.linesize[P] = Sizes[P][0] + 16;
            Planes[P].assign(size_t(Pic.linesize[P] * Sizes[P][1]), Fill[P]);
            Pic.data[P] = Planes[P].data();
        }
        Enc = ffapi::avcodec_alloc_context3(nullptr);
        Enc->pix_fmt = Fmt;
        Enc->width = W;
        Enc->height = H;
        Enc->time_base = AVRational{1, 25};
    }
    ~TPreviewPicture() { ffapi::avcodec_free_context(&Enc); }
};

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(EnsureEngineLibsLoaded());
        SetPreviewWindowFactory([this] {
            Windows.Made++;
            return std::make_unique<TFakeWindow>(Windows);
        });
    }
    void TearDown() override {
        CheckSynchronize(); // queued window removals
        SetPreviewWindowFactory(nullptr);
    }
    // A clock that moves Step us at each read.
    static void StepClock(TCustomFFmpeg& E, int64_t Step) {
        auto Now = std::make_shared<int64_t>(1000000);
        E.FPreviewClock = [Now, Step] { return *Now += Step; };
    }
    TWindowLog Windows;
};

struct TEventCall {
    int W, H;
    int32_t FrameNumber;
    int64_t PTS;
};

} // namespace

TEST_F(PreviewTest, EventEveryFrameAfterTheIntervalWithNumberTimeAndBitmap) {
    // Frames 40 ms apart with 100000 us: the elapsed time must be greater, so every third frame.
    struct {
        int64_t Step;
        int64_t Interval;
        std::vector<int32_t> Frames;
    } Cases[] = {
        {40000, 100000, {1, 4, 7}},
        {50000, 100000, {1, 4, 7}}, // exactly the interval is not enough
        {100001, 100000, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Step);
        TPreviewPicture P;
        TCustomFFmpeg E;
        StepClock(E, C.Step);
        E.FPreviewInterval = C.Interval;
        std::vector<TEventCall> Calls;
        E.FOnPreviewBitmap = [&](TCustomFFmpeg& Sender, TBitmap& B, int32_t N, int64_t Pts) {
            EXPECT_EQ(&Sender, &E);
            EXPECT_EQ(B.PixelFormat(), pf24bit);
            Calls.push_back({B.Width(), B.Height(), N, Pts});
        };
        E.SetPreviewFlags(2);
        for (int I = 1; I <= 9; ++I) {
            E.FHookFrameNumber = I;
            E.DoPreview(P.Pic, P.Enc, I); // pts I in 1/25 s
        }
        std::vector<int32_t> Got;
        for (const TEventCall& Call : Calls) {
            Got.push_back(Call.FrameNumber);
            EXPECT_EQ(Call.W, 32);
            EXPECT_EQ(Call.H, 24);
            EXPECT_EQ(Call.PTS, Call.FrameNumber * 40000); // microseconds
        }
        EXPECT_EQ(Got, C.Frames);
        EXPECT_EQ(Windows.Made, 0);
    }
}

TEST_F(PreviewTest, EventHasPrecedenceOverTheWindow) {
    TPreviewPicture P;
    TCustomFFmpeg E;
    StepClock(E, 200000);
    int Calls = 0;
    E.FOnPreviewBitmap = [&](TCustomFFmpeg&, TBitmap&, int32_t, int64_t) { ++Calls; };
    E.SetPreviewFlags(3);
    for (int I = 0; I < 3; ++I)
        E.DoPreview(P.Pic, P.Enc, I);
    EXPECT_EQ(Calls, 3);
    EXPECT_EQ(Windows.Made, 0);
    // Unbound, the window takes over.
    E.FOnPreviewBitmap = nullptr;
    E.DoPreview(P.Pic, P.Enc, 5);
    EXPECT_EQ(Windows.Made, 1);
}

TEST_F(PreviewTest, WindowShowsOnTheMainThreadAndClosingEndsOnlyThatPreview) {
    TPreviewPicture P;
    TCustomFFmpeg A, B;
    StepClock(A, 200000);
    StepClock(B, 200000);
    A.SetPreviewFlags(1);
    B.SetPreviewFlags(1);
    Windows.CloseAfter = 2; // each window's second frame is its last: the user closes it
    std::atomic<bool> Done{false};
    std::thread Worker([&] {
        for (int I = 0; I < 4; ++I) {
            A.FHookFrameNumber = I + 1;
            A.DoPreview(P.Pic, P.Enc, 25 * 3723 + I); // 01:02:03 and I frames
        }
        Done = true;
        SignalMainThread();
    });
    ASSERT_TRUE(WaitWithDrain([&] { return Done.load(); }, 10000));
    Worker.join();
    // A's window showed two frames, then its bit went and no frame followed.
    ASSERT_EQ(Windows.Shown.size(), 2u);
    for (const TShown& S : Windows.Shown) {
        EXPECT_TRUE(S.OnMainThread);
        EXPECT_EQ(S.W, 32);
    }
    EXPECT_EQ(Windows.Shown[0].FrameNumber, 1);
    EXPECT_EQ(Windows.Shown[0].Caption, "01:02:03.000");
    EXPECT_EQ(Windows.Shown[1].Caption, "01:02:03.040");
    EXPECT_EQ(A.FPreviewFlags.load(), 0u);
    EXPECT_EQ(A.FPreviewer, nullptr);
    // B keeps its own window.
    EXPECT_EQ(B.FPreviewFlags.load(), 1u);
    B.DoPreview(P.Pic, P.Enc, 0);
    EXPECT_EQ(Windows.Made, 2);
    EXPECT_EQ(Windows.Shown.size(), 3u);
    // Clearing the window bit removes the window.
    B.SetPreviewFlags(0);
    CheckSynchronize();
    EXPECT_EQ(Windows.Destroyed, 2);
}

TEST_F(PreviewTest, PreviewersFreedOnAConversionThreadLeaveTheirWindowsToTheMainThread) {
    TBitmap Frame(16, 12);
    constexpr int Rounds = 200;
    std::atomic<bool> Done{false};
    std::thread Worker([&] {
        for (int I = 0; I < Rounds; ++I) {
            auto P = std::make_unique<TPreviewer>();
            P->Preview(Frame, 1, 0); // the main thread makes and shows the window
            P.reset();               // while it may already be draining again
        }
        Done = true;
        SignalMainThread();
    });
    ASSERT_TRUE(WaitWithDrain([&] { return Done.load(); }, 20000));
    Worker.join();
    CheckSynchronize();
    EXPECT_EQ(Windows.Made, Rounds);
    EXPECT_EQ(Windows.Destroyed, Rounds);
    EXPECT_EQ(Windows.DestroyedOffMain, 0);
}

TEST_F(PreviewTest, FailedConversionLogsAndEndsThatKind) {
    std::vector<std::string> Errors;
    GetFFLogger()->SetOnLog([&](const void*, uint32_t, TLogLevel L, const std::string& Msg) {
        if (L == llError)
            Errors.push_back(Msg);
    });
    TPreviewPicture P(AV_PIX_FMT_CUDA); // a format the scaler does not take
    TCustomFFmpeg E;
    StepClock(E, 200000);
    int Calls = 0;
    E.FOnPreviewBitmap = [&](TCustomFFmpeg&, TBitmap&, int32_t, int64_t) { ++Calls; };
    E.SetPreviewFlags(3);
    E.DoPreview(P.Pic, P.Enc, 0);
    CheckSynchronize();
    GetFFLogger()->SetOnLog(nullptr);
    EXPECT_EQ(Calls, 0);
    EXPECT_EQ(E.FPreviewFlags.load(), 1u); // the window bit stays
    ASSERT_FALSE(Errors.empty());
    EXPECT_EQ(Errors.back(), "Cannot initialize the toRGB conversion context");
}

TEST(PreviewTime, Captions) {
    const struct {
        int64_t PTS;
        const char* Text;
    } Cases[] = {
        {AV_NOPTS_VALUE, "N/A"},           {0, "00:00:00.000"},
        {3723004000LL, "01:02:03.004"},    {999999, "00:00:00.999"},
        {360000000000LL, "100:00:00.000"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(FormatPreviewTime(C.PTS), C.Text) << C.PTS;
}

TEST_F(PreviewTest, FlagChangesOnTheMainThreadWhileTwoConversionsPreview) {
    TPreviewPicture P;
    TCustomFFmpeg A, B;
    StepClock(A, 200000);
    StepClock(B, 200000);
    A.SetPreviewFlags(1);
    B.SetPreviewFlags(1);
    std::atomic<int> Running{2};
    auto Run = [&](TCustomFFmpeg& E) {
        for (int I = 0; I < 200; ++I)
            E.DoPreview(P.Pic, P.Enc, I);
        Running--;
        SignalMainThread();
    };
    std::thread TA(Run, std::ref(A)), TB(Run, std::ref(B));
    int Toggles = 0;
    // The main thread changes the flags (it waits for PreviewLock) while the workers wait for it.
    const bool Finished = WaitWithDrain(
        [&] {
            ++Toggles;
            A.SetPreviewFlags(Toggles % 2);
            B.SetPreviewFlags((Toggles + 1) % 2);
            return Running.load() == 0;
        },
        20000);
    if (!Finished) // let the workers end before their objects do
        WaitWithDrain([&] { return Running.load() == 0; }, 5000);
    TA.join();
    TB.join();
    EXPECT_TRUE(Finished);
    A.SetPreviewFlags(0);
    B.SetPreviewFlags(0);
    CheckSynchronize();
    EXPECT_EQ(Windows.Made.load(), Windows.Destroyed.load());
}
