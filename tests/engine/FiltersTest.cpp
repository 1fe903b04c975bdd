// Video filter graph: chains on real pictures (pixels, sizes, times), the end of the stream, a
// graph rebuilt on a size change, one graph per output stream and the refusals of the set-up.
#include "EngineLibs.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace trx;

namespace {

// A yuv420p picture whose luma is 16 + 2x + y (distinct along both axes), chroma 128.
AVFrame* MakePicture(int W, int H) {
    AVFrame* F = ffapi::av_frame_alloc();
    F->format = AV_PIX_FMT_YUV420P;
    F->width = W;
    F->height = H;
    EXPECT_EQ(ffapi::av_frame_get_buffer(F, 0), 0);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            F->data[0][Y * F->linesize[0] + X] = uint8_t(16 + 2 * X + Y);
    for (int P = 1; P < 3; ++P)
        for (int Y = 0; Y < (H + 1) / 2; ++Y)
            for (int X = 0; X < (W + 1) / 2; ++X)
                F->data[P][Y * F->linesize[P] + X] = 128;
    return F;
}

int Luma(const AVFrame* F, int X, int Y) {
    return F->data[0][Y * F->linesize[0] + X];
}
int SourceLuma(int X, int Y) {
    return 16 + 2 * X + Y;
}

struct TFiltered {
    int W = 0, H = 0, Format = -1;
    int64_t Pts = 0;
    std::vector<uint8_t> Y; // W * H luma bytes
    int At(int X, int Yy) const { return Y[size_t(Yy * W + X)]; }
};

// An engine object with one decoded input stream and output streams fed by it.
class TGraphFixture {
public:
    explicit TGraphFixture(int W = 64, int H = 48) {
        Ist.DecCtx = ffapi::avcodec_alloc_context3(nullptr);
        Ist.DecCtx->codec_type = AVMEDIA_TYPE_VIDEO;
        Ist.DecCtx->width = W;
        Ist.DecCtx->height = H;
        Ist.DecCtx->pix_fmt = AV_PIX_FMT_YUV420P;
        Ist.FileIndex = 0;
        Ist.Index = 0;
    }
    ~TGraphFixture() {
        for (auto& O : Ost) {
            E.FreeFilterGraph(*O);
            ffapi::avcodec_free_context(&O->EncCtx);
        }
        ffapi::avcodec_free_context(&Ist.DecCtx);
    }
    // An output (file index I) of that encoder size and format, with a chain.
    TOutputStreamState& AddOutput(const std::string& Chain, int W = 64, int H = 48,
                                  AVPixelFormat Fmt = AV_PIX_FMT_YUV420P) {
        auto O = std::make_unique<TOutputStreamState>();
        O->FileIndex = int32_t(Ost.size());
        O->EncCtx = ffapi::avcodec_alloc_context3(nullptr);
        O->EncCtx->width = W;
        O->EncCtx->height = H;
        O->EncCtx->pix_fmt = Fmt;
        E.FOutputVideoFilters[size_t(O->FileIndex)] = Chain;
        Ost.push_back(std::move(O));
        return *Ost.back();
    }
    // Feeds N pictures 40 ms apart (nullptr for W = 0: the end) and collects what comes out.
    void Feed(TOutputStreamState& O, int N, int W = 64, int H = 48, int64_t FirstPts = 0) {
        for (int I = 0; I < N; ++I) {
            AVFrame* F = MakePicture(W, H);
            E.FilterVideoPicture(Ist, O, F, FirstPts + I * 40000, Collector(O));
            ffapi::av_frame_free(&F);
        }
    }
    void End(TOutputStreamState& O) { E.FilterVideoPicture(Ist, O, nullptr, 0, Collector(O)); }
    TCustomFFmpeg::TFilteredPictureSink Collector(TOutputStreamState& O) {
        std::vector<TFiltered>& Into = Out[&O];
        return [&Into](AVFrame* F, int64_t Pts) {
            TFiltered R;
            R.W = F->width;
            R.H = F->height;
            R.Format = F->format;
            R.Pts = Pts;
            for (int Y = 0; Y < F->height; ++Y)
                R.Y.insert(R.Y.end(), F->data[0] + Y * F->linesize[0],
                           F->data[0] + Y * F->linesize[0] + F->width);
            Into.push_back(std::move(R));
        };
    }

    TCustomFFmpeg E;
    TInputStreamState Ist;
    std::vector<std::unique_ptr<TOutputStreamState>> Ost;
    std::map<TOutputStreamState*, std::vector<TFiltered>> Out;
};

class FiltersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

struct TChainCase {
    const char* Chain;
    int OutW, OutH;
    // Expected luma at (X, Y) of the output, or -1 to skip the pixel check; tolerance of it.
    int (*Expect)(int X, int Y, int W, int H);
    int Tolerance;
    int64_t SecondPts; // the second picture's time after the chain (the first is 0)
};

} // namespace

TEST_F(FiltersTest, ChainsChangePixelsSizeAndTime) {
    const TChainCase Cases[] = {
        {"vflip", 64, 48, [](int X, int Y, int, int H) { return SourceLuma(X, H - 1 - Y); }, 0, 40000},
        {"hflip", 64, 48, [](int X, int Y, int W, int) { return SourceLuma(W - 1 - X, Y); }, 0, 40000},
        {"negate", 64, 48, [](int X, int Y, int, int) { return 255 - SourceLuma(X, Y); }, 0, 40000},
        {"rotate=PI", 64, 48, [](int X, int Y, int W, int H) { return SourceLuma(W - 1 - X, H - 1 - Y); }, 2,
         40000},
        {"scale=320:240", 320, 240, nullptr, 0, 40000},
        {"setpts=0.5*PTS", 64, 48, [](int X, int Y, int, int) { return SourceLuma(X, Y); }, 0, 20000},
        {"hflip,vflip", 64, 48, [](int X, int Y, int W, int H) { return SourceLuma(W - 1 - X, H - 1 - Y); },
         0, 40000},
    };
    for (const TChainCase& C : Cases) {
        SCOPED_TRACE(C.Chain);
        TGraphFixture G;
        TOutputStreamState& O = G.AddOutput(C.Chain);
        ASSERT_EQ(G.E.ConfigureFilters(G.Ist, O), 0) << G.E.FLastErrMsg;
        // The encoder takes the filtered size.
        EXPECT_EQ(O.EncCtx->width, C.OutW);
        EXPECT_EQ(O.EncCtx->height, C.OutH);
        G.Feed(O, 3);
        G.End(O);
        const std::vector<TFiltered>& R = G.Out[&O];
        ASSERT_EQ(R.size(), 3u);
        EXPECT_EQ(R[0].W, C.OutW);
        EXPECT_EQ(R[0].H, C.OutH);
        EXPECT_EQ(R[0].Pts, 0);
        EXPECT_EQ(R[1].Pts, C.SecondPts);
        if (!C.Expect)
            continue;
        int Bad = 0;
        // rotate interpolates at the borders: interior pixels only.
        for (int Y = 1; Y < C.OutH - 1; ++Y)
            for (int X = 1; X < C.OutW - 1; ++X)
                if (std::abs(R[0].At(X, Y) - C.Expect(X, Y, C.OutW, C.OutH)) > C.Tolerance)
                    ++Bad;
        EXPECT_EQ(Bad, 0);
    }
}

TEST_F(FiltersTest, FramesLeaveInTheEncodersFormatAndSizeStepScalesFirst) {
    // An encoder of another format (mjpeg's) and, without a resizing chain, of another size: a
    // scale step is put before the chain and the sink converts to the encoder's format.
    TGraphFixture G;
    TOutputStreamState& O = G.AddOutput("hflip", 32, 24, AV_PIX_FMT_YUVJ420P);
    ASSERT_EQ(G.E.ConfigureFilters(G.Ist, O), 0);
    EXPECT_EQ(O.EncCtx->width, 32);
    G.Feed(O, 1);
    G.End(O);
    ASSERT_EQ(G.Out[&O].size(), 1u);
    EXPECT_EQ(G.Out[&O][0].Format, AV_PIX_FMT_YUVJ420P);
    EXPECT_EQ(G.Out[&O][0].W, 32);
    EXPECT_EQ(G.Out[&O][0].H, 24);
}

TEST_F(FiltersTest, PadsAddToTheEncoderSize) {
    TGraphFixture G;
    G.E.FPadLeft = G.E.FPadRight = 8;
    G.E.FPadTop = 4;
    G.E.FFrameWidth = 64;
    G.E.FFrameHeight = 48;
    TOutputStreamState& O = G.AddOutput("vflip", 80, 52);
    ASSERT_EQ(G.E.ConfigureFilters(G.Ist, O), 0);
    EXPECT_EQ(O.EncCtx->width, 80);
    EXPECT_EQ(O.EncCtx->height, 52);
    G.Feed(O, 1);
    ASSERT_EQ(G.Out[&O].size(), 1u);
    EXPECT_EQ(G.Out[&O][0].W, 64); // the borders are the video output's
}

TEST_F(FiltersTest, EndOfStreamGivesUpHeldPictures) {
    // tpad adds its pictures only when it learns of the end; reverse holds all of them until then.
    struct {
        const char* Chain;
        size_t Expected;
    } Cases[] = {{"tpad=stop=5", 15}, {"reverse", 10}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Chain);
        TGraphFixture G;
        TOutputStreamState& O = G.AddOutput(C.Chain);
        ASSERT_EQ(G.E.ConfigureFilters(G.Ist, O), 0);
        G.Feed(O, 10);
        const size_t BeforeEnd = G.Out[&O].size();
        G.End(O);
        const size_t AfterEnd = G.Out[&O].size();
        EXPECT_GT(AfterEnd, BeforeEnd);
        EXPECT_EQ(AfterEnd, C.Expected);
        G.End(O); // a second end is harmless
        EXPECT_EQ(G.Out[&O].size(), AfterEnd);
    }
}

TEST_F(FiltersTest, SizeChangeDrainsLogsAndRebuilds) {
    std::vector<std::string> Lines;
    GetFFLogger()->SetOnLog(
        [&Lines](const void*, uint32_t, TLogLevel, const std::string& Msg) { Lines.push_back(Msg); });
    TGraphFixture G;
    TOutputStreamState& O = G.AddOutput("tpad=stop=2,vflip");
    ASSERT_EQ(G.E.ConfigureFilters(G.Ist, O), 0);
    G.Feed(O, 3);
    G.Feed(O, 3, 32, 24, 120000);
    G.End(O);
    GetFFLogger()->SetOnLog(nullptr);
    const std::vector<TFiltered>& R = G.Out[&O];
    // Each graph's end gives its two padding pictures: nothing of the first graph is lost.
    ASSERT_EQ(R.size(), 10u);
    for (const TFiltered& F : R) {
        EXPECT_EQ(F.W, 64); // the encoder's size is kept
        EXPECT_EQ(F.H, 48);
    }
    // The small pictures are scaled up, then flipped: the top row is the brighter bottom.
    const TFiltered& LastOfSecond = R[7]; // tpad's own are black
    EXPECT_GT(LastOfSecond.At(0, 0), LastOfSecond.At(0, LastOfSecond.H - 1) + 10);
    bool Logged = false;
    for (const std::string& L : Lines)
        Logged |= L.find("Input Stream #0.0 frame size changed to 32x24, yuv420p") != std::string::npos;
    EXPECT_TRUE(Logged);
}

TEST_F(FiltersTest, TwoOutputsOfOneInputEachHaveTheirOwnGraph) {
    TGraphFixture G;
    TOutputStreamState& A = G.AddOutput("hflip");
    TOutputStreamState& B = G.AddOutput("scale=32:24");
    ASSERT_EQ(G.E.ConfigureFilters(G.Ist, A), 0);
    ASSERT_EQ(G.E.ConfigureFilters(G.Ist, B), 0);
    EXPECT_NE(A.FilterGraph, B.FilterGraph);
    for (int I = 0; I < 2; ++I) {
        AVFrame* F = MakePicture(64, 48);
        G.E.FilterVideoPicture(G.Ist, A, F, I * 40000, G.Collector(A));
        G.E.FilterVideoPicture(G.Ist, B, F, I * 40000, G.Collector(B));
        // The decoder's picture itself is untouched by both graphs.
        EXPECT_EQ(Luma(F, 0, 0), SourceLuma(0, 0));
        ffapi::av_frame_free(&F);
    }
    ASSERT_EQ(G.Out[&A].size(), 2u);
    ASSERT_EQ(G.Out[&B].size(), 2u);
    EXPECT_EQ(G.Out[&A][1].W, 64);
    EXPECT_EQ(G.Out[&A][1].At(0, 0), SourceLuma(63, 0));
    EXPECT_EQ(G.Out[&B][1].W, 32);
    EXPECT_EQ(G.Out[&B][1].H, 24);
}

TEST_F(FiltersTest, RefusalsAndLibraryFailures) {
    struct {
        const char* Chain;
        int Crop, Pad;
        const char* Message; // FLastErrMsg after -1 ("" for a library failure)
    } Cases[] = {
        {"vflip", 2, 0, "Cannot enable crop options and filters at the same time."},
        {"scale=32:24", 0, 4,
         "Cannot enable pad options and the filters which resize frame at the same time. (crop, rotate, "
         "scale, "
         "transpose, etc.)"},
        {"nosuchfilter", 0, 0, ""},
        {"vflip,", 0, 0, ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Chain);
        TGraphFixture G;
        G.E.FCropTop = C.Crop;
        G.E.FPadLeft = C.Pad;
        G.E.FFrameWidth = 64;
        G.E.FFrameHeight = 48;
        TOutputStreamState& O = G.AddOutput(C.Chain, 64 + C.Pad, 48);
        G.E.FLastErrMsg.clear();
        EXPECT_EQ(G.E.ConfigureFilters(G.Ist, O), -1);
        EXPECT_EQ(G.E.FLastErrMsg, C.Message);
        EXPECT_EQ(O.FilterGraph, nullptr);
    }
}
