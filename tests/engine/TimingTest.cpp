// Where conversions begin and end, and whether picture and sound stay together: input and output
// start times, recording times, audio gaps without sync, joins, and subtitles under a start time.
// The sync fixture's picture flashes white and its sound beeps at the same irregular moments;
// ffprobe finds both in the outputs.
#include "OpeningTestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

using namespace trx;
using namespace opening;

namespace {

constexpr double kFrame = 0.04; // one picture at 25 fps

// The flashes and beeps of the sync fixture: whole pictures, unevenly apart.
const std::vector<double> kMoments = {0.52, 1.36, 2.08, 2.92, 3.64};

struct TTask : TEngine {
    std::atomic<int> Terminates{0};
    TTask() {
        FOnTerminate = [this](TCustomFFmpeg&) { Terminates++; };
        FSubtitleDisable = true;
    }
    void Input(const std::string& Path) { ASSERT_TRUE(OpenInputFile(W(Path))) << FLastErrMsg; }
    void Output(const std::string& Path, bool Join = false) {
        ASSERT_GE(OpenOutputFile(W(Path), Join), 0) << FLastErrMsg;
    }
    bool Run() {
        Start(false, tpNormal);
        return FCompleted && !FErrorOccurred && Terminates == 1;
    }
};

std::string Ff(const std::string& Args) {
    int Status = 0;
    std::string Err = fftest::RunCommand("ffmpeg -nostdin -v error -y " + Args + " 2>&1", &Status);
    EXPECT_EQ(Status, 0) << Args << "\n" << Err;
    return Err;
}

// The sync fixture, Seconds long (the sound AudioSeconds long), encoded with Codecs. Filter adds
// to the sound's chain (a hole in its time stamps, say).
void MakeFlashes(const std::string& Path, const std::string& Codecs, double Seconds = 4.0,
                 double AudioSeconds = 0.0, const std::string& Filter = "") {
    std::string Pictures, Beeps;
    for (double T : kMoments) {
        if (T >= Seconds)
            continue;
        Pictures +=
            (Pictures.empty() ? "" : "+") + std::string("eq(n,") + std::to_string(std::lround(T * 25)) + ")";
        Beeps += (Beeps.empty() ? "" : "+") + std::string("between(t,") + std::to_string(T) + "," +
                 std::to_string(T + kFrame - 0.0001) + ")";
    }
    std::ostringstream A;
    A << "color=c=black:s=160x120:r=25:d=" << Seconds << ",drawbox=c=white:t=fill:enable='" << Pictures
      << "'";
    std::ostringstream S;
    S << "aevalsrc='0.8*sin(2*PI*1000*t)*(" << Beeps
      << ")':s=48000:d=" << (AudioSeconds > 0 ? AudioSeconds : Seconds) << Filter;
    Ff("-f lavfi -i " + fftest::ShellQuote(A.str()) + " -f lavfi -i " + fftest::ShellQuote(S.str()) + " " +
       Codecs + " " + fftest::ShellQuote(Path));
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> R;
    std::istringstream In(Text);
    for (std::string L; std::getline(In, L);)
        if (!L.empty())
            R.push_back(L);
    return R;
}

// What a player shows of one stream: the time of its first decoded picture or sample, the times
// at which it turns bright or loud, and where it ends.
struct TTrack {
    double First = 1e9, End = -1e9;
    std::vector<double> Onsets;
    int Frames = 0;
};

TTrack Pictures(const std::string& File) {
    TTrack R;
    double Last = -1, Step = kFrame;
    bool Bright = false;
    for (const std::string& L : Lines(fftest::RunCommand(
             "ffprobe -v error -f lavfi -i " + fftest::ShellQuote("movie=" + File + ",signalstats") +
             " -show_entries frame=best_effort_timestamp_time:frame_tags=lavfi.signalstats.YAVG -of csv=p=0 "
             "2>/dev/null"))) {
        const double T = std::atof(L.c_str()), Y = std::atof(L.c_str() + L.find(',') + 1);
        if (R.Frames++ == 0)
            R.First = T;
        else
            Step = T - Last;
        if (Y > 128 && !Bright)
            R.Onsets.push_back(T);
        Bright = Y > 128;
        Last = T;
    }
    R.End = Last + Step;
    return R;
}

// Sound in steps of 1 ms: a beep begins where the level rises after at least 0.1 s of quiet.
TTrack Sound(const std::string& File) {
    TTrack R;
    double LastLoud = -1e9, T = 0;
    for (const std::string& L : Lines(fftest::RunCommand(
             "ffprobe -v error -f lavfi -i " +
             fftest::ShellQuote("amovie=" + File +
                                ",aresample=48000,asetnsamples=n=48:p=0,astats=metadata=1:reset=1") +
             " -show_entries frame=best_effort_timestamp_time:frame_tags=lavfi.astats.Overall.RMS_level -of "
             "csv=p=0 "
             "2>/dev/null"))) {
        T = std::atof(L.c_str());
        if (R.Frames++ == 0)
            R.First = T;
        const std::string Level = L.substr(L.find(',') + 1);
        if (Level.find("inf") == std::string::npos && std::atof(Level.c_str()) > -20) {
            if (T - LastLoud > 0.1)
                R.Onsets.push_back(T);
            LastLoud = T;
        }
    }
    R.End = T + 0.001;
    return R;
}

// The moments of the fixture that fall in [From, From + Length), on the output's clock.
std::vector<double> Expected(double From, double Length) {
    std::vector<double> R;
    for (double T : kMoments)
        if (T >= From - 1e-9 && T < From + Length - 1e-9)
            R.push_back(T - From);
    return R;
}

void ExpectOnsets(const std::vector<double>& Got, const std::vector<double>& Want, double Tolerance,
                  const std::string& What) {
    ASSERT_EQ(Got.size(), Want.size()) << What;
    for (size_t I = 0; I < Want.size(); ++I)
        EXPECT_NEAR(Got[I], Want[I], Tolerance) << What << " #" << I;
}

class TimingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
    TTempDir Dir;
};

// ---- Input start time ----

TEST_F(TimingTest, AnInputStartTimeCutsEveryStreamAtTheAskedPoint) {
    struct TCase {
        const char* Name;
        const char* Codecs;
        const char* In;
        double Tolerance; // s
    };
    // The seek lands on the key frame before the point: the only one (at 0), one every 2 s, or a
    // transport stream's. The transport stream starts its pictures 10 ms after its sound and its
    // mp2 sound is 10 ms late: there the ffmpeg tool's cut is off by as much as ours.
    const std::vector<TCase> Cases = {
        {"one key frame", "-c:v libx264 -preset ultrafast -g 1000 -pix_fmt yuv420p -c:a aac", "one.mp4",
         0.002},
        {"key frame every 2 s", "-c:v mpeg4 -g 50 -c:a aac", "gop.mp4", 0.002},
        {"transport stream", "-c:v mpeg2video -g 12 -c:a mp2", "in.ts", kFrame + 0.001},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string In = Dir / C.In, Out = Dir / "cut.mkv";
        MakeFlashes(In, C.Codecs);
        {
            TTask E;
            E.ParseOption("ss", "1");
            E.Input(In);
            E.FVideoCodecName = "mpeg4";
            E.FAudioCodecName = "pcm_s16le";
            E.ParseOption("t", "2");
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        const TTrack V = Pictures(Out), A = Sound(Out);
        EXPECT_NEAR(V.First, 0.0, C.Tolerance);
        EXPECT_NEAR(A.First, 0.0, 0.002);
        EXPECT_NEAR(V.End, 2.0, kFrame / 2);
        EXPECT_NEAR(A.End, 2.0, 0.005);
        EXPECT_NEAR(V.Frames, 50, C.Tolerance > kFrame ? 1 : 0);
        ExpectOnsets(V.Onsets, Expected(1.0, 2.0), C.Tolerance, "flashes");
        ExpectOnsets(A.Onsets, Expected(1.0, 2.0), C.Tolerance, "beeps");
    }
}

TEST_F(TimingTest, AnMpegStreamCutKeepsThePicturesFromTheAskedPoint) {
    // MPEG program and transport streams seek by decoding time, and their reordered pictures show
    // later than they decode: a seek to the point itself can skip the key frame just before it,
    // and the output then lacks up to a group of pictures (12 here, 0.48 s) after the cut. The
    // points are those the ffmpeg tool cuts right (its seek misses at 1.2 s too).
    for (const char* Name : {"in.mpg", "in.ts"}) {
        const std::string In = Dir / Name;
        Ff("-f lavfi -i testsrc2=s=160x120:r=25:d=4 -f lavfi -i sine=r=48000:d=4 -c:v mpeg2video -g 12 "
           "-c:a mp2 " +
           fftest::ShellQuote(In));
        for (const char* Start : {"0.5", "1", "2"}) {
            SCOPED_TRACE(std::string(Name) + " from " + Start);
            const std::string Out = Dir / "cut.mkv";
            {
                TTask E;
                E.ParseOption("ss", Start);
                E.Input(In);
                E.FVideoCodecName = "mpeg4";
                E.FAudioCodecName = "pcm_s16le";
                E.ParseOption("t", "1.5");
                E.Output(Out);
                ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
            }
            const TTrack V = Pictures(Out), A = Sound(Out);
            EXPECT_NEAR(V.First, 0.0, kFrame + 0.001);
            EXPECT_NEAR(A.First, 0.0, 0.002);
            EXPECT_NEAR(V.End, 1.5, kFrame + 0.001);
            EXPECT_NEAR(V.Frames, 37.5, 1.5);
        }
    }
}

// ---- Recording time ----

TEST_F(TimingTest, TheRecordingTimeEndsEveryStreamAtIt) {
    // A phone-like clip whose pictures come at uneven times, and 8 kHz mono samples.
    const std::string Vfr = Dir / "vfr.mkv", Wav = Dir / "8k.wav";
    Ff("-f lavfi -i " +
       fftest::ShellQuote("testsrc2=s=160x120:r=30:d=4,setpts='(N/30+0.012*sin(N*1.7))/TB'") +
       " -f lavfi -i sine=f=440:sample_rate=44100:d=4 -fps_mode passthrough -c:v libx264 -preset ultrafast "
       "-c:a aac " +
       fftest::ShellQuote(Vfr));
    Ff("-f lavfi -i sine=f=440:sample_rate=8000:d=3 -c:a pcm_s16le " + fftest::ShellQuote(Wav));
    struct TCase {
        const char* In;
        const char* Out;
        const char* VCodec; // nullptr: no video
        const char* ACodec;
        double Over; // s: what the codec adds: its last frame filled up, the mp3 encoder's delay
    };
    const std::vector<TCase> Cases = {
        {"vfr.mkv", "vfr.mp4", "libx264", "aac", 1024.0 / 44100},
        {"vfr.mkv", "vfr.avi", "mpeg4", "libmp3lame", 2 * 1152.0 / 44100},
        {"8k.wav", "8k.wav", nullptr, "pcm_s16le", 0.0},
        {"8k.wav", "8k.mp3", nullptr, "libmp3lame", (1105.0 + 576) / 8000},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Out);
        const std::string Out = Dir / (std::string("out-") + C.Out);
        {
            TTask E;
            E.Input(Dir / C.In);
            if (C.VCodec)
                E.FVideoCodecName = C.VCodec;
            E.FAudioCodecName = C.ACodec;
            E.ParseOption("t", "1");
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        if (C.VCodec) {
            const TTrack V = Pictures(Out);
            EXPECT_NEAR(V.End, 1.0, 1.0 / 30 + 0.001);
            EXPECT_NEAR(V.Frames, 30, 1);
        }
        const TTrack A = Sound(Out);
        EXPECT_GE(A.End, 1.0 - 0.002);
        EXPECT_LE(A.End, 1.0 + C.Over + 0.002);
    }
    // Cut to the sample where the encoder takes any number of them.
    EXPECT_EQ(
        fftest::RunCommand("ffprobe -v error -count_packets -show_entries stream=duration_ts -of csv=p=0 " +
                           fftest::ShellQuote(Dir / "out-8k.wav") + " 2>/dev/null"),
        "8000\n");
}

TEST_F(TimingTest, EachOutputOfATaskHasItsOwnStartAndRecordingTime) {
    const std::string In = Dir / "in.mkv", Cut = Dir / "cut.mkv", Whole = Dir / "whole.mkv";
    MakeFlashes(In, "-c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p -c:a flac");
    {
        TTask E;
        E.Input(In);
        E.FVideoCodecName = "mpeg4";
        E.FAudioCodecName = "pcm_s16le";
        E.ParseOption("ss", "1.2");
        E.ParseOption("t", "2");
        E.Output(Cut);
        E.FVideoCodecName = "mpeg4";
        E.FAudioCodecName = "pcm_s16le";
        E.Output(Whole);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    }
    struct TCase {
        std::string File;
        double From, Length;
    };
    for (const TCase& C : {TCase{Cut, 1.2, 2.0}, TCase{Whole, 0.0, 4.0}}) {
        SCOPED_TRACE(C.File);
        const TTrack V = Pictures(C.File), A = Sound(C.File);
        EXPECT_NEAR(V.First, 0.0, 0.002);
        EXPECT_NEAR(V.End, C.Length, kFrame / 2);
        EXPECT_NEAR(A.End, C.Length, 0.005);
        ExpectOnsets(V.Onsets, Expected(C.From, C.Length), 0.002, "flashes");
        ExpectOnsets(A.Onsets, Expected(C.From, C.Length), 0.002, "beeps");
    }
}

// ---- Audio without sync ----

TEST_F(TimingTest, WithoutSyncTheSoundAfterAHoleStaysWithItsPictures) {
    // The sound's time stamps skip 1.6 s to 2.6 s (and the beep at 2.08 s with them), as a
    // recording that lost its sound for a while.
    const std::string In = Dir / "hole.mkv";
    MakeFlashes(In, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a flac", 4.0, 0.0,
                ",aselect='not(between(t,1.6,2.6))'");
    std::vector<double> Beeps;
    for (double T : kMoments)
        if (T < 1.6 || T >= 2.6)
            Beeps.push_back(T);
    for (const char* Codecs : {"libx264 aac mp4", "mpeg4 pcm_s16le mkv"}) {
        SCOPED_TRACE(Codecs);
        std::istringstream Names(Codecs);
        std::string VCodec, ACodec, Ext;
        Names >> VCodec >> ACodec >> Ext;
        const std::string Out = Dir / ("out." + Ext);
        {
            TTask E;
            E.Input(In);
            E.FVideoCodecName = VCodec;
            E.FAudioCodecName = ACodec;
            E.FAudioSyncMethod = 0;
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        ExpectOnsets(Pictures(Out).Onsets, kMoments, 0.002, "flashes");
        ExpectOnsets(Sound(Out).Onsets, Beeps, 0.002, "beeps");
    }
}

// ---- Joins ----

TEST_F(TimingTest, JoinedPartsStartTogetherAfterTheLongerStreamOfThePartBefore) {
    // The first part's sound or pictures end half a second early, as phone clips do; the second
    // part is the whole fixture. Every part starts at the end of the longer stream before it, the
    // shorter one filled up with silence or its last picture.
    struct TCase {
        const char* Name;
        double Pictures, Sound; // s, of the first part
    };
    const std::string B = Dir / "b.mkv";
    MakeFlashes(B, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a flac");
    for (TCase C : {TCase{"shorter sound", 2.0, 1.5}, TCase{"shorter pictures", 1.5, 2.0}}) {
        SCOPED_TRACE(C.Name);
        const std::string A = Dir / "a.mkv", Out = Dir / "join.mkv";
        MakeFlashes(A, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a flac", C.Pictures, C.Sound);
        {
            TTask E;
            E.Input(A);
            E.Input(B);
            E.FVideoCodecName = "mpeg4";
            E.FAudioCodecName = "pcm_s16le";
            ASSERT_GE(E.OpenOutputFile(W(Out), true), 0) << E.FLastErrMsg;
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        std::vector<double> Want = Expected(0.0, 1.5);
        for (double T : kMoments)
            Want.push_back(2.0 + T);
        const TTrack V = Pictures(Out), S = Sound(Out);
        ExpectOnsets(V.Onsets, Want, 0.002, "flashes");
        ExpectOnsets(S.Onsets, Want, 0.002, "beeps");
        // Nothing missing in either stream: 6 s of pictures and of samples, one after the other.
        EXPECT_EQ(V.Frames, 150);
        EXPECT_NEAR(V.End, 6.0, 0.001);
        EXPECT_NEAR(S.Frames * 0.001, 6.0, 0.025);
        EXPECT_NEAR(S.End, 6.0, 0.025);
    }
}

TEST_F(TimingTest, AStreamCopyJoinOfMp4PartsFinishesWithItsIndex) {
    // The second part's first AAC packet comes before its zero (the encoder's priming), and its
    // first pictures are decoded before they are shown.
    const std::string A = Dir / "a.mp4", B = Dir / "b.mp4", Out = Dir / "join.mp4";
    MakeFlashes(A, "-c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p -c:a aac", 2.0);
    MakeFlashes(B, "-c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p -c:a aac", 4.0);
    {
        TTask E;
        E.Input(A);
        E.Input(B);
        E.FVideoStreamCopy = 1;
        E.FAudioStreamCopy = 1;
        ASSERT_GE(E.OpenOutputFile(W(Out), true), 0) << E.FLastErrMsg;
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    }
    // The index is there (the duration is read from it) and every packet decodes.
    EXPECT_NEAR(std::atof(Probe(Out, "format=duration").c_str()), 6.0, 0.05);
    int Status = 0;
    EXPECT_EQ(fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(Out) + " -f null - 2>&1",
                                 &Status),
              "");
    EXPECT_EQ(Status, 0);
    std::vector<double> Want = Expected(0.0, 2.0);
    for (double T : kMoments)
        Want.push_back(2.0 + T);
    ExpectOnsets(Pictures(Out).Onsets, Want, kFrame + 0.001, "flashes");
    ExpectOnsets(Sound(Out).Onsets, Want, kFrame + 0.001, "beeps");
}

// ---- Stream copies ----

// A transport stream kept on its own clock ("copyts") that starts far from zero, copied into AVI
// and Matroska: as the ffmpeg tool's copy, every packet is written at the tool's time base and
// times (AVI counted it at the stream's 1/90000, the first picture past its frame limit).
TEST_F(TimingTest, ACopyOfATransportStreamOnItsOwnClockIsWrittenAsTheToolWritesIt) {
    const std::string In = Dir / "late.ts";
    Ff("-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 -c:v mpeg2video "
       "-c:a mp2 -output_ts_offset 1000 -f mpegts " +
       fftest::ShellQuote(In));
    for (const char* Ext : {".avi", ".mkv"}) {
        SCOPED_TRACE(Ext);
        const std::string Ours = Dir / (std::string("ours") + Ext), Tool = Dir / (std::string("tool") + Ext);
        {
            TTask E;
            E.FCopyTs = true;
            E.Input(In);
            E.FVideoStreamCopy = 1;
            E.FAudioStreamCopy = 1;
            E.Output(Ours);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        Ff("-copyts -i " + fftest::ShellQuote(In) + " -c copy " + fftest::ShellQuote(Tool));
        auto Streams = [](const std::string& File) {
            return fftest::RunCommand("ffprobe -v error -count_packets -show_entries "
                                      "stream=codec_name,time_base,start_time,nb_read_packets -of csv=p=0 " +
                                      fftest::ShellQuote(File) + " 2>/dev/null");
        };
        EXPECT_EQ(Streams(Ours), Streams(Tool));
        EXPECT_EQ(Probe(Ours, "format=duration"), Probe(Tool, "format=duration"));
    }
}

// ---- Subtitles ----

TEST_F(TimingTest, EncodedSubtitlesMoveByTheStartTimeAsCopiedOnesDo) {
    // av.mkv: "Hello" for 1 s, then "World" for 1 s (both 23 ms late, like its pictures).
    const auto Cues =
        Lines(fftest::RunCommand("ffprobe -v error -select_streams s -show_entries packet=pts_time -of "
                                 "csv=p=0 " +
                                 fftest::ShellQuote(Fixture("av.mkv")) + " 2>/dev/null"));
    ASSERT_EQ(Cues.size(), 2u);
    char Want[64];
    std::snprintf(Want, sizeof Want, "%.6f,1.000000\n", std::atof(Cues[1].c_str()) - 0.5);
    for (const char* Codec : {"copy", "ass"}) {
        SCOPED_TRACE(Codec);
        const std::string Out = Dir / "subs.mkv";
        {
            TTask E;
            E.FSubtitleDisable = false;
            E.Input(Fixture("av.mkv"));
            E.FVideoDisable = true;
            E.FAudioDisable = true;
            if (std::string(Codec) == "copy")
                E.FSubtitleStreamCopy = 1;
            else
                E.FSubtitleCodecName = Codec;
            E.ParseOption("ss", "0.5");
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        EXPECT_EQ(
            fftest::RunCommand("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                               fftest::ShellQuote(Out) + " 2>/dev/null"),
            std::string(Want));
    }
}

} // namespace
