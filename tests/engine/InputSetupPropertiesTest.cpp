// What the input options and the inputs themselves decide about a run, seen from outside: the total
// duration a join reports, the streams a join writes, the streams "an", "vn" and "sn" leave out, the
// per-input video channel, the frame-rate note of an input and the lines a quiet engine keeps back.
// Checked on the written file (ffprobe), the component's progress, the log, and what the engine
// hands the demuxing library.
#include "OpeningTestSupport.h"

#include "engine/FFmpegOptionValues.h"
#include "engine/Vexlo.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace trx;
using namespace opening;

namespace {

std::string Tool(const std::string& Args) {
    int Status = -1;
    std::string Out = fftest::RunCommand("ffmpeg -nostdin -v error -y " + Args, &Status);
    EXPECT_EQ(Status, 0) << Args;
    return Out;
}

double Seconds(const std::string& File) {
    return std::atof(Probe(File, "format=duration").c_str());
}

// Pictures at 0, 1, 3, 4, 6, 7 ... 25ths of a second: the container's rate (25) is not the
// average one (17).
std::string MakeUnevenRate(const TTempDir& D) {
    const std::string Out = D / "uneven.mp4";
    Tool("-f lavfi -i testsrc=size=160x120:rate=25:d=2 -vf \"select='lt(mod(n\\,3)\\,2)'\" -vsync vfr "
         "-c:v mpeg4 " +
         fftest::ShellQuote(Out));
    return Out;
}

class InputSetup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
    TTempDir D;
};

// ---- Joins ----

// The total duration that the component's progress carries for a join: the sum of the inputs that
// know theirs, -1 when none does (a raw H.264 stream has none).
TEST_F(InputSetup, JoinReportsTheSumOfTheKnownDurationsOrMinusOneWhenNoneIsKnown) {
    struct TCase {
        const char* First;
        const char* Second;
        double Seconds; // < 0: no duration known
        double Written; // what the output holds: both parts, one after the other
    };
    const double Ts = Seconds(Fixture("t.ts"));
    ASSERT_GT(Ts, 1.5);
    ASSERT_EQ(Probe(Fixture("es.h264"), "format=duration"), "N/A\n");
    const TCase Cases[] = {
        {"es.h264", "es.h264", -1, 2.0},
        {"es.h264", "t.ts", Ts, 3.0},
        {"t.ts", "t.ts", 2 * Ts, 4.0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::string(C.First) + " + " + C.Second);
        TVexlo V;
        std::vector<TProgressInfo> Seen;
        bool Finished = false;
        V.SetOnProgress([&](TCustomVexlo&, PProgressInfo P) { Seen.push_back(*P); });
        V.SetOnTerminate([&](TCustomVexlo&, const TTerminateInfo& T) {
            if (T.TaskIndex == 0)
                Finished = T.Finished && !T.Exception;
        });
        const int I = V.AddTask(W(Fixture(C.First)));
        ASSERT_GE(I, 0) << V.LastErrMsg;
        ASSERT_TRUE(V.Task(I)->OpenInputFile(W(Fixture(C.Second)))) << V.Task(I)->FLastErrMsg;
        TOutputOptions Rec;
        Rec.ExtOptions = "vcodec=mpeg4";
        Rec.Join = true;
        const std::string Out = D / (std::string("join") + std::to_string(&C - Cases) + ".mkv");
        ASSERT_TRUE(V.SetOutputFile(I, W(Out), &Rec)) << V.LastErrMsg;
        V.StartTask(0);
        ASSERT_TRUE(WaitWithDrain([&] { return V.AllDone(); }, 120000));
        EXPECT_TRUE(Finished);
        ASSERT_FALSE(Seen.empty());
        for (const TProgressInfo& P : Seen) {
            if (C.Seconds < 0)
                EXPECT_EQ(P.TotalDuration, -1);
            else
                EXPECT_NEAR(double(P.TotalDuration) / 1e6, C.Seconds, 0.001);
        }
        EXPECT_NEAR(Seconds(Out), C.Written, 0.05);
    }
}

// The first input alone decides which kinds of stream a join writes: the second one's extra
// stream adds none, and every part still reaches the file.
TEST_F(InputSetup, OnlyTheFirstInputDecidesTheStreamsOfAJoin) {
    struct TCase {
        const char* First;
        const char* Streams;
    };
    for (const TCase& C : {TCase{"video_bframes.mp4", "video\n"}, TCase{"audio.wav", "audio\n"},
                           TCase{"av.mp4", "video\naudio\n"}}) {
        SCOPED_TRACE(C.First);
        const std::string Out = D / (std::string(C.First) + ".mkv");
        TInlineRun E;
        E.Input(Fixture(C.First));
        E.Input(Fixture("av.mp4"));
        E.FVideoCodecName = "mpeg4";
        E.FAudioCodecName = "mp2";
        ASSERT_GE(E.OpenOutputFile(W(Out), true), 0) << E.FLastErrMsg;
        ASSERT_TRUE(E.FJoinMode);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        EXPECT_EQ(Probe(Out, "stream=codec_type"), C.Streams);
        EXPECT_NEAR(Seconds(Out), 4.0, 0.2);
    }
}

// ---- Disabled stream kinds ----

// Counts, by kind, the packets that the demuxing library hands the engine and the decoders that
// the engine opens.
class TInputWatch {
public:
    TInputWatch() {
        Instance() = this;
        FRealRead = ffapi::av_read_frame;
        FRealOpen = ffapi::avcodec_open2;
        ffapi::av_read_frame = &Read;
        ffapi::avcodec_open2 = &Open;
    }
    ~TInputWatch() {
        ffapi::av_read_frame = FRealRead;
        ffapi::avcodec_open2 = FRealOpen;
        Instance() = nullptr;
    }
    std::map<AVMediaType, int> Packets, Decoders;

private:
    static TInputWatch*& Instance() {
        static TInputWatch* P = nullptr;
        return P;
    }
    static int Read(AVFormatContext* S, AVPacket* Pkt) {
        const int R = Instance()->FRealRead(S, Pkt);
        if (R >= 0 && Pkt->stream_index >= 0 && unsigned(Pkt->stream_index) < S->nb_streams)
            ++Instance()->Packets[S->streams[Pkt->stream_index]->codecpar->codec_type];
        return R;
    }
    static int Open(AVCodecContext* C, const AVCodec* Codec, AVDictionary** Opts) {
        if (!ffapi::av_codec_is_encoder(Codec))
            ++Instance()->Decoders[Codec->type];
        return Instance()->FRealOpen(C, Codec, Opts);
    }
    decltype(ffapi::av_read_frame) FRealRead;
    decltype(ffapi::avcodec_open2) FRealOpen;
};

// Packets of each kind in a file, as ffprobe reads them.
std::map<AVMediaType, int> PacketsIn(const std::string& File) {
    std::map<AVMediaType, int> R;
    std::istringstream In(fftest::RunCommand(
        "ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets -of csv=p=0 " +
        fftest::ShellQuote(File)));
    const std::map<std::string, AVMediaType> Kinds = {
        {"video", AVMEDIA_TYPE_VIDEO}, {"audio", AVMEDIA_TYPE_AUDIO}, {"subtitle", AVMEDIA_TYPE_SUBTITLE}};
    for (std::string Line; std::getline(In, Line);) {
        const size_t Comma = Line.find(',');
        if (Comma != std::string::npos && Kinds.count(Line.substr(0, Comma)))
            R[Kinds.at(Line.substr(0, Comma))] += std::atoi(Line.c_str() + Comma + 1);
    }
    return R;
}

// "an", "vn" and "sn" given for the input: the output has no stream of that kind, no decoder of
// that kind is opened, and the demuxer skips the input's streams of that kind (only the packets
// that the stream analysis had already read come through).
TEST_F(InputSetup, DisabledKindsAreNeitherWrittenNorDecodedNorRead) {
    struct TCase {
        const char* Option;
        AVMediaType Kind;
        const char* Streams;
    };
    const std::map<AVMediaType, int> InFile = PacketsIn(Fixture("av.mkv"));
    for (const TCase& C : {TCase{"an", AVMEDIA_TYPE_AUDIO, "video\nsubtitle\n"},
                           TCase{"vn", AVMEDIA_TYPE_VIDEO, "audio\nsubtitle\n"},
                           TCase{"sn", AVMEDIA_TYPE_SUBTITLE, "video\naudio\n"}}) {
        SCOPED_TRACE(C.Option);
        const std::string Out = D / (std::string(C.Option) + ".mkv");
        TInlineRun E;
        E.FSubtitleDisable = false;
        E.Options(std::string(C.Option) + "=1");
        E.Input(Fixture("av.mkv"));
        E.FVideoCodecName = "mpeg4";
        E.FAudioCodecName = "mp2";
        E.Output(Out);
        TInputWatch Watch;
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        EXPECT_EQ(Probe(Out, "stream=codec_type"), C.Streams);
        for (AVMediaType K : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}) {
            SCOPED_TRACE(int(K));
            ASSERT_GT(InFile.at(K), 1);
            EXPECT_EQ(Watch.Decoders[K], K == C.Kind ? 0 : 1);
            if (K == C.Kind)
                EXPECT_LT(Watch.Packets[K], InFile.at(K));
            else
                EXPECT_EQ(Watch.Packets[K], InFile.at(K));
        }
    }
}

// ---- Per-input options ----

// Records the options that every input opening hands the demuxing library.
class TOpenWatch {
public:
    TOpenWatch() {
        Instance() = this;
        FReal = ffapi::avformat_open_input;
        ffapi::avformat_open_input = &Open;
    }
    ~TOpenWatch() {
        ffapi::avformat_open_input = FReal;
        Instance() = nullptr;
    }
    // The value of Key in each opening's options, "" where it had none.
    std::vector<std::string> Values(const char* Key) const {
        std::vector<std::string> R;
        for (const auto& O : FOpened)
            R.push_back(O.count(Key) ? O.at(Key) : "");
        return R;
    }

private:
    static TOpenWatch*& Instance() {
        static TOpenWatch* P = nullptr;
        return P;
    }
    static int Open(AVFormatContext** Ps, const char* Url, const AVInputFormat* Fmt, AVDictionary** Options) {
        std::map<std::string, std::string> Seen;
        const AVDictionaryEntry* E = nullptr;
        while (Options && (E = ffapi::av_dict_get(*Options, "", E, AV_DICT_IGNORE_SUFFIX)))
            Seen[E->key] = E->value;
        Instance()->FOpened.push_back(Seen);
        return Instance()->FReal(Ps, Url, Fmt, Options);
    }
    decltype(ffapi::avformat_open_input) FReal;
    std::vector<std::map<std::string, std::string>> FOpened;
};

// The video channel ("vc") is a frame grabber's and belongs to the one input it was given for:
// the next input is opened without it, whether the first opening succeeded or failed.
TEST_F(InputSetup, VideoChannelReachesOnlyTheInputItWasGivenFor) {
    for (const char* First : {"av.mkv", "missing.mkv"}) {
        SCOPED_TRACE(First);
        const bool Opens = std::string(First) != "missing.mkv";
        TInlineRun E;
        TOpenWatch Opened;
        E.Options("vc=3");
        EXPECT_EQ(E.OpenInputFile(W(Opens ? Fixture(First) : D / First)), Opens) << E.FLastErrMsg;
        E.Input(Fixture("av.mp4"));
        E.FVideoCodecName = "mpeg4";
        E.FAudioCodecName = "mp2";
        E.Output(D / "out.mkv");
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        EXPECT_EQ(Opened.Values("channel"), (std::vector<std::string>{"3", ""}));
        EXPECT_EQ(Probe(D / "out.mkv", "stream=codec_type"), "video\naudio\n");
    }
}

// ---- Notes about an input ----

// An input whose average frame rate is not its container's rate gets a note with both, as ffprobe
// reads them from the file; one whose rates agree gets none.
TEST_F(InputSetup, FrameRateNoteNamesTheAverageAndTheContainerRate) {
    const std::string Uneven = MakeUnevenRate(D);
    const auto Rate = [](const std::string& File, const char* Entry) {
        const std::string R = Probe(File, std::string("stream=") + Entry);
        int Num = 0, Den = 0;
        EXPECT_EQ(std::sscanf(R.c_str(), "%d/%d", &Num, &Den), 2) << R;
        return std::make_pair(Num, Den);
    };
    const auto [AvgNum, AvgDen] = Rate(Uneven, "avg_frame_rate");
    const auto [RNum, RDen] = Rate(Uneven, "r_frame_rate");
    ASSERT_NE(double(AvgNum) / AvgDen, double(RNum) / RDen);
    const std::string Note = StrFmt(
        "Seems stream 0 codec frame rate differs from container frame rate: %2.2f (%d/%d) -> %2.2f (%d/%d)",
        double(AvgNum) / AvgDen, AvgNum, AvgDen, double(RNum) / RDen, RNum, RDen);
    EXPECT_EQ(
        Note,
        "Seems stream 0 codec frame rate differs from container frame rate: 17.00 (17/1) -> 25.00 (25/1)");
    {
        TLogCapture Log;
        TEngine E;
        ASSERT_TRUE(E.OpenInputFile(W(Uneven))) << E.FLastErrMsg;
        EXPECT_TRUE(Log.Has(llInfo, Note));
    }
    {
        TLogCapture Log;
        TEngine E;
        ASSERT_TRUE(E.OpenInputFile(W(Fixture("av.mp4")))) << E.FLastErrMsg;
        EXPECT_FALSE(Log.HasAny("Seems stream"));
    }
}

// ---- A quiet engine ----

struct TQuietLine {
    const char* Name;
    std::function<std::string(const TTempDir&)> Input;
    const char* Line;
    bool KeptWhenQuiet; // printed at every verbosity
};

void PrintTo(const TQuietLine& C, std::ostream* Os) {
    *Os << C.Name;
}

class QuietEngine : public InputSetup, public ::testing::WithParamInterface<TQuietLine> {};

// Below verbosity 0 the engine's own reports of a run stay out of the log, and the run converts
// as it does at the default verbosity; the description of the output is written at any verbosity.
TEST_P(QuietEngine, KeepsItsReportsBackAndStillConverts) {
    const TQuietLine& C = GetParam();
    const std::string In = C.Input(D);
    double Written = 0;
    for (int Verbosity : {1, -1}) {
        SCOPED_TRACE(Verbosity);
        const std::string Out = D / ("out" + std::to_string(Verbosity) + ".mkv");
        TLogCapture Log;
        TInlineRun E;
        E.Options("v=" + std::to_string(Verbosity));
        E.Input(In);
        E.FVideoCodecName = "mpeg4";
        E.FAudioCodecName = "mp2";
        E.FProgressInterval = 0;
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        EXPECT_EQ(Log.HasAny(C.Line), Verbosity >= 0 || C.KeptWhenQuiet);
        if (Verbosity > 0)
            Written = Seconds(Out);
        EXPECT_GT(Written, 0.5);
        EXPECT_EQ(Seconds(Out), Written);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, QuietEngine,
    ::testing::Values(TQuietLine{"FrameRateNote", MakeUnevenRate, "Seems stream 0 codec frame rate differs",
                                 false},
                      TQuietLine{"InputDescription", MakeUnevenRate, "Input #0, mov,mp4", false},
                      TQuietLine{"StreamMapping", MakeUnevenRate, "Stream mapping:", false},
                      TQuietLine{"MappedStream", MakeUnevenRate, "  Stream #0.0 -> #0.0 (Video)", false},
                      TQuietLine{"StatusLine", MakeUnevenRate, "kbits/s", false},
                      TQuietLine{"Summary", MakeUnevenRate, "muxing overhead", false},
                      TQuietLine{"DecodeError", [](const TTempDir&) { return Fixture("corrupt.mkv"); },
                                 "Error while decoding stream #0.1 (Audio)", false},
                      TQuietLine{"OutputDescription", MakeUnevenRate, "Output #0, matroska", true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A stream analysis that fails ends the opening with its text, unless the engine is quiet: then
// the opening goes on without a word.
TEST_F(InputSetup, QuietEngineOpensAnInputWhoseAnalysisFailed) {
    const std::string Path = D / "noise.bin";
    fs::copy_file(Fixture("random.bin"), Path);
    for (int Verbosity : {1, -1}) {
        SCOPED_TRACE(Verbosity);
        TLogCapture Log;
        TEngine E;
        E.OptVerbose(Verbosity);
        E.FForcedFormat = "mpegts";
        EXPECT_EQ(E.OpenInputFile(W(Path)), Verbosity < 0) << E.FLastErrMsg;
        EXPECT_EQ(Log.HasAny("could not find codec parameters"), Verbosity >= 0);
    }
}

} // namespace
