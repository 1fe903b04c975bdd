// The three staged video-hook modules, loaded through the frame-hook loader with the option lines the
// options dialog writes, drawing on a synthetic yuv420p frame; and their pictures.
#include "EngineLibs.h"
#include "FFTestUtil.h"
#include "engine/FrameHook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace trx;

namespace {

// Ends in a slash, so the tests append bare file names, both for the module and for the pictures
// named in its options.
const std::string kHooks = std::string(TRX_STAGE_DIR) + "/vhook/";

// 320x240 yuv420p, dark grey, rows padded as a decoder pads them.
struct TFrame {
    static constexpr int W = 320, H = 240;
    std::vector<uint8_t> Planes[3];
    // Its data pointers lead into Planes. A frame is therefore passed by reference, because a copy
    // would still draw into the planes of the original.
    TAVPicture Pic;
    TFrame() {
        // The strides are wider than the visible rows (384 against 320, 192 against 160), so a
        // hook that stepped by width instead of linesize would draw in the wrong place.
        const int Lines[3] = {384, 192, 192}, Rows[3] = {H, H / 2, H / 2};
        const uint8_t Fill[3] = {60, 128, 128};
        for (int P = 0; P < 3; ++P) {
            Pic.linesize[P] = Lines[P];
            Planes[P].assign(static_cast<size_t>(Lines[P]) * Rows[P], Fill[P]);
            Pic.data[P] = Planes[P].data();
        }
    }
    // Steps by linesize like the hooks do: Y(246, 166) is byte 166 * 384 + 246 = 63990.
    int Y(int X, int Yy) const { return Planes[0][static_cast<size_t>(Yy) * Pic.linesize[0] + X]; }
    // Takes luma coordinates and halves both, so the four pixels of a 2x2 block share one sample:
    // U(254, 178) reads column 127 of row 89.
    int U(int X, int Yy) const { return Planes[1][static_cast<size_t>(Yy / 2) * Pic.linesize[1] + X / 2]; }
    // The two numbers repeat Fill from the constructor and have to change with it.
    bool Untouched(int X, int Yy) const { return Y(X, Yy) == 60 && U(X, Yy) == 128; }
    // Pixels of the rectangle whose luma differs from the background.
    int Changed(int X0, int Y0, int X1, int Y1) const {
        // X1 and Y1 are exclusive, and an empty rectangle gives 0. A change in chroma alone is not
        // counted.
        int N = 0;
        for (int Yy = Y0; Yy < Y1; ++Yy)
            for (int X = X0; X < X1; ++X)
                N += Y(X, Yy) != 60;
        return N;
    }
};

// Holds one hook list and the text its arguments were split from. Both live in the fixture, so
// they outlast Run and stay until the next Run or the end of the test.
class VideoHookModulesTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no hook is loaded without the
    // libraries.
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
    void TearDown() override { FrameHookRelease(List); }
    // Adds the hook of one option line and runs it on Frame as picture number 0.
    int Run(const std::string& Line, TFrame& Frame) {
        // The old entries are released while their argument text still exists, and before the new
        // hook is added; otherwise a second Run in a test would draw with both hooks. On the first
        // call List is still null, so the release has to accept an empty list.
        FrameHookRelease(List);
        // SplitHookArguments takes a plain char pointer, so it gets a writable copy instead of the
        // caller's const string.
        Text = std::make_unique<std::vector<char>>(Line.begin(), Line.end());
        // The range copied from the string has no terminator, so it is added by hand.
        Text->push_back('\0');
        char* Argv[MAX_HOOK_ARGS + 1];
        const int Argc = SplitHookArguments(Text->data(), Argv);
        const int R = FrameHookAdd(List, Argc, Argv);
        // A refused hook draws nothing: the frame keeps its fill and the caller sees the code from
        // FrameHookAdd.
        if (R == 0)
            FrameHookProcess(List, Frame.Pic, AV_PIX_FMT_YUV420P, TFrame::W, TFrame::H, 0);
        return R;
    }
    TFrameHookEntry* List = nullptr;
    std::unique_ptr<std::vector<char>> Text;
};

} // namespace

TEST(VideoHookPictures, EachIs64By64InItsFormat) {
    const struct {
        const char* File;
        const char* Codec;
    } Cases[] = {{"imlib2.jpg", "mjpeg"}, {"watermark.gif", "gif"}, {"QuenbyHook.bmp", "bmp"}};
    for (const auto& C : Cases) {
        // Starts non-zero, so a status that was never set fails the check below.
        int Status = -1;
        const std::string Out = fftest::RunCommand(
            "ffprobe -v error -show_entries stream=codec_name,width,height,pix_fmt -of csv=p=0 " +
                fftest::ShellQuote(kHooks + C.File),
            &Status);
        EXPECT_EQ(Status, 0) << C.File;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test: "bmp,64,64,bgr24" gives 0, and the trailing pixel format is free.
        EXPECT_EQ(Out.rfind(std::string(C.Codec) + ",64,64", 0), 0u) << C.File << ": " << Out;
        if (std::string(C.File) == "QuenbyHook.bmp") {
            EXPECT_NE(Out.find("bgr24"), std::string::npos) << "24-bit: " << Out;
        }
    }
}

TEST_F(VideoHookModulesTest, WatermarkAtTheBottomRightInBothModes) {
    // 10 pixels from the right and bottom edges: the mark's (0,0) at (246,166).
    const int X0 = TFrame::W - 64 - 10, Y0 = TFrame::H - 64 - 10;
    for (int Mode : {0, 1}) {
        // A new frame for each mode, so that pixels drawn in mode 0 cannot pass for those of mode
        // 1.
        TFrame F;
        ASSERT_EQ(Run(kHooks + "watermark.so -f " + kHooks + "watermark.gif -m " + std::to_string(Mode), F),
                  0);
        EXPECT_GT(F.Y(X0 + 32, Y0 + 40), 150) << "mode " << Mode << ": the light stem of the mark";
        EXPECT_GT(F.Y(X0 + 40, Y0 + 21), 150) << "mode " << Mode << ": its bar";
        EXPECT_TRUE(F.Untouched(X0 + 2, Y0 + 2)) << "mode " << Mode << ": grey is left out";
        EXPECT_TRUE(F.Untouched(X0 - 1, Y0 + 32));
        // This strip and the next overlap in the top left corner, which does no harm because both
        // counts must be 0.
        EXPECT_EQ(F.Changed(0, 0, TFrame::W, Y0), 0) << "nothing above the mark";
        EXPECT_EQ(F.Changed(0, 0, X0, TFrame::H), 0) << "nothing left of it";
    }
    TFrame F;
    ASSERT_EQ(Run(kHooks + "watermark.so -f " + kHooks + "watermark.gif -m 1 -x 0 -y 0", F), 0);
    // The same stem pixel as above, (32,40) within the mark, now without an offset.
    EXPECT_GT(F.Y(32, 40), 150) << "placed by -x/-y";
}

TEST_F(VideoHookModulesTest, DemoHookPictureWithMaskColourAndText) {
    // The dialog's line: 10 pixels from the right and bottom, white left out.
    const int X0 = TFrame::W - 64 - 10, Y0 = TFrame::H - 64 - 10;
    TFrame F;
    ASSERT_EQ(Run(kHooks + "QuenbyHook.so -i " + kHooks + "QuenbyHook.bmp -mc FFFFFF -ix " +
                      std::to_string(X0) + " -iy " + std::to_string(Y0),
                  F),
              0);
    EXPECT_GT(F.Y(X0 + 30, Y0 + 32), 200) << "the light triangle";
    // Blue lifts U above the neutral 128. The pixel (254,178) is looked up in the halved chroma
    // plane.
    EXPECT_GT(F.U(X0 + 8, Y0 + 12), 150) << "the blue square";
    EXPECT_TRUE(F.Untouched(X0 + 1, Y0 + 1)) << "white corner masked";
    EXPECT_EQ(F.Changed(0, 0, TFrame::W, Y0), 0);

    TFrame T;
    // Run drops the picture hook first, so T shows the text alone.
    ASSERT_EQ(Run(kHooks + "QuenbyHook.so -t Vexlo -tx 10 -ty 10 -fc FFFFFF -fn Tahoma -fs 16 -fst BU", T),
              0);
    EXPECT_GT(T.Changed(10, 10, 90, 34), 60) << "text drawn at 10,10";
    // Counts cannot be negative, so a sum of 0 means that both strips are unchanged.
    EXPECT_EQ(T.Changed(0, 0, TFrame::W, 10) + T.Changed(0, 0, 10, TFrame::H), 0) << "nothing above or left";
    // Rows 34 to 39 belong to neither check, which leaves room for text that reaches a little
    // lower.
    EXPECT_EQ(T.Changed(0, 40, TFrame::W, TFrame::H), 0) << "nothing below the line";
    int Longest = 0; // the underline: a run of bright pixels wider than any letter
    for (int Y = 10; Y < 34; ++Y)
        for (int X = 10, Run = 0; X < 120; ++X) {
            // The count restarts at a dark pixel and at each new row, so runs never join across
            // rows: bright, bright, dark, bright counts 1, 2, 0, 1.
            Run = T.Y(X, Y) > 150 ? Run + 1 : 0;
            Longest = std::max(Longest, Run);
        }
    EXPECT_GT(Longest, 35);
}

TEST_F(VideoHookModulesTest, Imlib2PictureAndTextWhereTheirPositionsSay) {
    TFrame F;
    // W and H are the frame's size, w and h the picture's: 320 - 64 = 256 and 240 - 64 = 176, with
    // no margin.
    ASSERT_EQ(Run(kHooks + "imlib2.so -i " + kHooks + "imlib2.jpg -x W-w -y H-h", F), 0);
    const int X0 = TFrame::W - 64, Y0 = TFrame::H - 64;
    EXPECT_GT(F.U(X0 + 4, Y0 + 44), 145) << "the blue frame of the picture, flush bottom right";
    EXPECT_TRUE(F.Untouched(X0 - 1, Y0 - 1));
    EXPECT_EQ(F.Changed(0, 0, TFrame::W, Y0) + F.Changed(0, 0, X0, TFrame::H), 0);

    // The "dancing" line: on picture 0 sin = 0, cos = 1, so centred at the bottom.
    TFrame D;
    // With N = 0 this gives x = 256 * 0.5 = 128 and y = 176 * (0.5 + 0.5) = 176.
    ASSERT_EQ(Run(kHooks + "imlib2.so -i " + kHooks +
                      "imlib2.jpg -x (W-w)*(0.5+0.5*sin(N/47*PI)) -y (H-h)*(0.5+0.5*cos(N/97*PI))",
                  D),
              0);
    EXPECT_GT(D.U((TFrame::W - 64) / 2 + 4, Y0 + 44), 145);
    // The first line drew at this spot; the centred picture covers columns 128 to 191 and must
    // leave it alone.
    EXPECT_TRUE(D.Untouched(X0 + 4, Y0 + 44));

    TFrame T;
    ASSERT_EQ(Run(kHooks + "imlib2.so -R 255 -G 255 -B 255 -F Tahoma.ttf/16 -t Vexlo -x 10 -y 10", T), 0);
    EXPECT_GT(T.Changed(10, 10, 110, 40), 60) << "text drawn at 10,10";
    EXPECT_EQ(T.Changed(0, 0, TFrame::W, 10) + T.Changed(0, 0, 10, TFrame::H), 0);
    EXPECT_EQ(T.Changed(0, 50, TFrame::W, TFrame::H), 0);
}

TEST_F(VideoHookModulesTest, BadArgumentsRefuseTheHook) {
    // One mistake per line: a missing file, a mode other than 0 and 1, a BMP given to the
    // watermark module, neither picture nor text, a colour that is not hex, an unfinished
    // expression, a colour value above 255 and an unknown option.
    const std::string Cases[] = {
        kHooks + "watermark.so -f " + kHooks + "nosuch.gif",
        kHooks + "watermark.so -f " + kHooks + "watermark.gif -m 2",
        kHooks + "watermark.so -f " + kHooks + "QuenbyHook.bmp",
        kHooks + "QuenbyHook.so -mc FFFFFF",
        kHooks + "QuenbyHook.so -t x -fc white",
        kHooks + "imlib2.so -i " + kHooks + "imlib2.jpg -x W-(",
        kHooks + "imlib2.so -t x -R 300",
        kHooks + "imlib2.so -q 1",
    };
    for (const std::string& Line : Cases) {
        TFrame F;
        EXPECT_EQ(Run(Line, F), -22) << Line;
    }
}

// The modules draw in the picture's own format: a white pixel of the watermark (mode 1, at 0,0)
// lands as white in each layout, and pixels beside the mark keep their bytes.
TEST_F(VideoHookModulesTest, DrawsInEveryPixelLayout) {
    // R, G and B are byte offsets within a pixel. ARGB has its alpha at 0, so the colours sit at
    // 1, 2 and 3; in 0BGR red comes last, at 3.
    const struct {
        AVPixelFormat Fmt;
        int White;   // luma of white (YUV), 255 for RGB and gray
        int Bytes;   // bytes per pixel of packed RGB, 0 for planar/semi-planar/gray
        int R, G, B; // their places
    } Cases[] = {
        {AV_PIX_FMT_YUV420P, 235, 0, 0, 0, 0}, {AV_PIX_FMT_YUVJ420P, 255, 0, 0, 0, 0},
        {AV_PIX_FMT_YUV422P, 235, 0, 0, 0, 0}, {AV_PIX_FMT_YUV444P, 235, 0, 0, 0, 0},
        {AV_PIX_FMT_YUV411P, 235, 0, 0, 0, 0}, {AV_PIX_FMT_NV12, 235, 0, 0, 0, 0},
        {AV_PIX_FMT_GRAY8, 255, 0, 0, 0, 0},   {AV_PIX_FMT_RGB24, 255, 3, 0, 1, 2},
        {AV_PIX_FMT_BGR24, 255, 3, 2, 1, 0},   {AV_PIX_FMT_BGRA, 255, 4, 2, 1, 0},
        {AV_PIX_FMT_ARGB, 255, 4, 1, 2, 3},    {AV_PIX_FMT_0BGR, 255, 4, 3, 2, 1},
    };
    // Larger than the 64x64 mark, so that (80,70) lies outside it.
    const int W = 96, H = 80;
    std::string Line = kHooks + "watermark.so -f " + kHooks + "watermark.gif -m 1 -x 0 -y 0";
    for (const auto& C : Cases) {
        SCOPED_TRACE(ffapi::av_get_pix_fmt_name(C.Fmt));
        // The alignment of 32 must be the same here and in av_image_fill_arrays, or the planes
        // would not fit the buffer.
        const int Size = ffapi::av_image_get_buffer_size(C.Fmt, W, H, 32);
        ASSERT_GT(Size, 0);
        std::vector<uint8_t> Buf(Size, 0);
        TAVPicture Pic;
        ffapi::av_image_fill_arrays(Pic.data, Pic.linesize, Buf.data(), C.Fmt, W, H, 32);
        // Sets chroma to neutral. Each fill runs to the end of the buffer, so it also covers the
        // planes after it, which then get the same 128 again. Formats without further planes have
        // null pointers here.
        for (int P = 1; P < 4 && C.Bytes == 0; ++P)
            if (Pic.data[P])
                std::memset(Pic.data[P], 128, static_cast<size_t>(Buf.data() + Size - Pic.data[P]));
        // The steps of Run are repeated because Run is tied to TFrame and yuv420p.
        FrameHookRelease(List);
        Text = std::make_unique<std::vector<char>>(Line.begin(), Line.end());
        Text->push_back('\0');
        char* Argv[MAX_HOOK_ARGS + 1];
        ASSERT_EQ(FrameHookAdd(List, SplitHookArguments(Text->data(), Argv), Argv), 0);
        FrameHookProcess(List, Pic, C.Fmt, W, H, 0);
        // Bytes is 0 for planar and gray formats, where plane 0 has one byte per pixel, hence the
        // minimum of 1. For BGRA, Px(32, 20) is 20 * 384 + 32 * 4 = 7808 bytes in.
        auto Px = [&](int X, int Y) {
            return Pic.data[0] + static_cast<ptrdiff_t>(Y) * Pic.linesize[0] + X * std::max(C.Bytes, 1);
        };
        if (C.Bytes) {
            // Only the colour bytes are compared; the alpha or filler byte of the 4-byte formats
            // is left open.
            for (int Off : {C.R, C.G, C.B})
                EXPECT_EQ(Px(32, 20)[Off], 255);
        } else {
            EXPECT_EQ(*Px(32, 20), C.White);
        }
        EXPECT_EQ(*Px(80, 70), 0) << "outside the mark";
        EXPECT_EQ(*Px(2, 2), 0) << "the key colour is left out";
    }
}
