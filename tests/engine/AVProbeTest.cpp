/*
 * Checks TAVProbe against an independent reader of the same fixture files: the ffprobe and ffmpeg
 * command line tools, run as child processes. Stream records are compared with ffprobe's printed
 * values, and decoded pictures byte by byte with ffmpeg's raw output. The fixture class loads the
 * FFmpeg libraries and holds one probe per test, while a recorder hooked into the shared logger
 * catches what the probe reports. LastErrMsg is state that later calls overwrite, so the order of
 * the checks matters: a text has to be read before the next call on the probe.
 */
#include "engine/AVProbe.h"

#include "EngineLibs.h"
#include "FFTestUtil.h"
#include "engine/FFmpegLogger.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

using namespace trx;
using fftest::FixturePath;
using fftest::RunCommand;
using fftest::ShellQuote;

namespace {

// ffprobe's flat output ("streams.stream.0.width=160", "format.tags.title=\"x\"") as key -> value.
std::map<std::string, std::string> FFprobe(const std::string& File, const std::string& Args) {
    // Starts at -1, so a status that was never filled in fails the check below instead of passing
    // as success.
    int Status = -1;
    std::string Out = RunCommand("ffprobe -v error -of flat " + Args + " " + ShellQuote(File), &Status);
    EXPECT_EQ(Status, 0) << File;
    std::map<std::string, std::string> Values;
    std::istringstream Lines(Out);
    std::string Line;
    while (std::getline(Lines, Line)) {
        // Splits at the first '=', because a value may hold more of them:
        // format.tags.comment="a=b" gives the key format.tags.comment and the value a=b.
        size_t Eq = Line.find('=');
        if (Eq == std::string::npos)
            continue;
        std::string Value = Line.substr(Eq + 1);
        // The length test keeps a lone quote from being taken as both the opening and the closing
        // one. Escapes between the quotes stay as ffprobe printed them.
        if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"')
            Value = Value.substr(1, Value.size() - 2);
        // If a key is printed twice, the later line wins.
        Values[Line.substr(0, Eq)] = Value;
    }
    return Values;
}

// A missing key reads as "N/A", the word ffprobe itself prints for an unknown value, so the
// converters below treat both cases alike.
std::string Get(const std::map<std::string, std::string>& M, const std::string& Key) {
    auto It = M.find(Key);
    return It == M.end() ? std::string("N/A") : It->second;
}

// ffprobe's seconds ("1.440000", exact to the microsecond) in microseconds; -1 for "N/A".
int64_t SecondsToUs(const std::string& S) {
    // Rounds rather than truncates, since the decimal text has no exact double: a product that
    // comes out a hair under 1440000 must not become 1439999.
    return S == "N/A" ? -1 : std::llround(std::strtod(S.c_str(), nullptr) * 1e6);
}

// A raw stream time; the unset value for "N/A".
int64_t RawTime(const std::string& S) {
    return S == "N/A" ? AV_NOPTS_VALUE : std::strtoll(S.c_str(), nullptr, 10);
}

// ffprobe's bit rate; the library's "none" (0) for "N/A".
int64_t BitRate(const std::string& S) {
    return S == "N/A" ? 0 : std::strtoll(S.c_str(), nullptr, 10);
}

// Every line the process-wide logger hands out while it lives.
struct TLogRecorder {
    // The message is copied into the recorder, so it can be compared after the logging call has
    // returned.
    struct TLine {
        TLogLevel Level;
        std::string Msg;
    };
    std::vector<TLine> Lines;

    // The handler captures this, so the recorder has to stay at one address while it is hooked in.
    // Tests create it just before the calls whose messages they want.
    TLogRecorder() {
        GetFFLogger()->SetOnLog([this](const void*, uint32_t, TLogLevel Level, const std::string& Msg) {
            Lines.push_back({Level, Msg});
        });
    }
    // Without unhooking, the logger would go on calling into a destroyed recorder in the next
    // test. The handler is cleared, not restored to an earlier one, so recorders must not be
    // nested.
    ~TLogRecorder() { GetFFLogger()->SetOnLog(nullptr); }
    // Lines queued by code that held the codec lock arrive when the main thread serves its queue.
    const std::vector<TLine>& Taken() {
        // Has to run before Lines is looked at; otherwise a check could miss a message that is
        // still queued, or take a log for empty too early.
        CheckSynchronize();
        return Lines;
    }
    // Level and whole text must both match, but the line may stand anywhere in the log, so extra
    // messages do not fail a check.
    bool Has(TLogLevel Level, const std::string& Msg) {
        for (const auto& L : Taken())
            if (L.Level == Level && L.Msg == Msg)
                return true;
        return false;
    }
};

// GoogleTest builds a new fixture object for each test, so no probe state leaks from one test to
// the next. Probe is a member and is therefore constructed before SetUp loads the libraries. A
// failed assertion in SetUp keeps the test body from running.
class AVProbeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
    bool Load(const std::string& Fixture, const std::string& Format = "") {
        return Probe.LoadFile(Utf8ToWide(FixturePath(Fixture)), Format);
    }
    TAVProbe Probe;
};

// ---------------------------------------------------------------------------------------------
// Stream information against ffprobe

class ProbeInfoTest : public AVProbeTest, public ::testing::WithParamInterface<const char*> {};

// Derives every expected number from ffprobe instead of writing it down, so a fixture can be
// regenerated without touching the test. One ffprobe call covers the file and its streams; further
// calls fetch the times of each audio or video stream.
TEST_P(ProbeInfoTest, RecordsAgreeWithFFprobe) {
    const std::string File = FixturePath(GetParam());
    ASSERT_TRUE(Probe.LoadFile(Utf8ToWide(File))) << Probe.LastErrMsg;
    // ffprobe reads with the demuxer the probe chose (a picture file through "image2").
    const std::string Reader = Probe.GetFormatName() == "image2" ? "-f image2 " : "";
    const auto P =
        FFprobe(File, Reader + "-show_entries format=start_time,duration,bit_rate,nb_streams:format_tags"
                               ":stream=index,codec_type,codec_long_name,start_pts,duration_ts,bit_rate,"
                               "channels,sample_rate,sample_fmt,width,height,pix_fmt,r_frame_rate,"
                               "sample_aspect_ratio:stream_tags=language");

    EXPECT_EQ(Probe.FileSize, static_cast<int64_t>(std::filesystem::file_size(File)));
    // An assertion, not an expectation: the loops below build ffprobe keys from indices up to
    // StreamCount and would mean little if the counts differed.
    ASSERT_EQ(std::to_string(Probe.StreamCount), Get(P, "format.nb_streams"));
    // Recounts the kinds from ffprobe's list. The three arrays share one order: video, audio,
    // subtitle.
    int Counts[3] = {0, 0, 0};
    int First[3] = {-1, -1, -1};
    const char* Kinds[3] = {"video", "audio", "subtitle"};
    for (int I = 0; I < Probe.StreamCount; ++I)
        for (int K = 0; K < 3; ++K)
            if (Get(P, "streams.stream." + std::to_string(I) + ".codec_type") == Kinds[K]) {
                ++Counts[K];
                // -1 marks a kind not seen yet, so only the lowest index is kept; a kind that is
                // absent stays -1, which is also what the probe must report.
                if (First[K] < 0)
                    First[K] = I;
            }
    EXPECT_EQ(Probe.VideoStreamCount, Counts[0]);
    EXPECT_EQ(Probe.AudioStreamCount, Counts[1]);
    EXPECT_EQ(Probe.SubtitleStreamCount, Counts[2]);
    EXPECT_EQ(Probe.FirstVideoStream, First[0]);
    EXPECT_EQ(Probe.FirstAudioStream, First[1]);
    EXPECT_EQ(Probe.FirstSubtitleStream, First[2]);
    // The default stream is the first video stream, or the first audio stream when there is no
    // video. With neither it is -1, the value First[1] then still has.
    EXPECT_EQ(Probe.DefaultStream, First[0] >= 0 ? First[0] : First[1]);

    TFileStreamInfo F;
    Probe.GetFileStreamInfo(F);
    // Compared exactly, unlike the stream times further down: FFmpeg keeps container times in
    // microseconds already, so no conversion can round them differently.
    EXPECT_EQ(F.StartTime, SecondsToUs(Get(P, "format.start_time")));
    EXPECT_EQ(F.Duration, SecondsToUs(Get(P, "format.duration")));
    EXPECT_EQ(F.BitRate, BitRate(Get(P, "format.bit_rate")));
    // A tag the file lacks must be an empty string in the record, not "N/A".
    auto Tag = [&](const char* Key) {
        std::string V = Get(P, std::string("format.tags.") + Key);
        return V == "N/A" ? std::string() : V;
    };
    EXPECT_EQ(F.Title, Tag("title"));
    EXPECT_EQ(F.Author, Tag("artist"));
    EXPECT_EQ(F.Album, Tag("album"));
    EXPECT_EQ(F.Comment, Tag("comment"));
    EXPECT_EQ(F.Genre, Tag("genre"));
    EXPECT_EQ(F.Copyright, Tag("copyright"));

    for (int I = 0; I < Probe.StreamCount; ++I) {
        SCOPED_TRACE("stream " + std::to_string(I));
        const std::string S = "streams.stream." + std::to_string(I) + ".";
        std::string Lang = Get(P, S + "tags.language");
        if (Lang == "N/A")
            Lang.clear();
        // The long name is expected in parentheses at the end of CodecName. What stands before it
        // is not compared.
        const std::string LongName = "(" + Get(P, S + "codec_long_name") + ")";
        const std::string Kind = Get(P, S + "codec_type");
        // Other kinds, such as subtitles, take part in the counts above but have no record to
        // compare here.
        if (Kind == "audio") {
            TAudioStreamInfo A;
            Probe.GetAudioStreamInfo(I, A);
            EXPECT_EQ(A.Language, Lang);
            EXPECT_TRUE(A.CodecName.ends_with(LongName)) << A.CodecName;
            EXPECT_EQ(A.StartTimeRaw, RawTime(Get(P, S + "start_pts")));
            EXPECT_EQ(A.DurationRaw, RawTime(Get(P, S + "duration_ts")));
            EXPECT_EQ(A.BitRate, BitRate(Get(P, S + "bit_rate")));
            EXPECT_EQ(std::to_string(A.Channels), Get(P, S + "channels"));
            EXPECT_EQ(std::to_string(A.SampleRate), Get(P, S + "sample_rate"));
            // ffprobe prints the format's name and the record holds the enum's number, so the
            // number is turned into its name first.
            EXPECT_STREQ(ffapi::av_get_sample_fmt_name(static_cast<AVSampleFormat>(A.SampleFormat)),
                         Get(P, S + "sample_fmt").c_str());
            // Microseconds: ffprobe prints the same times in seconds with six decimals.
            const auto Times = FFprobe(File, Reader + "-select_streams " + std::to_string(I) +
                                                 " -show_entries stream=start_time,duration");
            EXPECT_NEAR(A.StartTime, SecondsToUs(Get(Times, "streams.stream.0.start_time")), 1);
            EXPECT_NEAR(A.Duration, SecondsToUs(Get(Times, "streams.stream.0.duration")), 1);
        } else if (Kind == "video") {
            TVideoStreamInfo V;
            Probe.GetVideoStreamInfo(I, V);
            EXPECT_EQ(V.Language, Lang);
            EXPECT_TRUE(V.CodecName.ends_with(LongName)) << V.CodecName;
            EXPECT_EQ(V.StartTimeRaw, RawTime(Get(P, S + "start_pts")));
            EXPECT_EQ(V.DurationRaw, RawTime(Get(P, S + "duration_ts")));
            EXPECT_EQ(V.BitRate, BitRate(Get(P, S + "bit_rate")));
            EXPECT_EQ(std::to_string(V.Width), Get(P, S + "width"));
            EXPECT_EQ(std::to_string(V.Height), Get(P, S + "height"));
            EXPECT_STREQ(ffapi::av_get_pix_fmt_name(static_cast<AVPixelFormat>(V.PixelFormat)),
                         Get(P, S + "pix_fmt").c_str());
            // Compared as the unreduced text ffprobe prints, such as "25/1", so numerator and
            // denominator must each agree and not merely their quotient.
            EXPECT_EQ(std::to_string(V.FrameRateNum) + "/" + std::to_string(V.FrameRateDen),
                      Get(P, S + "r_frame_rate"));
            const std::string Sar = Get(P, S + "sample_aspect_ratio");
            double Aspect = 0.0; // no declared ratio (0/1) gives 0
            // For "4:3" the first strtod stops at the colon and gives 4, and the second starts
            // just after it and gives 3.
            if (Sar != "N/A")
                Aspect =
                    std::strtod(Sar.c_str(), nullptr) / std::strtod(Sar.c_str() + Sar.find(':') + 1, nullptr);
            // The display aspect is the pixel's ratio times the picture's: pixels of 4:3 in a
            // 160x120 picture give 4/3 * 160/120 = 1.7778.
            EXPECT_NEAR(V.DisplayAspect, Aspect * V.Width / V.Height, 1e-5);
            const auto Times = FFprobe(File, Reader + "-select_streams " + std::to_string(I) +
                                                 " -show_entries stream=start_time,duration");
            EXPECT_NEAR(V.StartTime, SecondsToUs(Get(Times, "streams.stream.0.start_time")), 1);
            EXPECT_NEAR(V.Duration, SecondsToUs(Get(Times, "streams.stream.0.duration")), 1);
        }
    }
}

// The files cover different containers, files without video, and a still picture, the one that
// takes the "image2" path above.
INSTANTIATE_TEST_SUITE_P(Fixtures, ProbeInfoTest,
                         ::testing::Values("av.mp4", "av.mkv", "av.avi", "av.mov", "video_bframes.mp4",
                                           "probe_gop.mp4", "sizechange.ts", "audio.wav", "audio.mp3",
                                           "audio.flac", "picture.png"),
                         [](const auto& Info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "av.mp4" becomes av_mp4. Names must also stay distinct
                             // after the replacement. The cast is needed because isalnum is
                             // undefined for negative char values.
                             std::string N = Info.param;
                             for (char& C : N)
                                 if (!std::isalnum(static_cast<unsigned char>(C)))
                                     C = '_';
                             return N;
                         });

// Covers numbers taken out of free text tags, where only the leading part counts, and the
// difference between a tag that is absent (0) and a file that is absent (-1).
TEST_F(AVProbeTest, FileRecordCarriesTheMetadataNumbers) {
    ASSERT_TRUE(Load("probe_gop.mp4")) << Probe.LastErrMsg;
    TFileStreamInfo F;
    Probe.GetFileStreamInfo(F);
    EXPECT_EQ(F.Year, 2009);                    // "2009-05-01"
    EXPECT_EQ(F.Track, 3);                      // "3/12"
    EXPECT_EQ(F.TimeStamp, 1262401445000000LL); // 2010-01-02T03:04:05Z
    EXPECT_EQ(F.Author, "Probe Artist");
    TVideoStreamInfo V;
    Probe.GetFirstVideoStreamInfo(V);
    EXPECT_NEAR(V.DisplayAspect, 4.0 / 3.0 * 160 / 120, 1e-5);

    // Without those tags the numbers are 0, as long as a file is loaded; without a file -1.
    ASSERT_TRUE(Load("audio.wav"));
    // F still holds the values of the previous file, so the zeros also show that each call
    // overwrites the record instead of leaving old numbers in it.
    Probe.GetFileStreamInfo(F);
    EXPECT_EQ(F.Year, 0);
    EXPECT_EQ(F.Track, 0);
    EXPECT_EQ(F.TimeStamp, 0);
    Probe.Close();
    Probe.GetFileStreamInfo(F);
    EXPECT_EQ(F.Year, -1);
    EXPECT_EQ(F.TimeStamp, -1);
    EXPECT_EQ(F.StartTime, -1);
    EXPECT_EQ(F.Duration, -1);
    EXPECT_EQ(F.BitRate, -1);
}

// ---------------------------------------------------------------------------------------------
// Failures

struct TFailCase {
    // Also serves as the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* Name;
    const char* Fixture;
    const char* Format;
    const char* Suffix; // LastErrMsg is the path and this; or the whole text when Logged is false
    bool Logged;
};
// GoogleTest finds this through the argument's namespace and prints the case by name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const TFailCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class ProbeFailTest : public AVProbeTest, public ::testing::WithParamInterface<TFailCase> {};

// After a failed load the probe must look the same as one that never had a file, apart from the
// message that says why.
TEST_P(ProbeFailTest, LeavesTheProbeEmptyWithTheText) {
    const TFailCase& C = GetParam();
    const std::string Path = FixturePath(C.Fixture);
    // Created before the load, so that messages logged during it are caught.
    TLogRecorder Log;
    EXPECT_FALSE(Probe.LoadFile(Utf8ToWide(Path), C.Format));
    const std::string Expected = C.Logged ? Path + C.Suffix : std::string(C.Suffix);
    // Text and log are checked before anything else is read from the probe. The reads below
    // replace LastErrMsg with "file not loaded.", as the later check on it expects.
    EXPECT_EQ(Probe.LastErrMsg, Expected);
    // An unknown forced format is reported through LastErrMsg alone and must leave the log empty.
    // The front() in that branch is evaluated only when the check fails, that is, when there is a
    // line to show.
    if (C.Logged)
        EXPECT_TRUE(Log.Has(llError, Expected));
    else
        EXPECT_TRUE(Log.Taken().empty()) << Log.Taken().front().Msg;
    EXPECT_EQ(Probe.StreamCount, -1);
    EXPECT_EQ(Probe.VideoStreamCount, -1);
    EXPECT_EQ(Probe.FirstAudioStream, -1);
    EXPECT_EQ(Probe.FileSize, -1);
    EXPECT_EQ(Probe.DefaultStream, -1);
    EXPECT_EQ(Probe.GetFormatName(), "");
    EXPECT_EQ(Probe.LastErrMsg, "file not loaded.");
    // Without a file these return false; the exception is kept for attached contexts, tested
    // further down.
    EXPECT_FALSE(Probe.Seek(0, 0));
    EXPECT_FALSE(Probe.DecodeNextFrame(-1));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ProbeFailTest,
    ::testing::Values(TFailCase{"Missing", "no-such-file.mp4", "", ": no such file or directory", true},
                      TFailCase{"Empty", "empty.bin", "", ": Unknown format", true},
                      TFailCase{"NotMedia", "notmedia.txt", "", ": Unknown format", true},
                      TFailCase{"UnknownFormat", "av.mp4", "nosuchfmt", "Unknown input format: nosuchfmt",
                                false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Loads and closes first, so the -1 values must come from Close resetting the probe and not from
// its initial state.
TEST_F(AVProbeTest, WithoutAFileEveryOperationReportsIt) {
    ASSERT_TRUE(Load("av.mp4"));
    Probe.Close();
    EXPECT_EQ(Probe.StreamCount, -1);
    EXPECT_EQ(Probe.AudioStreamCount, -1);
    EXPECT_EQ(Probe.SubtitleStreamCount, -1);
    EXPECT_EQ(Probe.ProgramCount, -1);
    EXPECT_EQ(Probe.DefaultStartTime, -1);
    TLogRecorder Log;
    TFileStreamInfo F;
    Probe.GetFileStreamInfo(F);
    EXPECT_EQ(Probe.LastErrMsg, "file not loaded.");
    EXPECT_TRUE(Log.Has(llWarning, "file not loaded."));
    TAudioStreamInfo A;
    // A value no failed call would write, so the -1 expected below proves that the record was
    // reset and not just left alone.
    A.Channels = 7;
    // The earlier call left the very same text here; without clearing it the next check would pass
    // even if nothing were reported.
    Probe.LastErrMsg.clear();
    Probe.GetFirstAudioStreamInfo(A);
    EXPECT_EQ(Probe.LastErrMsg, "file not loaded.");
    EXPECT_EQ(A.Channels, -1);
    EXPECT_EQ(Probe.GetFileName(), u"");
    // The bitmap call has its own complaint: it asks for a decoded picture and does not mention
    // the missing file.
    TBitmap B;
    EXPECT_FALSE(Probe.PictureToBitmap(B));
    EXPECT_EQ(Probe.LastErrMsg, "picture not ready, please decode first");
}

// Tells apart an index beyond the streams and a valid index of the wrong kind. With two streams, 2
// is the first invalid index and 1 is valid but audio.
TEST_F(AVProbeTest, StreamIndexErrors) {
    ASSERT_TRUE(Load("av.mp4")); // 0 video, 1 audio
    struct {
        int Index;
        bool Video;
        const char* Text;
    } Cases[] = {{5, true, "stream index #5 is invalid."},
                 {1, true, "stream #1 is not video stream."},
                 {0, false, "stream #0 is not audio stream."},
                 {2, false, "stream index #2 is invalid."}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        // A new recorder for each case, so a line logged by an earlier case cannot satisfy this
        // one.
        TLogRecorder Log;
        if (C.Video) {
            TVideoStreamInfo V;
            Probe.GetVideoStreamInfo(C.Index, V);
            EXPECT_EQ(V.Width, -1);
            EXPECT_EQ(V.DisplayAspect, -1.0f);
            EXPECT_EQ(V.CodecName, "");
        } else {
            TAudioStreamInfo A;
            Probe.GetAudioStreamInfo(C.Index, A);
            EXPECT_EQ(A.SampleRate, -1);
        }
        EXPECT_EQ(Probe.LastErrMsg, C.Text);
        EXPECT_TRUE(Log.Has(llError, C.Text));
    }
    // Selecting uses the same two texts and returns -1 instead of an index.
    EXPECT_EQ(Probe.SelectVideoStream(1), -1);
    EXPECT_EQ(Probe.LastErrMsg, "stream #1 is not video stream.");
    EXPECT_EQ(Probe.SelectVideoStream(9), -1);
    EXPECT_EQ(Probe.LastErrMsg, "stream index #9 is invalid.");
}

TEST_F(AVProbeTest, AudioOnlyFileHasNoPictures) {
    ASSERT_TRUE(Load("audio.wav"));
    EXPECT_EQ(Probe.VideoStreamCount, 0);
    EXPECT_EQ(Probe.AudioStreamCount, 1);
    EXPECT_EQ(Probe.FirstVideoStream, -1);
    // The only stream is audio, so it becomes the default stream.
    EXPECT_EQ(Probe.DefaultStream, 0);
    TVideoStreamInfo V;
    Probe.GetFirstVideoStreamInfo(V);
    EXPECT_EQ(V.Width, -1);
    EXPECT_EQ(V.Duration, -1);
    EXPECT_EQ(Probe.LastErrMsg, "no video stream.");
    EXPECT_FALSE(Probe.DecodeNextFrame(-1));
    EXPECT_EQ(Probe.LastErrMsg, "no video stream.");
    EXPECT_TRUE(Probe.Seek(0, 500000)) << Probe.LastErrMsg; // in the audio stream's time base
}

// The context is opened here with the library itself and only lent to the probe, which may read
// from it but not move its position.
TEST_F(AVProbeTest, AttachedContextIsReadOnly) {
    AVFormatContext* Ic = nullptr;
    ASSERT_EQ(ffapi::avformat_open_input(&Ic, FixturePath("av.mp4").c_str(), nullptr, nullptr), 0);
    ASSERT_GE(ffapi::avformat_find_stream_info(Ic, nullptr), 0);
    {
        // The inner block ends the probe's life while the context is still open, so the checks
        // after it can tell whether the destructor left the context alone.
        TAVProbe Attached;
        Attached.AttachContext(Ic);
        EXPECT_EQ(Attached.StreamCount, 2);
        EXPECT_EQ(Attached.FirstVideoStream, 0);
        TVideoStreamInfo V;
        Attached.GetFirstVideoStreamInfo(V);
        EXPECT_EQ(V.Width, 160);
        // Seeking or decoding on a lent context throws instead of returning false. The message is
        // still stored in LastErrMsg.
        EXPECT_THROW(Attached.Seek(0, 0), std::runtime_error);
        EXPECT_EQ(Attached.LastErrMsg, "file cannot be seeked, handle is readonly.");
        EXPECT_THROW(Attached.DecodeNextFrame(-1), std::runtime_error);
    } // the probe leaves the context to its opener
    EXPECT_EQ(Ic->nb_streams, 2u);
    ffapi::avformat_close_input(&Ic);
}

// Streams as some files declare them: time bases without denominator, no aspect ratio, no height.
TEST_F(AVProbeTest, UndefinedStreamValuesGiveUsableNumbers) {
    // A time base of 5/0 is expected to become 5/5, one second per tick, and 0/0 to become 0/1,
    // which turns each duration into 0. A ratio of 0:1 means none was declared and gives an aspect
    // of 0, while a zero denominator or zero height gives -1 instead of a division by zero.
    const struct {
        const char* Name;
        AVRational TimeBase, Sar;
        int Height;
        AVRational RepairedBase;
        float Aspect;
    } Cases[] = {
        {"TimeBase0/0", {0, 0}, {1, 1}, 120, {0, 1}, 160.0f / 120.0f},
        {"TimeBase5/0", {5, 0}, {1, 1}, 120, {5, 5}, 160.0f / 120.0f},
        {"NoAspectRatio", {1, 12800}, {0, 1}, 120, {1, 12800}, 0.0f},
        {"AspectWithoutDenominator", {1, 12800}, {1, 0}, 120, {1, 12800}, -1.0f},
        {"NoHeight", {1, 12800}, {1, 1}, 0, {1, 12800}, -1.0f},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        AVFormatContext* Ic = nullptr;
        ASSERT_EQ(ffapi::avformat_open_input(&Ic, FixturePath("av.mp4").c_str(), nullptr, nullptr), 0);
        ASSERT_GE(ffapi::avformat_find_stream_info(Ic, nullptr), 0);
        AVStream* St = Ic->streams[0];
        // Counted in ticks, so it stays the same when the time base is changed below; the record
        // must return it untouched as DurationRaw.
        const int64_t Raw = St->duration;
        // The values are overwritten after the library has analysed the file and before the probe
        // is attached, so the probe meets them as if the file had declared them.
        St->time_base = C.TimeBase;
        St->codecpar->sample_aspect_ratio = C.Sar;
        St->codecpar->height = C.Height;
        Probe.AttachContext(Ic);
        TVideoStreamInfo V;
        Probe.GetVideoStreamInfo(0, V);
        // The repair is made in the stream itself, so the owner of the context sees the new time
        // base too.
        EXPECT_EQ(St->time_base.num, C.RepairedBase.num);
        EXPECT_EQ(St->time_base.den, C.RepairedBase.den);
        EXPECT_EQ(V.DurationRaw, Raw);
        // With the unrepaired base av_rescale_q would return INT64_MIN, its answer to a zero
        // denominator.
        EXPECT_EQ(V.Duration, ffapi::av_rescale_q(Raw, C.RepairedBase, AVRational{1, 1000000}));
        EXPECT_FLOAT_EQ(V.DisplayAspect, C.Aspect);
        // The probe still refers to the context, so it has to let go before the context is freed.
        // The same probe is attached again in the next round.
        Probe.Close();
        ffapi::avformat_close_input(&Ic);
    }
}

// ---------------------------------------------------------------------------------------------
// Seeking and decoding

// The ffmpeg tool's picture at a time, as BGR24 rows.
std::string FFmpegFrameAt(const std::string& File, int64_t Us) {
    // Six decimals keep the whole microsecond value: 800000 becomes "0.800000".
    char T[32];
    std::snprintf(T, sizeof T, "%.6f", Us / 1e6);
    int Status = -1;
    // Placed before -i, -ss seeks in the input and ffmpeg drops what it decodes before that time.
    // The rawvideo output has no header, so the string is just width * height * 3 bytes. -nostdin
    // keeps ffmpeg from reading the test's own input.
    std::string Out = RunCommand(std::string("ffmpeg -nostdin -v error -ss ") + T + " -i " +
                                     ShellQuote(File) + " -frames:v 1 -f rawvideo -pix_fmt bgr24 -",
                                 &Status);
    EXPECT_EQ(Status, 0);
    return Out;
}

// Mean and largest difference of one byte between the bitmap and the tool's rows.
void ExpectSamePicture(const TBitmap& B, const std::string& Raw) {
    // Must come first, because the loops index Raw by the bitmap's size. In this helper an
    // assertion only leaves the helper; the calling test goes on.
    ASSERT_EQ(Raw.size(), static_cast<size_t>(B.Width()) * B.Height() * 3);
    int64_t Sum = 0;
    int Max = 0;
    for (int Y = 0; Y < B.Height(); ++Y) {
        // Each row is fetched by itself, so nothing is assumed about the distance between bitmap
        // rows. The tool's rows are packed: at width 160, row 2 starts at byte 2 * 160 * 3 = 960.
        const uint8_t* Row = B.ScanLine(Y);
        for (int X = 0; X < B.Width() * 3; ++X) {
            // The cast matters where char is signed: a byte of 200 would otherwise read as -56 and
            // give a false difference.
            int D = std::abs(Row[X] - static_cast<uint8_t>(Raw[static_cast<size_t>(Y) * B.Width() * 3 + X]));
            Sum += D;
            Max = std::max(Max, D);
        }
    }
    const double Mean = static_cast<double>(Sum) / static_cast<double>(Raw.size());
    // The two limits complement each other. The mean allows small conversion differences spread
    // over the picture; the maximum catches a small damaged area that the mean would hide.
    EXPECT_LT(Mean, 1.0);
    EXPECT_LE(Max, 12);
}

struct TSeekCase {
    const char* Name;
    const char* Fixture;
    int64_t SeekUs; // where the probe is sent; it lands on the first key frame at or after it
};

// The time of the first key frame of the first video stream at or after Us, as ffprobe lists them.
int64_t KeyFrameAtOrAfter(const std::string& File, int64_t Us) {
    // Lists packets instead of decoding. A line such as "0.400000,K__" is a key frame, as the
    // flags begin with K; lines without a comma or without that K are skipped.
    int Status = -1;
    std::string Out =
        RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0 " +
                       ShellQuote(File),
                   &Status);
    EXPECT_EQ(Status, 0);
    int64_t Best = -1;
    std::istringstream Lines(Out);
    std::string Line;
    while (std::getline(Lines, Line)) {
        size_t Comma = Line.find(',');
        if (Comma == std::string::npos || Line.compare(Comma + 1, 1, "K") != 0)
            continue;
        int64_t T = SecondsToUs(Line.substr(0, Comma));
        // Keeps the smallest matching time and does not stop at the first, so the result does not
        // rest on the order of the packets. With no match it stays -1, which the caller rejects.
        if (T >= Us && (Best < 0 || T < Best))
            Best = T;
    }
    return Best;
}
void PrintTo(const TSeekCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class ProbeSeekTest : public AVProbeTest, public ::testing::WithParamInterface<TSeekCase> {};

// Compares a seek and the next decode with ffprobe's key frame list for the time, and with
// ffmpeg's picture for the content.
TEST_P(ProbeSeekTest, NextPictureIsTheOneTheToolDecodesThere) {
    const TSeekCase& C = GetParam();
    ASSERT_TRUE(Load(C.Fixture)) << Probe.LastErrMsg;
    // Seek times and picture times count from the stream's start; the tool's from the file's.
    TVideoStreamInfo V;
    Probe.GetFirstVideoStreamInfo(V);
    ASSERT_GE(V.StartTime, 0);
    // Adding the stream's start turns the seek time into the file's clock, which ffprobe's packet
    // times use; the same amount is taken off again when PicturePTS is checked. In probe_gop.mp4 a
    // seek to 1010000 should land on the key frame at 1200000, while 800000 is a key frame and is
    // kept.
    const int64_t FrameUs = KeyFrameAtOrAfter(FixturePath(C.Fixture), C.SeekUs + V.StartTime);
    ASSERT_GE(FrameUs, 0);
    // Decode something first, so the seek must also drop what the decoder holds.
    ASSERT_TRUE(Probe.DecodeNextFrame(-1)) << Probe.LastErrMsg;
    ASSERT_TRUE(Probe.Seek(0, C.SeekUs)) << Probe.LastErrMsg;
    // The picture decoded before the seek must no longer count as ready, or a caller could draw it
    // as the one at the new position.
    EXPECT_FALSE(Probe.PictureReady);
    ASSERT_TRUE(Probe.DecodeNextFrame(-1)) << Probe.LastErrMsg;
    EXPECT_EQ(Probe.PicturePTS, FrameUs - V.StartTime);
    EXPECT_TRUE(Probe.KeyFrame);
    EXPECT_EQ(Probe.PictType, AV_PICTURE_TYPE_I);
    EXPECT_EQ(Probe.PacketStreamIndex, Probe.FirstVideoStream);
    TBitmap B;
    ASSERT_TRUE(Probe.PictureToBitmap(B));
    EXPECT_EQ(B.Width(), Probe.PictureWidth);
    EXPECT_EQ(B.Height(), Probe.PictureHeight);
    ExpectSamePicture(B, FFmpegFrameAt(FixturePath(C.Fixture), FrameUs));
}

// probe_gop.mp4 has a key frame every 0.4 s; av.avi (mpeg4) about every half second.
INSTANTIATE_TEST_SUITE_P(Times, ProbeSeekTest,
                         ::testing::Values(TSeekCase{"Mp4AtKeyFrame", "probe_gop.mp4", 800000},
                                           TSeekCase{"Mp4BeforeKeyFrame", "probe_gop.mp4", 1010000},
                                           TSeekCase{"Mp4Start", "probe_gop.mp4", 0},
                                           TSeekCase{"AviBeforeKeyFrame", "av.avi", 300000},
                                           TSeekCase{"AviLater", "av.avi", 900000},
                                           TSeekCase{"MkvStart", "av.mkv", 0},
                                           TSeekCase{"MovLater", "av.mov", 700000}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(AVProbeTest, RefusedSeeksAreReported) {
    ASSERT_TRUE(Load("probe_gop.mp4"));
    TLogRecorder Log;
    // A forward seek needs a key frame at or after the target. The report gives the position in
    // seconds with three decimals, whereas the byte seek below reports plain bytes.
    EXPECT_FALSE(Probe.Seek(0, 1900000));
    EXPECT_TRUE(Log.Has(llError, "could not seek to position 1.900 seconds"));
    // mp4 has no byte positions to seek to.
    EXPECT_FALSE(Probe.Seek(sfByte, 1000));
    EXPECT_TRUE(Log.Has(llError, "could not seek to position 1000 bytes"));
    // The probe stays usable.
    EXPECT_TRUE(Probe.Seek(0, 0));
    EXPECT_TRUE(Probe.DecodeNextFrame(-1));
    EXPECT_EQ(Probe.PicturePTS, 0);

    // A transport stream can be sought by bytes; the report gives where reading goes on.
    ASSERT_TRUE(Load("sizechange.ts"));
    // A transport stream packet is 188 bytes long, so offset 3760 is the start of the packet with
    // index 20.
    EXPECT_TRUE(Probe.Seek(sfByte, 188 * 20)) << Probe.LastErrMsg;
    // LastErrMsg is filled here although the seek succeeded, so a text in it does not by itself
    // mean failure; the return value decides.
    EXPECT_TRUE(Probe.LastErrMsg.starts_with("seek to position ")) << Probe.LastErrMsg;
    EXPECT_TRUE(Probe.DecodeNextFrame(-1)) << Probe.LastErrMsg;
}

// Phone videos (landscape pictures with a display matrix that turns them) are reported as shown:
// the size the options dialog offers as the original one, and the picture of its preview.
TEST_F(AVProbeTest, TurnedStreamsAreReportedAndPicturedUpright) {
    // Width and Height are the upright size: a 640x360 picture turned by 90 or 270 degrees is
    // expected as 360x640, and one turned by 180 keeps its size.
    struct {
        const char* Fixture;
        int Width, Height;
        bool SameChroma; // 4:2:2 goes through another chroma conversion than the tool's
    } Cases[] = {{"phone_rotate270.mp4", 360, 640, true},
                 {"phone_rotate90.mp4", 360, 640, true},
                 {"phone_rotate180.mp4", 640, 360, true},
                 {"phone_rotate270_422.mp4", 360, 640, false}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Fixture);
        ASSERT_TRUE(Load(C.Fixture)) << Probe.LastErrMsg;
        TVideoStreamInfo V;
        Probe.GetFirstVideoStreamInfo(V);
        EXPECT_EQ(V.Width, C.Width);
        EXPECT_EQ(V.Height, C.Height);
        // The aspect must be worked out from the turned size: 360/640 = 0.5625, not 1.7778.
        EXPECT_FLOAT_EQ(V.DisplayAspect, float(C.Width) / float(C.Height));
        ASSERT_TRUE(Probe.DecodeNextFrame(-1)) << Probe.LastErrMsg;
        EXPECT_EQ(Probe.PictureWidth, C.Width);
        EXPECT_EQ(Probe.PictureHeight, C.Height);
        TBitmap B;
        ASSERT_TRUE(Probe.PictureToBitmap(B));
        // The ffmpeg tool turns such a stream upright when it decodes it; a sideways or flipped
        // picture differs by about 120 on average.
        const std::string Tool = fftest::ToolBgr24(FixturePath(C.Fixture));
        if (C.SameChroma) {
            ExpectSamePicture(B, Tool);
            continue;
        }
        // Packs the rows without gaps, the layout of the tool's output, so that both strings can
        // be compared byte for byte.
        std::string Rows;
        for (int Y = 0; Y < B.Height(); ++Y)
            Rows.append(reinterpret_cast<const char*>(B.ScanLine(Y)), static_cast<size_t>(B.Width()) * 3);
        // Only the mean is limited here, and more loosely, because chroma conversion can differ
        // strongly at single pixels. The limit still lies far below the 120 or so of a wrongly
        // turned picture.
        EXPECT_LT(fftest::MeanDifference(Rows, Tool), 3.0);
    }
}

// Decoding to the end gives every picture, also those the decoder still holds when the file ends.
class ProbeDrainTest : public AVProbeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProbeDrainTest, DeliversTheLastPicturesBeforeTheEnd) {
    const std::string File = FixturePath(GetParam());
    // -count_frames makes ffprobe decode the whole stream, so this is the number of pictures that
    // really come out, not a number declared in the header.
    const auto P = FFprobe(File, "-select_streams v:0 -count_frames -show_entries stream=nb_read_frames");
    const int Expected = std::atoi(Get(P, "streams.stream.0.nb_read_frames").c_str());
    // A missing count reads as "N/A", which atoi turns into 0; without this check a probe that
    // delivers nothing would agree with it.
    ASSERT_GT(Expected, 0);
    ASSERT_TRUE(Probe.LoadFile(Utf8ToWide(File))) << Probe.LastErrMsg;
    // The second round starts from a probe that has reached the end, so Seek must also clear the
    // end state and make the drained decoder usable again.
    for (int Round = 0; Round < 2; ++Round) {
        SCOPED_TRACE(Round);
        ASSERT_TRUE(Probe.Seek(0, 0)) << Probe.LastErrMsg;
        int Count = 0;
        // The unset value is the smallest int64_t, so even a first picture at time 0 counts as
        // later.
        int64_t Last = AV_NOPTS_VALUE;
        // The margin of 10 ends the loop if the probe never reports the end, and still lets
        // surplus pictures show up in the count.
        while (Count < Expected + 10 && Probe.DecodeNextFrame(-1)) {
            // Strictly rising times mean pictures arrive in display order without repeats, also
            // where B-frames are stored in another order.
            EXPECT_GT(Probe.PicturePTS, Last) << "picture " << Count;
            Last = Probe.PicturePTS;
            ++Count;
        }
        EXPECT_EQ(Count, Expected);
        EXPECT_EQ(Probe.LastErrMsg, "stream eof reached.");
        EXPECT_TRUE(Probe.EofReached);
        // Asking again after the end must give the same answer, not an old picture.
        EXPECT_FALSE(Probe.DecodeNextFrame(-1));
        EXPECT_EQ(Probe.LastErrMsg, "stream eof reached.");
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ProbeDrainTest,
                         ::testing::Values("video_bframes.mp4", "av.mp4", "av.avi", "probe_gop.mp4"),
                         [](const auto& Info) {
                             std::string N = Info.param;
                             for (char& C : N)
                                 if (!std::isalnum(static_cast<unsigned char>(C)))
                                     C = '_';
                             return N;
                         });

TEST_F(AVProbeTest, PictureSizeChangeMidway) {
    ASSERT_TRUE(Load("sizechange.ts")) << Probe.LastErrMsg;
    std::vector<int> Widths;
    TBitmap B;
    while (Widths.size() < 100 && Probe.DecodeNextFrame(-1)) {
        // One bitmap serves the whole run, so it has to take on the new size when the picture
        // grows from 160 to 320.
        ASSERT_TRUE(Probe.PictureToBitmap(B));
        ASSERT_EQ(B.Width(), Probe.PictureWidth);
        ASSERT_EQ(B.Height(), Probe.PictureHeight);
        // Records a width only when it changes: 160, 160, 320, 320 becomes {160, 320}. A return to
        // the first size would add a third entry and fail the check.
        if (Widths.empty() || Widths.back() != Probe.PictureWidth)
            Widths.push_back(Probe.PictureWidth);
    }
    EXPECT_EQ(Widths, (std::vector<int>{160, 320}));
}

// A picture file reads as a still picture through "image2", detected or forced.
TEST_F(AVProbeTest, StillPictureThroughImage2) {
    // The third file has an extension that does not name a picture format, yet it must be
    // recognised and give the same picture as picture.png.
    const struct {
        const char* Fixture;
        const char* Forced;
    } Cases[] = {{"picture.png", ""}, {"picture.png", "image2"}, {"picture_png.dat", ""}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Fixture) + " " + C.Forced);
        ASSERT_TRUE(Load(C.Fixture, C.Forced)) << Probe.LastErrMsg;
        EXPECT_EQ(Probe.GetFormatName(), "image2");
        // Stays empty when the format was detected; only the name the caller passed is kept here.
        EXPECT_EQ(Probe.ForcedFormat, C.Forced);
        EXPECT_EQ(Probe.FileSize, static_cast<int64_t>(std::filesystem::file_size(FixturePath(C.Fixture))));
        ASSERT_TRUE(Probe.DecodeNextFrame(-1)) << Probe.LastErrMsg;
        // Cleared so that the check after the second decode shows it reported nothing, in
        // particular no end of stream.
        Probe.LastErrMsg.clear();
        EXPECT_TRUE(Probe.DecodeNextFrame(-1)); // decoded once, kept
        EXPECT_EQ(Probe.LastErrMsg, "");
        TLogRecorder Log;
        EXPECT_FALSE(Probe.Seek(0, 0));
        EXPECT_EQ(Probe.LastErrMsg, "\"image2\" format cannot to be seeked.");
        // Refusing to seek in a still picture is logged as information, not as an error as for the
        // refused seeks above.
        EXPECT_TRUE(Log.Has(llInfo, "\"image2\" format cannot to be seeked."));
        TBitmap B;
        ASSERT_TRUE(Probe.PictureToBitmap(B));
        ExpectSamePicture(B, FFmpegFrameAt(FixturePath("picture.png"), 0));
    }
}

// A name outside the C locale's character set goes through the engine's own I/O context.
TEST_F(AVProbeTest, NonAsciiNameInTheCLocale) {
    // The test runs itself again as a child process under LC_ALL=C, so the locale holds from
    // program start and the other tests are not affected. The variable tells the child that it is
    // the one to do the real work.
    const char* Child = std::getenv("TRX_PROBE_LOCALE_CHILD");
    if (!Child) {
        const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
        char Exe[4096];
        // readlink does not write a terminating zero, so one byte of the buffer is kept back for
        // it.
        ssize_t N = readlink("/proc/self/exe", Exe, sizeof Exe - 1);
        ASSERT_GT(N, 0);
        Exe[N] = 0;
        int Status = -1;
        std::string Out =
            RunCommand("env LC_ALL=C TRX_PROBE_LOCALE_CHILD=1 " + ShellQuote(Exe) + " --gtest_filter=" +
                           ShellQuote(std::string(Info->test_suite_name()) + "." + Info->name()) + " 2>&1",
                       &Status);
        EXPECT_EQ(Status, 0) << Out;
        // The exit status alone is not enough: a filter that matches no test also ends with 0. The
        // summary line proves that one test ran and passed.
        EXPECT_NE(Out.find("[  PASSED  ] 1 test"), std::string::npos) << Out;
        return;
    }
    // From here on only the child runs. The name mixes accented Latin, Cyrillic and Chinese
    // letters, none of which the C locale can convert.
    const std::string Path = FixturePath("vidéo-видео-视频.mkv");
    const std::u16string Name = Utf8ToWide(Path);
    ASSERT_TRUE(Probe.LoadFile(Name)) << Probe.LastErrMsg;
    EXPECT_EQ(Probe.GetFileName(), Name);
    EXPECT_EQ(Probe.FileSize, static_cast<int64_t>(std::filesystem::file_size(Path)));
    EXPECT_EQ(Probe.StreamCount, 3);
    ASSERT_TRUE(Probe.Seek(0, 0));
    ASSERT_TRUE(Probe.DecodeNextFrame(-1)) << Probe.LastErrMsg;
    TBitmap B;
    ASSERT_TRUE(Probe.PictureToBitmap(B));
    // The picture is compared with that of av.mkv, so the tool never has to open the non-ASCII
    // name itself.
    ExpectSamePicture(B, FFmpegFrameAt(FixturePath("av.mkv"), 0));
    Probe.Close();
    // The failure text must carry the name unharmed as well, not with replaced characters.
    EXPECT_FALSE(Probe.LoadFile(Utf8ToWide(FixturePath("нет-такого.mkv"))));
    EXPECT_EQ(Probe.LastErrMsg, FixturePath("нет-такого.mkv") + ": no such file or directory");
}

TEST(SeekFlagsTest, AreTheLibraryBits) {
    EXPECT_EQ(SeekFlagsToAV(0), 0);
    EXPECT_EQ(SeekFlagsToAV(sfBackward), AVSEEK_FLAG_BACKWARD);
    EXPECT_EQ(SeekFlagsToAV(sfByte), AVSEEK_FLAG_BYTE);
    EXPECT_EQ(SeekFlagsToAV(sfAny), AVSEEK_FLAG_ANY);
    // Combined flags must be translated together: the library's bits are 1, 2 and 4, which add up
    // to 7.
    EXPECT_EQ(SeekFlagsToAV(sfBackward | sfByte | sfAny), 7);
}

} // namespace
