// Phone videos, stored landscape with a display matrix that turns them: re-encoded they come out
// upright with no matrix, as the ffmpeg tool makes them, through every picture step; copied they
// keep the matrix. Outputs are read with ffprobe and decoded by the ffmpeg tool.
#include "OpeningTestSupport.h"

#include "platform/Bitmap.h"

#include <cstdio>

using namespace trx;
using namespace opening;

namespace {

struct TVideoFacts {
    int Width = 0, Height = 0;
    std::string Sar;      // "4:3"
    std::string Rotation; // the display matrix's, empty without one
};

TVideoFacts VideoFacts(const std::string& File) {
    const std::string Q = " -of default=nw=1:nk=1 " + fftest::ShellQuote(File) + " 2>/dev/null";
    TVideoFacts F;
    const std::string Size = fftest::RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                                "stream=width,height,sample_aspect_ratio -of csv=p=0 " +
                                                fftest::ShellQuote(File));
    char Sar[32] = "";
    std::sscanf(Size.c_str(), "%d,%d,%31s", &F.Width, &F.Height, Sar);
    F.Sar = Sar;
    F.Rotation = fftest::RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation" + Q);
    while (!F.Rotation.empty() && (F.Rotation.back() == '\n' || F.Rotation.back() == '\r'))
        F.Rotation.pop_back();
    return F;
}

// The ffmpeg tool's first picture of a file as BGR24 rows, through a chain of its own: the tool
// turns a stream with a display matrix upright before the chain.
std::string ToolPicture(const std::string& File, const std::string& Chain) {
    if (Chain.empty())
        return fftest::ToolBgr24(File);
    return fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(File) + " -vf " +
                              fftest::ShellQuote(Chain) + " -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
}

class RotatedInputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
    TTempDir Dir;
};

} // namespace

TEST_F(RotatedInputTest, ReencodedStreamsComeOutUprightWithoutATurn) {
    struct {
        const char* Fixture;
        const char* Output;
        const char* Options;
        int Width, Height;
        const char* Sar;
        const char* ToolChain; // the same picture steps after the tool's own turn
    } Cases[] = {
        {"phone_rotate270.mp4", "upright.mp4", "vcodec=libx264;acodec=aac", 360, 640, "1:1", ""},
        {"phone_rotate90.mp4", "upright.mp4", "vcodec=libx264;acodec=aac", 360, 640, "1:1", ""},
        {"phone_rotate180.mp4", "upright.mp4", "vcodec=libx264;acodec=aac", 640, 360, "1:1", ""},
        {"phone_rotate270.mp4", "upright.avi", "vcodec=mpeg4;qscale=2;acodec=mp2", 360, 640, "1:1", ""},
        {"phone_rotate270_422.mp4", "upright.mp4", "vcodec=libx264", 360, 640, "1:1", ""},
        // Wide pixels turned a quarter are tall ones.
        {"phone_rotate270_sar43.mp4", "upright.mp4", "vcodec=libx264", 360, 640, "3:4", ""},
        // Size, crop and chain take the upright picture.
        {"phone_rotate270.mp4", "sized.mp4", "vcodec=libx264;s=180x320", 180, 320, "1:1", "scale=180:320"},
        {"phone_rotate270.mp4", "cropped.mp4", "vcodec=libx264;croptop=40", 360, 600, "1:1",
         "crop=360:600:0:40"},
        {"phone_rotate90.mp4", "chain.mp4", "vcodec=libx264;vfilters=hflip", 360, 640, "1:1", "hflip"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Fixture) + " " + C.Options);
        const std::string Out = Dir / C.Output;
        {
            TInlineRun E;
            E.Input(Fixture(C.Fixture));
            E.Options(C.Options);
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        const TVideoFacts F = VideoFacts(Out);
        EXPECT_EQ(F.Width, C.Width);
        EXPECT_EQ(F.Height, C.Height);
        EXPECT_EQ(F.Sar, C.Sar);
        EXPECT_EQ(F.Rotation, "");
        // Each case's picture against the tool's upright one: a sideways or flipped picture
        // differs by about 120 on average.
        EXPECT_LT(
            fftest::MeanDifference(fftest::ToolBgr24(Out), ToolPicture(Fixture(C.Fixture), C.ToolChain)),
            3.0);
    }
}

TEST_F(RotatedInputTest, CopiedStreamsKeepTheirTurn) {
    for (const char* Name :
         {"phone_rotate90.mp4", "phone_rotate180.mp4", "phone_rotate270.mp4", "phone_rotate270_sar43.mp4"}) {
        SCOPED_TRACE(Name);
        const std::string Out = Dir / "copy.mp4";
        {
            TInlineRun E;
            E.Input(Fixture(Name));
            E.Options("vcodec=copy;acodec=copy");
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        const TVideoFacts In = VideoFacts(Fixture(Name)), F = VideoFacts(Out);
        ASSERT_NE(In.Rotation, "");
        EXPECT_EQ(F.Rotation, In.Rotation);
        EXPECT_EQ(F.Width, 640);
        EXPECT_EQ(F.Height, 360);
        EXPECT_EQ(F.Sar, In.Sar); // the stored pixels' own
        EXPECT_EQ(fftest::MeanDifference(fftest::ToolBgr24(Out), fftest::ToolBgr24(Fixture(Name))), 0.0);
    }
}

TEST_F(RotatedInputTest, HooksAndPreviewGetTheUprightPicture) {
    const std::string Out = Dir / "hooked.avi";
    std::string First;
    int Width = 0, Height = 0, PreviewWidth = 0, PreviewHeight = 0;
    {
        TInlineRun E;
        E.FOnPreviewBitmap = [&](TCustomFFmpeg&, TBitmap& B, int32_t, int64_t) {
            PreviewWidth = B.Width();
            PreviewHeight = B.Height();
        };
        E.SetPreviewFlags(2);
        E.FOnCustomHook = [&](TCustomFFmpeg&, TBitmap& B, int32_t, int64_t, bool& Update, bool&) {
            Update = false;
            if (!First.empty())
                return;
            Width = B.Width();
            Height = B.Height();
            for (int Y = 0; Y < B.Height(); ++Y)
                First.append(reinterpret_cast<const char*>(B.ScanLine(Y)), size_t(B.Width()) * 3);
        };
        E.Input(Fixture("phone_rotate270.mp4"));
        E.Options("vcodec=mpeg4;an=1"); // a packet for each picture: each can be previewed
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    }
    EXPECT_EQ(Width, 360);
    EXPECT_EQ(Height, 640);
    EXPECT_EQ(PreviewWidth, 360);
    EXPECT_EQ(PreviewHeight, 640);
    EXPECT_LT(fftest::MeanDifference(First, fftest::ToolBgr24(Fixture("phone_rotate270.mp4"))), 1.0);
}
