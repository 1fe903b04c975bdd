// The transcode loop end to end: stream copy into several containers with its limits and joins,
// subtitles, progress notices and statistics, run control of real runs, and bad input data. Every
// output is checked with ffprobe.
#include "OpeningTestSupport.h"

#include "engine/FFmpegThreads.h"
#include "engine/FFmpegTranscode.h"
#include "platform/MainThread.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace trx;
using namespace opening;
using namespace std::chrono_literals;

namespace {

// Upper bound in milliseconds for the waits on background runs, 60 s each. A run that hangs makes
// WaitWithDrain give false and fails its test instead of blocking the whole suite.
constexpr int kTimeoutMs = 60000;
// 1 / 25 s. Durations are mostly compared within kFrame + 0.001, that is 41 ms, because containers
// round times differently and may or may not count the last picture's own length.
constexpr double kFrame = 0.04; // one frame of the 25 fps fixtures

// One entry per stream in the file's own order. The tests index it by position: in the fixtures
// with picture and sound, entry 0 is the video and entry 1 the audio.
struct TStreamInfo {
    std::string Codec;
    int Packets = 0;
};

// Codec and packet count of every stream, as ffprobe reads them.
std::vector<TStreamInfo> ProbeStreams(const std::string& File) {
    // With "csv=p=0" ffprobe prints one bare line per stream, such as "h264,50". Its complaints
    // are dropped, so a file it cannot read gives no lines and an empty vector, which the size
    // checks of the tests then report.
    std::string Out =
        fftest::RunCommand("ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets "
                           "-of csv=p=0 " +
                           fftest::ShellQuote(File) + " 2>/dev/null");
    std::vector<TStreamInfo> R;
    std::istringstream In(Out);
    std::string Line;
    while (std::getline(In, Line)) {
        // For "h264,50" the comma is at 4: the codec is the text before it and atoi reads 50 from
        // index 5. A line without a comma carries no count and is skipped.
        auto Comma = Line.find(',');
        if (Comma == std::string::npos)
            continue;
        R.push_back({Line.substr(0, Comma), std::atoi(Line.c_str() + Comma + 1)});
    }
    return R;
}

double ProbeDuration(const std::string& File) {
    // atof gives 0.0 for text that is no number, such as "N/A", so a file without a readable
    // duration shows up as a wrong value in the comparison, not as an error here.
    return std::atof(Probe(File, "format=duration").c_str());
}

// Whether ffprobe decodes the whole file without a complaint.
bool DecodesCleanly(const std::string& File) {
    // Decoding goes to the null muxer, which throws the result away. Both conditions are needed:
    // ffmpeg can report damaged data and still exit with 0, so its error text is sent to the
    // output with "2>&1" and must be empty as well.
    int Status = 0;
    std::string Err = fftest::RunCommand(
        "ffmpeg -nostdin -v error -i " + fftest::ShellQuote(File) + " -f null - 2>&1", &Status);
    return Status == 0 && Err.empty();
}

// An engine with its terminate notices counted.
struct TTask : TEngine {
    // Atomic because the notice may raise it while the test thread polls it. It is not set back
    // between runs, so one task object serves one run, and the checks ask for exactly 1 to catch a
    // second notice as well as a missing one.
    std::atomic<int> Terminates{0};
    TTask() {
        // The lambda keeps the address of this object, so a task must stay where it was made; the
        // atomic member already rules out copying it. A test that sets its own FOnTerminate has to
        // count Terminates itself.
        FOnTerminate = [this](TCustomFFmpeg&) { Terminates++; };
    }
    // Call it between Input and Output, since the settings are taken by the output that is opened
    // next. Without Subtitles the subtitle stream is disabled rather than left to be encoded, so a
    // three-stream input gives a two-stream output.
    void Copy(bool Subtitles = true) {
        FVideoStreamCopy = 1;
        FAudioStreamCopy = 1;
        if (Subtitles)
            FSubtitleStreamCopy = 1;
        else
            FSubtitleDisable = true;
    }
    // Name is looked up among the fixtures; a file made in Dir has to go through OpenInputFile
    // directly. A failed ASSERT leaves just this helper, not the calling test, which goes on with
    // the failure recorded.
    void Input(const std::string& Name) { ASSERT_TRUE(OpenInputFile(W(Fixture(Name)))) << FLastErrMsg; }
    void Output(const std::string& Path, bool Join = false) {
        ASSERT_GE(OpenOutputFile(W(Path), Join), 0) << FLastErrMsg;
    }
    // Inline run; true when it reached its end without an error.
    bool Run() {
        // With false the call returns after the run has ended, so the flags can be read at once. A
        // run cut short by a stop leaves FCompleted false and one that failed sets FErrorOccurred;
        // both give false here.
        Start(false, tpNormal);
        return FCompleted && !FErrorOccurred && Terminates == 1;
    }
    // Background run, started; waits for its end (pumping the main-thread queue).
    bool RunBackground() {
        // Start hands back a thread that does not run until its own Start is called; null means
        // there is nothing to wait for. True says that the terminate notice came, not that the
        // conversion succeeded, so callers check FCompleted as well.
        auto Thread = Start(true, tpNormal);
        if (!Thread)
            return false;
        Thread->Start();
        return WaitWithDrain([this] { return Terminates.load() == 1; }, kTimeoutMs);
    }
};

class TranscodeTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against engine
    // libraries that did not load.
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
    TTempDir Dir;
};

// ---- Choice of the input file ----

TEST(ChooseInputFile, LeastOutputTimeTiesInputSyncEndedFilesAndLimits) {
    using E = TInputChoiceEntry;
    // An entry holds, in order, the file index, whether no packet is ready, whether the file has
    // ended, its input time, its output time and whether its frame limit is reached. Expected is a
    // file index, not a position in Entries, with -1 for no choice.
    struct TCase {
        const char* Name;
        std::vector<E> Entries;
        bool InputSync;
        int Expected;
    };
    // The tie case lists file 1 before file 0, both at 1.0, and expects 1: the order of the
    // entries decides, not the lower index. With input sync, 1e5 beats 5e5 although that file's
    // output time is the greater one. In the frame limit case the ended file 0 has the least time,
    // 0.0, and its limit turns the choice into -1 even though file 1 could still be read.
    const std::vector<TCase> Cases = {
        {"least output time", {{0, false, false, 0, 2.0, false}, {1, false, false, 0, 1.0, false}}, false, 1},
        {"tie keeps the first",
         {{1, false, false, 0, 1.0, false}, {0, false, false, 0, 1.0, false}},
         false,
         1},
        {"isync: least input time",
         {{0, false, false, 5e5, 1.0, false}, {1, false, false, 1e5, 2.0, false}},
         true,
         1},
        {"no packet ready: skipped",
         {{0, true, false, 0, 0.0, false}, {1, false, false, 0, 3.0, false}},
         false,
         1},
        {"ended file: no choice",
         {{0, false, true, 0, 0.0, false}, {1, false, false, 0, 3.0, false}},
         false,
         1},
        {"ended file still ends by its frame limit",
         {{1, false, false, 0, 3.0, false}, {0, false, true, 0, 0.0, true}},
         false,
         -1},
        {"all ended", {{0, false, true, 0, 0.0, false}}, false, -1},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(ChooseInputFile(C.Entries, C.InputSync).FileIndex, C.Expected) << C.Name;
    // Two streams of the same file. The least and greatest output times span all entries passed
    // in, here 0.5 and 1.5, and do not depend on their order.
    TInputChoice C =
        ChooseInputFile({{0, false, false, 0, 1.5, false}, {0, false, false, 0, 0.5, false}}, false);
    EXPECT_DOUBLE_EQ(C.LeastOutputTime, 0.5);
    EXPECT_DOUBLE_EQ(C.GreatestOutputTime, 1.5);
}

// ---- Stream copy ----

class StreamCopy : public TranscodeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StreamCopy, SameCodecsPacketsAndDuration) {
    const std::string Ext = GetParam();
    // The third stream of av.mkv is SubRip text, which MP4 and MOV cannot hold as a plain copy, so
    // it is copied into Matroska alone.
    const bool Subs = Ext == "mkv";
    const std::string Out = Dir / ("copy." + Ext);
    {
        // The block ends the engine's life before ffprobe opens the output, so nothing of it can
        // still be held open or unwritten.
        TTask E;
        E.Input("av.mkv");
        E.Copy(Subs);
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    }
    auto In = ProbeStreams(Fixture("av.mkv"));
    auto Got = ProbeStreams(Out);
    ASSERT_EQ(In.size(), 3u);
    // Relies on the subtitle being the last stream of the fixture; what remains is the picture and
    // the sound, in the order the copy writes them.
    if (!Subs)
        In.pop_back();
    ASSERT_EQ(Got.size(), In.size());
    for (size_t I = 0; I < In.size(); ++I) {
        EXPECT_EQ(Got[I].Codec, In[I].Codec) << I;
        EXPECT_EQ(Got[I].Packets, In[I].Packets) << Got[I].Codec;
    }
    EXPECT_NEAR(ProbeDuration(Out), ProbeDuration(Fixture("av.mkv")), kFrame + 0.001);
    EXPECT_TRUE(DecodesCleanly(Out));
}

// The value serves as both the file extension and the wanted container, so a new container needs
// just its extension here, plus a look at Subs if it can hold SubRip.
INSTANTIATE_TEST_SUITE_P(Containers, StreamCopy, ::testing::Values("mp4", "mov", "mkv"));

// Reordered pictures in Matroska: the first packets have no dts; the copies still get increasing
// ones and the muxer takes every packet.
TEST_F(TranscodeTest, CopyOfReorderedPicturesWithoutDtsKeepsEveryPacket) {
    const std::string Out = Dir / "bframes.mp4";
    {
        TTask E;
        E.Input("bframes.mkv");
        E.Copy(false);
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    }
    auto In = ProbeStreams(Fixture("bframes.mkv"));
    auto Got = ProbeStreams(Out);
    // Must be fatal: the loop below indexes Got by the streams of the input. The counts are what
    // shows a lost packet, since a muxer that refuses one for its time stamps leaves the output
    // shorter by it.
    ASSERT_EQ(Got.size(), In.size());
    for (size_t I = 0; I < In.size(); ++I)
        EXPECT_EQ(Got[I].Packets, In[I].Packets) << Got[I].Codec;
    EXPECT_TRUE(DecodesCleanly(Out));
}

TEST_F(TranscodeTest, RecordingTimeAndStartTimeWithinOneFrame) {
    struct TCase {
        int64_t Start, Recording; // us
        double Expected;          // s
    };
    // The input is 10 s long. Starting at 8 s without a limit leaves 10 - 8 = 2 s; starting at 4 s
    // with a limit of 2 s ends at 6 s and gives 2 s again. INT64_MAX stands for no limit.
    for (TCase C : {TCase{0, 3000000, 3.0}, TCase{8000000, INT64_MAX, 2.0}, TCase{4000000, 2000000, 2.0}}) {
        const std::string Out = Dir / "limits.mp4";
        {
            TTask E;
            // Set before the input is opened, so it applies to reading that input; set between
            // Input and Output it would belong to the output instead. The recording time below is
            // an output setting and comes after Input.
            E.FStartTime = C.Start;
            E.Input("long.mkv");
            E.Copy(false);
            E.FRecordingTime = C.Recording;
            // The limit is kept in two units and the test sets the fields itself instead of going
            // through ParseOption, so both must agree: 3000000 us is 3.0 s.
            E.FRecordingSeconds = double(C.Recording) / 1000000;
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        EXPECT_NEAR(ProbeDuration(Out), C.Expected, kFrame + 0.001) << C.Start << " " << C.Recording;
        EXPECT_TRUE(DecodesCleanly(Out));
    }
}

TEST_F(TranscodeTest, JoinOfTwoInputsSumsTheirDurations) {
    const std::string Out = Dir / "join.mkv";
    {
        TTask E;
        E.Input("av.mkv");
        E.Input("long.mkv");
        E.Copy(false);
        E.FShortest = true; // the end of the first input does not end a join
        E.Output(Out, true);
        // Checked before the run because without join mode FShortest would be free to end the
        // output with the shorter input, and the failure would show up much later as a wrong
        // duration.
        ASSERT_TRUE(E.FJoinMode);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    }
    EXPECT_NEAR(ProbeDuration(Out), ProbeDuration(Fixture("av.mkv")) + ProbeDuration(Fixture("long.mkv")),
                2 * kFrame);
    auto A = ProbeStreams(Fixture("av.mkv")), B = ProbeStreams(Fixture("long.mkv")), Got = ProbeStreams(Out);
    // av.mkv has a third, subtitle stream and long.mkv is joined by picture and sound, so two
    // streams are expected. Adding up the packets per stream shows that none is lost or doubled at
    // the seam, which the duration with its 80 ms of slack could hide.
    ASSERT_EQ(Got.size(), 2u);
    EXPECT_EQ(Got[0].Packets, A[0].Packets + B[0].Packets);
    EXPECT_EQ(Got[1].Packets, A[1].Packets + B[1].Packets);
    EXPECT_TRUE(DecodesCleanly(Out));
}

TEST_F(TranscodeTest, FileSizeLimitEndsTheRunJustPastIt) {
    const std::string Out = Dir / "fs.ts";
    {
        TTask E;
        E.Input("long.mkv");
        E.Copy(false);
        E.FLimitFileSize = 100000;
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    }
    // The limit is noticed once it has been passed, so the file is a little larger than 100000
    // bytes, never smaller. Twice the limit is the bound for "a little". Reaching it counts as a
    // normal end: Run gives true.
    EXPECT_GT(fs::file_size(Out), 100000u);
    EXPECT_LT(fs::file_size(Out), 200000u);
    EXPECT_TRUE(DecodesCleanly(Out));
}

TEST_F(TranscodeTest, TimeStampJumpOfADiscontinuousFormatIsTakenOutUnlessCopyTs) {
    for (bool CopyTs : {false, true}) {
        const std::string Out = Dir / "jump.mpg";
        {
            TTask E;
            E.FCopyTs = CopyTs;
            E.Input("jump.ts");
            E.FVideoStreamCopy = 1;
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        // The packet count is the same in both rounds; just the times differ. 75 pictures at 25 a
        // second are 3.0 s once the jump is taken out, while with FCopyTs the gap stays in the
        // time stamps and stretches the duration past 30 s.
        EXPECT_EQ(ProbeStreams(Out)[0].Packets, 75);
        if (CopyTs)
            EXPECT_GT(ProbeDuration(Out), 30.0);
        else
            EXPECT_NEAR(ProbeDuration(Out), 3.0, 2 * kFrame);
    }
}

// ---- Subtitles ----

TEST_F(TranscodeTest, TextSubtitleCopiedAndConverted) {
    // The tool's own SRT rendering of the fixture is the reference. Both outputs are turned into
    // SRT the same way below, so text and cue times can be compared whatever codec they were
    // stored in.
    const std::string Expected = fftest::RunCommand(
        "ffmpeg -nostdin -v error -i " + fftest::ShellQuote(Fixture("av.mkv")) + " -f srt - 2>/dev/null");
    // Without this, a failing command would give an empty reference, and an empty output would
    // match it.
    ASSERT_NE(Expected.find("World"), std::string::npos);
    for (const char* Codec : {"copy", "ass"}) {
        const std::string Out = Dir / "subs.mkv";
        {
            TTask E;
            E.Input("av.mkv");
            E.FVideoDisable = true;
            E.FAudioDisable = true;
            if (std::string(Codec) == "copy")
                E.FSubtitleStreamCopy = 1;
            else
                E.FSubtitleCodecName = Codec;
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << Codec << ": " << E.FExceptionMessage;
        }
        auto Got = ProbeStreams(Out);
        ASSERT_EQ(Got.size(), 1u) << Codec;
        // A copy keeps the source's codec name, "subrip"; the other round has to show the codec
        // that was asked for. Two packets are the two cues of the fixture.
        EXPECT_EQ(Got[0].Codec, std::string(Codec) == "copy" ? "subrip" : Codec);
        EXPECT_EQ(Got[0].Packets, 2);
        std::string Text = fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(Out) +
                                              " -f srt - 2>/dev/null");
        EXPECT_EQ(Text, Expected) << Codec;
    }
}

// ---- Progress and statistics ----

struct TNotice {
    // The arguments of one FOnProgress call in their order. Size is in bytes, Current and Total in
    // microseconds, BitRate in kbit/s. FileIndex is -1 in the closing notice, and -1 also marks a
    // frame number, rate or quality that does not apply.
    int32_t FileIndex, FrameNumber, FPS;
    float Quality, BitRate;
    int64_t Size, Current, Total;
};

TEST_F(TranscodeTest, ProgressNoticesAfterMoreThanTheIntervalAndOnceAtTheEnd) {
    TTask E;
    E.Input("long.mkv");
    E.Copy(false);
    E.Output(Dir / "p.mkv");
    // Every read step advances a fake clock by 100 us: notices come when more than 1000 us passed.
    int64_t Now = 0;
    std::vector<int64_t> Times;
    // Each reading of the clock moves it on by 100 us, so the intervals do not depend on the speed
    // of the machine. The notice stores Now without calling the clock, which leaves the count of
    // steps undisturbed.
    E.FReportClock = [&] { return Now += 100; };
    E.FProgressInterval = 1000;
    std::vector<TNotice> Notices;
    E.FOnProgress = [&](TCustomFFmpeg&, int32_t Fi, int32_t Fn, int32_t Fps, float Q, float Br, int64_t S,
                        int64_t C, int64_t T) {
        Notices.push_back({Fi, Fn, Fps, Q, Br, S, C, T});
        Times.push_back(Now);
    };
    const int64_t Total = E.FInputFiles[0]->duration;
    E.FTotalDuration = Total;
    ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    // Three notices are the least that give the loop below one interval to check. It leaves out
    // the last notice, which comes at the end of the run however little time has passed since the
    // one before.
    ASSERT_GE(Notices.size(), 3u);
    // Strictly more than the interval: the 11th step after the last notice (1100 us), not the 10th.
    for (size_t I = 1; I + 1 < Times.size(); ++I)
        EXPECT_EQ(Times[I] - Times[I - 1], 1100) << I;
    const TNotice& Last = Notices.back();
    EXPECT_EQ(Last.FileIndex, -1);
    EXPECT_EQ(Notices.front().FileIndex, 0);
    EXPECT_EQ(Last.FrameNumber, ProbeStreams(Fixture("long.mkv"))[0].Packets);
    EXPECT_FLOAT_EQ(Last.Quality, -1.0f); // a copy has no quality
    EXPECT_GE(Last.FPS, 0);
    // Compared with the finished file on disk, so the closing notice has to count what is written
    // at the very end too, not just the packets.
    EXPECT_EQ(Last.Size, int64_t(fs::file_size(Dir / "p.mkv")));
    EXPECT_NEAR(double(Last.Current) / 1e6, 10.0, 0.1);
    EXPECT_EQ(Last.Total, Total);
    // Bytes times 8, over seconds, over 1000: 250000 bytes in 10 s would be 200 kbit/s.
    EXPECT_NEAR(Last.BitRate, double(Last.Size) * 8 / (double(Last.Current) / 1e6) / 1000, 1.0);
    for (size_t I = 1; I < Notices.size(); ++I) {
        EXPECT_GE(Notices[I].FrameNumber, Notices[I - 1].FrameNumber);
        EXPECT_GE(Notices[I].Current, Notices[I - 1].Current);
    }
}

TEST_F(TranscodeTest, StatusLineAndSummaryLoggedWithoutANotice) {
    TLogCapture Log(llVerbose);
    TTask E;
    E.Input("av.mkv");
    E.Copy(false);
    E.Output(Dir / "s.mkv");
    // With an interval of 0 any passing of time is enough for a report. FOnProgress is left unset,
    // so the figures go to the log instead.
    E.FProgressInterval = 0;
    ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    // The frame number is padded to five places, hence three spaces before 50, the number of
    // pictures in av.mkv. "Lsize=" with its L marks the last status line, and q=-1.0 is the
    // quality of a copy.
    EXPECT_TRUE(Log.Has(llVerbose, "frame=   50 fps="));
    EXPECT_TRUE(Log.Has(llVerbose, "q=-1.0 Lsize="));
    EXPECT_TRUE(Log.Has(llVerbose, "kbits/s"));
    EXPECT_TRUE(Log.Has(llVerbose, "global headers:"));
    EXPECT_TRUE(Log.Has(llVerbose, "muxing overhead "));
}

TEST_F(TranscodeTest, NoReportBeforeTheFirstVideoFrame) {
    TLogCapture Log(llVerbose);
    TTask E;
    E.Input("av.mkv");
    E.Copy(false);
    // The video stream is still part of the output but may not write a picture, so the first video
    // frame that reports wait for never comes, although the sound is copied.
    E.FMaxFrames[AVMEDIA_TYPE_VIDEO] = 0;
    E.Output(Dir / "none.mkv");
    int Notices = 0;
    E.FOnProgress = [&](TCustomFFmpeg&, int32_t, int32_t, int32_t, float, float, int64_t, int64_t, int64_t) {
        Notices++;
    };
    // The result is left unchecked on purpose: this test is about the silence of notices and
    // summary, not about how such a run ends.
    E.Run();
    EXPECT_EQ(Notices, 0);
    EXPECT_FALSE(Log.HasAny("muxing overhead"));
}

TEST_F(TranscodeTest, AudioOnlyNoticesCarryNoFrameNumber) {
    TTask E;
    E.Input("audio.wav");
    E.FAudioCodecName = "mp2";
    E.Output(Dir / "a.mp2");
    std::vector<TNotice> Notices;
    E.FOnProgress = [&](TCustomFFmpeg&, int32_t Fi, int32_t Fn, int32_t Fps, float Q, float Br, int64_t S,
                        int64_t C, int64_t T) {
        Notices.push_back({Fi, Fn, Fps, Q, Br, S, C, T});
    };
    ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    ASSERT_FALSE(Notices.empty());
    // With no video stream there is no picture to count, so number, rate and quality are all -1,
    // which stays distinct from the 0 of a video that has not begun.
    EXPECT_EQ(Notices.back().FrameNumber, -1);
    EXPECT_EQ(Notices.back().FPS, -1);
    EXPECT_FLOAT_EQ(Notices.back().Quality, -1.0f);
    EXPECT_NEAR(ProbeDuration(Dir / "a.mp2"), 2.0, 0.06);
}

TEST_F(TranscodeTest, ACoverPictureDoesNotHoldTheProgressTimeAtZero) {
    // Music with its cover: one picture at the start, then 2 s of sound.
    const std::string Cover = Dir / "cover.mp3";
    int Status = -1;
    fftest::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=r=44100:d=2 -f lavfi -i "
                       "testsrc2=s=64x64:r=1:d=1 -map 0 -map 1 -frames:v 1 -c:a libmp3lame -c:v mjpeg "
                       "-disposition:v attached_pic " +
                           fftest::ShellQuote(Cover) + " 2>&1",
                       &Status);
    ASSERT_EQ(Status, 0);
    TTask E;
    // Opened directly because Input would look for the name among the fixtures.
    ASSERT_TRUE(E.OpenInputFile(W(Cover))) << E.FLastErrMsg;
    E.FVideoCodecName = "mpeg4";
    E.FAudioCodecName = "mp2";
    E.Output(Dir / "cover.mkv");
    std::vector<TNotice> Notices;
    E.FOnProgress = [&](TCustomFFmpeg&, int32_t Fi, int32_t Fn, int32_t Fps, float Q, float Br, int64_t S,
                        int64_t C, int64_t T) {
        Notices.push_back({Fi, Fn, Fps, Q, Br, S, C, T});
    };
    ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    ASSERT_FALSE(Notices.empty());
    EXPECT_EQ(Notices.back().FrameNumber, 1);
    // The single picture ends at the start of the file. If the progress time followed the stream
    // that is furthest behind, it would stay near 0; it has to follow the sound to 2 s.
    EXPECT_NEAR(double(Notices.back().Current) / 1e6, 2.0, 0.1);
    EXPECT_NEAR(ProbeDuration(Dir / "cover.mkv"), 2.0, 0.1);
}

// "frame= N ... type= T" of every line of a statistics file, the numbers and picture types only.
std::string StatsNumbersAndTypes(const std::string& File) {
    std::ifstream In(File);
    std::string Line, Out;
    while (std::getline(In, Line)) {
        // For "frame=    12 ... type= P" the number is read from just behind "frame=", where atoi
        // skips the blanks, and the letter sits six characters after the start of "type= ", which
        // gives "12P ". Sizes and bit rates are left out, so two encoders' files can be compared
        // by order alone.
        const size_t F = Line.find("frame=");
        const size_t T = Line.find("type= ");
        if (F == std::string::npos || T == std::string::npos)
            return Out + "bad line: " + Line;
        Out += std::to_string(std::atoi(Line.c_str() + F + 6)) + Line.substr(T + 6, 1) + " ";
    }
    return Out;
}

TEST_F(TranscodeTest, VideoStatisticsFileGetsOneLinePerPacket) {
    const std::string Stats = Dir / "vstats.log";
    const std::string Out = Dir / "v.avi";
    {
        TTask E;
        E.Input("av.mkv");
        E.FAudioDisable = true;
        E.FSubtitleDisable = true;
        E.FVideoCodecName = "mpeg4";
        E.ParseOption("bf", "2"); // the encoder hands its packets back late
        E.FVStatsFileName = Stats;
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    }
    std::ifstream In(Stats);
    std::string Line;
    int Lines = 0;
    while (std::getline(In, Line)) {
        ++Lines;
        EXPECT_EQ(Line.rfind("frame= ", 0), 0u) << Line;
        EXPECT_NE(Line.find(" f_size= "), std::string::npos) << Line;
        EXPECT_NE(Line.find(" avg_br= "), std::string::npos) << Line;
        EXPECT_NE(Line.find(" type= "), std::string::npos) << Line;
    }
    // As the encoder holds pictures back for its B-frames, some packets come out only when it is
    // drained at the end. Equal counts show that those packets get their lines too.
    EXPECT_EQ(Lines, ProbeStreams(Out)[0].Packets);
    EXPECT_EQ(Lines, 50);
    // Numbered by coded picture from 0, the drained ones too, as the ffmpeg tool numbers its lines.
    const std::string ToolStats = Dir / "tool_vstats.log";
    int Status = -1;
    fftest::RunCommand("ffmpeg -nostdin -v error -y -i " + fftest::ShellQuote(Fixture("av.mkv")) +
                           " -an -sn -threads 1 -c:v mpeg4 -bf 2 -vstats_file " +
                           fftest::ShellQuote(ToolStats) + " " + fftest::ShellQuote(Dir / "tool.avi"),
                       &Status);
    ASSERT_EQ(Status, 0);
    const std::string Ours = StatsNumbersAndTypes(Stats);
    EXPECT_EQ(Ours, StatsNumbersAndTypes(ToolStats));
    // The lines follow coding order: the P picture is coded before the B pictures that are shown
    // ahead of it, so the file starts with I, P, B and not I, B, B. rfind with position 0 tests
    // for a prefix.
    EXPECT_EQ(Ours.rfind("0I 1P 2B ", 0), 0u) << Ours;

    // A statistics file that cannot be made ends the run with its name.
    TTask E;
    E.Input("av.mkv");
    E.FAudioDisable = true;
    E.FSubtitleDisable = true;
    E.FVideoCodecName = "mpeg4";
    E.FVStatsFileName = Dir / "no/such/folder/vstats.log";
    // Opening the output succeeds; the statistics file is made during the run, so the error shows
    // up in Run and its message.
    E.Output(Dir / "v2.avi");
    EXPECT_FALSE(E.Run());
    EXPECT_EQ(E.FExceptionMessage, "fopen fail: " + (Dir / "no/such/folder/vstats.log"));
}

// ---- Run control ----

TEST_F(TranscodeTest, InlineAndBackgroundRunsEndWithOneTerminateNotice) {
    for (bool Background : {false, true}) {
        const std::string Out = Dir / (Background ? "bg.mkv" : "inline.mkv");
        TTask E;
        E.Input("av.mkv");
        E.Copy();
        E.Output(Out);
        bool Ok = Background ? E.RunBackground() : E.Run();
        ASSERT_TRUE(Ok) << E.FExceptionMessage;
        EXPECT_TRUE(E.FCompleted);
        EXPECT_TRUE(E.FFinished);
        // The run closes its outputs and codecs itself before it ends, so the lists are empty
        // while the task object is still alive.
        EXPECT_EQ(E.FOutputFileCount, 0); // cleaned up
        EXPECT_TRUE(E.FOpenedEncoders.empty());
        EXPECT_TRUE(E.FOpenedDecoders.empty());
        // Leaves time for a second notice to show up before the count is read again.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(E.Terminates.load(), 1);
        EXPECT_EQ(ProbeStreams(Out).size(), 3u);
    }
}

// An encoding task over the 10 s input, that pauses itself once when it reaches PauseAt frames.
struct TEncodeTask : TTask {
    std::atomic<int> Frame{0};
    std::atomic<bool> PausedOnce{false};
    // 0 turns the pause off. The constructor opens input and output, so a test has just to start
    // the run; the codec names have to be set between the two.
    int PauseAt = 0;
    TEncodeTask(const std::string& Out, int APauseAt) : PauseAt(APauseAt) {
        Input("long.mkv");
        FVideoCodecName = "mpeg4";
        FAudioCodecName = "mp2";
        FSubtitleDisable = true;
        Output(Out);
        // Notices come as often as possible, so Frame stays close to the real position and the
        // pause falls near PauseAt, not a whole interval later.
        FProgressInterval = 0;
        FOnProgress = [this](TCustomFFmpeg&, int32_t, int32_t Fn, int32_t, float, float, int64_t, int64_t,
                             int64_t) {
            Frame = Fn;
            // exchange returns the old value: false for the first notice at or past PauseAt, true
            // for the later ones. Without it the run would pause again right after Resume, as Fn
            // stays above PauseAt. The test is ">=" because notices may skip a number.
            if (PauseAt > 0 && Fn >= PauseAt && !PausedOnce.exchange(true))
                Pause();
        };
    }
};

// Read at its own pace, a slide show waits 45 minutes for its second picture: a stop ends that wait.
TEST_F(TranscodeTest, AStopEndsTheWaitOfANativeRateRead) {
    TTask E;
    E.Input("long90min.mp4");
    E.FRateEmu = true;
    E.FVideoCodecName = "mpeg4";
    E.Output(Dir / "slides.avi");
    auto Thread = E.Start(true, tpNormal);
    ASSERT_TRUE(Thread);
    Thread->Start();
    // Time to write the first picture and begin the wait for the second.
    std::this_thread::sleep_for(300ms);
    E.Stop(false);
    // The wait would last 2700 s and the timeout is 60 s, so a notice in time proves that the stop
    // broke into the wait.
    ASSERT_TRUE(WaitWithDrain([&] { return E.Terminates.load() == 1; }, kTimeoutMs));
    EXPECT_FALSE(E.FCompleted);
}

// A picture held for 45 minutes at 25 frames a second is 67500 copies of it from one input
// picture: a pause halts them too.
TEST_F(TranscodeTest, APauseHaltsALongRunOfCopiesOfOnePicture) {
    const std::string Out = Dir / "still.avi";
    TTask E;
    E.Input("long90min.mp4");
    E.FVideoCodecName = "mpeg4";
    E.FFrameRate = AVRational{25, 1};
    E.Output(Out);
    // Gives 0 while the file does not exist yet, so it can be polled from the moment the thread
    // starts.
    auto Size = [&] {
        struct stat St {};
        return ::stat(Out.c_str(), &St) == 0 ? int64_t(St.st_size) : int64_t(0);
    };
    auto Thread = E.Start(true, tpNormal);
    ASSERT_TRUE(Thread);
    Thread->Start();
    // By this size the run is well inside the long row of copies, so the pause has to take effect
    // between two copies, not between two input pictures.
    ASSERT_TRUE(WaitWithDrain([&] { return Size() > 100000; }, kTimeoutMs));
    E.Pause();
    std::this_thread::sleep_for(100ms);
    // Taken 100 ms after the pause, so that a copy already under way can still reach the file
    // without counting as growth.
    const int64_t Halted = Size();
    // The file grows in steps of its write buffer, a few a second while copies go out.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(Size(), Halted);
    EXPECT_EQ(E.Terminates.load(), 0);
    E.Resume();
    ASSERT_TRUE(WaitWithDrain([&] { return E.Terminates.load() == 1; }, kTimeoutMs));
    EXPECT_TRUE(E.FCompleted);
    EXPECT_GT(Size(), Halted);
}

TEST_F(TranscodeTest, PauseHoldsNoLockAndGivesTheSameOutput) {
    const std::string Plain = Dir / "plain.avi", Paused = Dir / "paused.avi", Other = Dir / "other.avi";
    {
        // The reference: the same conversion with PauseAt 0, run inline without a halt.
        TEncodeTask E(Plain, 0);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    }
    TEncodeTask E(Paused, 50);
    auto Thread = E.Start(true, tpNormal);
    ASSERT_TRUE(Thread);
    Thread->Start();
    // The run pauses itself from its notice at frame 50, so the test waits for that state instead
    // of guessing a moment to call Pause.
    ASSERT_TRUE(WaitWithDrain([&] { return E.Paused(); }, kTimeoutMs));
    std::this_thread::sleep_for(100ms);
    const int Halted = E.Frame;
    {
        // Another task opens and closes its codecs and converts to its end meanwhile.
        TEncodeTask Second(Other, 0);
        // A lock kept by the paused run and needed by this one would leave it waiting until the
        // timeout, and the assertion would fail.
        ASSERT_TRUE(Second.RunBackground());
        EXPECT_TRUE(Second.FCompleted);
    }
    EXPECT_EQ(E.Frame.load(), Halted);
    EXPECT_EQ(E.Terminates.load(), 0);
    E.Resume();
    ASSERT_TRUE(WaitWithDrain([&] { return E.Terminates.load() == 1; }, kTimeoutMs));
    EXPECT_TRUE(E.FCompleted);
    auto A = ProbeStreams(Plain), B = ProbeStreams(Paused);
    ASSERT_EQ(A.size(), 2u);
    ASSERT_EQ(B.size(), 2u);
    EXPECT_EQ(A[0].Packets, B[0].Packets);
    EXPECT_EQ(A[1].Packets, B[1].Packets);
    // Compared as equal, not within a frame: the time spent in the pause must not leave a trace in
    // the output's time stamps.
    EXPECT_DOUBLE_EQ(ProbeDuration(Plain), ProbeDuration(Paused));
    EXPECT_EQ(ProbeStreams(Other)[0].Packets, A[0].Packets);
}

TEST_F(TranscodeTest, StopEndsWithAPlayableOutputAndNotCompleted) {
    const std::string Out = Dir / "stopped.mp4";
    TEncodeTask E(Out, 50);
    auto Thread = E.Start(true, tpNormal);
    ASSERT_TRUE(Thread);
    Thread->Start();
    ASSERT_TRUE(WaitWithDrain([&] { return E.Paused(); }, kTimeoutMs));
    E.Stop(true); // a paused run is let go to see the stop
    ASSERT_TRUE(WaitWithDrain([&] { return E.Terminates.load() == 1; }, kTimeoutMs));
    EXPECT_FALSE(E.FCompleted);
    EXPECT_FALSE(E.FErrorOccurred);
    auto Got = ProbeStreams(Out);
    ASSERT_EQ(Got.size(), 2u);
    // The pause came when at least 50 pictures were written, and the whole input has 10 s * 25 =
    // 250. A count in between shows that the stop kept what was done and did not run on to the
    // end.
    EXPECT_GE(Got[0].Packets, 50);
    EXPECT_LT(Got[0].Packets, 250);
    // MP4 cannot be played without the index written when the file is finished, so this also shows
    // that a stopped run still completes its output.
    EXPECT_TRUE(DecodesCleanly(Out));
}

TEST_F(TranscodeTest, EmptyOutputDeletedOnlyWhenARegularFile) {
    // A raw stream with a recording time of 0: no byte is ever written.
    auto RunEmpty = [&](const std::string& Out) {
        TTask E;
        E.Input("av.mkv");
        E.FVideoStreamCopy = 1;
        E.FAudioDisable = true;
        E.FSubtitleDisable = true;
        // The raw H.264 format has neither header nor trailer, so with no packet let through the
        // file stays at 0 bytes. Most containers would write a header and not be empty.
        E.FForcedFormat = "h264";
        E.FRecordingTime = 0;
        E.FRecordingSeconds = 0;
        E.Output(Out);
        EXPECT_TRUE(E.Run()) << E.FExceptionMessage;
    };
    const std::string File = Dir / "empty.h264";
    RunEmpty(File);
    EXPECT_FALSE(fs::exists(File));

    // A FIFO (read to its end meanwhile) also reads as 0 bytes long, and stays.
    const std::string Fifo = Dir / "fifo.h264";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until someone opens it for reading, so the reader needs
    // its own thread, started before the run. It reads until the writer closes.
    std::thread Reader([&] { std::ifstream(Fifo).ignore(std::numeric_limits<std::streamsize>::max()); });
    RunEmpty(Fifo);
    // Releases the reader should the run never have opened the FIFO.
    int Fd = open(Fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // With O_NONBLOCK the open fails at once when nobody reads, the normal case after the run, and
    // Fd is negative. Should the reader still be blocked in its own open, this one lets it through
    // and the close gives it the end of the file, so that join returns.
    if (Fd >= 0)
        close(Fd);
    Reader.join();
    EXPECT_TRUE(fs::is_fifo(Fifo));
}

TEST_F(TranscodeTest, ExceptionHalfWayClosesEveryCodecOnce) {
    // Made before the task, so that it sees the codecs opened while the task's constructor sets up
    // its files.
    TCodecWatch Watch;
    TEncodeTask E(Dir / "thrown.avi", 0);
    // Replaces the notice set by the constructor. The exception passes from the callback through
    // the middle of the transcode loop, with decoders and encoders open.
    E.FOnProgress = [](TCustomFFmpeg&, int32_t, int32_t Fn, int32_t, float, float, int64_t, int64_t,
                       int64_t) {
        if (Fn >= 20)
            throw FFmpegException("stopped by the notice");
    };
    // Run would just give false here; Start leaves the flags to be checked one by one.
    E.Start(false, tpNormal);
    EXPECT_EQ(E.Terminates.load(), 1);
    EXPECT_TRUE(E.FErrorOccurred);
    EXPECT_EQ(E.FExceptionMessage, "stopped by the notice");
    EXPECT_FALSE(E.FCompleted);
    EXPECT_TRUE(Watch.OpenNow.empty());
    // Closes equal to opens with none left open means that no codec was forgotten and none closed
    // twice. The two encoders are mpeg4 and mp2.
    EXPECT_EQ(Watch.Closes, Watch.EncoderOpens + Watch.DecoderOpens);
    EXPECT_EQ(Watch.EncoderOpens, 2);
    EXPECT_FALSE(Watch.UnlockedDecoderClose);
}

// ---- Packet writing ----

TEST_F(TranscodeTest, BitstreamFiltersApplyOrAreLoggedAndLeftOut) {
    // One that applies: H.264 of an mp4 into a transport stream.
    {
        const std::string Out = Dir / "annexb.ts";
        {
            TTask E;
            E.Input("av.mp4");
            E.Copy(false);
            // MP4 stores H.264 with length prefixes and a transport stream needs start codes; this
            // filter rewrites the one into the other without changing the number of packets.
            E.FVideoBitstreamFilters = {"h264_mp4toannexb"};
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        EXPECT_EQ(ProbeStreams(Out)[0].Packets, ProbeStreams(Fixture("av.mp4"))[0].Packets);
        EXPECT_TRUE(DecodesCleanly(Out));
    }
    // One that cannot take MPEG-4 video: logged, the packets still written unfiltered; with
    // "xerror" the run ends with the same text.
    for (bool ExitOnError : {false, true}) {
        // A new capture for each round, so the message of the first round cannot satisfy the check
        // of another.
        TLogCapture Log(llVerbose);
        const std::string Out = Dir / "mpeg4.avi";
        TTask E;
        E.Input("av.avi");
        E.Copy(false);
        E.FExitOnError = ExitOnError;
        E.FVideoBitstreamFilters = {"h264_mp4toannexb"};
        E.Output(Out);
        // The beginning of the message only; the reason that follows it is not compared.
        const std::string Text = "h264_mp4toannexb failed for stream 0, codec copy: ";
        if (ExitOnError) {
            EXPECT_FALSE(E.Run());
            EXPECT_EQ(E.FExceptionMessage.rfind(Text, 0), 0u) << E.FExceptionMessage;
        } else {
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
            EXPECT_TRUE(Log.Has(llError, Text));
            EXPECT_EQ(ProbeStreams(Out)[0].Packets, ProbeStreams(Fixture("av.avi"))[0].Packets);
        }
    }
}

struct TPacketHead {
    bool Key = false;
    int Size = 0;
    std::string Head; // first four bytes in hex
};

// Key flag, size and first bytes of every video packet, as ffprobe reads them.
std::vector<TPacketHead> ProbeVideoPackets(const std::string& File) {
    // ffprobe prints a [PACKET] block of name=value lines per packet, and "-show_data" adds a hex
    // dump whose first row starts with "00000000: ".
    std::istringstream In(fftest::RunCommand("ffprobe -v error -select_streams v -show_packets -show_data " +
                                             fftest::ShellQuote(File) + " 2>/dev/null"));
    std::vector<TPacketHead> R;
    std::string Line;
    while (std::getline(In, Line)) {
        // Lines before the first packet are passed over, so R.back() is never used on an empty
        // vector. In the row "00000000: 0000 01b0 ..." the two groups start at 10 and 15, which
        // gives "000001b0"; 19 characters are the least that hold both. The flags value starts
        // with K for a key frame.
        if (Line == "[PACKET]")
            R.emplace_back();
        else if (R.empty())
            continue;
        else if (Line.rfind("flags=", 0) == 0)
            R.back().Key = Line.size() > 6 && Line[6] == 'K';
        else if (Line.rfind("size=", 0) == 0)
            R.back().Size = std::atoi(Line.c_str() + 5);
        else if (Line.rfind("00000000: ", 0) == 0 && Line.size() >= 19)
            R.back().Head = Line.substr(10, 4) + Line.substr(15, 4);
    }
    return R;
}

// "vglobal" 2 on a copy: every key frame starts with the codec headers (MPEG-4: the visual object
// sequence), the other frames are left alone; without it, or for H.264, every packet is as it came.
TEST_F(TranscodeTest, CopyAskingForLocalHeadersRepeatsTheHeadersOnKeyFrames) {
    struct TCase {
        const char* Input;
        int32_t GlobalHeader;
        bool Repeated;
    };
    // The first two cases differ in the setting alone, and the third asks for the headers with
    // H.264, which must come through unchanged.
    for (TCase C : {TCase{"video_bframes.mp4", 2, true}, TCase{"video_bframes.mp4", 0, false},
                    TCase{"probe_gop.mp4", 2, false}}) {
        const std::string Out = Dir / "local.mkv"; // Matroska keeps each packet as it is written
        {
            TTask E;
            E.Input(C.Input);
            E.Copy(false);
            E.FAudioDisable = true;
            E.FVideoGlobalHeader = C.GlobalHeader;
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        const std::string Name = std::string(C.Input) + " vglobal " + std::to_string(C.GlobalHeader);
        // The size of the codec headers in the source, which is by how much a key frame has to
        // grow.
        const int Extra = std::atoi(fftest::RunCommand("ffprobe -v error -select_streams v -show_entries "
                                                       "stream=extradata_size -of csv=p=0 " +
                                                       fftest::ShellQuote(Fixture(C.Input)) + " 2>/dev/null")
                                        .c_str());
        // With 0 bytes of headers a grown and an untouched packet would be the same size and the
        // comparison would prove nothing.
        ASSERT_GT(Extra, 0) << Name;
        const auto In = ProbeVideoPackets(Fixture(C.Input)), Got = ProbeVideoPackets(Out);
        ASSERT_EQ(Got.size(), In.size()) << Name;
        int Keys = 0;
        for (size_t I = 0; I < In.size(); ++I) {
            ASSERT_EQ(Got[I].Key, In[I].Key) << Name << " packet " << I;
            Keys += In[I].Key;
            const bool Grows = C.Repeated && In[I].Key;
            // With 40 bytes of headers, a key frame of 900 bytes has to come out as 940, while any
            // other packet keeps its size.
            EXPECT_EQ(Got[I].Size, In[I].Size + (Grows ? Extra : 0)) << Name << " packet " << I;
            if (Grows) {
                EXPECT_EQ(Got[I].Head, "000001b0") << Name << " packet " << I;
            } else {
                EXPECT_EQ(Got[I].Head, In[I].Head) << Name << " packet " << I;
            }
        }
        // More than one key frame is needed to tell headers repeated on every key frame from
        // headers put just at the start of the file.
        EXPECT_GT(Keys, 1) << Name;
        EXPECT_TRUE(DecodesCleanly(Out)) << Name;
    }
}

TEST_F(TranscodeTest, WriteFailureEndsTheRunWithAnError) {
    TTask E;
    E.Input("long.mkv");
    E.Copy(false);
    // The name has no extension to choose a container by, so the format is forced.
    E.FForcedFormat = "mpegts";
    // A Linux device that can be opened but fails writes with "no space left", so the error comes
    // up during the run, not here.
    E.Output("/dev/full");
    E.Start(false, tpNormal);
    EXPECT_EQ(E.Terminates.load(), 1);
    EXPECT_TRUE(E.FErrorOccurred);
    EXPECT_FALSE(E.FCompleted);
    EXPECT_FALSE(E.FExceptionMessage.empty());
    // The path is a device, and clearing up after the failure must not remove it.
    EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST_F(TranscodeTest, StreamDecodedAndCopiedKeepsEveryPacketOfTheCopy) {
    const std::string Encoded = Dir / "enc.avi", Copied = Dir / "copied.mkv";
    {
        TTask E;
        E.Input("video_bframes.mp4");
        E.FVideoCodecName = "mpeg4";
        E.Output(Encoded);
        // Settings belong to the output opened next, so one task can encode a stream for the first
        // file and copy the same stream into the second.
        E.FVideoStreamCopy = 1;
        E.Output(Copied);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    }
    const int In = ProbeStreams(Fixture("video_bframes.mp4"))[0].Packets;
    EXPECT_EQ(ProbeStreams(Copied)[0].Packets, In);
    EXPECT_EQ(ProbeStreams(Encoded)[0].Packets, In); // every decoded picture, the drained ones too
    EXPECT_TRUE(DecodesCleanly(Copied));
}

// ---- Volume ----

double Rms(const std::string& File) {
    // Raw 16-bit mono samples without a header, so the whole output is sound data and two bytes
    // are one sample.
    std::string Raw = fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(File) +
                                         " -f s16le -ac 1 - 2>/dev/null");
    double Sum = 0;
    size_t N = Raw.size() / 2;
    for (size_t I = 0; I < N; ++I) {
        int16_t S;
        std::memcpy(&S, Raw.data() + 2 * I, 2);
        Sum += double(S) * S;
    }
    // The root of the mean square: samples 3 and -4 give 25 / 2 = 12.5 and so about 3.54. With no
    // samples the level is 0.0 instead of a division by zero.
    return N ? std::sqrt(Sum / double(N)) : 0.0;
}

TEST_F(TranscodeTest, VolumeScalesIntegerAndFloatSamples) {
    // audio.wav decodes to 16-bit samples, the AAC of av.mkv to float planes.
    for (const char* In : {"audio.wav", "av.mkv"}) {
        double Level[2];
        // 256 is the unchanged volume and 512 twice that.
        for (int Vol : {256, 512}) {
            const std::string Out = Dir / ("vol" + std::to_string(Vol) + ".wav");
            TTask E;
            E.Input(In);
            E.FVideoDisable = true;
            E.FSubtitleDisable = true;
            E.FAudioCodecName = "pcm_s16le";
            E.FAudioChannels = 1;
            E.FAudioVolume = Vol;
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << In << ": " << E.FExceptionMessage;
            // Integer division makes the index: 256 / 512 is 0 and 512 / 512 is 1. Another volume
            // in the list would need another way to pick its slot.
            Level[Vol / 512] = Rms(Out);
        }
        // Rules out silence, which would otherwise make the ratio below meaningless, and checks
        // that the first conversion gave real sound.
        ASSERT_GT(Level[0], 100.0) << In;
        EXPECT_NEAR(Level[1] / Level[0], 2.0, 0.02) << In;
    }
}

// ---- Bad data ----

// A cut-short and a damaged file: the run ends normally with what can be read, as the ffmpeg tool
// does: the same streams, every video packet the tool writes, the sound within a frame of it.
TEST_F(TranscodeTest, BadDataNeverCrashes) {
    for (const char* Name : {"half.mkv", "corrupt.mkv"}) {
        for (bool Copy : {true, false}) {
            SCOPED_TRACE(std::string(Name) + (Copy ? " copied" : " encoded"));
            const std::string Out = Dir / "bad.mkv";
            const std::string Tool = Dir / "tool_bad.mkv";
            TTask E;
            E.Input(Name);
            if (Copy) {
                E.Copy();
            } else {
                E.FVideoCodecName = "mpeg4";
                E.FAudioCodecName = "mp2";
                E.FSubtitleDisable = true;
            }
            E.Output(Out);
            E.Start(false, tpNormal);
            EXPECT_EQ(E.Terminates.load(), 1);
            EXPECT_TRUE(E.FCompleted);
            EXPECT_FALSE(E.FErrorOccurred) << E.FExceptionMessage;
            int Status = -1;
            // The tool complains about these files as well, so it runs quietly and its exit status
            // alone is checked. The codecs and the single thread match our run, so that the packet
            // counts can be compared.
            fftest::RunCommand(
                "ffmpeg -nostdin -v quiet -y -threads 1 -i " + fftest::ShellQuote(Fixture(Name)) +
                    (Copy ? " -c copy " : " -threads 1 -c:v mpeg4 -c:a mp2 -sn ") + fftest::ShellQuote(Tool),
                &Status);
            ASSERT_EQ(Status, 0);
            const auto Got = ProbeStreams(Out), Want = ProbeStreams(Tool);
            ASSERT_EQ(Got.size(), Want.size());
            // Both sides have equal sizes by now, so this makes indexes 0 and 1 valid for both.
            ASSERT_GE(Want.size(), 2u);
            EXPECT_EQ(Got[0].Codec, Want[0].Codec);
            EXPECT_EQ(Got[0].Packets, Want[0].Packets);
            EXPECT_EQ(Got[1].Codec, Want[1].Codec);
            EXPECT_NEAR(Got[1].Packets, Want[1].Packets, 1);
        }
    }
}

TEST_F(TranscodeTest, DecodeErrorWithXErrorEndsTheRunWithItsMessage) {
    TLogCapture Log(llVerbose);
    TTask E;
    std::string Message;
    // Replaces the counting handler of TTask, so it counts by itself. The message is taken inside
    // the notice to show that it is already set when the owner is told of the end.
    E.FOnTerminate = [&](TCustomFFmpeg& S) {
        E.Terminates++;
        Message = S.FErrorOccurred ? S.FExceptionMessage : "";
    };
    E.Input("corrupt.mkv");
    E.FVideoCodecName = "mpeg4";
    E.FAudioCodecName = "mp2";
    E.FSubtitleDisable = true;
    E.FExitOnError = true;
    E.Output(Dir / "x.mkv");
    E.Start(false, tpNormal);
    EXPECT_EQ(E.Terminates.load(), 1);
    EXPECT_FALSE(E.FCompleted);
    // "#0.1" is stream 1 of input file 0, the sound.
    EXPECT_EQ(Message, "Error while decoding stream #0.1 (Audio)");
    EXPECT_TRUE(Log.Has(llQuiet, "Error while decoding stream #0.1 (Audio)"));

    // Without it the run logs the error and goes on to the end.
    TLogCapture Log2(llVerbose);
    TTask F;
    F.Input("corrupt.mkv");
    F.FVideoCodecName = "mpeg4";
    F.FAudioCodecName = "mp2";
    F.FSubtitleDisable = true;
    F.Output(Dir / "y.mkv");
    // FExitOnError is left alone, so the same damage is just logged and the run still counts as
    // completed without an error.
    EXPECT_TRUE(F.Run()) << F.FExceptionMessage;
    EXPECT_TRUE(Log2.Has(llVerbose, "Error while decoding stream #0.1 (Audio)"));
}

} // namespace
