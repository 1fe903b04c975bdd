// The picture buffers the libraries write into, for sizes whose rows leave 8 to 15 pixels over a
// multiple of 16 (where the scaler writes whole blocks past the last pixel). The libraries are not
// instrumented by the sanitizers, so this binary is built plainly and run under valgrind's memcheck:
// a write or read past a buffer of ours fails the run even where the pictures come out right. The
// resampler's writes into the engine's sample buffer are checked the same way.
#include "../engine/EngineLibs.h"
#include "../engine/FFTestUtil.h"
#include "BatchRun.h"

#include "engine/AVProbe.h"
#include "engine/FFUtils.h"
#include "engine/Vexlo.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

using namespace trx;
namespace fs = std::filesystem;

namespace {

struct TSize {
    int W, H;
};
void PrintTo(const TSize& S, std::ostream* Os) {
    *Os << S.W << "x" << S.H;
}

std::string Fixture(const TSize& S) {
    return fftest::FixturePath("size_" + std::to_string(S.W) + "x" + std::to_string(S.H) + ".mkv");
}

using fftest::ToolBgr24;

// Rows of the bitmap that differ from packed BGR24 rows (all of them when the sizes differ).
int DifferingRows(const TBitmap& Bmp, const std::string& Rows) {
    const size_t RowBytes = static_cast<size_t>(Bmp.Width()) * 3;
    if (Rows.size() != RowBytes * Bmp.Height())
        return Bmp.Height() > 0 ? Bmp.Height() : 1;
    int Diff = 0;
    for (int Y = 0; Y < Bmp.Height(); ++Y)
        Diff += std::memcmp(Bmp.ScanLine(Y), Rows.data() + Y * RowBytes, RowBytes) != 0;
    return Diff;
}

class PictureBuffers : public ::testing::TestWithParam<TSize> {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

// The options dialog's preview picture: the probe stores the decoded picture and turns it into a
// bitmap; a second picture reuses both buffers.
TEST_P(PictureBuffers, TheProbesPictureGrabAndItsBitmap) {
    const TSize S = GetParam();
    TAVProbe Probe;
    ASSERT_TRUE(Probe.LoadFile(Utf8ToWide(Fixture(S)))) << Probe.LastErrMsg;
    ASSERT_TRUE(Probe.DecodeNextFrame()) << Probe.LastErrMsg;
    TBitmap First;
    ASSERT_TRUE(Probe.PictureToBitmap(First));
    ASSERT_EQ(First.Width(), S.W);
    ASSERT_EQ(First.Height(), S.H);
    EXPECT_EQ(DifferingRows(First, ToolBgr24(Fixture(S))), 0);
    ASSERT_TRUE(Probe.DecodeNextFrame()) << Probe.LastErrMsg;
    TBitmap Second;
    ASSERT_TRUE(Probe.PictureToBitmap(Second));
    EXPECT_EQ(Second.Width(), S.W);
}

// The converter on a decoder's own picture (the preview and hook paths), and on a BGR24 picture of
// the same size whose rows do not fit the bitmap's.
TEST_P(PictureBuffers, TheConverterOnDecodedAndPackedPictures) {
    const TSize S = GetParam();
    fftest::TDecodedFrame D;
    ASSERT_TRUE(fftest::DecodeFirstVideoFrame(Fixture(S), D));
    TRGBConverter Conv;
    ASSERT_TRUE(PictureToBitmap(Conv, PictureOfFrame(D.Frame), AVPixelFormat(D.Frame->format), S.W, S.H));
    EXPECT_EQ(DifferingRows(*Conv.Bitmap, ToolBgr24(Fixture(S))), 0);

    const std::string Packed = ToolBgr24(Fixture(S));
    ASSERT_EQ(Packed.size(), size_t(S.W) * S.H * 3);
    // A caller's rows are tightly packed; like a decoder's picture, its buffer has a padded tail.
    std::vector<uint8_t> Rows(Packed.begin(), Packed.end());
    Rows.resize(Rows.size() + 256);
    TAVPicture P;
    P.data[0] = Rows.data();
    P.linesize[0] = S.W * 3;
    TRGBConverter Copy;
    ASSERT_TRUE(PictureToBitmap(Copy, P, AV_PIX_FMT_BGR24, S.W, S.H));
    EXPECT_EQ(DifferingRows(*Copy.Bitmap, Packed), 0);
}

// A whole conversion with the custom hook (to a bitmap and back into the picture) and the preview
// bitmap event; the output is read back by the ffmpeg tool.
TEST_P(PictureBuffers, AConversionWithTheCustomHookAndThePreviewBitmap) {
    const TSize S = GetParam();
    const fs::path Dir =
        fs::temp_directory_path() / ("trx_buffers_" + std::to_string(getpid()) + "_" + std::to_string(S.W));
    fs::create_directories(Dir);
    const std::string Out = (Dir / "out.mkv").string();

    TVexlo V;
    TBatchRun Run(V);
    int Hooked = 0, Previews = 0, WrongSize = 0;
    V.SetOnCustomHook([&](TCustomVexlo&, PHookInfo I) {
        std::lock_guard<std::mutex> G(Run.Lock);
        ++Hooked;
        WrongSize += I->Bitmap->Width() != S.W || I->Bitmap->Height() != S.H;
        // A white last row goes back into the picture.
        std::memset(I->Bitmap->ScanLine(S.H - 1), 255, size_t(S.W) * 3);
        I->Update = true;
    });
    V.SetPreviewBitmap(true);
    V.SetOnPreviewBitmap([&](TCustomVexlo&, const TPreviewInfo& I) {
        std::lock_guard<std::mutex> G(Run.Lock);
        ++Previews;
        WrongSize += I.Bitmap->Width() != S.W || I.Bitmap->Height() != S.H;
    });
    const int Task = V.AddTask(Utf8ToWide(Fixture(S)));
    ASSERT_GE(Task, 0) << V.LastErrMsg;
    TOutputOptions Rec;
    Rec.ExtOptions = "vcodec=ffv1\n";
    Rec.DisableAudio = Rec.DisableSubtitle = true;
    Rec.CustomHook = true;
    ASSERT_TRUE(V.SetOutputFile(Task, Utf8ToWide(Out), &Rec)) << V.LastErrMsg;
    Run.RunToTheEnd(V);
    EXPECT_TRUE(Run.End.Finished && !Run.End.Exception) << Run.End.ExceptionMsg;
    EXPECT_EQ(Hooked, 2);
    EXPECT_GE(Previews, 1);
    EXPECT_EQ(WrongSize, 0);
    EXPECT_EQ(fftest::RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                                 "-of csv=p=0 " +
                                 fftest::ShellQuote(Out)),
              std::to_string(S.W) + "," + std::to_string(S.H) + "\n");
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
}

// The audio side: samples resampled into the engine's own buffer (another rate, other channels and
// a planar encoder format), the output read back by the ffmpeg tool.
TEST(SampleBuffers, AConversionThatResamplesTheAudio) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    const fs::path Dir = fs::temp_directory_path() / ("trx_samples_" + std::to_string(getpid()));
    fs::create_directories(Dir);
    const std::string Out = (Dir / "out.mka").string();
    TVexlo V;
    TBatchRun Run(V);
    const int Task = V.AddTask(Utf8ToWide(fftest::FixturePath("av.mkv")));
    ASSERT_GE(Task, 0) << V.LastErrMsg;
    TOutputOptions Rec;
    Rec.ExtOptions = "acodec=ac3\nar=48000\nac=1\n";
    Rec.DisableVideo = Rec.DisableSubtitle = true;
    ASSERT_TRUE(V.SetOutputFile(Task, Utf8ToWide(Out), &Rec)) << V.LastErrMsg;
    Run.RunToTheEnd(V);
    EXPECT_TRUE(Run.End.Finished && !Run.End.Exception) << Run.End.ExceptionMsg;
    EXPECT_EQ(
        fftest::RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels "
                           "-of csv=p=0 " +
                           fftest::ShellQuote(Out)),
        "48000,1\n");
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PictureBuffers,
                         ::testing::Values(TSize{312, 240}, TSize{316, 240}, TSize{360, 640},
                                           TSize{1080, 1920}, TSize{1918, 1080}),
                         [](const auto& Info) {
                             return std::to_string(Info.param.W) + "x" + std::to_string(Info.param.H);
                         });

} // namespace
