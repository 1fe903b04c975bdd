/*
 * Checks the engine's helper functions against fixed expectations: error texts, the option
 * contexts, codec and media type names, metadata lookup and the conversion of pictures to bitmaps.
 * An option travels in two steps: OptDefault parses it into the shared contexts or private
 * dictionaries of a TOptionContexts and records its name, then SetContextOpts copies what was
 * recorded to a real codec or format context. The picture tests feed PictureToBitmap with decoded
 * fixtures or made-up pixels and compare the bitmap's rows byte by byte. Tests that call into the
 * FFmpeg libraries load them first through EnsureEngineLibsLoaded.
 */
#include "engine/FFUtils.h"

#include "EngineLibs.h"
#include "FFTestUtil.h"
#include "engine/FFmpegLogger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

using namespace trx;
using fftest::FixturePath;

namespace {

struct TErrorCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the table and
    // consist of letters, digits or underscores; hence "Minus42" for -42.
    const char* Name;
    int Code;
    const char* Text;
};
// GoogleTest finds this by the argument's type, so it must stay in the namespace of TErrorCase.
// Without it a failing case would be reported as the raw bytes of the struct.
void PrintTo(const TErrorCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class PrintErrorTest : public ::testing::TestWithParam<TErrorCase> {};

TEST_P(PrintErrorTest, GivesTheTextOfTheSymbolicCode) {
    ASSERT_TRUE(EnsureEngineLibsLoaded()); // the library's own codes (end of file) need it
    EXPECT_EQ(PrintError("in.avi", GetParam().Code), GetParam().Text);
}

// Two codes may share one text, as EILSEQ and INVALIDDATA do. On Linux EILSEQ is 84 and 42 is
// ENOMSG, so -42 must come out as the system's text for ENOMSG and not as "Unknown format".
INSTANTIATE_TEST_SUITE_P(
    Codes, PrintErrorTest,
    ::testing::Values(TErrorCase{"EILSEQ", AVERROR(EILSEQ), "in.avi: Unknown format"},
                      TErrorCase{"INVALIDDATA", AVERROR_INVALIDDATA, "in.avi: Unknown format"},
                      TErrorCase{"EDOM", AVERROR(EDOM),
                                 "in.avi: Incorrect image filename syntax.\r\n"
                                 "Use '%d' to specify the image number:\r\n"
                                 "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
                                 "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'."},
                      TErrorCase{"EINVAL", AVERROR(EINVAL), "in.avi: Error while parsing header"},
                      TErrorCase{"ENOMEM", AVERROR(ENOMEM), "in.avi: memory allocation error occurred"},
                      TErrorCase{"EIO", AVERROR(EIO),
                                 "in.avi: I/O error occurred\r\n"
                                 "Usually that means that input file is truncated and/or corrupted."},
                      TErrorCase{"ENOENT", AVERROR(ENOENT), "in.avi: no such file or directory"},
                      // Any other code: the system's own text, so that the user can act; the
                      // generic text only where the system has none. -42 is the old platform's
                      // number for "Unknown format", not this one's.
                      TErrorCase{"Minus42", -42, "in.avi: No message of desired type"},
                      TErrorCase{"EACCES", AVERROR(EACCES), "in.avi: Permission denied"},
                      TErrorCase{"EISDIR", AVERROR(EISDIR), "in.avi: Is a directory"},
                      TErrorCase{"EOF", AVERROR_EOF, "in.avi: End of file"},
                      TErrorCase{"NoSystemText", -123456789, "in.avi: Error while opening file"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The file name must be joined as plain text: used as a format string, its "%d" would be replaced.
// The name shared with the parameterized suite does not clash, because that one is registered as
// Codes/PrintErrorTest.
TEST(PrintErrorTest, KeepsPercentSignsOfTheFileName) {
    EXPECT_EQ(PrintError("img%d.jpg", AVERROR(ENOENT)), "img%d.jpg: no such file or directory");
}

// A fresh set of option contexts per test, freed at the end.
class OptionContextsTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but GoogleTest still runs TearDown, so UninitOpts
    // is also called on a set that was not completely built.
    void SetUp() override {
        ASSERT_TRUE(EnsureEngineLibsLoaded());
        InitOpts(Opts, SWS_BICUBIC);
        for (auto* C : Opts.CodecOpts)
            ASSERT_NE(C, nullptr);
        ASSERT_NE(Opts.FormatOpts, nullptr);
        ASSERT_NE(Opts.SwsOpts, nullptr);
    }
    void TearDown() override { UninitOpts(Opts); }

    // Reads an option from the object itself; search flags 0 leave out its private data. If the
    // read fails, the expectation is reported and the caller gets -12345, a value that none of the
    // tests expects.
    int64_t IntOf(void* Obj, const char* Name) {
        int64_t V = -12345;
        EXPECT_GE(ffapi::av_opt_get_int(Obj, Name, 0, &V), 0) << Name;
        return V;
    }
    // av_opt_get hands out an allocated string that the caller must free, so the text is copied
    // before av_free, which accepts null. A missing option and an empty one both give "".
    std::string TextOf(void* Obj, const char* Name) {
        uint8_t* T = nullptr;
        std::string S;
        if (ffapi::av_opt_get(Obj, Name, 0, &T) >= 0 && T)
            S = reinterpret_cast<char*>(T);
        ffapi::av_free(T);
        return S;
    }
    // Index is a media type for codec options or kFormatPrivOpts for muxer options. An absent
    // entry gives "", which is how the tests check that an option did not reach a dictionary.
    std::string PrivateValue(int Index, const char* Name) {
        const AVDictionaryEntry* E = ffapi::av_dict_get(Opts.PrivOpts[Index], Name, nullptr, 0);
        return E ? E->value : "";
    }

    TOptionContexts Opts;
};

// The array index doubles as the AVMediaType value: 0 video, 1 audio, 2 data, 3 subtitle, 4
// attachment. The other tests index CodecOpts with media types and depend on this order.
TEST_F(OptionContextsTest, InitGivesEachCodecContextItsMediaType) {
    for (int T = 0; T < kCodecOptTypes; ++T)
        EXPECT_EQ(Opts.CodecOpts[T]->codec_type, T);
    EXPECT_EQ(IntOf(Opts.SwsOpts, "sws_flags"), SWS_BICUBIC);
    EXPECT_EQ(Opts.OptNameCount, 0);
}

TEST_F(OptionContextsTest, BlankNameOrValueIsRefusedUntouched) {
    // "b" writes the video context's bit_rate, so this is the field that would change if one of
    // the blank values were taken after all.
    const int64_t Before = Opts.CodecOpts[0]->bit_rate;
    for (auto [Name, Value] : std::vector<std::pair<const char*, const char*>>{
             {"", "1000"}, {"  \t", "1000"}, {"b", ""}, {"b", " \t\r\n"}}) {
        EXPECT_FALSE(OptDefault(Opts, Name, Value)) << "'" << Name << "' '" << Value << "'";
    }
    EXPECT_EQ(Opts.CodecOpts[0]->bit_rate, Before);
    EXPECT_EQ(Opts.OptNameCount, 0);
    // A refused option must not leave its name behind either, since the recorded names decide what
    // SetContextOpts copies later.
    EXPECT_TRUE(Opts.OptNames.empty());
}

// Where an option lands among the five codec contexts (video, audio, data, subtitle, attachment):
// a type takes it when the option carries the type's flag word; data and attachment have flag word
// 0 and take every codec option.
struct TLandingCase {
    const char* Name;
    const char* Value;
    const char* Field; // the option read back, without prefix
    int64_t Expected;
    // Indexed by media type. False means that the context must still hold its own default, not
    // that the option must read as zero.
    bool Lands[kCodecOptTypes];
};
void PrintTo(const TLandingCase& C, std::ostream* Os) {
    *Os << C.Name << "=" << C.Value;
}

// Adds the parameter through WithParamInterface because OptionContextsTest already derives from
// testing::Test; TestWithParam would bring in a second Test base.
class OptionLandingTest : public OptionContextsTest, public ::testing::WithParamInterface<TLandingCase> {};

TEST_P(OptionLandingTest, LandsOnTheContextsOfItsMediaTypes) {
    const TLandingCase& C = GetParam();
    // Read before the option is set, as the contexts can start with different values. A context
    // the option must not reach is compared with its own earlier value, so no library default is
    // written into the table.
    int64_t Defaults[kCodecOptTypes];
    for (int T = 0; T < kCodecOptTypes; ++T)
        Defaults[T] = IntOf(Opts.CodecOpts[T], C.Field);
    ASSERT_TRUE(OptDefault(Opts, C.Name, C.Value));
    for (int T = 0; T < kCodecOptTypes; ++T)
        EXPECT_EQ(IntOf(Opts.CodecOpts[T], C.Field), C.Lands[T] ? C.Expected : Defaults[T])
            << C.Name << " on " << GetMediaTypeName(T);
    // The name is recorded once however many contexts took the option, and without its media
    // prefix: "vqmin" is listed as "qmin".
    ASSERT_EQ(Opts.OptNameCount, 1);
    EXPECT_EQ(Opts.OptNames[0], C.Field);
}

// The prefix narrows the target: plain "qmin" reaches video, data and attachment, while "vqmin"
// sets the video context alone and "aqmin" the audio context alone, although the library marks
// qmin as a video option.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionLandingTest,
    ::testing::Values(
        // audio only (flag 8)
        TLandingCase{"ar", "22050", "ar", 22050, {false, true, true, false, true}},
        // video only (flag 16)
        TLandingCase{"qmin", "7", "qmin", 7, {true, false, true, false, true}},
        // video, audio and subtitle flags: all five
        TLandingCase{"max_pixels", "1000", "max_pixels", 1000, {true, true, true, true, true}},
        // unknown as such; without its "v" it is a codec option, set on the video context only
        TLandingCase{"vqmin", "9", "qmin", 9, {true, false, false, false, false}},
        // the library's "b" is for both: as the tool takes it, plain "b" is the video's rate
        TLandingCase{"b", "300000", "b", 300000, {true, false, false, false, false}},
        TLandingCase{"aqmin", "9", "qmin", 9, {false, true, false, false, false}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// SetUp starts the scaler with SWS_BICUBIC, so reading SWS_BILINEAR proves that the named constant
// was parsed and stored. Both names go into the one list that codec options use too, hence the
// count of 2.
TEST_F(OptionContextsTest, FormatAndScalerOptionsLandOnTheirContexts) {
    ASSERT_TRUE(OptDefault(Opts, "probesize", "123456"));
    EXPECT_EQ(Opts.FormatOpts->probesize, 123456);
    ASSERT_TRUE(OptDefault(Opts, "sws_flags", "bilinear"));
    EXPECT_EQ(IntOf(Opts.SwsOpts, "sws_flags"), SWS_BILINEAR);
    EXPECT_EQ(Opts.OptNameCount, 2);
}

TEST_F(OptionContextsTest, UnknownNameAndBadValueFail) {
    std::vector<std::string> Lines;
    // The callback holds a reference to Lines, so it has to be removed before Lines goes out of
    // scope. The checks in between are EXPECTs, which do not leave the function, so the removal is
    // reached even when they fail.
    GetFFLogger()->SetOnLog([&](const void*, uint32_t, TLogLevel Level, const std::string& Msg) {
        if (Level == llError)
            Lines.push_back(Msg);
    });
    EXPECT_FALSE(OptDefault(Opts, "nosuchoption", "1"));
    EXPECT_FALSE(OptDefault(Opts, "b", "abc"));
    GetFFLogger()->SetOnLog(nullptr);
    EXPECT_EQ(Opts.OptNameCount, 0);
    bool Logged = false;
    // Searches for a part of the text because the unknown option may have logged an error line of
    // its own.
    for (const std::string& L : Lines)
        Logged = Logged || L.find("Invalid value \"abc\" for option \"b\"") != std::string::npos;
    EXPECT_TRUE(Logged) << "no error line for the refused value";
}

// "crf" belongs to the encoder's private options and not to the generic codec context, so
// OptDefault parks it as text in a dictionary. The test follows it from there through
// SetContextOpts into a real libx264 encoder.
TEST_F(OptionContextsTest, PrivateCodecOptionGoesToTheVideoDictionaryAndOpensTheEncoder) {
    ASSERT_TRUE(OptDefault(Opts, "crf", "23"));
    ASSERT_TRUE(OptDefault(Opts, "qmin", "5"));
    EXPECT_EQ(PrivateValue(AVMEDIA_TYPE_VIDEO, "crf"), "23");
    EXPECT_EQ(PrivateValue(AVMEDIA_TYPE_AUDIO, "crf"), "");
    EXPECT_EQ(PrivateValue(kFormatPrivOpts, "crf"), "");
    EXPECT_EQ(Opts.OptNameCount, 2);

    const AVCodec* X264 = ffapi::avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(X264, nullptr);
    AVCodecContext* Enc = ffapi::avcodec_alloc_context3(X264);
    // Size, pixel format and time base must be set before avcodec_open2, which refuses a video
    // encoder without them.
    Enc->width = 64;
    Enc->height = 48;
    Enc->pix_fmt = AV_PIX_FMT_YUV420P;
    Enc->time_base = AVRational{1, 25};
    Enc->thread_count = 1;
    AVDictionary* Dict = nullptr;
    SetContextOpts(Opts, Enc, Opts.CodecOpts[AVMEDIA_TYPE_VIDEO],
                   AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM, &Dict);
    EXPECT_EQ(Enc->qmin, 5); // generic: set on the context at once
    ASSERT_NE(ffapi::av_dict_get(Dict, "crf", nullptr, 0), nullptr);
    // avcodec_open2 takes the entries it recognizes out of the dictionary and leaves the rest, so
    // a count of 0 afterwards means that the encoder accepted crf.
    ASSERT_EQ(ffapi::avcodec_open2(Enc, X264, &Dict), 0);
    EXPECT_EQ(ffapi::av_dict_count(Dict), 0) << "the encoder took the private option";
    double Crf = 0;
    EXPECT_GE(ffapi::av_opt_get_double(Enc->priv_data, "crf", 0, &Crf), 0);
    EXPECT_EQ(Crf, 23.0);
    ffapi::av_dict_free(&Dict);
    ffapi::avcodec_free_context(&Enc);

    // A decoder's dictionary does not get an encoding option.
    AVCodecContext* Dec = ffapi::avcodec_alloc_context3(nullptr);
    // Dict starts empty again because av_dict_free set it to null. The video dictionary in Opts
    // still holds crf, so it is the decoding flag that must keep it out.
    SetContextOpts(Opts, Dec, Opts.CodecOpts[AVMEDIA_TYPE_VIDEO],
                   AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM, &Dict);
    EXPECT_EQ(ffapi::av_dict_get(Dict, "crf", nullptr, 0), nullptr);
    ffapi::av_dict_free(&Dict);
    ffapi::avcodec_free_context(&Dec);
}

// Without a named encoder or muxer a private value is stored unchecked; once PrivCodec or
// PrivMuxer is set, OptDefault checks the value against that component's options.
TEST_F(OptionContextsTest, PrivateValueIsCheckedWhenTheEncoderOrMuxerIsNamed) {
    EXPECT_TRUE(OptDefault(Opts, "crf", "abc")) << "no encoder named: checked when it opens";
    Opts.PrivCodec[AVMEDIA_TYPE_VIDEO] = ffapi::avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(Opts.PrivCodec[AVMEDIA_TYPE_VIDEO], nullptr);
    EXPECT_FALSE(OptDefault(Opts, "crf", "abc"));
    // Replaces the "abc" that was stored unchecked above; the dictionary keeps one value per name.
    EXPECT_TRUE(OptDefault(Opts, "crf", "18"));
    EXPECT_EQ(PrivateValue(AVMEDIA_TYPE_VIDEO, "crf"), "18");

    ASSERT_TRUE(OptDefault(Opts, "muxrate", "10080000"));
    EXPECT_EQ(PrivateValue(kFormatPrivOpts, "muxrate"), "10080000");
    Opts.PrivMuxer = ffapi::av_guess_format("mpeg", nullptr, nullptr);
    ASSERT_NE(Opts.PrivMuxer, nullptr);
    // The refused value must leave the earlier one in place, which the "10080000" read from Dict
    // below confirms.
    EXPECT_FALSE(OptDefault(Opts, "muxrate", "fast"));
    EXPECT_TRUE(OptDefault(Opts, "preload", "500000"));

    AVDictionary* Dict = nullptr;
    AVFormatContext* Oc = ffapi::avformat_alloc_context();
    // Takes private options from the muxer's slot, so crf, which sits in the video slot, must not
    // show up in Dict.
    SetContextOpts(Opts, Oc, Opts.FormatOpts, AV_OPT_FLAG_ENCODING_PARAM, &Dict);
    EXPECT_STREQ(ffapi::av_dict_get(Dict, "muxrate", nullptr, 0)->value, "10080000");
    EXPECT_STREQ(ffapi::av_dict_get(Dict, "preload", nullptr, 0)->value, "500000");
    EXPECT_EQ(ffapi::av_dict_get(Dict, "crf", nullptr, 0), nullptr);
    ffapi::av_dict_free(&Dict);
    ffapi::avformat_free_context(Oc);
}

TEST_F(OptionContextsTest, SetContextOptsCopiesByFlagsWithoutLengthLimit) {
    // Longer than a typical fixed text buffer, so a copy that went through one would come out cut
    // short.
    const std::string Long(600, 'x');
    ASSERT_TRUE(OptDefault(Opts, "qmin", "5"));
    ASSERT_TRUE(OptDefault(Opts, "ar", "22050"));
    ASSERT_TRUE(OptDefault(Opts, "dump_separator", Long));
    ASSERT_TRUE(OptDefault(Opts, "qmin", "6")); // the same name twice: copied twice, same value
    // One name is recorded per call, repeats included. The values live in the contexts, so by the
    // time of copying both "qmin" entries read 6.
    EXPECT_EQ(Opts.OptNameCount, 4);

    AVCodecContext* Video = ffapi::avcodec_alloc_context3(nullptr);
    AVCodecContext* Audio = ffapi::avcodec_alloc_context3(nullptr);
    SetContextOpts(Opts, Video, Opts.CodecOpts[0], AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    SetContextOpts(Opts, Audio, Opts.CodecOpts[1], AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(Video->qmin, 6);
    // "ar" is an audio option, so the video context keeps sample_rate 0, while "dump_separator"
    // has to arrive on both contexts.
    EXPECT_EQ(Video->sample_rate, 0);
    EXPECT_EQ(TextOf(Video, "dump_separator"), Long);
    EXPECT_EQ(Audio->sample_rate, 22050);
    EXPECT_EQ(Audio->qmin, Opts.CodecOpts[1]->qmin) << "a video option stays off the audio context";
    EXPECT_EQ(TextOf(Audio, "dump_separator"), Long);
    ffapi::avcodec_free_context(&Video);
    ffapi::avcodec_free_context(&Audio);
}

TEST_F(OptionContextsTest, DebugOptionSwitchesTheLoggerToDebug) {
    TFFLogger* Logger = GetFFLogger();
    // The logger outlives the test, so its level is put back at the end. Starting from llInfo
    // makes the change visible whatever the level was, and qmin shows that an ordinary option
    // leaves it alone.
    const TLogLevel Before = Logger->LogLevel();
    Logger->SetLogLevel(llInfo);
    ASSERT_TRUE(OptDefault(Opts, "qmin", "3"));
    EXPECT_EQ(Logger->LogLevel(), llInfo);
    ASSERT_TRUE(OptDefault(Opts, "debug", "pict"));
    EXPECT_EQ(Logger->LogLevel(), llDebug);
    Logger->SetLogLevel(Before);
}

TEST(NamingTest, CodecNames) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    EXPECT_EQ(GetCodecName(AV_CODEC_ID_H264, 0, false), "h264(H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10)");
    EXPECT_EQ(GetCodecName(AV_CODEC_ID_MPEG2TS, 0, false), "mpeg2ts");
    // no encoder: the codec id's own name
    EXPECT_EQ(GetCodecName(AV_CODEC_ID_VP6, 0, true), "vp6");
    // MKTAG puts the first character in the lowest byte: X is 0x58, V 0x56, I 0x49 and D 0x44,
    // giving 0x44495658. The characters are shown because all four are printable.
    EXPECT_EQ(GetCodecName(AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 'D'), false), "XVID / 0x44495658");
    // A tag with unprintable bytes is shown in hex alone, padded with spaces to four digits: 26 is
    // 1A with two spaces before it. Longer values are not cut, as the five digits of 0xABCDE show.
    EXPECT_EQ(GetCodecName(AV_CODEC_ID_NONE, 26, false), "0x  1A");
    EXPECT_EQ(GetCodecName(AV_CODEC_ID_NONE, 0xABCDE, false), "0xABCDE");
}

TEST(NamingTest, MediaTypesPrintableCharsMetadata) {
    const char* Names[] = {"Video", "Audio", "Data", "Subtitle", "Attachment"};
    for (int T = 0; T < 5; ++T)
        EXPECT_EQ(GetMediaTypeName(T), Names[T]);
    // 5 and -1 lie just outside the valid range 0 to 4 on either side.
    EXPECT_EQ(GetMediaTypeName(5), "Unknown");
    EXPECT_EQ(GetMediaTypeName(-1), "Unknown");

    EXPECT_FALSE(IsPrintableChar(31));
    EXPECT_TRUE(IsPrintableChar(32));
    EXPECT_TRUE(IsPrintableChar(126));
    EXPECT_FALSE(IsPrintableChar(127));

    ASSERT_TRUE(EnsureEngineLibsLoaded());
    AVDictionary* M = nullptr;
    ffapi::av_dict_set(&M, "Title", "Clip", 0);
    // The key was stored as "Title", so the lookup ignores case. A null dictionary counts as an
    // empty one and gives the default.
    EXPECT_EQ(GetMetadataValue(M, "title", "none"), "Clip");
    EXPECT_EQ(GetMetadataValue(M, "artist", "none"), "none");
    EXPECT_EQ(GetMetadataValue(nullptr, "title", "none"), "none");
    ffapi::av_dict_free(&M);
}

using fftest::ToolBgr24;

// Number of bytes of the bitmap's rows that differ from tightly packed BGR24 rows.
size_t DifferingBytes(const TBitmap& Bmp, const std::string& Rows) {
    // Three bytes per pixel without padding. Rows are reached through ScanLine, so padding at the
    // end of a bitmap row is not compared.
    const size_t RowBytes = static_cast<size_t>(Bmp.Width()) * 3;
    EXPECT_EQ(Rows.size(), RowBytes * Bmp.Height());
    // Stops before the loops could read past the end of Rows; the expectation above has already
    // marked the test as failed.
    if (Rows.size() != RowBytes * Bmp.Height())
        return Rows.size();
    size_t Diff = 0;
    for (int Y = 0; Y < Bmp.Height(); ++Y)
        for (size_t X = 0; X < RowBytes; ++X)
            Diff += Bmp.ScanLine(Y)[X] != static_cast<uint8_t>(Rows[Y * RowBytes + X]);
    return Diff;
}

struct TFrameCase {
    const char* Fixture;
    bool Direct; // rows copied from the decoder's picture, no scaler
};
void PrintTo(const TFrameCase& C, std::ostream* Os) {
    *Os << C.Fixture;
}

class PictureToBitmapFrameTest : public ::testing::TestWithParam<TFrameCase> {};

TEST_P(PictureToBitmapFrameTest, MatchesTheToolsDecode) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    const std::string File = FixturePath(GetParam().Fixture);
    fftest::TDecodedFrame D;
    ASSERT_TRUE(fftest::DecodeFirstVideoFrame(File, D)) << File;
    const AVFrame* F = D.Frame;

    // Declared after D and therefore destroyed first: on the direct path Conv.Picture points into
    // the decoded frame's memory, which D owns.
    TRGBConverter Conv;
    const TAVPicture Pic = PictureOfFrame(F);
    ASSERT_TRUE(PictureToBitmap(Conv, Pic, static_cast<AVPixelFormat>(F->format), F->width, F->height));
    ASSERT_NE(Conv.Bitmap, nullptr);
    EXPECT_EQ(Conv.Bitmap->Width(), F->width);
    EXPECT_EQ(Conv.Bitmap->Height(), F->height);
    if (GetParam().Direct) {
        EXPECT_EQ(Conv.Picture.data[0], F->data[0]);
        EXPECT_EQ(Conv.ToRGBContext, nullptr);
    } else {
        // On the other path the scaler writes into the converter's own buffer, and Picture
        // describes that buffer instead of the frame.
        EXPECT_EQ(Conv.Picture.data[0], Conv.Buffer);
        EXPECT_NE(Conv.ToRGBContext, nullptr);
    }
    EXPECT_EQ(DifferingBytes(*Conv.Bitmap, ToolBgr24(File)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PictureToBitmapFrameTest,
                         ::testing::Values(TFrameCase{"picture320.bmp", true},  // BGR24, 960-byte rows
                                           TFrameCase{"picture321.bmp", false}, // odd width
                                           TFrameCase{"av.mkv", false}),        // yuv420p
                         [](const auto& Info) {
                             // Test names may not contain a dot, so "picture320.bmp" becomes
                             // "picture320_bmp".
                             std::string N = Info.param.Fixture;
                             return N.substr(0, N.find('.')) + "_" + N.substr(N.find('.') + 1);
                         });

// Synthetic BGR24 pictures: which path they take, and the rows arrive unchanged either way.
struct TSyntheticCase {
    // LineSize is the distance between rows in bytes, padding included: 320 pixels need 960 bytes,
    // so 976 leaves 16 unused at the end of a row.
    int Width, Height, LineSize;
    bool Direct;
};
void PrintTo(const TSyntheticCase& C, std::ostream* Os) {
    *Os << C.Width << "x" << C.Height;
}

class PictureToBitmapSyntheticTest : public ::testing::TestWithParam<TSyntheticCase> {};

TEST_P(PictureToBitmapSyntheticTest, ChoosesThePathAndKeepsThePixels) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    const TSyntheticCase C = GetParam();
    std::vector<uint8_t> Pixels(static_cast<size_t>(C.LineSize) * C.Height);
    // I * 7 alone repeats every 256 bytes, so with 960-byte rows those four apart (3840 bytes)
    // would be identical. The slow I / 977 term shifts them, so a mix-up of such rows is noticed.
    for (size_t I = 0; I < Pixels.size(); ++I)
        Pixels[I] = static_cast<uint8_t>(I * 7 + I / 977);
    TAVPicture Pic;
    Pic.data[0] = Pixels.data();
    Pic.linesize[0] = C.LineSize;

    TRGBConverter Conv;
    ASSERT_TRUE(PictureToBitmap(Conv, Pic, AV_PIX_FMT_BGR24, C.Width, C.Height));
    EXPECT_EQ(Conv.Picture.data[0] == Pixels.data(), C.Direct);
    // Compares the pixel bytes of a row and skips the source's padding, whose content need not
    // reach the bitmap.
    for (int Y = 0; Y < C.Height; ++Y)
        ASSERT_EQ(std::memcmp(Conv.Bitmap->ScanLine(Y), Pixels.data() + static_cast<size_t>(Y) * C.LineSize,
                              static_cast<size_t>(C.Width) * 3),
                  0)
            << "row " << Y;
}

// Starting from the direct case, the others change one thing at a time: a padded row, an odd width
// (963 bytes rounded up to 964) and an odd height. Each of these sends the picture through the
// scaler.
INSTANTIATE_TEST_SUITE_P(Sizes, PictureToBitmapSyntheticTest,
                         ::testing::Values(TSyntheticCase{320, 240, 960, true},
                                           TSyntheticCase{320, 240, 976, false},
                                           TSyntheticCase{321, 240, 964, false},
                                           TSyntheticCase{320, 241, 960, false}),
                         [](const auto& Info) {
                             // LineSize has to be part of the name because the first two cases
                             // have the same width and height.
                             return std::to_string(Info.param.Width) + "x" +
                                    std::to_string(Info.param.Height) + "_ls" +
                                    std::to_string(Info.param.LineSize);
                         });

TEST(PictureToBitmapTest, ReusesBufferAndScalerAndFollowsSizeChanges) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    // Rows of 1024 bytes are wider than the 960 that 320 pixels need, which forces the scaler
    // path. They also hold the widest picture used below: 340 pixels take 1020 bytes.
    std::vector<uint8_t> Pixels(1024 * 240, 0x55);
    TAVPicture Pic;
    Pic.data[0] = Pixels.data();
    Pic.linesize[0] = 1024;
    TRGBConverter Conv;
    ASSERT_TRUE(PictureToBitmap(Conv, Pic, AV_PIX_FMT_BGR24, 320, 240));
    uint8_t* const Buffer = Conv.Buffer;
    const int32_t Size = Conv.BufferSize;
    SwsContext* const Scaler = Conv.ToRGBContext;
    EXPECT_EQ(Size, PaddedPictureSize(AV_PIX_FMT_BGR24, 320, 240));
    ASSERT_TRUE(PictureToBitmap(Conv, Pic, AV_PIX_FMT_BGR24, 320, 240));
    EXPECT_EQ(Conv.ToRGBContext, Scaler) << "same size and formats: the cached scaler";
    ASSERT_TRUE(PictureToBitmap(Conv, Pic, AV_PIX_FMT_BGR24, 160, 120));
    EXPECT_EQ(Conv.Buffer, Buffer) << "a smaller picture reuses the buffer";
    // BufferSize is the capacity and not the size of the current picture, so it stays at the
    // 320x240 value until a larger picture needs more.
    EXPECT_EQ(Conv.BufferSize, Size);
    EXPECT_EQ(Conv.Bitmap->Width(), 160);
    EXPECT_EQ(Conv.Bitmap->Height(), 120);
    ASSERT_TRUE(PictureToBitmap(Conv, Pic, AV_PIX_FMT_BGR24, 340, 240));
    EXPECT_EQ(Conv.BufferSize, PaddedPictureSize(AV_PIX_FMT_BGR24, 340, 240));

    // Resetting clears the pointers and the size together, so that no stale address remains, and
    // leaves BGR24 as the destination format.
    ResetRGBConverter(Conv);
    EXPECT_EQ(Conv.Bitmap, nullptr);
    EXPECT_EQ(Conv.Buffer, nullptr);
    EXPECT_EQ(Conv.BufferSize, 0);
    EXPECT_EQ(Conv.ToRGBContext, nullptr);
    EXPECT_EQ(Conv.Picture.data[0], nullptr);
    EXPECT_EQ(Conv.DstPixFmt, AV_PIX_FMT_BGR24);
}

} // namespace
