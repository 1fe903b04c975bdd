// Input opening: what each fixture enters into the input tables, the per-input options, and the
// failures that leave the tables as they were.
#include "OpeningTestSupport.h"

#include "engine/FFUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <functional>

using namespace trx;
using namespace opening;

namespace {

// One row drives the whole test: the length of Types is the expected stream count as well as the
// expected number of decoder entries. For example "A-V" stands for three streams, with the middle
// one entered but left without a decoder. An empty Setup means that nothing beyond Forced is set
// before opening.
struct TInputCase {
    const char* File;
    const char* Forced; // "f", or nullptr
    const char* Types;  // media type per decoder entry: V A S or - (no decoder)
    int Width, Height;  // output defaults taken from the last video stream (0: none)
    float Aspect;       // 0: not checked
    std::function<void(TCustomFFmpeg&)> Setup;
};

// Names the case in the test list and in failures (the default prints its bytes).
void PrintTo(const TInputCase& C, std::ostream* Os) {
    *Os << C.File << (C.Forced ? " as " : "") << (C.Forced ? C.Forced : "");
}

class InputFixtures : public ::testing::TestWithParam<TInputCase> {
protected:
    // A failed ASSERT here keeps the test body from running, so no body calls through ffapi
    // pointers that were never bound.
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

// Opens one fixture and compares the engine's tables with three sources: the row, the opened
// AVFormatContext and ffprobe run on the same file. Only one file is opened, so a stream's index
// in the file is also its index in the decoder tables.
TEST_P(InputFixtures, EntersStreamsDecodersAndDefaults) {
    const TInputCase& C = GetParam();
    TEngine E;
    // Both the forced format and the options from Setup must be in place before OpenInputFile,
    // which uses them up.
    if (C.Forced)
        E.FForcedFormat = C.Forced;
    if (C.Setup)
        C.Setup(E);
    TLogCapture Log(llInfo);

    // The analysis runs under CodecLock.
    static bool LockedDuringAnalysis;
    // The hook has to convert to a plain function pointer, so its lambda cannot capture and shares
    // state through statics. Statics outlive a single row, so the flag is cleared here; otherwise
    // one row's true would satisfy the next.
    LockedDuringAnalysis = false;
    static decltype(ffapi::avformat_find_stream_info) Real;
    Real = ffapi::avformat_find_stream_info;
    ffapi::avformat_find_stream_info = [](AVFormatContext* Ic, AVDictionary** O) {
        // The lock is sampled while the call is in progress, then the real function runs, so the
        // opening continues with genuine stream data.
        LockedDuringAnalysis = CodecLockHeld();
        return Real(Ic, O);
    };
    bool Ok = E.OpenInputFile(W(Fixture(C.File)));
    // The pointer is put back before the first ASSERT. A failing ASSERT returns from the body at
    // once and would leave the hook installed for later tests.
    ffapi::avformat_find_stream_info = Real;
    ASSERT_TRUE(Ok) << E.FLastErrMsg;
    EXPECT_TRUE(LockedDuringAnalysis);

    ASSERT_EQ(E.FInputFileCount, 1);
    AVFormatContext* Ic = E.FInputFiles[0];
    ASSERT_NE(Ic, nullptr);
    const std::string Types = C.Types;
    ASSERT_EQ(E.FInputCodecCount, int(Types.size()));
    ASSERT_EQ(Ic->nb_streams, Types.size());
    // ffprobe sees the same streams in the same order.
    std::string Probed = fftest::RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                                            fftest::ShellQuote(Fixture(C.File)) + " 2>/dev/null");
    // Builds the text ffprobe should print, one line per stream: "VAS" becomes video, audio and
    // subtitle, and '-' is expected to be reported as data.
    std::string Expected;
    for (char T : Types)
        Expected += std::string(T == 'V'   ? "video"
                                : T == 'A' ? "audio"
                                : T == 'S' ? "subtitle"
                                           : "data") +
                    "\n";
    // Streams of programs are listed once more after the file's own.
    Probed = Probed.substr(0, Expected.size());
    // ffprobe is not told the forced format, so its view of a headerless file such as raw.yuv need
    // not match the row. Rows with a forced format therefore skip this comparison.
    if (!C.Forced) {
        EXPECT_EQ(Probed, Expected);
    }
    for (size_t I = 0; I < Types.size(); ++I) {
        AVCodecContext* Dec = E.FInputStreamSlots[I].DecCtx;
        // A stream without a decoder still takes up a slot, which keeps the later indexes aligned:
        // the video of mid.ts is expected in slot 2, not 1.
        if (Types[I] == '-') {
            EXPECT_EQ(Dec, nullptr) << I;
            continue;
        }
        ASSERT_NE(Dec, nullptr) << I;
        EXPECT_EQ(Dec->codec_id, Ic->streams[I]->codecpar->codec_id);
        // Numerator and denominator are compared separately, so the decoder must carry the
        // stream's exact time base and not just an equal ratio.
        EXPECT_EQ(Dec->pkt_timebase.num, Ic->streams[I]->time_base.num);
        EXPECT_EQ(Dec->pkt_timebase.den, Ic->streams[I]->time_base.den);
        EXPECT_EQ(E.FInputCodecs[I], nullptr); // no decoder was forced by name
    }
    EXPECT_EQ(E.FFrameWidth, C.Width);
    EXPECT_EQ(E.FFrameHeight, C.Height);
    // The s43.avi row shows where the value comes from. Its 640x480 size alone would give 1.3333,
    // yet 1.7777778 is expected, so an aspect ratio carried by the file has to win over the size.
    if (C.Aspect != 0) {
        EXPECT_NEAR(E.FFrameAspectRatio, C.Aspect, 1e-6);
    }
    // Probe returns text, so the rate is looked for as a substring, which tolerates anything
    // printed around the number.
    if (Types.find('A') != std::string::npos) {
        EXPECT_NE(Probe(Fixture(C.File), "stream=sample_rate").find(std::to_string(E.FAudioSampleRate)),
                  std::string::npos);
    }
    // With a single input the total equals that file's duration. A file whose duration is unknown
    // has nothing to compare and is passed over.
    if (Ic->duration != AV_NOPTS_VALUE) {
        EXPECT_EQ(E.FTotalDuration, Ic->duration);
    }
    // The file's description reached the log, and the per-input options are used up.
    EXPECT_TRUE(Log.Has(llInfo, "Input #0"));
    // This also covers the "nosuchformat" row: a name that was dropped must not linger and affect
    // the next input.
    EXPECT_TRUE(E.FForcedFormat.empty());
    EXPECT_FALSE(E.FVideoCodecName || E.FAudioCodecName || E.FSubtitleCodecName);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InputFixtures,
                         ::testing::Values(TInputCase{"av.mkv", nullptr, "VAS", 160, 120, 160.0f / 120, {}},
                                           TInputCase{"audio.wav", nullptr, "A", 0, 0, 0, {}},
                                           TInputCase{"mid.ts", nullptr, "A-V", 160, 120, 0, {}},
                                           TInputCase{"s43.avi", nullptr, "V", 640, 480, 1.7777778f, {}},
                                           // Raw video has no aspect ratio: the size gives it.
                                           TInputCase{"raw.yuv", "rawvideo", "V", 640, 480, 1.3333334f,
                                                      [](TCustomFFmpeg& E) {
                                                          // The size has to be known before opening, since raw
                                                          // video has no header to read it from. The same
                                                          // numbers then come back as the expected output
                                                          // defaults.
                                                          E.FFrameWidth = 640;
                                                          E.FFrameHeight = 480;
                                                      }},
                                           // An unknown forced format is dropped and the file probed.
                                           TInputCase{"av.mp4", "nosuchformat", "VA", 160, 120, 0, {}},
                                           TInputCase{
                                               "vidéo-видео-视频.mkv", nullptr, "VAS", 160, 120, 0, {}}),
                         [](const auto& Info) {
                             // Test names may hold only letters, digits and underscores, so each
                             // other byte becomes '_'. The index keeps names unique after that:
                             // raw.yuv forced to rawvideo, the row at index 4, becomes
                             // "raw_yuv_rawvideo4".
                             std::string N = Info.param.File;
                             if (Info.param.Forced)
                                 N += std::string("_") + Info.param.Forced;
                             std::string R;
                             // The cast matters for the non-ASCII file name: where char is signed
                             // its bytes are negative, and isalnum is undefined for such values.
                             for (char C : N)
                                 R += std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
                             return R + std::to_string(Info.index);
                         });

class InputOpening : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

// Runs the same opening with and without FCopyTs, because the start time shifts the input's offset
// only when timestamps are not copied.
TEST_F(InputOpening, StartTimeSeeksAndSetsTheOffset) {
    for (bool CopyTs : {false, true}) {
        TEngine E;
        E.FStartTime = 10000000;
        E.FInputTsOffset = 500000;
        E.FCopyTs = CopyTs;
        ASSERT_TRUE(E.OpenInputFile(W(Fixture("t.ts")))) << E.FLastErrMsg;
        int64_t Start = E.FInputFiles[0]->start_time;
        // The start as ffprobe reads it (1.44 s for this muxer), not a fixed number.
        double Probed = std::stod(Probe(Fixture("t.ts"), "format=start_time"));
        EXPECT_NEAR(Start / 1e6, Probed, 1e-3);
        // The start time belongs to one input, so it must be back at zero before another file is
        // opened.
        EXPECT_EQ(E.FStartTime, 0);
        // Values are in microseconds. With a file start of 1440000 the seek target is 11440000, so
        // the offset becomes 500000 - 11440000 = -10940000. With FCopyTs it stays at the 500000
        // that was set.
        EXPECT_EQ(E.FInputFilesTsOffset[0], CopyTs ? 500000 : 500000 - (10000000 + Start));
    }
}

TEST_F(InputOpening, ProgramDiscardsTheOthers) {
    TEngine E;
    E.FProgramID = 2;
    ASSERT_TRUE(E.OpenInputFile(W(Fixture("p.ts")))) << E.FLastErrMsg;
    AVFormatContext* Ic = E.FInputFiles[0];
    ASSERT_EQ(Ic->nb_programs, 2u);
    // Comparing two booleans checks both directions at once: the chosen program must not be
    // discarded, and a program with another id must be.
    for (unsigned I = 0; I < Ic->nb_programs; ++I)
        EXPECT_EQ(Ic->programs[I]->discard == AVDISCARD_ALL, Ic->programs[I]->id != 2) << I;
    // Unlike the forced format and the decoder names, the program id is expected to survive the
    // opening.
    EXPECT_EQ(E.FProgramID, 2);
    // A program the file lacks is no failure.
    TEngine E2;
    E2.FProgramID = 7;
    EXPECT_TRUE(E2.OpenInputFile(W(Fixture("p.ts")))) << E2.FLastErrMsg;
}

// The longer file is opened first on purpose. If the total were simply overwritten by the latest
// input, or summed over both, the 'd5.mka' duration would not come out.
TEST_F(InputOpening, LongestDurationAndForcedDecoders) {
    TEngine E;
    ASSERT_TRUE(E.OpenInputFile(W(Fixture("d5.mka"))));
    // Set between the two openings, so it can apply to the second file only.
    E.FAudioCodecName = "mp2float";
    ASSERT_TRUE(E.OpenInputFile(W(Fixture("d3.mka"))));
    EXPECT_EQ(E.FInputFileCount, 2);
    double D5 = std::stod(Probe(Fixture("d5.mka"), "format=duration"));
    EXPECT_NEAR(E.FTotalDuration / 1e6, D5, 1e-3);
    // The forced decoder is the second file's only, and its context is made for it.
    EXPECT_EQ(E.FInputCodecs[0], nullptr);
    ASSERT_NE(E.FInputCodecs[1], nullptr);
    EXPECT_STREQ(E.FInputCodecs[1]->name, "mp2float");
    EXPECT_EQ(E.FInputStreamSlots[1].DecCtx->codec, E.FInputCodecs[1]);
    EXPECT_FALSE(E.FAudioCodecName);
}

// audio.wav has one stream, so files and decoder entries both reach exactly MAX_FILES, and the
// refused opening must add to neither. The expected message spells out 20, so a change of
// MAX_FILES has to be matched there.
TEST_F(InputOpening, RefusesATwentyFirstInput) {
    TEngine E;
    for (int I = 0; I < MAX_FILES; ++I)
        ASSERT_TRUE(E.OpenInputFile(W(Fixture("audio.wav")))) << I << E.FLastErrMsg;
    EXPECT_FALSE(E.OpenInputFile(W(Fixture("audio.wav"))));
    EXPECT_EQ(E.FLastErrMsg, "Cannot open more than 20 input files");
    EXPECT_EQ(E.FInputFileCount, MAX_FILES);
    EXPECT_EQ(E.FInputCodecCount, MAX_FILES);
}

// Make and Text are functions because the path exists only once the test has its temporary folder,
// and most of the expected messages contain that path. An empty Setup is checked for before it is
// called.
struct TBadInput {
    const char* Name;
    std::function<std::string(const TTempDir&)> Make; // the path to open
    std::function<std::string(const std::string&)> Text;
    std::function<void(TCustomFFmpeg&)> Setup = {};
    bool NeedsNonRoot = false;
};

void PrintTo(const TBadInput& C, std::ostream* Os) {
    *Os << C.Name;
}

// Gives the case its own copy of a fixture. The copy_file overload used here throws if the source
// is missing or the target exists, so each name can be copied only once per folder.
std::string Copy(const TTempDir& D, const std::string& Fix) {
    std::string P = D / Fix;
    fs::copy_file(Fixture(Fix), P);
    return P;
}

class BadInputs : public ::testing::TestWithParam<TBadInput> {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

// Opens a good file, sets options, then makes the second opening fail. The tables must still
// describe only the first file, and a further good opening must carry on from there.
TEST_P(BadInputs, FailWithTheirTextAndLeaveTheTablesAsTheyWere) {
    const TBadInput& C = GetParam();
    // Permission bits do not stop root from reading, so the expected EACCES would not occur.
    if (C.NeedsNonRoot && geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    TTempDir D;
    std::string Path = C.Make(D);
    TEngine E;
    // One good input first: a failure must leave it alone.
    ASSERT_TRUE(E.OpenInputFile(W(Fixture("audio.wav"))));
    const int64_t Duration = E.FTotalDuration;
    // These options are set only so that their removal can be seen after the failure. C.Setup runs
    // later and adds the option that a row needs in order to fail.
    E.FVideoCodecName = "mpeg4";
    E.FVideoChannel = 3;
    if (C.Setup)
        C.Setup(E);
    {
        TLogCapture Log;
        EXPECT_FALSE(E.OpenInputFile(W(Path)));
        // The whole message is compared, not a part of it, so any change to the engine's wording
        // shows up here.
        EXPECT_EQ(E.FLastErrMsg, C.Text(Path));
        if (E.FLastErrMsg.find("could not find codec parameters") != std::string::npos) {
            EXPECT_TRUE(Log.Has(llVerbose, E.FLastErrMsg));
        }
    }
    EXPECT_EQ(E.FInputFileCount, 1);
    EXPECT_EQ(E.FInputCodecCount, 1);
    // Index 1 is the next free place in both tables; null there means the failed file left no
    // half-made entry behind.
    EXPECT_EQ(E.FInputFiles[1], nullptr);
    EXPECT_EQ(E.FInputStreamSlots[1].DecCtx, nullptr);
    EXPECT_EQ(E.FTotalDuration, Duration);
    // The per-input options are gone, so a retry starts without them.
    EXPECT_FALSE(E.FVideoCodecName || E.FAudioCodecName || E.FSubtitleCodecName);
    EXPECT_EQ(E.FVideoChannel, 0);
    // The object stays usable.
    EXPECT_TRUE(E.OpenInputFile(W(Fixture("av.mkv")))) << E.FLastErrMsg;
    // The retry takes index 1 and adds the three streams of av.mkv to the one of audio.wav, which
    // makes 4 decoder entries.
    EXPECT_EQ(E.FInputFileCount, 2);
    EXPECT_EQ(E.FInputCodecCount, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInputs,
    ::testing::Values(TBadInput{"missing",
                                [](const TTempDir& D) { return D / "missing.mkv"; },
                                [](const std::string& P) { return PrintError(P, AVERROR(ENOENT)); },
                                {}},
                      TBadInput{"empty",
                                [](const TTempDir& D) { return Copy(D, "empty.bin"); },
                                [](const std::string& P) { return PrintError(P, AVERROR_INVALIDDATA); },
                                {}},
                      TBadInput{"random",
                                [](const TTempDir& D) { return Copy(D, "random.bin"); },
                                [](const std::string& P) { return PrintError(P, AVERROR_INVALIDDATA); },
                                {}},
                      TBadInput{"directory",
                                [](const TTempDir& D) { return D.Path(); },
                                [](const std::string& P) { return PrintError(P, AVERROR(EISDIR)); },
                                {}},
                      TBadInput{"truncated",
                                [](const TTempDir& D) { return Copy(D, "truncated.mp4"); },
                                [](const std::string& P) { return PrintError(P, AVERROR_INVALIDDATA); },
                                {}},
                      TBadInput{"unreadable",
                                [](const TTempDir& D) {
                                    std::string P = Copy(D, "av.mkv");
                                    // Only the copy loses its permissions, so the shared fixture
                                    // stays readable for other tests.
                                    chmod(P.c_str(), 0);
                                    return P;
                                },
                                [](const std::string& P) { return PrintError(P, AVERROR(EACCES)); },
                                {},
                                true},
                      // A forced format that cannot read the file: the header text; one that reads it but
                      // finds no stream: the analysis text.
                      TBadInput{"forced_format", [](const TTempDir& D) { return Copy(D, "random.bin"); },
                                [](const std::string& P) { return PrintError(P, AVERROR(EINVAL)); },
                                [](TCustomFFmpeg& E) { E.FForcedFormat = "wav"; }},
                      TBadInput{"no_stream_found", [](const TTempDir& D) { return Copy(D, "random.bin"); },
                                [](const std::string& P) { return P + ": could not find codec parameters"; },
                                [](TCustomFFmpeg& E) { E.FForcedFormat = "mpegts"; }},
                      TBadInput{"unknown_decoder", [](const TTempDir&) { return Fixture("av.mkv"); },
                                [](const std::string&) { return std::string("Unknown decoder 'nosuch'"); },
                                [](TCustomFFmpeg& E) { E.FAudioCodecName = "nosuch"; }},
                      TBadInput{"decoder_of_another_type", [](const TTempDir&) { return Fixture("av.mkv"); },
                                [](const std::string&) { return std::string("Invalid decoder type 'h264'"); },
                                [](TCustomFFmpeg& E) { E.FSubtitleCodecName = "h264"; }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
