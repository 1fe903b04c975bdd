/*
 * Checks how a picture's or sound block's drift becomes a decision (repeat, drop, fill, cut or
 * compensate), and how planar pictures are cropped, padded and deinterlaced. The two sync parts
 * are tables of cases, each run through one parameterised test body and named after its case. The
 * picture tests load the engine libraries first, because TTestPicture asks them for the format's
 * layout while it is built. Its samples encode their own position, so a value found in a result
 * tells which source sample arrived there.
 */
#include "engine/VideoOutSteps.h"

#include "EngineLibs.h"
#include "engine/AudioOutSteps.h"

#include <gtest/gtest.h>

#include <vector>

using namespace trx;

namespace {

// Filled by position: the inputs Method, Vfr and Delta, then the expected Count and Reset. Delta
// is in output frame ticks, positive when the picture is ahead.
struct TSyncCase {
    const char* Name;
    int Method;
    bool Vfr;
    double Delta;
    int Count;
    bool Reset;
    // How many ticks the picture lasts. It is an input although it stands last, so that cases
    // which do not need it can leave it out.
    double Span = 0;
};
// gtest finds this through the type's namespace and prints the case name instead of raw bytes.
void PrintTo(const TSyncCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class VideoSyncTest : public ::testing::TestWithParam<TSyncCase> {};

TEST_P(VideoSyncTest, GivesTheFrameCountOfThePicture) {
    const TSyncCase& C = GetParam();
    // Starts as the opposite of the expected value, so a function that leaves the flag unwritten
    // fails in either direction.
    bool Reset = !C.Reset;
    EXPECT_EQ(VideoSyncFrameCount(C.Method, C.Vfr, C.Delta, Reset, C.Span), C.Count);
    EXPECT_EQ(Reset, C.Reset);
}

// Methods 1 and 3 round to the nearest count (2.6 gives 3, 2.4 gives 2), while method 2 gives one
// picture at most and asks for a reset when far enough ahead. Method -1 acts like 1 or 2 depending
// on Vfr. A span above one tick moves the count to the picture's end: 0.6 + 1.2 = 1.8 gives 2, but
// 0.2 + 1.2 = 1.4 gives 1. Case names become test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Methods, VideoSyncTest,
    ::testing::Values(TSyncCase{"dup_2_6_ahead_gives_3", 1, false, 2.6, 3, false},
                      TSyncCase{"dup_1_1_ahead_gives_1", 1, false, 1.1, 1, false},
                      TSyncCase{"dup_1_2_behind_dropped", 1, false, -1.2, 0, false},
                      TSyncCase{"dup_0_7_behind_kept", 1, false, -0.7, 1, false},
                      TSyncCase{"method3_like_1", 3, true, 2.4, 2, false},
                      TSyncCase{"auto_cfr_like_1", -1, false, 2.6, 3, false},
                      TSyncCase{"drop_0_6_behind_dropped", 2, false, -0.6, 0, false},
                      TSyncCase{"drop_0_5_behind_kept", 2, false, -0.5, 1, false},
                      TSyncCase{"drop_0_7_ahead_resets", 2, false, 0.7, 1, true},
                      TSyncCase{"drop_far_ahead_not_copied", 2, false, 5.0, 1, true},
                      TSyncCase{"auto_vfr_0_6_behind_dropped", -1, true, -0.6, 0, false},
                      TSyncCase{"auto_vfr_0_7_ahead_resets", -1, true, 0.7, 1, true},
                      TSyncCase{"any_far_behind_dropped", 2, false, -1.2, 0, false},
                      // 25 fps into 30: a picture of 1.2 ticks counted to its end.
                      TSyncCase{"long_picture_0_6_ahead_gives_2", 1, false, 0.6, 2, false, 1.2},
                      TSyncCase{"long_picture_0_2_ahead_gives_1", 1, false, 0.2, 1, false, 1.2},
                      TSyncCase{"short_picture_counted_at_start", 1, false, 0.6, 1, false, 1.0},
                      TSyncCase{"drop_only_ignores_the_span", 2, false, 0.5, 1, false, 1.2}),
    [](const auto& I) { return std::string(I.param.Name); });

// A planar picture with its own planes, each sample = its plane's base + row * 16 + column.
struct TTestPicture {
    std::vector<uint8_t> Planes[4];
    TAVPicture Pic;
    // The libraries must be loaded by now. With Pattern false the samples stay 0, which suits a
    // destination.
    TTestPicture(AVPixelFormat Fmt, int W, int H, bool Pattern = true) {
        const AVPixFmtDescriptor* D = ffapi::av_pix_fmt_desc_get(Fmt);
        // Treats each component as a plane of its own with one byte per sample, so the format has
        // to be planar and 8-bit.
        for (int P = 0; P < D->nb_components && P < 3; ++P) {
            // Negating before and after the shift rounds odd sizes up: a width of 5 with shift 1
            // goes to -5 >> 1 = -3, so 3.
            int Pw = P ? -((-W) >> D->log2_chroma_w) : W, Ph = P ? -((-H) >> D->log2_chroma_h) : H;
            Planes[P].assign(size_t(Pw * Ph), 0);
            Pic.data[P] = Planes[P].data();
            Pic.linesize[P] = Pw;
            if (Pattern)
                for (int Y = 0; Y < Ph; ++Y)
                    for (int X = 0; X < Pw; ++X)
                        Planes[P][size_t(Y * Pw + X)] = uint8_t(P * 64 + Y * 16 + X);
        }
    }
    uint8_t At(int P, int X, int Y) const { return Pic.data[P][Y * Pic.linesize[P] + X]; }
};

TEST(VideoOutStepsTest, CropViewMovesEachPlaneByItsSubsampledBands) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TTestPicture Src(AV_PIX_FMT_YUV420P, 16, 8);
    TAVPicture V;
    // The top band comes before the left one: 2 rows and 4 columns. The first luma sample is then
    // 2 * 16 + 4 = 36.
    ASSERT_TRUE(CropPictureView(V, Src.Pic, AV_PIX_FMT_YUV420P, 2, 4));
    EXPECT_EQ(V.data[0][0], Src.At(0, 4, 2));
    EXPECT_EQ(V.data[1][0], Src.At(1, 2, 1));
    // One row and one column into the view, on top of the halved bands 1 and 2: column 3 of row 2,
    // so 128 + 32 + 3 = 163.
    EXPECT_EQ(V.data[2][V.linesize[2] + 1], Src.At(2, 3, 2));
    // Off the chroma grid: luma moves by the band, chroma by the band rounded down.
    ASSERT_TRUE(CropPictureView(V, Src.Pic, AV_PIX_FMT_YUV420P, 3, 5));
    EXPECT_EQ(V.data[0][0], Src.At(0, 5, 3));
    // 3 / 2 = 1 row and 5 / 2 = 2 columns, the same chroma position as with bands 2 and 4.
    EXPECT_EQ(V.data[1][0], Src.At(1, 2, 1));
    EXPECT_EQ(V.data[2][0], Src.At(2, 2, 1));
    // A format the view does not know.
    EXPECT_FALSE(CropPictureView(V, Src.Pic, AV_PIX_FMT_RGB24, 0, 0));
    EXPECT_FALSE(CropPictureView(V, Src.Pic, AV_PIX_FMT_PAL8, 0, 0));
    // Gray and 4:4:4 take any band.
    EXPECT_TRUE(CropPictureView(V, Src.Pic, AV_PIX_FMT_GRAY8, 1, 1));
    EXPECT_EQ(V.data[0][0], Src.At(0, 1, 1));
}

TEST(VideoOutStepsTest, PadDrawsTheBordersInTheColourAndCopiesTheSourceInside) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TTestPicture Src(AV_PIX_FMT_YUV420P, 8, 4);
    // Starts at 0, a value that Color does not contain, so a border sample that was missed shows
    // up.
    TTestPicture Dst(AV_PIX_FMT_YUV420P, 16, 8, false);
    const std::array<int32_t, 3> Color{16, 100, 200};
    // The size is that of the whole destination, height first: 4 + 2 + 2 = 8 rows and 8 + 4 + 4 =
    // 16 columns.
    ASSERT_TRUE(PadPicture(Dst.Pic, &Src.Pic, 8, 16, AV_PIX_FMT_YUV420P, 2, 2, 4, 4, Color));
    EXPECT_EQ(Dst.At(0, 0, 0), 16);
    EXPECT_EQ(Dst.At(0, 15, 7), 16);
    // Column 3 is the last of the left border and column 12 the first of the right one, which
    // catches borders that are off by one.
    EXPECT_EQ(Dst.At(0, 3, 3), 16);
    EXPECT_EQ(Dst.At(0, 12, 3), 16);
    EXPECT_EQ(Dst.At(0, 4, 2), Src.At(0, 0, 0));
    EXPECT_EQ(Dst.At(0, 11, 5), Src.At(0, 7, 3));
    EXPECT_EQ(Dst.At(1, 0, 0), 100);
    EXPECT_EQ(Dst.At(2, 7, 3), 200);
    // Chroma borders are half as wide: 1 row and 2 columns.
    EXPECT_EQ(Dst.At(1, 2, 1), Src.At(1, 0, 0));
    EXPECT_EQ(Dst.At(2, 5, 2), Src.At(2, 3, 1));

    // Without a source only the borders change (the scaler wrote inside them).
    TTestPicture Inner(AV_PIX_FMT_YUV420P, 16, 8);
    // Read before the call: 4 * 16 + 6 = 70, which differs from the border colour 16.
    const uint8_t Kept = Inner.At(0, 6, 4);
    ASSERT_TRUE(PadPicture(Inner.Pic, nullptr, 8, 16, AV_PIX_FMT_YUV420P, 2, 2, 4, 4, Color));
    EXPECT_EQ(Inner.At(0, 6, 4), Kept);
    EXPECT_EQ(Inner.At(0, 0, 4), 16);

    EXPECT_FALSE(PadPicture(Dst.Pic, &Src.Pic, 8, 16, AV_PIX_FMT_RGB24, 2, 2, 4, 4, Color));
    EXPECT_FALSE(PadPicture(Dst.Pic, &Src.Pic, 8, 16, AV_PIX_FMT_YUV420P10LE, 2, 2, 4, 4, Color));
    // The bands add up to 12 rows, more than the 8 of the picture, so no inside is left.
    EXPECT_FALSE(PadPicture(Dst.Pic, &Src.Pic, 8, 16, AV_PIX_FMT_YUV420P, 6, 6, 0, 0, Color));
}

TEST(VideoOutStepsTest, DeinterlaceKeepsFlatAreasAndSmoothsTheComb) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    const int W = 8, H = 8;
    TTestPicture Src(AV_PIX_FMT_YUV420P, W, H, false);
    TTestPicture Dst(AV_PIX_FMT_YUV420P, W, H, false);
    // Luma: a comb (even lines 200, odd lines 40); chroma flat.
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            Src.Planes[0][size_t(Y * W + X)] = Y & 1 ? 40 : 200;
    for (int P = 1; P < 3; ++P)
        std::fill(Src.Planes[P].begin(), Src.Planes[P].end(), uint8_t(90));
    ASSERT_TRUE(DeinterlacePicture(Dst.Pic, Src.Pic, AV_PIX_FMT_YUV420P, W, H));
    for (int Y = 0; Y < H; ++Y) {
        // Top field kept; other lines (-40 + 800 + 80 + 800 - 40 + 4) / 8 = 200 inside (the comb is gone),
        // the first and last with the edge lines repeated.
        int Want = 200;
        if (Y == 1)
            Want = (-200 + 800 + 80 + 800 - 40 + 4) >> 3;
        else if (Y == H - 1)
            Want = (-40 + 800 + 80 + 160 - 40 + 4) >> 3;
        // Every column holds the same comb, so one of them is enough.
        EXPECT_EQ(Dst.At(0, 3, Y), Want) << "line " << Y;
    }
    // Flat areas survive because the weights add up to 8: 8 * 90 + 4 = 724, and 724 >> 3 = 90. Dst
    // began at 0, so this also shows that chroma was written.
    for (int P = 1; P < 3; ++P)
        for (uint8_t V : Dst.Planes[P])
            ASSERT_EQ(V, 90);
    // Sizes not multiples of 4 and other formats are refused.
    EXPECT_FALSE(DeinterlacePicture(Dst.Pic, Src.Pic, AV_PIX_FMT_YUV420P, 6, 8));
    EXPECT_FALSE(DeinterlacePicture(Dst.Pic, Src.Pic, AV_PIX_FMT_NV12, 8, 8));
}

// Inputs up to IsStart, then the expected step. Delta counts samples at the output rate, while
// Samples counts them at the input rate.
struct TAudioSyncCase {
    const char* Name;
    int Method;
    double Delta;
    int InSamples;
    int InChannels;
    int InRate;
    bool IsStart;
    TAudioSyncStep::TKind Kind;
    int Samples;
    int Comp;
    bool ClearIsStart;
};
void PrintTo(const TAudioSyncCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class AudioSyncTest : public ::testing::TestWithParam<TAudioSyncCase> {};

TEST_P(AudioSyncTest, DecidesInWholeInputSamples) {
    const TAudioSyncCase& C = GetParam();
    // The output rate is fixed at 44100, so InRate alone decides the conversion: an overlap of
    // 5000 at an input rate of 22050 becomes a cut of 2500.
    TAudioSyncStep S =
        AudioSyncDecision(C.Method, C.Delta, C.InSamples, C.InChannels, C.InRate, 44100, C.IsStart, 0.1f);
    EXPECT_EQ(S.Kind, C.Kind);
    EXPECT_EQ(S.Samples, C.Samples);
    EXPECT_EQ(S.Compensation, C.Comp);
    EXPECT_EQ(S.ClearIsStart, C.ClearIsStart);
}

using K = TAudioSyncStep;
// Method also limits the compensation: 300 under method 3 gives 3, while -70.9 under method 100 is
// cut to -70. A cut cannot exceed the block, so an overlap of 5000 takes 1024 of 1024. Silence and
// block together are capped at 65536 divided by the channels; a stereo block of 40000 is already
// above 32768 and gets a Fill of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioSyncTest,
    ::testing::Values(
        TAudioSyncCase{"dead_zone", 2, 50.0, 1024, 2, 44100, true, K::None, 0, 0, false},
        TAudioSyncCase{"start_fills_small_gap", 1, 300.0, 1024, 2, 44100, true, K::Fill, 300, 0, true},
        TAudioSyncCase{"later_small_gap_left", 1, 300.0, 1024, 2, 44100, false, K::None, 0, 0, false},
        TAudioSyncCase{"later_small_gap_compensated", 3, 300.0, 1024, 2, 44100, false, K::Compensate, 0, 3,
                       false},
        TAudioSyncCase{"compensation_negative", 100, -70.9, 1024, 2, 44100, false, K::Compensate, 0, -70,
                       false},
        TAudioSyncCase{"big_overlap_cut", 1, -5000.0, 8192, 2, 44100, false, K::Cut, 5000, 0, true},
        TAudioSyncCase{"cut_at_input_rate", 1, -5000.0, 8192, 2, 22050, false, K::Cut, 2500, 0, true},
        TAudioSyncCase{"cut_whole_block", 1, -5000.0, 1024, 1, 44100, false, K::Cut, 1024, 0, true},
        TAudioSyncCase{"big_gap_filled", 1, 10000.0, 1024, 2, 44100, false, K::Fill, 10000, 0, true},
        // 65536 / 2 = 32768 samples at most after the silence; IsStart stays set for the rest.
        TAudioSyncCase{"gap_capped", 1, 44100.0, 1024, 2, 44100, false, K::Fill, 32768 - 1024, 0, false},
        TAudioSyncCase{"block_alone_at_cap", 1, 44100.0, 40000, 2, 44100, false, K::Fill, 0, 0, false},
        TAudioSyncCase{"gap_capped_mono", 1, 70000.0, 1024, 1, 44100, false, K::Fill, 65536 - 1024, 0,
                       false}),
    [](const auto& I) { return std::string(I.param.Name); });

} // namespace
