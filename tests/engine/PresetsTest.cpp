// Targets and presets: the fields a target sets for each norm, the norm guess, preset files, and
// that every target and every built-in preset really opens FFmpeg's encoders and muxers.
#include "OptionTestSupport.h"

#include <cmath>
#include <fstream>
#include <regex>

using namespace trx;
using namespace trx::test;

namespace {

// Joins the keys of d with commas; an empty or null dictionary gives "". The empty key with
// AV_DICT_IGNORE_SUFFIX matches every entry, and handing the previous entry back moves on to the
// next. Comparing the result with "" makes a failure name the options left over.
std::string Keys(const AVDictionary* d) {
    std::string keys;
    const AVDictionaryEntry* t = nullptr;
    while ((t = ffapi::av_dict_get(d, "", t, AV_DICT_IGNORE_SUFFIX)))
        keys += std::string(keys.empty() ? "" : ",") + t->key;
    return keys;
}

// An encoder set up from the engine's options as output opening does: generic options copied onto
// the context, private ones passed to avcodec_open2. Returns the context (open) or nullptr.
struct OpenedEncoder {
    AVCodecContext* Ctx = nullptr;
    // Stays -1 when OpenEncoder stops before avcodec_open2, so a missing encoder is not taken for
    // an opened one.
    int Ret = -1;
    std::string Leftover; // options the encoder did not take
    // Frees the context however the test leaves its scope; avcodec_free_context accepts a Ctx that
    // is still null.
    ~OpenedEncoder() { ffapi::avcodec_free_context(&Ctx); }
};

// The result goes through out because ASSERT_TRUE can only be used in a function returning void. A
// failed assertion leaves just this function, so callers still have to check out.Ret.
void OpenEncoder(TCustomFFmpeg& e, AVMediaType type, const AVCodec* codec, OpenedEncoder& out) {
    ASSERT_TRUE(codec);
    out.Ctx = ffapi::avcodec_alloc_context3(codec);
    AVDictionary* dict = nullptr;
    const int flags = AV_OPT_FLAG_ENCODING_PARAM |
                      (type == AVMEDIA_TYPE_VIDEO ? AV_OPT_FLAG_VIDEO_PARAM : AV_OPT_FLAG_AUDIO_PARAM);
    SetContextOpts(e.FOptions, out.Ctx, e.FOptions.CodecOpts[type], flags, &dict);
    AVCodecContext* c = out.Ctx;
    if (type == AVMEDIA_TYPE_VIDEO) {
        // What the target set wins. The fallbacks give the encoder the size, pixel format and rate
        // it needs to open when the options left them unset.
        c->width = e.FFrameWidth ? e.FFrameWidth : 160;
        c->height = e.FFrameHeight ? e.FFrameHeight : 120;
        // Unset is a negative value here, not 0, because 0 is a real format (AV_PIX_FMT_YUV420P).
        c->pix_fmt = e.FFramePixFmt >= 0 ? AVPixelFormat(e.FFramePixFmt) : codec->pix_fmts[0];
        c->framerate = e.FFrameRate.den ? e.FFrameRate : AVRational{25, 1};
        // The time base is the inverse of the rate, one tick per frame: 30000/1001 frames per
        // second gives 1001/30000 s.
        c->time_base = AVRational{c->framerate.den, c->framerate.num};
    } else {
        c->sample_rate = e.FAudioSampleRate;
        ffapi::av_channel_layout_default(&c->ch_layout, e.FAudioChannels);
        c->sample_fmt = codec->sample_fmts[0];
        // One tick per sample, for example 1/48000 s for the dvd targets.
        c->time_base = AVRational{1, c->sample_rate};
    }
    out.Ret = ffapi::avcodec_open2(c, codec, &dict);
    // avcodec_open2 takes the entries it recognises out of dict, so what remains is unknown to the
    // encoder. The keys must be read before the dictionary is freed.
    out.Leftover = Keys(dict);
    ffapi::av_dict_free(&dict);
}

// A codec name set by an option wins over the fallback id. The result is null if the library has
// no such encoder; OpenEncoder asserts on that.
const AVCodec* EncoderFor(const std::optional<std::string>& name, AVCodecID fallback) {
    return name ? ffapi::avcodec_find_encoder_by_name(name->c_str()) : ffapi::avcodec_find_encoder(fallback);
}

// One row of the target table: Target and PresetRate go in, the other fields are what the engine
// must hold afterwards.
struct TargetCase {
    const char* Target;    // the "target" option value
    AVRational PresetRate; // FFrameRate before the option (0/0 none)
    const char* Format;
    const char* VCodec;
    const char* ACodec;
    int W, H;
    AVRational Rate;
    // Read back with OptInt, which gives -12345 for an option it cannot read. The MinRate of 0 in
    // the svcd and dvd rows is therefore a value really held, not a missing one.
    int64_t G, B, MaxRate, MinRate, BufSize, AB, PacketSize;
    // Compared as text because it is kept among the private options for the muxer. "" means that
    // no entry was stored, as for svcd.
    const char* MuxRate;
    int SampleRate;
    float Aspect;
};

// Names with a norm prefix start from rate 0/0, so the prefix alone must decide. Names without one
// start from 30/1, which points to neither norm; the default norm then gives NTSC, and the rate
// becomes 30000/1001.
const TargetCase kTargets[] = {
    {"pal-vcd",
     {0, 0},
     "vcd",
     "mpeg1video",
     "mp2",
     352,
     288,
     {25, 1},
     15,
     1150000,
     1150000,
     1150000,
     327680,
     224000,
     2324,
     "1411200",
     44100,
     4.0f / 3},
    {"ntsc-vcd",
     {0, 0},
     "vcd",
     "mpeg1video",
     "mp2",
     352,
     240,
     {30000, 1001},
     18,
     1150000,
     1150000,
     1150000,
     327680,
     224000,
     2324,
     "1411200",
     44100,
     4.0f / 3},
    {"vcd",
     {30, 1},
     "vcd",
     "mpeg1video",
     "mp2",
     352,
     240,
     {30000, 1001},
     18,
     1150000,
     1150000,
     1150000,
     327680,
     224000,
     2324,
     "1411200",
     44100,
     4.0f / 3},
    {"pal-svcd",
     {0, 0},
     "svcd",
     "mpeg2video",
     "mp2",
     480,
     576,
     {25, 1},
     15,
     2040000,
     2516000,
     0,
     1835008,
     224000,
     2324,
     "",
     44100,
     4.0f / 3},
    {"ntsc-svcd",
     {0, 0},
     "svcd",
     "mpeg2video",
     "mp2",
     480,
     480,
     {30000, 1001},
     18,
     2040000,
     2516000,
     0,
     1835008,
     224000,
     2324,
     "",
     44100,
     4.0f / 3},
    {"svcd",
     {30, 1},
     "svcd",
     "mpeg2video",
     "mp2",
     480,
     480,
     {30000, 1001},
     18,
     2040000,
     2516000,
     0,
     1835008,
     224000,
     2324,
     "",
     44100,
     4.0f / 3},
    {"pal-dvd",
     {0, 0},
     "dvd",
     "mpeg2video",
     "ac3",
     720,
     576,
     {25, 1},
     15,
     6000000,
     9000000,
     0,
     1835008,
     448000,
     2048,
     "10080000",
     48000,
     16.0f / 9},
    {"ntsc-dvd",
     {0, 0},
     "dvd",
     "mpeg2video",
     "ac3",
     720,
     480,
     {30000, 1001},
     18,
     6000000,
     9000000,
     0,
     1835008,
     448000,
     2048,
     "10080000",
     48000,
     16.0f / 9},
    {"dvd",
     {30, 1},
     "dvd",
     "mpeg2video",
     "ac3",
     720,
     480,
     {30000, 1001},
     18,
     6000000,
     9000000,
     0,
     1835008,
     448000,
     2048,
     "10080000",
     48000,
     16.0f / 9},
};

class Targets : public EngineOptions {};

TEST_F(Targets, EachNormSetsTheTargetsFields) {
    for (const TargetCase& c : kTargets) {
        SCOPED_TRACE(c.Target);
        // A fresh object for each row, because earlier settings influence a target: an aspect
        // ratio already set is kept, and a frame rate already set takes part in the norm guess.
        TCustomFFmpeg e;
        e.Reset();
        e.FFrameRate = c.PresetRate;
        e.FAudioChannels = 1;
        // Must exist before ParseOption, since it collects only what is logged while it lives. Its
        // destructor puts the previous handler back at the end of each round.
        LogCapture log;
        e.ParseOption("target", c.Target);
        EXPECT_EQ(e.FForcedFormat, c.Format);
        EXPECT_EQ(e.FVideoCodecName, std::string(c.VCodec));
        EXPECT_EQ(e.FAudioCodecName, std::string(c.ACodec));
        EXPECT_EQ(e.FFrameWidth, c.W);
        EXPECT_EQ(e.FFrameHeight, c.H);
        EXPECT_EQ(e.FFrameRate.num, c.Rate.num);
        EXPECT_EQ(e.FFrameRate.den, c.Rate.den);
        void* v = e.FOptions.CodecOpts[AVMEDIA_TYPE_VIDEO];
        EXPECT_EQ(OptInt(v, "g"), c.G);
        EXPECT_EQ(OptInt(v, "b"), c.B);
        EXPECT_EQ(OptInt(v, "maxrate"), c.MaxRate);
        EXPECT_EQ(OptInt(v, "minrate"), c.MinRate);
        EXPECT_EQ(OptInt(v, "bufsize"), c.BufSize);
        EXPECT_EQ(OptInt(e.FOptions.CodecOpts[AVMEDIA_TYPE_AUDIO], "b"), c.AB);
        EXPECT_EQ(OptInt(e.FOptions.FormatOpts, "packetsize"), c.PacketSize);
        EXPECT_EQ(PrivOpt(e.FOptions, kFormatPrivOpts, "muxrate"), c.MuxRate);
        EXPECT_EQ(e.FAudioSampleRate, c.SampleRate);
        EXPECT_EQ(e.FAudioChannels, 2); // vcd sets 2; svcd and dvd turn 1 into 2
        EXPECT_FLOAT_EQ(e.FFrameAspectRatio, c.Aspect);
        // 1.5 lies between 4:3 (about 1.33) and 16:9 (about 1.78), so it picks the text that
        // belongs to the row's ratio.
        EXPECT_TRUE(log.Has(llInfo, std::string("Assuming ") + (c.Aspect > 1.5f ? "16:9" : "4:3") +
                                        " for aspect ratio"));
        if (std::string(c.Format) == "vcd") {
            EXPECT_FLOAT_EQ(e.FMuxPreload, 0.44f);
        }
        if (std::string(c.Format) == "svcd") {
            EXPECT_EQ(PrivOpt(e.FOptions, AVMEDIA_TYPE_VIDEO, "scan_offset"), "1");
        }
        // The default norm decided the guesses above: it says so.
        EXPECT_EQ(log.Has(llVerbose, "Assuming NTSC for target."), c.PresetRate.den != 0);
    }
}

TEST_F(Targets, NormGuess) {
    struct GuessCase {
        AVRational Rate;
        const char* Default;
        const char* Logged;
        int H;
    };
    // A rate of 25/1 means PAL and 24000/1001 means NTSC, each against the opposite default. 30/1
    // decides nothing, so the last two rows follow the default, where film counts as NTSC with 480
    // lines.
    const GuessCase cases[] = {{{25, 1}, "ntsc", "PAL", 576},
                               {{24000, 1001}, "pal", "NTSC", 480},
                               {{30, 1}, "pal", "PAL", 576},
                               {{30, 1}, "film", "NTSC", 480}};
    for (const GuessCase& c : cases) {
        TCustomFFmpeg e;
        e.Reset();
        e.FFrameRate = c.Rate;
        LogCapture log;
        e.SetTarget("dvd", "auto", c.Default);
        EXPECT_EQ(e.FFrameHeight, c.H) << c.Rate.num << " " << c.Default;
        EXPECT_TRUE(log.Has(llVerbose, std::string("Assuming ") + c.Logged + " for target.", &e));
    }
    // Film: NTSC sizes with the film rate; no message while verbosity is 0.
    E->FFrameRate = AVRational{30, 1};
    E->FVerbose = 0;
    // The capture sets the logger to llDebug, so the message missing below is held back by
    // FVerbose and not by the log level.
    LogCapture log;
    E->SetTarget("dv", "auto", "film");
    EXPECT_EQ(E->FFrameRate.num, 24000);
    EXPECT_EQ(E->FFramePixFmt, AV_PIX_FMT_YUV411P);
    EXPECT_FALSE(log.Has(llVerbose, "Assuming NTSC for target."));
}

TEST_F(Targets, NormFromTheInputsVideoStream) {
    AVFormatContext* ic = ffapi::avformat_alloc_context();
    AVStream* unknown = ffapi::avformat_new_stream(ic, nullptr);
    unknown->codecpar->codec_type = AVMEDIA_TYPE_VIDEO; // rate 0/0: skipped, never divided by
    AVStream* st = ffapi::avformat_new_stream(ic, nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->r_frame_rate = AVRational{25, 1};
    E->FInputFiles[0] = ic;
    E->FInputFileCount = 1;
    // Alone, 30/1 would end in the default norm with 480 lines, as in the "dvd" row of kTargets. A
    // height of 576 therefore proves that the stream's 25/1 was used.
    E->FFrameRate = AVRational{30, 1};
    E->ParseOption("target", "dvd");
    EXPECT_EQ(E->FFrameHeight, 576);
    // The test made ic and frees it itself. It is taken out of the engine first so that E,
    // destroyed later in TearDown, holds no pointer to freed memory.
    E->FInputFiles[0] = nullptr;
    E->FInputFileCount = 0;
    ffapi::avformat_free_context(ic);
}

TEST_F(Targets, RefusalsAndSettingsThatStay) {
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("target", "dvd"); }), "frame_rate is invalid.");
    // The refusal comes before the target is applied: the size and codec name are still unset.
    EXPECT_EQ(E->FFrameWidth, 0);
    EXPECT_FALSE(E->FVideoCodecName);
    E->FFrameRate = AVRational{25, 1};
    // Target names are case-sensitive. The rate is valid by now, so only the spelling can cause
    // this refusal.
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("target", "PAL-dvd"); }), "Unknown target type");

    struct DvCase {
        const char* Target;
        int H;
        AVPixelFormat PixFmt;
        int RateNum;
    };
    for (const DvCase& c :
         {DvCase{"pal-dv", 576, AV_PIX_FMT_YUV420P, 25}, DvCase{"pal-dv50", 576, AV_PIX_FMT_YUV422P, 25},
          DvCase{"film-dv", 480, AV_PIX_FMT_YUV411P, 24000},
          DvCase{"ntsc-dv50", 480, AV_PIX_FMT_YUV422P, 30000}}) {
        // E is reused, so each target must overwrite what the one before it left. The rate
        // numerator, for example, goes 25, 25, 24000, 30000.
        E->ParseOption("target", c.Target);
        EXPECT_EQ(E->FForcedFormat, "dv");
        EXPECT_EQ(E->FFrameHeight, c.H) << c.Target;
        EXPECT_EQ(E->FFramePixFmt, c.PixFmt) << c.Target;
        EXPECT_EQ(E->FFrameRate.num, c.RateNum) << c.Target;
        EXPECT_EQ(E->FAudioSampleRate, 48000);
    }

    // An aspect ratio given before the target stays; svcd keeps 6 channels.
    E->FFrameAspectRatio = 1.5f;
    // Only mono is raised to stereo for svcd; a larger count has to survive.
    E->FAudioChannels = 6;
    LogCapture log;
    E->ParseOption("target", "pal-svcd");
    EXPECT_FLOAT_EQ(E->FFrameAspectRatio, 1.5f);
    EXPECT_EQ(E->FAudioChannels, 6);
    // Since the given ratio is kept, nothing is assumed and the message must be absent too.
    EXPECT_FALSE(log.Has(llInfo, "Assuming 4:3 for aspect ratio"));
}

// Encoders and muxer of each target, opened with the options the target set; every private option
// must be taken (none left over), and the muxer must write its header.
TEST_F(Targets, EveryTargetOpensItsEncodersAndMuxer) {
    for (const char* target : {"pal-vcd", "ntsc-vcd", "pal-svcd", "ntsc-svcd", "pal-dvd", "ntsc-dvd",
                               "pal-dv", "ntsc-dv", "pal-dv50", "film-dv"}) {
        SCOPED_TRACE(target);
        TCustomFFmpeg e;
        e.Reset();
        e.ParseOption("target", target);
        // Finds the muxer by the short name that the target stored. Its default codecs are the
        // fallback for an encoder the target did not name.
        const AVOutputFormat* ofmt = ffapi::av_guess_format(e.FForcedFormat.c_str(), nullptr, nullptr);
        ASSERT_TRUE(ofmt);
        // Declared inside the loop so that both contexts are freed at the end of each round, after
        // the muxer part has copied their parameters.
        OpenedEncoder video, audio;
        OpenEncoder(e, AVMEDIA_TYPE_VIDEO, EncoderFor(e.FVideoCodecName, ofmt->video_codec), video);
        OpenEncoder(e, AVMEDIA_TYPE_AUDIO, EncoderFor(e.FAudioCodecName, ofmt->audio_codec), audio);
        EXPECT_EQ(video.Ret, 0);
        EXPECT_EQ(video.Leftover, "");
        EXPECT_EQ(audio.Ret, 0);
        EXPECT_EQ(audio.Leftover, "");
        // The streams below need two open encoders. The failure is already recorded, so the
        // remaining targets still get their turn.
        if (video.Ret != 0 || audio.Ret != 0)
            continue;

        AVFormatContext* oc = nullptr;
        ASSERT_GE(ffapi::avformat_alloc_output_context2(&oc, nullptr, e.FForcedFormat.c_str(), nullptr), 0);
        AVDictionary* dict = nullptr;
        // Same split as for the encoders: generic options are set on oc, while private ones such
        // as muxrate are collected in dict for avformat_write_header.
        SetContextOpts(e.FOptions, oc, e.FOptions.FormatOpts, AV_OPT_FLAG_ENCODING_PARAM, &dict);
        for (AVCodecContext* c : {video.Ctx, audio.Ctx}) {
            AVStream* st = ffapi::avformat_new_stream(oc, nullptr);
            // Taken from the opened contexts, so the muxer sees the parameters the encoders
            // settled on, not just the requested ones.
            ffapi::avcodec_parameters_from_context(st->codecpar, c);
            st->time_base = c->time_base;
        }
        // Output goes to a growing memory buffer, so the header is really written without a file
        // on disk.
        ASSERT_GE(ffapi::avio_open_dyn_buf(&oc->pb), 0);
        EXPECT_GE(ffapi::avformat_write_header(oc, &dict), 0);
        // avformat_write_header leaves behind the entries that nothing recognised, so an option
        // unknown to the muxer shows up here by name.
        EXPECT_EQ(Keys(dict), "");
        ffapi::av_dict_free(&dict);
        // Must come before the buffer is closed, because the muxer may still write through oc->pb.
        ffapi::av_write_trailer(oc);
        uint8_t* buf = nullptr;
        // Frees the AVIOContext and hands the buffer to the caller, who releases it with av_free.
        // oc->pb points to freed memory from here until it is cleared, which has to happen before
        // oc is used again.
        ffapi::avio_close_dyn_buf(oc->pb, &buf);
        ffapi::av_free(buf);
        oc->pb = nullptr;
        ffapi::avformat_free_context(oc);
    }
}

class Presets : public EngineOptions {};

TEST_F(Presets, EveryBuiltinPresetOpensLibx264) {
    const char* names[] = {"libx264-baseline",
                           "libx264-default",
                           "libx264-fastfirstpass",
                           "libx264-hq",
                           "libx264-ipod320",
                           "libx264-ipod640",
                           "libx264-lossless_fast",
                           "libx264-lossless_max",
                           "libx264-lossless_medium",
                           "libx264-lossless_slow",
                           "libx264-lossless_slower",
                           "libx264-lossless_ultrafast",
                           "libx264-main",
                           "libx264-max",
                           "libx264-normal",
                           "libx264-slowfirstpass"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TCustomFFmpeg e;
        e.Reset();
        e.ParseOption("vcodec", "libx264");
        // The full preset name is accepted although a codec is set; the codec prefix is not forced
        // onto it. The next test covers the short form, where "hq" becomes libx264-hq.
        EXPECT_EQ(RaisedBy([&] { e.ParseOption("vpre", name); }), "(nothing raised)");
        OpenedEncoder enc;
        OpenEncoder(e, AVMEDIA_TYPE_VIDEO, ffapi::avcodec_find_encoder_by_name("libx264"), enc);
        EXPECT_EQ(enc.Ret, 0);
        // Parsing can keep a private option without knowing whether the encoder has it. A preset
        // line that libx264 does not understand therefore shows up only here.
        EXPECT_EQ(enc.Leftover, "");
    }
}

TEST_F(Presets, LookupByNameAndCodecPrefix) {
    std::string text;
    // The built-in lookup ignores case and fills text with the preset's lines.
    TCustomFFmpeg::FindBuiltinPreset("LIBX264-HQ", text);
    EXPECT_NE(text.find("me_method=umh"), std::string::npos);
    // Without codec names the value itself is the preset name.
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("vpre", "fast"); }), "Preset \"fast\" not found");
    // "vpre" without a video codec but with a subtitle codec takes the subtitle prefix.
    E->ParseOption("scodec", "mov_text");
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("vpre", "hq"); }), "Preset \"mov_text-hq\" not found");
    // The video codec now goes before the subtitle codec, which is still set: "hq" is looked up as
    // libx264-hq and no longer as mov_text-hq.
    E->ParseOption("vcodec", "libx264");
    E->ParseOption("vpre", "hq");
    EXPECT_EQ(PrivOpt(E->FOptions, AVMEDIA_TYPE_VIDEO, "me_method"), "umh");
    // One preset fills two stores: refs is a generic option held by the video context, while
    // me_method waits among the private options until the encoder is opened.
    EXPECT_EQ(OptInt(VideoCtx(), "refs"), 4);
    E->ParseOption("vpre", ""); // nothing
}

TEST_F(Presets, PresetFileLines) {
    // CRLF and lone CR breaks, blank lines, blanks around lines, codec names in any case, no final LF.
    const std::string good =
        WriteFile("good.ffpreset", "  \r\nVCODEC=mpeg4\r\n\r\n  bf=2  \rAcodec=mp2\n\ng=33");
    E->ParseOption("fpre", good);
    // The codec lines set the engine's codec names, whereas bf and g are applied as options of the
    // video context.
    EXPECT_EQ(E->FVideoCodecName, std::string("mpeg4"));
    EXPECT_EQ(E->FAudioCodecName, std::string("mp2"));
    EXPECT_EQ(OptInt(VideoCtx(), "bf"), 2);
    EXPECT_EQ(OptInt(VideoCtx(), "g"), 33);

    struct BadCase {
        const char* File;
        const char* Text;
        std::string Error; // after the file name
    };
    // Blanks around a line are dropped, but those beside '=' belong to the name and the value, so
    // "coder = 1" asks for an option called "coder " and is refused. A line also needs text on
    // both sides of '='. There is no comment syntax, so "# settings" is an error as well.
    const BadCase bad[] = {
        {"blank.ffpreset", "g=40\ncoder = 1\n",
         ": Invalid option or argument: \"coder = 1\", parsed as \"coder \" = \" 1\""},
        {"codec.ffpreset", "acodec = ac3",
         ": Invalid option or argument: \"acodec = ac3\", parsed as \"acodec \" = \" ac3\""},
        {"comment.ffpreset", "# settings\ng=1", ": Invalid syntax: \"# settings\""},
        {"noval.ffpreset", "g=", ": Invalid syntax: \"g=\""},
        {"noname.ffpreset", "=5", ": Invalid syntax: \"=5\""},
    };
    // All files go to the same E in this order. After blank.ffpreset sets g to 40, the value can
    // only last if the g=1 below the refused line in comment.ffpreset is not applied.
    for (const BadCase& c : bad) {
        const std::string path = WriteFile(c.File, c.Text);
        EXPECT_EQ(RaisedBy([&] { E->ParseOption("fpre", path); }), path + c.Error);
    }
    // Lines before the failing one took effect; the codec line with blanks did not.
    EXPECT_EQ(OptInt(VideoCtx(), "g"), 40);
    EXPECT_EQ(E->FAudioCodecName, std::string("mp2"));

    const std::string missing = ::testing::TempDir() + "no_such.ffpreset";
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("fpre", missing); }), "Preset \"" + missing + "\" not found");
    // A file without content is reported just like a missing one, not accepted as a preset that
    // sets nothing.
    const std::string empty = WriteFile("empty.ffpreset", "");
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("fpre", empty); }), "Preset \"" + empty + "\" not found");
}

TEST_F(Presets, BitstreamFiltersAndStatistics) {
    // Each use appends to the list and duplicates are kept, so the same filter twice gives two
    // entries. "=x" has no filter name; it adds nothing and raises nothing.
    E->ParseOption("vbsf", "h264_mp4toannexb");
    E->ParseOption("vbsf", "h264_mp4toannexb");
    E->ParseOption("vbsf", "=x");
    // Only the name before '=' ends up in the list.
    E->ParseOption("absf", "aac_adtstoasc=1");
    EXPECT_EQ(E->FVideoBitstreamFilters, (std::vector<std::string>{"h264_mp4toannexb", "h264_mp4toannexb"}));
    EXPECT_EQ(E->FAudioBitstreamFilters, (std::vector<std::string>{"aac_adtstoasc"}));
    // The message quotes the text with its outer blanks trimmed but with the argument still
    // attached.
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("sbsf", " nosuch=1 "); }), "Unknown bitstream filter nosuch=1");

    // The argument is not read as a flag: even "0" switches statistics on and generates a file
    // name. Calling OptVStats(false), as below, switches them off.
    E->ParseOption("vstats", "0");
    ASSERT_TRUE(E->FVStatsFileName);
    // Expects an absolute path and six digits in the ranges of hours, minutes and seconds, such as
    // vstats_235959.log.
    EXPECT_TRUE(
        std::regex_match(*E->FVStatsFileName, std::regex("/.*/vstats_[0-2][0-9][0-5][0-9][0-6][0-9]\\.log")))
        << *E->FVStatsFileName;
    E->ParseOption("vstats_file", "");
    // An empty name is stored as a value, which is different from the unset state that
    // OptVStats(false) leaves.
    EXPECT_EQ(E->FVStatsFileName, std::string());
    E->OptVStats(false);
    EXPECT_FALSE(E->FVStatsFileName);
}

} // namespace
