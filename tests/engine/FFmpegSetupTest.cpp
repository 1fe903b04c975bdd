// Transcode set-up, codec opening and tear-down: which input feeds each output stream, stream copy
// and encoding set-up, the two-pass files, codecs opened under CodecLock through the registry and
// closed exactly once (also after a failure half-way), private options reaching their openers,
// and the header.
#include "OpeningTestSupport.h"

#include "engine/FFUtils.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

using namespace trx;
using namespace opening;

namespace {

// An engine with its run tables; the tables go before the engine.
struct TRun {
    // Members are destroyed in reverse order: T, then E, then D. The folder therefore outlives the
    // engine whose output files were opened in it, so keep D first.
    TTempDir D;
    TEngine E;
    TTranscodeTables T;
    // The body runs while all three members are still alive, so the tables can be freed through
    // the engine. It also runs after a tear-down or a failed set-up has already emptied them, so
    // FreeStreamTables must accept empty tables.
    ~TRun() { E.FreeStreamTables(T); }

    // Opens the fixtures in list order, so a file's position here is the input file index that
    // stream maps, metadata maps and log lines refer to. A failed ASSERT leaves this helper but
    // not the calling test, which continues with the failure recorded.
    void Inputs(const std::vector<std::string>& Files) {
        for (auto& F : Files)
            ASSERT_TRUE(E.OpenInputFile(W(Fixture(F)))) << F << ": " << E.FLastErrMsg;
    }
    // Creates the output inside the run's own folder, where a result above zero counts as success.
    // The tests set codec names, copy flags, frame sizes and the pass number before this call,
    // because they configure the streams of the output being opened.
    void Output(const std::string& Name, bool Join = false) {
        ASSERT_GT(E.OpenOutputFile(W(D / Name), Join), 0) << Name << ": " << E.FLastErrMsg;
    }
};

// Reads in binary mode so that container bytes arrive unchanged. A file that cannot be opened
// gives an empty string, so a later search for a marker fails as an ordinary expectation.
std::string ReadFile(const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
}

// Turns the engine's exception into text that a test can compare. An empty result means F returned
// normally; an exception of another type is not caught here and fails the test through the
// framework.
std::string ErrorOf(const std::function<void()>& F) {
    try {
        F();
    } catch (const FFmpegException& E) {
        return E.what();
    }
    return "";
}

// Loads the libraries before the body of a test runs. A fatal failure in SetUp makes the framework
// skip that body, so no test calls into libraries that did not load.
class Setup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

// One row of the mapping table. A row sets either Sources or Error: when Error is non-null, the
// test compares the text and returns before looking at Sources, which is why failing rows leave it
// empty.
struct TMapCase {
    const char* Name;
    std::vector<std::string> Inputs;
    std::vector<std::string> Outputs;
    bool Join;
    std::vector<TStreamMap> Maps;
    // Both sides are flat tables over all files: with two one-stream inputs and two one-stream
    // outputs, {0, 1} means that the second file's stream has index 1, not 0.
    std::vector<int> Sources; // expected SourceIndex per output-stream entry
    const char* Error;        // or the set-up's text
    int ProgramID = 0;
    const char* LogLine = nullptr; // a mapping line expected at llVerbose
};

// Names the case in the test list and in failures (the default prints its bytes).
void PrintTo(const TMapCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class Mapping : public ::testing::TestWithParam<TMapCase> {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

// Runs the two table builders directly instead of the whole set-up, so a row needs no usable
// encoder settings. The input table comes first because the output streams are matched against its
// entries.
TEST_P(Mapping, TiesEveryOutputStreamToItsInput) {
    const TMapCase& C = GetParam();
    TRun R;
    R.Inputs(C.Inputs);
    for (auto& O : C.Outputs)
        R.Output(O, C.Join);
    // The maps sit in a fixed table with a separate count, so both must be set. A row without maps
    // leaves the count at 0, and the engine then picks the sources by itself.
    for (size_t I = 0; I < C.Maps.size(); ++I)
        R.E.FStreamMaps[I] = C.Maps[I];
    R.E.FStreamMapCount = int32_t(C.Maps.size());
    R.E.FProgramID = C.ProgramID;
    TLogCapture Log;
    // Both builders run inside one call, so an expected text may come from either of them.
    std::string Err = ErrorOf([&] {
        R.E.BuildInputStreamTable(R.T);
        R.E.BuildOutputStreamTable(R.T);
    });
    // A failing row ends here. Whatever was built before the exception is released by the
    // destructor of R.
    if (C.Error) {
        EXPECT_EQ(Err, C.Error);
        return;
    }
    ASSERT_EQ(Err, "");
    // Fatal on purpose: the loop below indexes Ost by the positions in Sources, so a shorter table
    // would be read past its end.
    ASSERT_EQ(R.T.Ost.size(), C.Sources.size());
    for (size_t I = 0; I < C.Sources.size(); ++I) {
        EXPECT_EQ(R.T.Ost[I]->SourceIndex, C.Sources[I]) << I;
        // An input stream that feeds an output must not be discarded. Where two outputs share a
        // source, as with {0, 0}, the same entry is checked twice.
        EXPECT_EQ(R.T.Ist[size_t(C.Sources[I])]->Discard, 0);
    }
    R.E.DumpStreamMapping(R.T);
    EXPECT_TRUE(Log.Has(llVerbose, "Stream mapping:"));
    if (C.LogLine) {
        EXPECT_TRUE(Log.Has(llVerbose, C.LogLine)) << C.LogLine;
    }
}

// A map's position is its output stream; its four numbers are input file, input stream, sync file
// and sync stream. So {0, 3, 0, 3} fails on input stream #0.3, while {0, 1, 1, 0} finds its input
// but fails on sync stream #1.0, as there is just one input file. In map_count two maps meet a
// Matroska output that takes three streams from av.mkv, whereas the AVI rows take two. The row
// name becomes the test name, so it must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Mapping,
                         ::testing::Values(
                             // The first free stream of the type, in input order.
                             TMapCase{"two_inputs_two_outputs",
                                      {"audio.wav", "audio.flac"},
                                      {"a.wav", "b.wav"},
                                      false,
                                      {},
                                      {0, 1},
                                      nullptr,
                                      0,
                                      "  Stream #1.0 -> #1.0 (Audio)"},
                             // No free stream left: the last one of the type is shared.
                             TMapCase{"one_input_two_outputs",
                                      {"audio.wav"},
                                      {"a.wav", "b.wav"},
                                      false,
                                      {},
                                      {0, 0},
                                      nullptr,
                                      0,
                                      "  Stream #0.0 -> #1.0 (Audio)"},
                             TMapCase{"av_to_avi", {"av.mkv"}, {"x.avi"}, false, {}, {0, 1}, nullptr},
                             // Join: group k takes input k, and writes output 0.
                             TMapCase{"join",
                                      {"d3.mka", "d5.mka"},
                                      {"j.mka"},
                                      true,
                                      {},
                                      {0, 1},
                                      nullptr,
                                      0,
                                      "  Stream #1.0 -> #0.0 (Audio)"},
                             TMapCase{"join_input_without_audio",
                                      {"d3.mka", "es.h264"},
                                      {"j.mka"},
                                      true,
                                      {},
                                      {},
                                      "Could not find input stream matching output stream #1.0 (Audio)"},
                             TMapCase{"explicit_with_sync",
                                      {"av.mkv"},
                                      {"x.avi"},
                                      false,
                                      {{0, 0, 0, 0}, {0, 1, 0, 0}},
                                      {0, 1},
                                      nullptr,
                                      0,
                                      " [sync #0.0 (Audio)]"},
                             TMapCase{"map_count",
                                      {"av.mkv"},
                                      {"x.mkv"},
                                      false,
                                      {{0, 0, 0, 0}, {0, 1, 0, 1}},
                                      {},
                                      "Number of stream maps must match number of output streams"},
                             TMapCase{"map_stream_out_of_range",
                                      {"mid.ts"},
                                      {"x.avi"},
                                      false,
                                      {{0, 2, 0, 2}, {0, 3, 0, 3}},
                                      {},
                                      "Could not find input stream #0.3"},
                             TMapCase{"sync_out_of_range",
                                      {"av.mkv"},
                                      {"x.avi"},
                                      false,
                                      {{0, 0, 0, 0}, {0, 1, 1, 0}},
                                      {},
                                      "Could not find sync stream #1.0"},
                             TMapCase{"type_mismatch",
                                      {"av.mkv"},
                                      {"x.avi"},
                                      false,
                                      {{0, 1, 0, 1}, {0, 0, 0, 0}},
                                      {},
                                      "Codec type mismatch for mapping #0.1 (Audio) -> #0.0 (Video)"},
                             // A program: only its streams qualify.
                             TMapCase{"program", {"p.ts"}, {"x.mka"}, false, {}, {1}, nullptr, 2}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Follows a copy from set-up to the finished file. The set-up has to leave the output ready for
// packets, because the test writes them straight afterwards without writing a header of its own.
TEST_F(Setup, StreamCopyOpensNoCodecAndWritesTheInputsStreams) {
    TRun R;
    R.Inputs({"av.mkv"});
    // The input has a video, an audio and a subtitle stream. If one of these flags were missing,
    // that stream would be encoded and the zero counts below would not hold.
    R.E.FVideoStreamCopy = R.E.FAudioStreamCopy = R.E.FSubtitleStreamCopy = 1;
    R.Output("copy.mkv");
    // The input's tags arrive with the metadata map: one no muxer writes of itself.
    ASSERT_GE(ffapi::av_dict_set(&R.E.FInputFiles[0]->metadata, "title", "Mapped Title", 0), 0);
    // The first number is the output file and the second the input file, so this copies the tags
    // of input 0 to output 0.
    R.E.FMetaDataMaps[0] = {0, 0};
    R.E.FMetaDataMapCount = 1;
    // The watch must exist before the set-up, since it can count only the opens that happen during
    // its lifetime.
    TCodecWatch Watch;
    R.E.TranscodeSetup(R.T);
    EXPECT_EQ(Watch.EncoderOpens + Watch.DecoderOpens, 0);
    EXPECT_TRUE(R.E.FOpenedEncoders.empty() && R.E.FOpenedDecoders.empty());
    for (auto& Ost : R.T.Ost)
        EXPECT_EQ(Ost->EncodingNeeded, 0);
    for (auto& Ist : R.T.Ist) {
        EXPECT_EQ(Ist->DecodingNeeded, 0);
        // The state before the first packet: no next timestamp is known yet, and the stream still
        // counts as being at its start.
        EXPECT_EQ(Ist->NextPts, AV_NOPTS_VALUE);
        EXPECT_EQ(Ist->IsStart, 1);
    }
    AVFormatContext* Oc = R.E.FOutputFiles[0];
    // The packets as the loop would copy them: the header took the parameters they need.
    AVFormatContext* Ic = R.E.FInputFiles[0];
    AVPacket* P = ffapi::av_packet_alloc();
    // The loop ends on any negative result, end of file included. Input stream numbers are used
    // directly as output stream numbers, which works because all three streams are copied in the
    // same order.
    while (ffapi::av_read_frame(Ic, P) >= 0) {
        // Writing the header may change an output stream's time base, so timestamps are converted
        // from the input's base to the one the muxer settled on. Without this the copied packets
        // would carry wrong times.
        ffapi::av_packet_rescale_ts(P, Ic->streams[P->stream_index]->time_base,
                                    Oc->streams[P->stream_index]->time_base);
        // This call takes over the packet's reference and leaves P blank, so P can be read into
        // again without an unref.
        ASSERT_GE(ffapi::av_interleaved_write_frame(Oc, P), 0);
    }
    ffapi::av_packet_free(&P);
    // The trailer also flushes packets still held back for interleaving, so it has to be written
    // while the output context is open, before tear-down and clean-up.
    ASSERT_EQ(ffapi::av_write_trailer(Oc), 0);
    R.E.TranscodeTeardown(R.T);
    R.E.Cleanup();
    EXPECT_EQ(Probe(R.D / "copy.mkv", "stream=codec_name"), "h264\naac\nsubrip\n");
    EXPECT_EQ(Probe(R.D / "copy.mkv", "format_tags=title"), "Mapped Title\n");
}

// Each row sets one feature that needs decoded frames on top of stream copy. All the refusals must
// come from the set-up, because the outputs open without error first.
TEST_F(Setup, CopiesThatCannotWorkAreRefused) {
    struct TCase {
        std::function<void(TCustomFFmpeg&)> Set;
        const char* Text;
    };
    const std::vector<TCase> Cases = {
        {[](TCustomFFmpeg& E) { E.FPreviewFlags = 1; },
         "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
        {[](TCustomFFmpeg& E) { E.FUsingVHook = true; },
         "-vcodec copy and -vhook are incompatible (frames are not decoded)"},
        {[](TCustomFFmpeg& E) { E.FOnCustomHook = [](auto&, auto&, auto, auto, auto&, auto&) {}; },
         "-vcodec copy and CustomHook are incompatible (frames are not decoded)"},
        {[](TCustomFFmpeg& E) { E.FAudioVolume = 300; },
         "-acodec copy and -vol are incompatible (frames are not decoded)"},
    };
    for (auto& C : Cases) {
        // A new engine for each row keeps one row's setting from triggering the refusal expected
        // by the next.
        TRun R;
        R.Inputs({"av.mp4"});
        R.E.FVideoStreamCopy = R.E.FAudioStreamCopy = 1;
        R.Output("c.mkv");
        // Applied after the output is open, so it is the set-up that has to notice the conflict.
        C.Set(R.E);
        EXPECT_EQ(ErrorOf([&] { R.E.TranscodeSetup(R.T); }), C.Text);
        // A refused set-up must leave no half-built output entries behind.
        EXPECT_TRUE(R.T.Ost.empty());
    }
}

// The video and audio encoders are named here, while the subtitle encoder is left to the engine.
// That gives three encoders and three decoders for the three streams.
TEST_F(Setup, EncodingOpensEveryCodecUnderTheLockAndClosesEachOnce) {
    TRun R;
    R.Inputs({"av.mkv"});
    R.E.FVideoCodecName = "mpeg4";
    R.E.FAudioCodecName = "mp2";
    R.Output("enc.mkv");
    TCodecWatch Watch;
    TLogCapture Log;
    R.E.TranscodeSetup(R.T);
    EXPECT_EQ(Watch.EncoderOpens, 3);
    EXPECT_EQ(Watch.DecoderOpens, 3);
    // The registry holds what is open now, while the watch counts calls. Comparing both shows that
    // no opened codec is missing from the registry.
    EXPECT_EQ(R.E.FOpenedEncoders.size(), 3u);
    EXPECT_EQ(R.E.FOpenedDecoders.size(), 3u);
    EXPECT_FALSE(Watch.UnlockedOpen);
    EXPECT_EQ(Watch.OpenedByName["mpeg4"], 1);
    EXPECT_EQ(Watch.OpenedByName["mp2"], 1);
    EXPECT_TRUE(Log.Has(llVerbose, "  Stream #0.0 -> #0.0 (Video)"));
    EXPECT_TRUE(Log.Has(llVerbose, "  Stream #0.2 -> #0.2 (Subtitle)"));
    EXPECT_TRUE(Log.Has(llInfo, "Output #0"));
    // The audio fifo follows the open encoder; the stream learnt the encoder's parameters.
    ASSERT_NE(R.T.Ost[1]->Fifo, nullptr);
    EXPECT_EQ(R.T.Ost[0]->Stream->codecpar->codec_id, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(R.T.Ost[0]->ScaleNeeded, 0); // same size and format: no scaler
    // Written before the tear-down, while the encoders and the output are still open. No packet
    // was sent, so the file consists of little more than its header.
    ASSERT_EQ(ffapi::av_write_trailer(R.E.FOutputFiles[0]), 0);
    R.E.TranscodeTeardown(R.T);
    // Three encoders plus three decoders make six closes. A higher count would mean a double
    // close, a lower one a leak.
    EXPECT_EQ(Watch.Closes, 6);
    EXPECT_TRUE(Watch.OpenNow.empty());
    EXPECT_FALSE(Watch.UnlockedDecoderClose);
    EXPECT_TRUE(R.E.FOpenedEncoders.empty() && R.E.FOpenedDecoders.empty());
    R.E.Cleanup();
    // A file without packets does not probe; its header names the three codecs.
    const std::string Head = ReadFile(R.D / "enc.mkv");
    // Matroska stores codec IDs as plain text in its track entries, so a byte search finds them
    // without parsing the file.
    for (const char* Id : {"V_MPEG4/ISO/ASP", "A_MPEG/L2", "S_TEXT/ASS"})
        EXPECT_NE(Head.find(Id), std::string::npos) << Id;
}

TEST_F(Setup, SecondEncoderFailingClosesWhatWasOpenedOnce) {
    TRun R;
    R.Inputs({"av.mkv"});
    R.E.FVideoCodecName = "mpeg4";
    R.E.FAudioCodecName = "mp2";
    R.Output("fail.mkv");
    TCodecWatch Watch;
    // Makes the second encoder open fail: mpeg4 for stream #0.0 succeeds, then mp2 for stream #0.1
    // does not.
    Watch.FailEncoderAt = 2;
    TLogCapture Log;
    const std::string Text =
        "Error while opening encoder for output stream #0.1 (Audio) - maybe incorrect parameters "
        "such as bit_rate, rate, width or height";
    EXPECT_EQ(ErrorOf([&] { R.E.TranscodeSetup(R.T); }), Text);
    EXPECT_TRUE(Log.Has(llError, Text));
    EXPECT_TRUE(Log.Has(llVerbose, "Stream mapping:"));
    // The failed attempt is counted as an open, hence 2, but only mpeg4 really opened, hence one
    // close. No decoder open is seen because the encoders are opened first and the failure ends
    // the set-up.
    EXPECT_EQ(Watch.EncoderOpens, 2);
    EXPECT_EQ(Watch.DecoderOpens, 0);
    EXPECT_EQ(Watch.Closes, 1);
    EXPECT_TRUE(Watch.OpenNow.empty());
    EXPECT_TRUE(R.E.FOpenedEncoders.empty() && R.E.FOpenedDecoders.empty());
    // The failing set-up cleans up after itself before the exception reaches the caller, so the
    // caller gets empty tables.
    EXPECT_TRUE(R.T.Ost.empty() && R.T.Ist.empty());
    // A second tear-down finds nothing more to close.
    R.E.TranscodeTeardown(R.T);
    EXPECT_EQ(Watch.Closes, 1);
}

// Checks both halves of a metadata map. With one output and one input, index 0 is the only valid
// value on either side, so {1, 0} fails on the output and {0, 3} on the input.
TEST_F(Setup, MetadataMapOutsideTheFilesFails) {
    TRun R;
    R.Inputs({"audio.wav"});
    R.E.FAudioStreamCopy = 1;
    R.Output("m.wav");
    R.E.FMetaDataMaps[0] = {1, 0};
    R.E.FMetaDataMapCount = 1;
    TLogCapture Log;
    EXPECT_EQ(ErrorOf([&] { R.E.TranscodeSetup(R.T); }), "Invalid output file index 1 map_meta_data(1,0)");
    EXPECT_TRUE(Log.Has(llError, "Invalid output file index 1 map_meta_data(1,0)"));
    R.E.FMetaDataMaps[0] = {0, 3};
    // The same engine and tables are used again after the first failure, which relies on a failed
    // set-up leaving them fit for another attempt.
    EXPECT_EQ(ErrorOf([&] { R.E.TranscodeSetup(R.T); }), "Invalid input file index 3 map_meta_data(0,3)");
}

// The input picture is 160x120. A scaler is needed when the output size differs or when cropping
// changes the height that goes in: cropping 8 lines at top and bottom leaves 120 - 16 = 104 lines,
// which must be stretched back to 120.
TEST_F(Setup, ScalerAndBitBufferFollowTheSizes) {
    struct TCase {
        int W, H, CropTop, CropBottom;
        bool Scale;
        int ScalerInH;
        // The expected size is the larger of 262144 and 6 * width * height + 200. For 160x120 the
        // formula gives 115400, so the minimum applies; 320x240 gives 461000 and 1920x1080 gives
        // 12441800. Cropping does not change it, as the output size stays the same.
        int32_t BitBuffer;
    };
    const std::vector<TCase> Cases = {
        {160, 120, 0, 0, false, 120, 262144},
        {160, 120, 8, 8, true, 104, 262144},
        {320, 240, 0, 0, true, 120, 6 * 320 * 240 + 200},
        {1920, 1080, 0, 0, true, 120, 6 * 1920 * 1080 + 200},
    };
    for (auto& C : Cases) {
        TRun R;
        R.Inputs({"av.mp4"});
        R.E.FFrameWidth = C.W;
        R.E.FFrameHeight = C.H;
        R.E.FCropTop = C.CropTop;
        R.E.FCropBottom = C.CropBottom;
        // Leaves the video stream as the one under test, so Ost[0] is the stream with the scaler.
        R.E.FAudioDisable = true;
        R.Output("s.avi");
        R.E.BuildInputStreamTable(R.T);
        R.E.BuildOutputStreamTable(R.T);
        const TOutputStreamState& O = *R.T.Ost[0];
        EXPECT_EQ(bool(O.ScaleNeeded), C.Scale) << C.W << "x" << C.H << " crop " << C.CropTop;
        EXPECT_EQ(O.Scaler != nullptr, C.Scale);
        EXPECT_EQ(O.ScalerInHeight, C.ScalerInH);
        EXPECT_EQ(O.CropNeeded, C.CropTop != 0);
        EXPECT_EQ(R.E.FBitBufferSize, C.BitBuffer);
        EXPECT_NE(R.E.FBitBuffer, nullptr);
    }
}

TEST_F(Setup, TwoPassLogsAreNamedPerInputAndReadWhole) {
    TTempDir Shared;
    // Two tasks of two inputs at once with no prefix set: each input has its own statistics, in
    // the temporary folder under the input's name; a task of the same input to another output
    // name (its pass 2) meets them.
    {
        fs::create_directories(Shared / "other");
        for (const char* In : {"a.mp4", "b.mp4"})
            fs::copy_file(Fixture("av.mp4"), Shared / In);
        // Plain engines are used instead of TRun because their files must lie in one shared
        // folder. C has no tables, since only its prefix is asked for.
        TEngine A, B, C;
        TTranscodeTables TA, TB;
        for (auto [E, In, Out] : {std::tuple{&A, "a.mp4", "a.avi"}, std::tuple{&B, "b.mp4", "b.avi"},
                                  std::tuple{&C, "a.mp4", "other/c.avi"}}) {
            ASSERT_TRUE(E->OpenInputFile(W(Shared / In)));
            // The pass number is set before the output is opened, so the output's streams are
            // created with it in force.
            E->FDoPass = 1;
            ASSERT_EQ(E->OpenOutputFile(W(Shared / Out), false), 1);
        }
        const fs::path PA = A.PassLogFilePrefix(), PB = B.PassLogFilePrefix();
        EXPECT_NE(PA, PB);
        // A and C read the same input but write to different names and folders. Equal prefixes
        // show that the output plays no part, which lets a second pass find the statistics of the
        // first.
        EXPECT_EQ(C.PassLogFilePrefix(), PA.string());
        EXPECT_EQ(PA.parent_path(), fs::temp_directory_path());
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // leading "a-".
        EXPECT_EQ(PA.filename().string().rfind("a-", 0), 0u) << PA;
        EXPECT_EQ(PB.filename().string().rfind("b-", 0), 0u) << PB;
        A.BuildInputStreamTable(TA);
        A.BuildOutputStreamTable(TA);
        B.BuildInputStreamTable(TB);
        B.BuildOutputStreamTable(TB);
        EXPECT_NE(TA.Ost[0]->LogFile, nullptr);
        EXPECT_TRUE(fs::exists(PA.string() + "-0.log"));
        EXPECT_TRUE(fs::exists(PB.string() + "-0.log"));
        // The stream entries hold the open log files, so the tables go before the files are
        // removed. These logs lie in the system's temporary folder, not in Shared, and so have to
        // be deleted by name.
        A.FreeStreamTables(TA);
        B.FreeStreamTables(TB);
        fs::remove(PA.string() + "-0.log");
        fs::remove(PB.string() + "-0.log");
    }
    // A prefix set: the index counts over all outputs' streams.
    {
        TRun R;
        R.Inputs({"av.mp4"});
        R.E.FDoPass = 1;
        R.E.FPassLogFileName = Shared / "mylog";
        R.Output("x.avi");
        R.Output("y.avi");
        R.E.BuildInputStreamTable(R.T);
        R.E.BuildOutputStreamTable(R.T);
        // Each AVI gets a video and an audio stream, so the streams of both outputs count 0 and 1,
        // then 2 and 3. Logs belong to the video streams, which gives -0 and -2 but no -1.
        EXPECT_TRUE(fs::exists(Shared / "mylog-0.log"));
        EXPECT_TRUE(fs::exists(Shared / "mylog-2.log"));
        EXPECT_FALSE(fs::exists(Shared / "mylog-1.log"));
    }
    // Second pass: the whole file becomes the encoder's statistics; a missing one fails.
    {
        // Two lines, so that a reader stopping at the first line break would fail the comparison.
        const std::string Stats = "in:0 out:0 type:1 q:2\nin:1 out:1 type:3 q:2\n";
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the engine reads it.
        std::ofstream(Shared / "p2-0.log") << Stats;
        TRun R;
        R.Inputs({"av.mp4"});
        R.E.FDoPass = 2;
        R.E.FPassLogFileName = Shared / "p2";
        R.Output("z.avi");
        R.E.BuildInputStreamTable(R.T);
        R.E.BuildOutputStreamTable(R.T);
        ASSERT_NE(R.T.Ost[0]->EncCtx->stats_in, nullptr);
        EXPECT_EQ(std::string(R.T.Ost[0]->EncCtx->stats_in), Stats);
    }
    {
        TRun R;
        R.Inputs({"av.mp4"});
        R.E.FDoPass = 2;
        R.E.FPassLogFileName = Shared / "none";
        R.Output("w.avi");
        R.E.BuildInputStreamTable(R.T);
        // Opening the output succeeds without the statistics; the missing file is noticed when the
        // output table is built, and the text names the full path including the stream index.
        EXPECT_EQ(ErrorOf([&] { R.E.BuildOutputStreamTable(R.T); }),
                  "Cannot read log file " + (Shared / "none") + "-0.log for pass-2 encoding");
    }
}

// One combination of video encoder and container. Both rows get the same two options, and Used
// tells whether the encoder and the muxer recognise them.
struct TPrivateCase {
    const char* Name;
    const char* VideoCodec;
    const char* Output;
    bool Used; // both options reach an opener that takes them
};

void PrintTo(const TPrivateCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class PrivateOptions : public ::testing::TestWithParam<TPrivateCase> {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

// Private options are set before the codec and container are known, so an opener may not recognise
// them. They must still be handed over, and one that is left unused must be reported as a warning
// without failing the run.
TEST_P(PrivateOptions, ReachTheEncoderAndMuxerOrAreReported) {
    const TPrivateCase& C = GetParam();
    TRun R;
    R.Inputs({"av.mp4"});
    ASSERT_TRUE(OptDefault(R.E.FOptions, "crf", "31"));
    ASSERT_TRUE(OptDefault(R.E.FOptions, "movflags", "empty_moov"));
    R.E.FVideoCodecName = C.VideoCodec;
    R.E.FAudioCodecName = "aac";
    R.Output(C.Output);
    TCodecWatch Watch;
    TLogCapture Log;
    R.E.TranscodeSetup(R.T);
    const std::string Codec = C.VideoCodec;
    // Holds for both rows: crf is passed to mpeg4 as well, although that encoder does not take it.
    EXPECT_NE(std::find(Watch.OptionsSeen.begin(), Watch.OptionsSeen.end(), Codec + ":crf=31"),
              Watch.OptionsSeen.end());
    // The header may still sit in the output's write buffer. Without the flush, reading the file
    // from disk at this point could miss it.
    ffapi::avio_flush(R.E.FOutputFiles[0]->pb);
    const std::string Head = ReadFile(R.D / C.Output);
    const bool CrfUnused =
        Log.Has(llWarning, "Option crf (value \"31\") was not used by the encoder of output stream "
                           "#0.0 (Video)");
    const bool MovflagsUnused = Log.Has(
        llWarning, "Option movflags (value \"empty_moov\") was not used by the muxer of output file #0");
    if (C.Used) {
        double Crf = 0;
        // crf belongs to the encoder's private data rather than to the codec context, so the
        // search has to include child objects.
        ASSERT_GE(ffapi::av_opt_get_double(R.T.Ost[0]->EncCtx, "crf", AV_OPT_SEARCH_CHILDREN, &Crf), 0);
        EXPECT_EQ(Crf, 31);
        // An empty moov is written with the header, not at the end.
        EXPECT_NE(Head.find("moov"), std::string::npos);
        EXPECT_FALSE(CrfUnused || MovflagsUnused);
    } else {
        EXPECT_TRUE(CrfUnused);
        EXPECT_TRUE(MovflagsUnused);
    }
    ffapi::av_write_trailer(R.E.FOutputFiles[0]);
    R.E.TranscodeTeardown(R.T);
    R.E.Cleanup();
    // The MP4 has its stream descriptions in the header and can be probed even without packets.
    // The Matroska file is checked by its codec ID instead.
    if (C.Used) {
        EXPECT_EQ(Probe(R.D / C.Output, "stream=codec_name"), "h264\naac\n");
    } else {
        EXPECT_NE(ReadFile(R.D / C.Output).find("V_MPEG4/ISO/ASP"), std::string::npos);
    }
}

// The first row pairs an encoder and a muxer that know both options, the second a pair that knows
// neither, so the used and the reported outcome are both covered.
INSTANTIATE_TEST_SUITE_P(Table, PrivateOptions,
                         ::testing::Values(TPrivateCase{"x264_in_mp4", "libx264", "p.mp4", true},
                                           TPrivateCase{"mpeg4_in_mkv", "mpeg4", "p.mkv", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
