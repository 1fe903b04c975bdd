// Output opening and stream creation: the streams and encoders an output gets, its metadata, join
// mode, the table limits, and failures that leave neither a table entry nor a file behind.
#include "OpeningTestSupport.h"

#include "engine/FFUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace trx;
using namespace opening;

namespace {

// A fatal failure in SetUp keeps the test body from running, so no test calls into libraries that
// did not load.
class OutputOpening : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

// Media types of an output's streams, "VAS"-style.
std::string TypesOf(const AVFormatContext* Oc) {
    // Reads the stream parameters rather than an encoder context, so copied streams, which have no
    // encoder, are reported too. The letters follow stream order.
    std::string R;
    for (unsigned I = 0; I < Oc->nb_streams; ++I) {
        int T = Oc->streams[I]->codecpar->codec_type;
        R += T == AVMEDIA_TYPE_VIDEO      ? 'V'
             : T == AVMEDIA_TYPE_AUDIO    ? 'A'
             : T == AVMEDIA_TYPE_SUBTITLE ? 'S'
                                          : '?';
    }
    return R;
}

// One row of the table: an input, the options to set and the streams expected from them. Types and
// Encoders describe the same streams in the same order, so both must have the same length.
struct TOutputCase {
    const char* Name;
    const char* Input;
    const char* Output;
    const char* Types;                 // streams created
    std::vector<const char*> Encoders; // per stream: encoder by name, "" = the container's, "copy"
    // Empty means the engine's defaults. It is tested before the call, since calling an empty
    // std::function throws.
    std::function<void(TCustomFFmpeg&)> Setup = {};
};

// Names the case in the test list and in failures (the default prints its bytes).
void PrintTo(const TOutputCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class OutputStreams : public ::testing::TestWithParam<TOutputCase> {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

TEST_P(OutputStreams, CreatesTheWantedStreamsWithTheirEncoders) {
    const TOutputCase& C = GetParam();
    // Declared before the engine, so the engine is destroyed first, while the folder object still
    // exists.
    TTempDir D;
    TEngine E;
    ASSERT_TRUE(E.OpenInputFile(W(Fixture(C.Input)))) << E.FLastErrMsg;
    if (C.Setup)
        C.Setup(E);
    const std::string Out = D / C.Output;
    // The result is the number of output entries after the call, so the first output gives 1; a
    // failure gives -1.
    ASSERT_EQ(E.OpenOutputFile(W(Out), false), 1) << E.FLastErrMsg;
    AVFormatContext* Oc = E.FOutputFiles[0];
    EXPECT_EQ(TypesOf(Oc), C.Types);
    // The slots are counted over all outputs. With a single output open, a slot's index is also
    // its stream index.
    ASSERT_EQ(E.FOutputCodecCount, int(C.Encoders.size()));
    for (size_t I = 0; I < C.Encoders.size(); ++I) {
        const std::string Want = C.Encoders[I];
        const TOutputStreamSlot& S = E.FOutputStreamSlots[I];
        EXPECT_EQ(S.Stream, Oc->streams[I]);
        // A copied stream passes packets on without encoding, so it must have no encoder context
        // and the checks below do not apply to it.
        if (Want == "copy") {
            EXPECT_TRUE(S.StreamCopy);
            EXPECT_EQ(S.EncCtx, nullptr);
            continue;
        }
        ASSERT_NE(S.EncCtx, nullptr) << I;
        if (Want.empty()) {
            // The container's default: no named entry.
            EXPECT_EQ(E.FOutputCodecs[I], nullptr);
            // The expected codec comes from the container's own default for this stream's type, so
            // the table does not have to name it.
            AVCodecID Default = S.EncCtx->codec_type == AVMEDIA_TYPE_VIDEO   ? Oc->oformat->video_codec
                                : S.EncCtx->codec_type == AVMEDIA_TYPE_AUDIO ? Oc->oformat->audio_codec
                                                                             : Oc->oformat->subtitle_codec;
            EXPECT_EQ(S.EncCtx->codec_id, Default) << I;
        } else {
            ASSERT_NE(E.FOutputCodecs[I], nullptr) << I;
            EXPECT_EQ(std::string(E.FOutputCodecs[I]->name), Want);
            EXPECT_EQ(S.EncCtx->codec, E.FOutputCodecs[I]);
        }
        if (S.EncCtx->codec_type == AVMEDIA_TYPE_AUDIO) {
            // A sample format the encoder takes, and a time base of its rate.
            const AVCodec* Enc = ffapi::avcodec_find_encoder(S.EncCtx->codec_id);
            // An encoder that publishes no format list sets no limit to check against. Otherwise
            // the list ends with AV_SAMPLE_FMT_NONE, and the chosen format has to appear before
            // that mark.
            bool Listed = !Enc || !Enc->sample_fmts;
            for (const AVSampleFormat* F = Enc ? Enc->sample_fmts : nullptr; F && *F != AV_SAMPLE_FMT_NONE;
                 ++F)
                Listed = Listed || *F == S.EncCtx->sample_fmt;
            EXPECT_TRUE(Listed);
            // Audio timestamps count samples: at 44100 Hz one tick is 1/44100 of a second.
            EXPECT_EQ(S.EncCtx->time_base.den, S.EncCtx->sample_rate);
        }
    }
    // The per-stream options are used up.
    EXPECT_FALSE(E.FVideoCodecName || E.FAudioCodecName || E.FSubtitleCodecName);
    EXPECT_EQ(E.FVideoStreamCopy + E.FAudioStreamCopy + E.FSubtitleStreamCopy, 0);
    // The file is created; the clean-up of a run that never wrote deletes it again.
    EXPECT_TRUE(fs::exists(Out));
    E.Cleanup();
    EXPECT_FALSE(fs::exists(Out));
}

// The mkv_subtitle row shows that av.mkv has video, audio and subtitles, so a letter missing in
// another row with this input is due to the container or the options. The last argument turns Name
// into part of the test name, so it must be unique and hold letters, digits and underscores alone.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputStreams,
    ::testing::Values(TOutputCase{"avi_defaults", "av.mkv", "x.avi", "VA", {"", ""}},
                      // The mp3 muxer's default video is cover art: a film gives it none.
                      TOutputCase{"mp3_has_no_video", "av.mkv", "x.mp3", "A", {""}},
                      TOutputCase{"audio_input_gets_no_video", "audio.wav", "x.mp4", "A", {""}},
                      // A text subtitle meets matroska's text default.
                      TOutputCase{"mkv_subtitle", "av.mkv", "x.mkv", "VAS", {"", "", ""}},
                      TOutputCase{"named_encoders",
                                  "av.mkv",
                                  "x.mp4",
                                  "VA",
                                  {"mpeg4", "aac"},
                                  [](TCustomFFmpeg& E) {
                                      E.FVideoCodecName = "mpeg4";
                                      E.FAudioCodecName = "aac";
                                  }},
                      TOutputCase{"named_subtitle_and_copies",
                                  "av.mkv",
                                  "x.mkv",
                                  "VAS",
                                  {"copy", "copy", "srt"},
                                  [](TCustomFFmpeg& E) {
                                      // Copying and encoding are chosen per stream type: here
                                      // video and audio are copied while the subtitle gets a named
                                      // encoder in the same file.
                                      E.FVideoStreamCopy = 1;
                                      E.FAudioStreamCopy = 1;
                                      E.FSubtitleCodecName = "srt";
                                  }},
                      // A name outside the locale's character set goes through the engine's own file access.
                      TOutputCase{"non_ascii_name", "audio.wav", "vidéo-видео-视频.wav", "A", {""}},
                      TOutputCase{"disabled_audio",
                                  "av.mkv",
                                  "x.avi",
                                  "V",
                                  {""},
                                  [](TCustomFFmpeg& E) { E.FAudioDisable = true; }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Both rounds use one engine and leave their outputs open, so the second also shows that new
// streams land behind those of the first. The options are set again in each round because opening
// an output uses several of them up.
TEST_F(OutputOpening, VideoStreamFollowsThePictureOptions) {
    TTempDir D;
    TEngine E;
    ASSERT_TRUE(E.OpenInputFile(W(Fixture("av.mkv"))));
    // A rate the encoder does not list becomes the nearest listed one, unless forced.
    for (bool Force : {false, true}) {
        // The time base is the inverse of the rate. Unforced, 24.4 moves to the listed 24 and
        // gives 1/24; forced, 122/5 is kept and gives 5/122.
        E.FFrameRate = {122, 5}; // 24.4: mpeg2video lists 24
        E.FForceFps = Force;
        E.FVideoCodecName = "mpeg2video";
        E.FIntraOnly = true;
        E.FVideoQScale = 3;
        E.FDoPass = 1;
        E.FVideoLanguage = "fra";
        E.FVideoBitstreamFilters = {"dump_extra"};
        ASSERT_GT(E.OpenOutputFile(W(D / (Force ? "f.mpg" : "n.mpg")), false), 0) << E.FLastErrMsg;
        // The newest output has the highest index, 0 in the first round and 1 in the second.
        int File = E.FOutputFileCount - 1;
        // Each output adds a video and an audio stream, in this order. The count is 2 and then 4,
        // so the video slots are 0 and 2.
        AVCodecContext* Enc = E.FOutputStreamSlots[E.FOutputCodecCount - 2].EncCtx;
        ASSERT_NE(Enc, nullptr);
        EXPECT_EQ(Enc->codec_type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(Enc->time_base.num, Force ? 5 : 1);
        EXPECT_EQ(Enc->time_base.den, Force ? 122 : 24);
        // No size option is set, so the picture keeps the size of the input.
        EXPECT_EQ(Enc->width, 160);
        EXPECT_EQ(Enc->height, 120);
        // Intra-only coding is expressed as a group size of zero: no frame depends on another one.
        EXPECT_EQ(Enc->gop_size, 0);
        // The encoder takes its quality in lambda units, so a scale of 3 becomes 3 * 118 = 354.
        // The flag checked next tells it to use this fixed value.
        EXPECT_EQ(Enc->global_quality, 3 * FF_QP2LAMBDA);
        EXPECT_TRUE(Enc->flags & AV_CODEC_FLAG_QSCALE);
        EXPECT_TRUE(Enc->flags & AV_CODEC_FLAG_PASS1);
        const AVDictionaryEntry* L =
            ffapi::av_dict_get(E.FOutputFiles[File]->streams[0]->metadata, "language", nullptr, 0);
        ASSERT_NE(L, nullptr);
        EXPECT_STREQ(L->value, "fra");
        EXPECT_TRUE(E.FVideoLanguage.empty());
        // The filters move from the pending option to the entry of this output and its stream 0,
        // which leaves the option empty for the next output.
        EXPECT_EQ(E.FBitstreamFilters[File][0], std::vector<std::string>{"dump_extra"});
        EXPECT_TRUE(E.FVideoBitstreamFilters.empty());
    }
}

TEST_F(OutputOpening, RateControlOverrides) {
    std::vector<RcOverride> R;
    // Entries are separated by a slash and hold first frame, last frame and a quality value. A
    // positive value is a fixed scale, so 5 gives qscale 5 and factor 1. A negative one is a
    // percentage, so -20 gives qscale 0 and factor 20 / 100 = 0.2.
    ASSERT_TRUE(ParseRcOverride("0,100,-20/20,30,5", R));
    ASSERT_EQ(R.size(), 2u);
    EXPECT_EQ(R[0].start_frame, 0);
    EXPECT_EQ(R[0].end_frame, 100);
    EXPECT_EQ(R[0].qscale, 0);
    EXPECT_FLOAT_EQ(R[0].quality_factor, 0.2f);
    EXPECT_EQ(R[1].start_frame, 20);
    EXPECT_EQ(R[1].end_frame, 30);
    EXPECT_EQ(R[1].qscale, 5);
    EXPECT_FLOAT_EQ(R[1].quality_factor, 1.0f);
    // Each entry needs three numbers: "0,100" lacks the third, "x,1,2" starts with no number, and
    // an empty text is refused as well.
    for (const char* Bad : {"0,100", "x,1,2", "5", ""})
        EXPECT_FALSE(ParseRcOverride(Bad, R)) << Bad;

    // Through stream creation: the table goes to the encoder; a bad text fails the stream.
    TTempDir D;
    TEngine E;
    ASSERT_TRUE(E.OpenInputFile(W(Fixture("av.mkv"))));
    E.FRcOverrideString = "0,100,-20/20,30,5";
    ASSERT_EQ(E.OpenOutputFile(W(D / "a.avi"), false), 1) << E.FLastErrMsg;
    EXPECT_EQ(E.FOutputStreamSlots[0].EncCtx->rc_override_count, 2);
    E.FRcOverrideString = "0,100";
    // Set only to see whether the failing stream consumes it.
    E.FVideoLanguage = "deu";
    EXPECT_EQ(E.OpenOutputFile(W(D / "b.avi"), false), -1);
    EXPECT_EQ(E.FLastErrMsg, "new_video_stream fail: error parsing rc_override");
    // A failing video stream keeps its language for the next one.
    EXPECT_EQ(E.FVideoLanguage, "deu");
}

TEST_F(OutputOpening, MetadataFirstPairOfAKeyWinsAndIsUsedUp) {
    TTempDir D;
    TEngine E;
    ASSERT_TRUE(E.OpenInputFile(W(Fixture("audio.wav"))));
    // The title comes twice, so the outcome shows which of the two pairs is kept.
    E.FMetadata = {{"title", "First"}, {"artist", "Someone"}, {"title", "Second"}};
    // Seconds since the start of 1970. That year had 365 days, so the time falls exactly on the
    // start of 1971.
    E.FRecordingTimestamp = 86400 * 365;
    ASSERT_EQ(E.OpenOutputFile(W(D / "m.mka"), false), 1) << E.FLastErrMsg;
    AVDictionary* M = E.FOutputFiles[0]->metadata;
    EXPECT_STREQ(ffapi::av_dict_get(M, "title", nullptr, 0)->value, "First");
    EXPECT_STREQ(ffapi::av_dict_get(M, "artist", nullptr, 0)->value, "Someone");
    EXPECT_STREQ(ffapi::av_dict_get(M, "creation_time", nullptr, 0)->value, "1971-01-01T00:00:00.000000Z");
    EXPECT_TRUE(E.FMetadata.empty());
}

TEST_F(OutputOpening, JoinSumsDurationsAndTakesOneEntryPerInput) {
    TTempDir D;
    TEngine E;
    ASSERT_TRUE(E.OpenInputFile(W(Fixture("d3.mka"))));
    ASSERT_TRUE(E.OpenInputFile(W(Fixture("d5.mka"))));
    ASSERT_TRUE(E.OpenInputFile(W(Fixture("es.h264"))));
    // A raw video stream carries no duration. The check makes sure the input really exercises this
    // case: AV_NOPTS_VALUE is a huge negative number and would ruin the sum if it were added.
    ASSERT_EQ(E.FInputFiles[2]->duration, AV_NOPTS_VALUE);
    // Joining fills one output entry per input, so the call returns 3 although a single file is
    // written.
    ASSERT_EQ(E.OpenOutputFile(W(D / "j.mka"), true), 3) << E.FLastErrMsg;
    EXPECT_TRUE(E.FJoinMode);
    EXPECT_EQ(E.FOutputFiles[0], E.FOutputFiles[1]);
    EXPECT_EQ(E.FOutputFiles[0], E.FOutputFiles[2]);
    // Only the first input decides the streams.
    EXPECT_EQ(TypesOf(E.FOutputFiles[0]), "A");
    EXPECT_EQ(E.FTotalDuration, E.FInputFiles[0]->duration + E.FInputFiles[1]->duration);
    // The refused call must leave the three entries as they are, which the count below confirms.
    EXPECT_EQ(E.OpenOutputFile(W(D / "k.mka"), false), -1);
    EXPECT_EQ(E.FLastErrMsg, "Cannot join more than one output file.");
    EXPECT_EQ(E.FOutputFileCount, 3);
    E.Cleanup(); // frees the one context once

    // One input: no join mode.
    TEngine E1;
    ASSERT_TRUE(E1.OpenInputFile(W(Fixture("d3.mka"))));
    // Joining is requested here but needs at least two inputs, so the output is opened as an
    // ordinary one.
    EXPECT_EQ(E1.OpenOutputFile(W(D / "one.mka"), true), 1);
    EXPECT_FALSE(E1.FJoinMode);
}

TEST_F(OutputOpening, TwentyOutputsAtMost) {
    TTempDir D;
    TEngine E;
    ASSERT_TRUE(E.OpenInputFile(W(Fixture("audio.wav"))));
    // Fills the table exactly, with o0.wav to o19.wav; each call returns the count including the
    // new entry.
    for (int I = 0; I < MAX_FILES; ++I)
        ASSERT_EQ(E.OpenOutputFile(W(D / ("o" + std::to_string(I) + ".wav")), false), I + 1) << E.FLastErrMsg;
    EXPECT_EQ(E.OpenOutputFile(W(D / "o20.wav"), false), -1);
    EXPECT_EQ(E.FLastErrMsg, "Cannot open more than 20 output files");
    // The limit has to be checked before the file is created, or a refused output would leave an
    // empty file.
    EXPECT_FALSE(fs::exists(D / "o20.wav"));
    // Each wav output has one audio stream, so there are as many codec slots as outputs.
    EXPECT_EQ(E.FOutputCodecCount, MAX_FILES);
    // "newaudio" adds to the last output.
    E.OptNewAudioStream();
    EXPECT_EQ(E.FOutputFiles[MAX_FILES - 1]->nb_streams, 2u);
    TEngine None;
    EXPECT_THROW(
        {
            try {
                // The inner handler checks the text and throws again, so that the outer macro
                // still sees the exception and checks its type.
                None.OptNewVideoStream();
            } catch (const FFmpegException& X) {
                EXPECT_STREQ(X.what(), "At least one output file must be specified");
                throw;
            }
        },
        FFmpegException);
}

TEST_F(OutputOpening, FiltersKeepFrameSize) {
    TEngine E;
    // Each filter of the chain is judged by its exact name, without regard to case. "SCALE"
    // therefore counts as resizing, while "scale2ref" is a different name. One resizing filter
    // anywhere in the chain is enough, as in "hflip,crop=10:10".
    const std::vector<std::pair<const char*, bool>> Cases = {
        {"", true},
        {"hflip", true},
        {"SCALE=320:240", false},
        {"hflip,crop=10:10", false},
        {"hflip, scale", true}, // the blank belongs to the name
        {"transpose=1", false},
        {"rotate=PI/2,hflip", false},
        {"scale2ref", true}};
    for (auto& [Chain, Keeps] : Cases)
        EXPECT_EQ(E.FiltersKeepFrameSize(Chain), Keeps) << Chain;
}

// One row of the failure table: the options that provoke the failure and the exact message
// expected.
struct TOutputFailure {
    const char* Name;
    const char* Output; // in the test folder ("" = the folder made unwritable)
    std::function<void(TCustomFFmpeg&)> Setup;
    // Takes the path because some messages quote it, and the folder is known only when the test
    // runs.
    std::function<std::string(const std::string& Path)> Text;
    bool NeedsNonRoot = false;
};

void PrintTo(const TOutputFailure& C, std::ostream* Os) {
    *Os << C.Name;
}

class OutputFailures : public ::testing::TestWithParam<TOutputFailure> {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

// Opens one good output, provokes the failure, then compares tables, folder and message with the
// state before. A last successful open shows that the failed one left nothing that blocks the
// engine.
TEST_P(OutputFailures, LeaveNoEntryAndNoFile) {
    const TOutputFailure& C = GetParam();
    if (C.NeedsNonRoot && geteuid() == 0)
        GTEST_SKIP() << "root writes into any folder";
    TTempDir D;
    TEngine E;
    ASSERT_TRUE(E.OpenInputFile(W(Fixture("av.mkv"))));
    // One output already open: a failure must leave it alone.
    ASSERT_EQ(E.OpenOutputFile(W(fs::temp_directory_path().string() + "/trx-opening-keep-" +
                                 std::to_string(getpid()) + ".mkv"),
                               false),
              1);
    // Slots below this index belong to the output already open, so this is also the index of the
    // first slot the failing output could have taken.
    const int Codecs = E.FOutputCodecCount;
    // A folder of its own for the failing output. The output already open lies elsewhere, so a
    // file found here can come only from the failure.
    TTempDir Out;
    std::string Path = Out / C.Output;
    // Leaves reading and entering but no writing, so creating a file inside fails. Root is not
    // bound by these bits, hence the skip above.
    if (C.NeedsNonRoot)
        chmod(Out.Path().c_str(), 0555);
    if (C.Setup)
        C.Setup(E);
    EXPECT_EQ(E.OpenOutputFile(W(Path), false), -1);
    EXPECT_EQ(E.FLastErrMsg, C.Text(Path));
    EXPECT_EQ(E.FOutputFileCount, 1);
    EXPECT_EQ(E.FOutputFiles[1], nullptr);
    EXPECT_EQ(E.FOutputCodecCount, Codecs);
    EXPECT_EQ(E.FOutputStreamSlots[size_t(Codecs)].EncCtx, nullptr);
    // Gives back write access, without which the final open in this folder would fail too.
    chmod(Out.Path().c_str(), 0755);
    EXPECT_TRUE(Out.Files().empty());
    // A forced format belongs to the refused output: it is not left for the next one.
    EXPECT_TRUE(E.FForcedFormat.empty());
    // The object stays usable.
    E.FVideoFilters.clear();
    // Crop and pad values are reset along with the filters, since the same conflict would refuse
    // the next output as well. Encoder names are not reset here, so the refused output must have
    // dropped them itself.
    E.FCropTop = E.FPadTop = 0;
    EXPECT_EQ(E.OpenOutputFile(W(Out / "ok.mkv"), false), 2) << E.FLastErrMsg;
}

// The rows fail at different stages, from choosing the format over creating streams to opening the
// file, so each stage has to undo what the earlier ones set up.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputFailures,
    ::testing::Values(
        TOutputFailure{"unknown_format", "x.mkv", [](TCustomFFmpeg& E) { E.FForcedFormat = "nosuch"; },
                       [](const std::string&) {
                           // A forced format is not replaced by a guess from the name: the .mkv
                           // ending alone would have been enough to find a container.
                           return std::string(
                               "Requested output format 'nosuch' is not a suitable output format");
                       }},
        // The feed format does not exist any more: it fails where any unknown format does.
        TOutputFailure{"feed_format", "x.ffm", [](TCustomFFmpeg& E) { E.FForcedFormat = "ffm"; },
                       [](const std::string&) {
                           return std::string(
                               "Requested output format 'ffm' is not a suitable output format");
                       }},
        TOutputFailure{
            "no_format_for_name",
            "x.xyz",
            {},
            [](const std::string& P) { return "Unable to find a suitable output format for '" + P + "'"; }},
        TOutputFailure{"unknown_encoder", "x.mkv", [](TCustomFFmpeg& E) { E.FVideoCodecName = "nosuch"; },
                       [](const std::string&) {
                           return std::string("new_video_stream fail: Unknown encoder 'nosuch'");
                       }},
        TOutputFailure{"encoder_of_another_type", "x.mkv",
                       [](TCustomFFmpeg& E) { E.FAudioCodecName = "mpeg4"; },
                       [](const std::string&) {
                           // The name exists but belongs to a video encoder, so the lookup
                           // succeeds and the type check refuses it. The start of the message
                           // tells which kind of stream failed.
                           return std::string("new_audio_stream fail: Invalid encoder type 'mpeg4'");
                       }},
        TOutputFailure{"subtitle_encoder", "x.mkv", [](TCustomFFmpeg& E) { E.FSubtitleCodecName = "aac"; },
                       [](const std::string&) {
                           // The subtitle comes after video and audio, so two streams already
                           // exist when this fails and their slots have to be given back.
                           return std::string("new_subtitle_stream fail: Invalid encoder type 'aac'");
                       }},
        TOutputFailure{
            "missing_folder",
            "nosuch/x.mkv",
            {},
            [](const std::string& P) { return "Could not open '" + P + "': No such file or directory"; }},
        TOutputFailure{"unwritable_folder",
                       "x.mkv",
                       {},
                       [](const std::string& P) { return "Could not open '" + P + "': Permission denied"; },
                       true},
        TOutputFailure{"picture_without_number",
                       "img.png",
                       {},
                       [](const std::string& P) { return PrintError(P, AVERROR(EDOM)); }},
        TOutputFailure{"crop_and_filters", "x.mkv",
                       [](TCustomFFmpeg& E) {
                           // This filter keeps the frame size and is still refused: cropping
                           // conflicts with filters as such, while padding conflicts with resizing
                           // ones.
                           E.FVideoFilters = "hflip";
                           E.FCropTop = 8;
                       },
                       [](const std::string&) {
                           return std::string("Cannot enable crop options and filters at the same time.");
                       }},
        TOutputFailure{"pad_and_resizing_filter", "x.mkv",
                       [](TCustomFFmpeg& E) {
                           // Upper case on purpose: the conflict must be found whatever the case
                           // of the filter's name.
                           E.FVideoFilters = "SCALE=320:240";
                           E.FPadTop = 8;
                       },
                       [](const std::string&) {
                           return std::string(
                               "Cannot enable pad options and the filters which resize frame at the "
                               "same time. (crop, rotate, scale, transpose, etc.)");
                       }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(OutputOpening, NumberedPicturesOpen) {
    TTempDir D;
    TEngine E;
    ASSERT_TRUE(E.OpenInputFile(W(Fixture("picture.png"))));
    // The pattern gives each picture its own file, such as img001.png. A plain name without it is
    // refused, as the picture_without_number row shows.
    EXPECT_EQ(E.OpenOutputFile(W(D / "img%03d.png"), false), 1) << E.FLastErrMsg;
    // One picture updated in place needs no number.
    ASSERT_TRUE(OptDefault(E.FOptions, "update", "1"));
    EXPECT_EQ(E.OpenOutputFile(W(D / "one.png"), false), 2) << E.FLastErrMsg;
}

} // namespace
