// Filter chains during whole conversions, checked by decoding the outputs with the ffmpeg tools.
#include "OpeningTestSupport.h"

#include "platform/MainThread.h"

#include <cstdlib>

using namespace trx;
using namespace opening;

namespace {

// The zeros stay when the probe prints nothing that can be parsed, so a missing or broken output
// shows up as a wrong size and count.
struct TProbe {
    int W = 0, H = 0, Frames = 0;
};

// With -count_frames ffprobe decodes the stream and counts real pictures instead of trusting the
// container. The csv form without section names gives a line such as 160,120,50.
TProbe ProbeVideo(const std::string& File) {
    std::string Out = fftest::RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                         "stream=width,height,nb_read_frames -of csv=p=0 " +
                                         fftest::ShellQuote(File));
    TProbe P;
    std::sscanf(Out.c_str(), "%d,%d,%d", &P.W, &P.H, &P.Frames);
    return P;
}

// Where the last video packet ends, in seconds.
double VideoEnd(const std::string& File) {
    std::string Out = fftest::RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                         "packet=pts_time,duration_time -of csv=p=0 " +
                                         fftest::ShellQuote(File));
    double End = 0;
    for (size_t At = 0; At < Out.size();) {
        double Pts = 0, Duration = 0;
        // A line counts only if both numbers parse, so a packet whose time or duration is printed
        // as N/A is passed over.
        if (std::sscanf(Out.c_str() + At, "%lf,%lf", &Pts, &Duration) == 2)
            End = std::max(End, Pts + Duration);
        At = Out.find('\n', At);
        if (At == std::string::npos)
            break;
        ++At;
    }
    return End;
}

// The first picture's luma as bytes, optionally through a chain of the ffmpeg tool.
std::string FirstLuma(const std::string& File, const std::string& Chain = "") {
    // Raw gray output has no header and one byte per pixel, so a 160x120 picture gives 19200
    // bytes. Two pictures of equal size can thus be compared byte by byte.
    return fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(File) +
                              (Chain.empty() ? "" : " -vf " + Chain) +
                              " -frames:v 1 -f rawvideo -pix_fmt gray -");
}

class FilterConversionTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without the
    // libraries.
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
    TTempDir Dir;
};

} // namespace

TEST_F(FilterConversionTest, ChainsShowInTheDecodedOutput) {
    struct {
        const char* Chain;
        int W, H, Frames;
        bool ComparePixels; // the first picture equals the tool's own chain on the input
    } Cases[] = {
        {"vflip", 160, 120, 50, true},        {"hflip", 160, 120, 50, true},
        {"negate", 160, 120, 50, true},       {"scale=320:240", 320, 240, 50, false},
        {"tpad=stop=5", 160, 120, 55, false}, // pictures added at the end of the stream
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Chain);
        const std::string Out = Dir / "filtered.mkv";
        {
            // The engine lives in an inner block, so it is destroyed before the tools read the
            // output file.
            TEngine E;
            ASSERT_TRUE(E.OpenInputFile(W(Fixture("av.mkv")))) << E.FLastErrMsg;
            E.FAudioDisable = true;
            // The chain and the disabled audio are set before OpenOutputFile, because they have to
            // be in place when the output is set up.
            E.OptVideoFilters(C.Chain);
            ASSERT_GE(E.OpenOutputFile(W(Out), false), 0) << E.FLastErrMsg;
            // With false the conversion runs inside this call, so its result can be checked on the
            // next line.
            E.Start(false, tpNormal);
            ASSERT_TRUE(E.FCompleted && !E.FErrorOccurred) << E.FExceptionMessage;
        }
        TProbe P = ProbeVideo(Out);
        EXPECT_EQ(P.W, C.W);
        EXPECT_EQ(P.H, C.H);
        // The input gives 50 pictures, and tpad=stop=5 adds five at the end, hence 55.
        EXPECT_EQ(P.Frames, C.Frames);
        if (C.ComparePixels) {
            const std::string Input = Fixture("av.mkv");
            // Encoding is lossy, so the pictures are close but not equal. The second check demands
            // a clear distance from the unfiltered input, so a chain that was ignored cannot pass.
            EXPECT_LT(fftest::MeanDifference(FirstLuma(Out), FirstLuma(Input, C.Chain)), 6.0);
            EXPECT_GT(fftest::MeanDifference(FirstLuma(Out), FirstLuma(Input)), 12.0);
        }
    }
}

TEST_F(FilterConversionTest, TwoOutputsWithDifferentChainsEachGetTheirOwn) {
    const std::string A = Dir / "a.mkv", B = Dir / "b.mkv";
    {
        TEngine E;
        ASSERT_TRUE(E.OpenInputFile(W(Fixture("av.mkv")))) << E.FLastErrMsg;
        E.FAudioDisable = true;
        E.OptVideoFilters("scale=320:240");
        ASSERT_GE(E.OpenOutputFile(W(A), false), 0) << E.FLastErrMsg;
        E.FAudioDisable = true;
        // Set only after A has been opened, so each output has to keep the chain that was current
        // at its own opening. A mix-up would show in the widths, 320 for A and 160 for B.
        E.OptVideoFilters("vflip");
        ASSERT_GE(E.OpenOutputFile(W(B), false), 0) << E.FLastErrMsg;
        E.Start(false, tpNormal);
        ASSERT_TRUE(E.FCompleted && !E.FErrorOccurred) << E.FExceptionMessage;
    }
    TProbe PA = ProbeVideo(A), PB = ProbeVideo(B);
    EXPECT_EQ(PA.W, 320);
    EXPECT_EQ(PA.Frames, 50);
    EXPECT_EQ(PB.W, 160);
    EXPECT_EQ(PB.Frames, 50);
    EXPECT_LT(fftest::MeanDifference(FirstLuma(B), FirstLuma(Fixture("av.mkv"), "vflip")), 6.0);
}

TEST_F(FilterConversionTest, AnOutputWithoutAChainKeepsItsOwnScalingBesideOneWithAChain) {
    // Whichever output is opened last, the one without a chain still scales its pictures itself.
    for (bool ChainLast : {true, false}) {
        SCOPED_TRACE(ChainLast);
        const std::string Plain = Dir / "plain.mkv", Chained = Dir / "chained.mkv";
        {
            TEngine E;
            ASSERT_TRUE(E.OpenInputFile(W(Fixture("av.mkv")))) << E.FLastErrMsg;
            // An ASSERT inside a lambda leaves only the lambda. A failed opening is recorded, but
            // the test body carries on after the call.
            auto OpenPlain = [&] {
                E.FAudioDisable = true;
                E.FFrameWidth = 320;
                E.FFrameHeight = 240;
                ASSERT_GE(E.OpenOutputFile(W(Plain), false), 0) << E.FLastErrMsg;
            };
            auto OpenChained = [&] {
                E.FAudioDisable = true;
                // The size is given again because the other lambda may have left 320x240 in the
                // same engine fields.
                E.FFrameWidth = 160;
                E.FFrameHeight = 120;
                E.OptVideoFilters("vflip");
                ASSERT_GE(E.OpenOutputFile(W(Chained), false), 0) << E.FLastErrMsg;
                // Without this, the plain output would take over vflip when it is opened second.
                E.FVideoFilters.clear();
            };
            if (ChainLast) {
                OpenPlain();
                OpenChained();
            } else {
                OpenChained();
                OpenPlain();
            }
            E.Start(false, tpNormal);
            ASSERT_TRUE(E.FCompleted && !E.FErrorOccurred) << E.FExceptionMessage;
        }
        TProbe P = ProbeVideo(Plain), C = ProbeVideo(Chained);
        EXPECT_EQ(P.W, 320);
        EXPECT_EQ(P.Frames, 50);
        EXPECT_EQ(C.W, 160);
        EXPECT_EQ(C.Frames, 50);
        // The plain output is 320x240, so the tool scales it back to 160x120 before it is compared
        // with the source. A picture flipped by the other output's chain would be far off.
        EXPECT_LT(fftest::MeanDifference(FirstLuma(Plain, "scale=160:120"), FirstLuma(Fixture("av.mkv"))),
                  6.0);
        EXPECT_LT(fftest::MeanDifference(FirstLuma(Chained), FirstLuma(Fixture("av.mkv"), "vflip")), 6.0);
    }
}

TEST_F(FilterConversionTest, ChainsThatAddOrRetimePicturesMatchTheTool) {
    // Pictures made before the first one, pictures made to a new frame rate and stretched times:
    // as many frames as the ffmpeg tool's output of the same chain, ending within one input frame of
    // where it ends (the encoders' start delays differ a little).
    for (const char* Chain : {"tpad=start=5", "tpad=stop=5", "fps=50", "setpts=2*PTS"}) {
        SCOPED_TRACE(Chain);
        const std::string Out = Dir / "ours.mkv", Tool = Dir / "tool.mkv";
        {
            TEngine E;
            ASSERT_TRUE(E.OpenInputFile(W(Fixture("av.mkv")))) << E.FLastErrMsg;
            E.FAudioDisable = true;
            // Matches the -an and -sn of the tool's command, so both files hold video alone.
            E.FSubtitleDisable = true;
            E.OptVideoFilters(Chain);
            ASSERT_GE(E.OpenOutputFile(W(Out), false), 0) << E.FLastErrMsg;
            E.Start(false, tpNormal);
            ASSERT_TRUE(E.FCompleted && !E.FErrorOccurred) << E.FExceptionMessage;
        }
        int Status = -1;
        // The loop reuses the file name, so -y is needed: with -nostdin ffmpeg cannot ask and
        // would refuse to overwrite the previous chain's file.
        fftest::RunCommand("ffmpeg -nostdin -v error -y -i " + fftest::ShellQuote(Fixture("av.mkv")) +
                               " -an -sn -vf " + fftest::ShellQuote(Chain) + " " + fftest::ShellQuote(Tool),
                           &Status);
        ASSERT_EQ(Status, 0);
        const int ToolFrames = ProbeVideo(Tool).Frames;
        // A failed probe gives 0 frames, and two failed probes would agree, so the count must be
        // above zero before it is compared.
        ASSERT_GT(ToolFrames, 0);
        EXPECT_EQ(ProbeVideo(Out).Frames, ToolFrames);
        // The count says nothing about where the pictures lie in time, so the ends are compared as
        // well.
        EXPECT_NEAR(VideoEnd(Out), VideoEnd(Tool), 0.041);
    }
}
