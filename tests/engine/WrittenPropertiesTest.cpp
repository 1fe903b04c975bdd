// What a run's set-up puts into the written file beside the pictures and samples, read back with
// ffprobe or from the file's bytes: the input streams' language and disposition, the PSNR of the
// encoder's statistics, the forced format of one output only, the GIF loop count.
#include "OpeningTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace trx;
using namespace opening;

namespace {

using TTask = TInlineRun;
using fftest::ReadAll;

std::string Tool(const std::string& Args) {
    int Status = -1;
    std::string Out = fftest::RunCommand("ffmpeg -nostdin -v error -y " + Args, &Status);
    EXPECT_EQ(Status, 0) << Args;
    return Out;
}

class WrittenProperties : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
    TTempDir D;
};

// An encoded and a copied output both take the input stream's language and disposition.
TEST_F(WrittenProperties, OutputStreamsTakeTheInputStreamsLanguageAndDisposition) {
    const std::string In = D / "tagged.mkv";
    Tool("-i " + fftest::ShellQuote(Fixture("av.mkv")) +
         " -map 0:v -map 0:a -c copy -metadata:s:a:0 language=fre -disposition:a:0 default+forced "
         "-disposition:v:0 0 " +
         fftest::ShellQuote(In));
    for (bool Copy : {false, true}) {
        SCOPED_TRACE(Copy ? "copied" : "encoded");
        const std::string Out = D / (Copy ? "copy.mkv" : "encoded.mkv");
        TTask E;
        E.Input(In);
        if (Copy) {
            E.FVideoStreamCopy = E.FAudioStreamCopy = 1;
        } else {
            E.FVideoCodecName = "mpeg4";
            E.FAudioCodecName = "mp2";
        }
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        EXPECT_EQ(Probe(Out, "stream=codec_type:stream_tags=language:stream_disposition=default,forced"),
                  "video\n0\n0\naudio\n1\n1\nfre\n");
    }
}

// "psnr" turns the encoder's error sums on: every statistics line carries the picture's PSNR, on
// average within a decibel of the ffmpeg tool's for the same encoder (its rate control differs in
// detail, so single pictures do).
TEST_F(WrittenProperties, PsnrOptionPutsEachPicturesPsnrInTheStatistics) {
    const auto Psnrs = [](const std::string& File) {
        std::vector<double> V;
        std::istringstream In(ReadAll(File));
        std::string Line;
        while (std::getline(In, Line)) {
            const size_t P = Line.find("PSNR= ");
            V.push_back(P == std::string::npos ? -1.0 : std::atof(Line.c_str() + P + 6));
        }
        return V;
    };
    const std::string Stats = D / "ours.log", ToolStats = D / "tool.log";
    {
        TTask E;
        E.Input(Fixture("av.mkv"));
        E.FAudioDisable = true;
        E.FVideoCodecName = "mpeg4";
        E.ParseOption("psnr", "1");
        E.FVStatsFileName = Stats;
        E.Output(D / "p.avi");
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    }
    Tool("-i " + fftest::ShellQuote(Fixture("av.mkv")) +
         " -an -sn -threads 1 -c:v mpeg4 -psnr -vstats_file " + fftest::ShellQuote(ToolStats) + " " +
         fftest::ShellQuote(D / "tool.avi"));
    const std::vector<double> Ours = Psnrs(Stats), Theirs = Psnrs(ToolStats);
    ASSERT_EQ(Ours.size(), 50u);
    ASSERT_EQ(Ours.size(), Theirs.size());
    double Sum = 0, ToolSum = 0;
    for (size_t I = 0; I < Ours.size(); ++I) {
        EXPECT_GT(Ours[I], 20.0) << I;
        Sum += Ours[I];
        ToolSum += Theirs[I];
    }
    EXPECT_NEAR(Sum / 50, ToolSum / 50, 1.0);
}

// A forced format is one output's: the next output of the task is written in its own extension's.
TEST_F(WrittenProperties, ForcedFormatIsEmptiedAfterTheOutputThatUsedIt) {
    TTask E;
    E.Input(Fixture("av.mkv"));
    E.FVideoCodecName = "mpeg4";
    E.FAudioCodecName = "mp2";
    E.ParseOption("f", "avi");
    E.Output(D / "first.mkv");
    EXPECT_TRUE(E.FForcedFormat.empty());
    E.FVideoCodecName = "mpeg4";
    E.FAudioCodecName = "mp2";
    E.Output(D / "second.mkv");
    ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    EXPECT_EQ(Probe(D / "first.mkv", "format=format_name"), "avi\n");
    EXPECT_EQ(Probe(D / "second.mkv", "format=format_name"), "matroska,webm\n");
}

// "loop_output" reaches the GIF muxer: the file's application extension holds the loop count.
TEST_F(WrittenProperties, GifLoopCountIsWrittenIntoTheFile) {
    for (int Loops : {0, 3}) {
        SCOPED_TRACE(Loops);
        const std::string Out = D / ("loop" + std::to_string(Loops) + ".gif");
        TTask E;
        E.Input(Fixture("av.mkv"));
        E.FAudioDisable = true;
        E.FVideoCodecName = "gif";
        E.ParseOption("pix_fmt", "rgb8");
        E.ParseOption("loop_output", std::to_string(Loops));
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        const std::string Bytes = ReadAll(Out);
        const size_t At = Bytes.find("NETSCAPE2.0");
        ASSERT_NE(At, std::string::npos);
        // Sub-block of 3 bytes: 1, then the count, low byte first.
        ASSERT_GT(Bytes.size(), At + 15);
        EXPECT_EQ(Bytes[At + 11], '\x03');
        EXPECT_EQ(Bytes[At + 12], '\x01');
        EXPECT_EQ(int(static_cast<unsigned char>(Bytes[At + 13])), Loops);
        EXPECT_EQ(Bytes[At + 14], '\0');
    }
}

} // namespace
