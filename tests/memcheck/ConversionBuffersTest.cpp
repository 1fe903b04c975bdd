// Whole conversions under valgrind's memcheck, one for each kind of buffer the engine hands to the
// libraries: pictures cropped, scaled and padded to odd sizes, a turned phone video, pictures
// repeated for a higher frame rate, samples resampled, remixed and scaled in volume on their way
// through the encoder's fifo, subtitles encoded as text, packets copied, and a join whose parts
// differ in size and rate. The libraries are not instrumented by the sanitizers: a read or write of
// theirs past a buffer of ours, or a decision on bytes we never set, fails the run here even where
// the file comes out right. Each output is read back by ffprobe.
#include "../engine/EngineLibs.h"
#include "../engine/FFTestUtil.h"
#include "../engine/OpeningTestSupport.h"
#include "BatchRun.h"

#include "engine/Vexlo.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

using namespace trx;
namespace fs = std::filesystem;

namespace {

struct TJob {
    const char* Name;
    const char* Input;  // a fixture
    const char* Output; // file name in the work folder
    const char* Options;
    const char* Probe;      // ffprobe -show_entries
    const char* Expected;   // its csv lines
    bool Subtitles = false; // the subtitles' text, as the ffmpeg tool reads it back, is the input's
};

void PrintTo(const TJob& J, std::ostream* Os) {
    *Os << J.Name;
}

fs::path WorkDir(const std::string& Name) {
    const fs::path Dir = fs::temp_directory_path() / ("trx_convbuf_" + std::to_string(getpid()) + "_" + Name);
    fs::create_directories(Dir);
    return Dir;
}

std::string Probe(const std::string& File, const std::string& Entries) {
    return fftest::RunCommand("ffprobe -v error -show_entries " + Entries + " -of csv=p=0 " +
                              fftest::ShellQuote(File));
}

class ConversionBuffers : public ::testing::TestWithParam<TJob> {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

TEST_P(ConversionBuffers, ConvertsWithinTheBuffersItOwns) {
    const TJob& J = GetParam();
    const fs::path Dir = WorkDir(J.Name);
    const std::string Out = (Dir / J.Output).string();
    TVexlo V;
    TBatchRun Run(V);
    const int Task = V.AddTask(Utf8ToWide(fftest::FixturePath(J.Input)));
    ASSERT_GE(Task, 0) << V.LastErrMsg;
    TOutputOptions Rec;
    Rec.ExtOptions = J.Options;
    // As the application sets them: the record's typed switches, which win over option lines.
    const std::string Lines = std::string("\n") + J.Options;
    Rec.DisableVideo = Lines.find("\nvn=1\n") != std::string::npos;
    Rec.DisableSubtitle = Lines.find("\nsn=1\n") != std::string::npos;
    ASSERT_TRUE(V.SetOutputFile(Task, Utf8ToWide(Out), &Rec)) << V.LastErrMsg;
    Run.RunToTheEnd(V);
    EXPECT_TRUE(Run.End.Finished && !Run.End.Exception) << Run.End.ExceptionMsg;
    EXPECT_EQ(Probe(Out, J.Probe), J.Expected);
    if (J.Subtitles) {
        const std::string Text = fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(Out) +
                                                    " -map 0:s:0 -f srt -");
        EXPECT_NE(Text.find("Hello"), std::string::npos) << Text;
        EXPECT_NE(Text.find("World"), std::string::npos) << Text;
    }
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
}

// Inputs: av.mkv is 2 s of 160x120 with 44.1 kHz mono sound and srt subtitles; phone_rotate90.mp4
// a 640x360 picture its matrix turns upright.
INSTANTIATE_TEST_SUITE_P(
    Jobs, ConversionBuffers,
    ::testing::Values(TJob{"OddCropScalePad", "size_1918x1080.mkv", "geometry.mp4",
                           "vcodec=libx264\ns=313x177\ncroptop=3\ncropleft=7\npadtop=5\npadright=9\n",
                           "stream=codec_name,width,height", "h264,314,178\n"},
                      TJob{"TurnedPhoneVideoScaled", "phone_rotate90.mp4", "turned.avi",
                           "vcodec=mpeg4\nacodec=mp2\ns=181x321\n", "stream=codec_name,width,height",
                           "mpeg4,181,321\nmp2\n"},
                      TJob{"FrameRateUpAndSoundRemixed", "av.mkv", "rate.avi",
                           "vcodec=mpeg4\nr=60\nacodec=ac3\nac=6\nar=48000\nvol=512\nsn=1\n",
                           "stream=codec_name,r_frame_rate,channels", "mpeg4,60/1\nac3,6,0/0\n"},
                      TJob{"SoundToFewerChannelsAndALowRate", "join_b.mkv", "sound.m4a",
                           "vn=1\nacodec=aac\nac=1\nar=8000\nvol=100\n",
                           "stream=codec_name,sample_rate,channels", "aac,8000,1\n"},
                      TJob{"TextSubtitlesIntoMp4", "av.mkv", "subtitles.mp4",
                           "vcodec=copy\nacodec=copy\nscodec=mov_text\n", "stream=codec_name",
                           "h264\naac\nmov_text\n", true},
                      TJob{"TextSubtitlesIntoMkv", "av.mkv", "subtitles.mkv",
                           "vcodec=copy\nacodec=copy\nscodec=srt\n", "stream=codec_name",
                           "h264\naac\nsubrip\n", true},
                      TJob{"StreamCopy", "phone_rotate90.mp4", "copy.mkv", "vcodec=copy\nacodec=copy\n",
                           "stream=codec_name,width,height", "h264,640,360\naac\n"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A join: the second part has another picture size, sample rate and channel count, so both parts
// are scaled and resampled into one encoder each.
TEST(JoinBuffers, JoinsPartsOfOtherSizesAndRates) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    const fs::path Dir = WorkDir("join");
    const std::string Out = (Dir / "join.avi").string();
    {
        opening::TInlineRun E;
        E.Input(fftest::FixturePath("av.mkv"));
        E.Input(fftest::FixturePath("join_b.mkv"));
        E.FSubtitleDisable = true;
        E.FVideoCodecName = "mpeg4";
        E.FAudioCodecName = "mp2";
        E.FFrameWidth = 202;
        E.FFrameHeight = 150;
        E.FAudioSampleRate = 32000;
        E.FAudioChannels = 2;
        ASSERT_GE(E.OpenOutputFile(opening::W(Out), true), 0) << E.FLastErrMsg;
        ASSERT_TRUE(E.FJoinMode);
        ASSERT_TRUE(E.Run());
    }
    EXPECT_EQ(Probe(Out, "stream=codec_name,width,height,sample_rate,channels"),
              "mpeg4,202,150\nmp2,32000,2\n");
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
}

} // namespace
