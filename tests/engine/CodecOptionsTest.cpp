// Picture, audio and codec option handlers: the stored values, the refusals and the faults mended
// (matrix coefficients, matrix copies, negative aspect, bounded map tables).
#include "OptionTestSupport.h"

#include "engine/FFmpegOptionValues.h"

#include <ctime>
#include <tuple>

using namespace trx;
using namespace trx::test;

namespace {

// Feeds values to the engine's option handlers, either directly or by option name through
// ParseOption, and reads back the fields they store. Refusals are checked by their exact text or
// its start, mostly followed by a look at the field to see that the earlier value survived. State
// carries over from call to call within a test, so the order of calls matters: many expectations
// rest on a value stored a few lines before. One test goes further and opens a real MPEG-2 encoder
// with the stored matrices.
class CodecOptions : public EngineOptions {};

TEST_F(CodecOptions, PadColourToYUV) {
    struct Case {
        int32_t Colour;
        int32_t Y, U, V;
    };
    // Red is the low byte of the colour: 255 gives Y 76 (0.299 x 255 = 76.2) and V at its top,
    // while 0xFF0000 is blue with Y 29 and U at its top. White reaching Y 255 shows the full range
    // in use, not 16 to 235.
    const Case cases[] = {{0, 0, 128, 128},         {0xFFFFFF, 255, 128, 128}, {255, 76, 85, 255},
                          {0xFF0000, 29, 255, 107}, {0x00FF00, 150, 43, 21},   {0x808080, 128, 128, 128}};
    for (const Case& c : cases) {
        E->OptPadColor(c.Colour);
        EXPECT_EQ(E->FPadColor, (std::array<int32_t, 3>{c.Y, c.U, c.V})) << std::hex << c.Colour;
    }
    // The coefficients of the fixed-point conversion, halves to even.
    EXPECT_EQ(FixedPoint10(0.299f), 307);
    // Rounding to the nearest integer would not give these values: 0.299 x 1024 is 306.18 but 307
    // is expected. Adding a half first and then rounding fits all three, and here 512.5 is the tie
    // that must go down to the even 512.
    EXPECT_EQ(FixedPoint10(0.5f), 512);
    EXPECT_EQ(FixedPoint10(0.08131f), 84);
}

TEST_F(CodecOptions, AspectRatio) {
    E->OptAspect("16:9");
    EXPECT_FLOAT_EQ(E->FFrameAspectRatio, 1.7777778f);
    E->OptAspect("1.5");
    EXPECT_FLOAT_EQ(E->FFrameAspectRatio, 1.5f);
    // An empty value raises nothing and changes nothing, so the 1.5 of the call before must still
    // be there.
    E->OptAspect("");
    EXPECT_FLOAT_EQ(E->FFrameAspectRatio, 1.5f);
    // Zero, unreadable and negative ratios are refused; the stored ratio stays.
    for (const char* bad : {"4:0", "0", "abc", "-4:3", "-1.5", "x:y"})
        EXPECT_EQ(RaisedBy([&] { E->OptAspect(bad); }), "Incorrect aspect ratio specification.") << bad;
    EXPECT_FLOAT_EQ(E->FFrameAspectRatio, 1.5f);
}

TEST_F(CodecOptions, CropsReduceTheFrameSizeInTurn) {
    const std::string vertical = "Vertical crop dimensions are outside the range of the original image.\n"
                                 "Remember to crop first and scale second.";
    EXPECT_EQ(RaisedBy([&] { E->OptCropTop(0); }), vertical); // height still 0
    E->FFrameHeight = 200;
    E->FFrameWidth = 100;
    // Each crop is taken off the stored size at once: 200 - 100 leaves 100. The bottom crop of 100
    // is then measured against that rest, not the original 200, and is refused because no line
    // would remain.
    E->OptCropTop(100);
    EXPECT_EQ(E->FFrameHeight, 100);
    EXPECT_EQ(RaisedBy([&] { E->OptCropBottom(100); }), vertical);
    // A negative crop is ignored without an error, unlike one that is too large.
    E->OptCropTop(-1);
    EXPECT_EQ(E->FCropTop, 100);
    EXPECT_EQ(RaisedBy([&] { E->OptCropRight(100); }),
              "Horizontal crop dimensions are outside the range of the original image.\n"
              "Remember to crop first and scale second.");
    E->OptPadTop(-1);
    EXPECT_EQ(E->FPadTop, 0);
    // This test never sets a rate or a channel count, so 44100 and 2 are the starting values,
    // which the unusable arguments must leave alone.
    E->OptAudioRate(0);
    E->OptAudioChannels(-2);
    EXPECT_EQ(E->FAudioSampleRate, 44100);
    EXPECT_EQ(E->FAudioChannels, 2);
}

TEST_F(CodecOptions, CodecNamesAndCopy) {
    // "copy" sets the flag and is not kept as a codec name.
    E->ParseOption("acodec", "copy");
    EXPECT_EQ(E->FAudioStreamCopy, 1);
    EXPECT_FALSE(E->FAudioCodecName);
    E->ParseOption("acodec", "mp2");
    EXPECT_EQ(E->FAudioStreamCopy, 1); // only stream creation clears it
    EXPECT_EQ(E->FAudioCodecName, std::string("mp2"));
    E->ParseOption("acodec", "");
    EXPECT_EQ(E->FAudioCodecName, std::string("mp2"));
}

TEST_F(CodecOptions, CodecTags) {
    E->OptVideoTag("XVID");
    // The first character lands in the lowest byte, the same layout MKTAG gives.
    EXPECT_EQ(E->FVideoCodecTag,
              uint32_t('X') | uint32_t('V') << 8 | uint32_t('I') << 16 | uint32_t('D') << 24);
    // The last value has four bytes but only three characters, so a check of the byte length alone
    // would let it through. Its literal is split because B and C are hex digits and would
    // otherwise extend the \x84 escape.
    for (const char* bad : {"XVI", "XVIDX",
                            "\xc3\x84"
                            "BC"}) {
        const std::string raised = RaisedBy([&] { E->OptVideoTag(bad); });
        EXPECT_TRUE(raised.starts_with("video tag parameter must be 4 chars")) << raised;
    }
    EXPECT_EQ(E->FVideoCodecTag, MKTAG('X', 'V', 'I', 'D'));
}

TEST_F(CodecOptions, MatrixCoefficients) {
    std::string full;
    for (int i = 1; i <= 64; ++i) {
        if (i > 1)
            full += ',';
        // The values run from 3 to 192, inside 1..255 and all different, so a coefficient stored
        // at the wrong index would show.
        full += std::to_string(i * 3);
    }
    E->OptIntraMatrix(full.c_str());
    ASSERT_TRUE(E->FIntraMatrix);
    EXPECT_EQ((*E->FIntraMatrix)[0], 3);
    EXPECT_EQ((*E->FIntraMatrix)[63], 192);

    // Too few: the error names the coefficient, and no partial matrix is left.
    EXPECT_EQ(RaisedBy([&] { E->OptInterMatrix("1,2,3"); }), "Syntax error in matrix \"1,2,3\" at coeff 2");
    EXPECT_FALSE(E->FInterMatrix);

    // Outside 1..255 is refused (a 0 makes the MPEG encoders divide by zero; 65536 wrapped to 0),
    // and the matrix given before stays whole.
    for (const char* bad : {"0,1,2", "16,256", "16,65536", "16,,16", "1,2,3"}) {
        const std::string raised = RaisedBy([&] { E->OptIntraMatrix(bad); });
        EXPECT_TRUE(raised.starts_with("Syntax error in matrix \"")) << bad << ": " << raised;
        ASSERT_TRUE(E->FIntraMatrix);
        // A handler that wrote straight into the stored matrix would leave 2 at index 1 after
        // "1,2,3". Index 63 shows that the tail was not cleared either.
        EXPECT_EQ((*E->FIntraMatrix)[1], 6) << bad;
        EXPECT_EQ((*E->FIntraMatrix)[63], 192) << bad;
    }
}

TEST_F(CodecOptions, MatricesReachTheEncoderAsCopies) {
    std::string m;
    for (int i = 0; i < 64; ++i) {
        if (i)
            m += ',';
        m += std::to_string(16 + i);
    }
    E->ParseOption("intra_matrix", m);
    E->ParseOption("inter_matrix", m);
    // A later refused value must leave nothing the encoder would divide by.
    EXPECT_THROW(E->ParseOption("inter_matrix", "1,2,3"), FFmpegException);
    const AVCodec* codec = ffapi::avcodec_find_encoder_by_name("mpeg2video");
    ASSERT_TRUE(codec);
    AVCodecContext* ctx = ffapi::avcodec_alloc_context3(codec);
    ctx->width = 64;
    ctx->height = 48;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 25};
    // The context owns its matrix pointers and avcodec_free_context frees them, so it must get
    // separate allocations, never the engine's own arrays.
    ctx->intra_matrix = TCustomFFmpeg::EncoderMatrixCopy(E->FIntraMatrix);
    ctx->inter_matrix = TCustomFFmpeg::EncoderMatrixCopy(E->FInterMatrix);
    ASSERT_NE(ctx->intra_matrix, E->FIntraMatrix->data());
    EXPECT_EQ(ffapi::avcodec_open2(ctx, codec, nullptr), 0);
    // The library frees its copies; the engine's matrices stay valid (AddressSanitizer would object).
    ffapi::avcodec_free_context(&ctx);
    // Read after the context is gone: 16 + 63 = 79.
    EXPECT_EQ((*E->FIntraMatrix)[63], 79);
}

TEST_F(CodecOptions, QuantiserAndPass) {
    for (const float bad : {0.0f, -1.0f, 256.0f})
        EXPECT_EQ(RaisedBy([&] { E->OptQScale(bad); }), "qscale must be > 0.0 and <= 255");
    // The upper limit itself is accepted.
    E->OptQScale(255.0f);
    EXPECT_EQ(E->FVideoQScale, 255.0f);
    for (const int bad : {0, 3, -1})
        EXPECT_EQ(RaisedBy([&] { E->OptPass(bad); }), "pass number can be only 1 or 2");
}

TEST_F(CodecOptions, LowBitrateWarns) {
    LogCapture log;
    const std::string warning =
        "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
    // The low value is only warned about: 64 is still stored as given.
    EXPECT_TRUE(E->OptBitrate("b", "64"));
    EXPECT_EQ(OptInt(VideoCtx(), "b"), 64);
    EXPECT_TRUE(log.Has(llWarning, warning, E.get()));
    // A second capture keeps the first call's warning out of the check on the audio bitrate.
    LogCapture quiet;
    EXPECT_TRUE(E->OptBitrate("ab", "64000"));
    EXPECT_EQ(OptInt(AudioCtx(), "b"), 64000);
    EXPECT_FALSE(quiet.Has(llWarning, warning));
    EXPECT_FALSE(E->OptBitrate("b", ""));
}

TEST_F(CodecOptions, FormatListsWalkTheLibrarysOwnTables) {
    int descriptors = 0;
    for (const AVPixFmtDescriptor* d = ffapi::av_pix_fmt_desc_next(nullptr); d;
         d = ffapi::av_pix_fmt_desc_next(d))
        ++descriptors;
    LogCapture log;
    E->OptPixelFormat("list");
    // One line for each descriptor and one more. Counting through the library keeps the number
    // right when its table grows.
    EXPECT_EQ(log.Count(llInfo), size_t(descriptors) + 1);
    EXPECT_EQ(E->FFramePixFmt, -1);
    LogCapture samples;
    E->OptSampleFormat("list");
    EXPECT_EQ(samples.Count(llInfo), size_t(AV_SAMPLE_FMT_NB) + 1);
    // An unknown sample format leaves -1 without raising, whereas an unknown pixel format raises.
    E->OptSampleFormat("nosuch");
    EXPECT_EQ(E->FAudioSampleFmt, -1);
    EXPECT_EQ(RaisedBy([&] { E->OptPixelFormat("nosuch"); }), "Unknown pixel format requested: nosuch");
    EXPECT_EQ(E->FFramePixFmt, -1);
}

TEST_F(CodecOptions, GeneralHandlers) {
    LogCapture log;
    E->ParseOption("f", "");
    EXPECT_EQ(E->FForcedFormat, "");
    E->ParseOption("f", "pgmyuv");
    EXPECT_EQ(E->FForcedFormat, "image2");
    EXPECT_EQ(E->FPgmYuvHack, 1);
    EXPECT_TRUE(log.Has(llInfo, "pgmyuv format is deprecated, use image2", E.get()));

    struct MapCase {
        const char* Text;
        TStreamMap Map;
    };
    // Without a part after the colon the sync pair repeats the source pair. Numbers follow the C
    // prefixes, so 0x1 is 1 and 010 is octal 8, and empty text gives all zeros.
    const MapCase maps[] = {
        {"0:1", {0, 1, 0, 1}}, {"0.1:2.3", {0, 1, 2, 3}}, {"0x1.010", {1, 8, 1, 8}}, {"", {0, 0, 0, 0}}};
    for (const MapCase& c : maps) {
        E->ParseOption("map", c.Text);
        // Each parsed map is appended, so the newest is at the count minus one.
        const TStreamMap& m = E->FStreamMaps[E->FStreamMapCount - 1];
        EXPECT_EQ(
            std::make_tuple(m.FileIndex, m.StreamIndex, m.SyncFileIndex, m.SyncStreamIndex),
            std::make_tuple(c.Map.FileIndex, c.Map.StreamIndex, c.Map.SyncFileIndex, c.Map.SyncStreamIndex))
            << c.Text;
    }

    E->ParseOption("metadata", "title=");
    EXPECT_EQ(E->FMetadata.back(), std::make_pair(std::string("title"), std::string()));
    E->ParseOption("timestamp", "now");
    EXPECT_NEAR(double(E->FRecordingTimestamp), double(std::time(nullptr)), 5.0);
    E->ParseOption("timestamp", "1970-01-01T00:00:02.5Z"); // a half goes to the even second
    EXPECT_EQ(E->FRecordingTimestamp, 2);
}

TEST_F(CodecOptions, MapTablesAreBounded) {
    for (int i = 0; i < MAX_STREAM_MAPS; ++i)
        E->OptMap("0:0");
    EXPECT_EQ(RaisedBy([&] { E->OptMap("0:1"); }), "too many stream maps (max 400)");
    // The refused call must not raise the count, or later code would index past the table.
    EXPECT_EQ(E->FStreamMapCount, MAX_STREAM_MAPS);
    for (int i = 0; i < MAX_METADATA_MAPS; ++i)
        E->OptMapMetaData("0:0");
    EXPECT_EQ(RaisedBy([&] { E->OptMapMetaData("0:1"); }), "too many metadata maps (max 20)");
    EXPECT_EQ(E->FMetaDataMapCount, MAX_METADATA_MAPS);

    // The scale row belongs to the next input; with 20 open there is none.
    E->FInputFileCount = MAX_FILES;
    EXPECT_EQ(RaisedBy([&] { E->OptInputTsScale("1:0.5"); }), "input file index over MAX_FILES(20)");
    E->FInputFileCount = 3;
    E->OptInputTsScale("1:0.5");
    // The row is the current input count, 3, and the column is the stream index before the colon.
    EXPECT_EQ(E->FInputFilesTsScale[3][1], 0.5);
    EXPECT_EQ(RaisedBy([&] { E->OptInputTsScale("-1:2"); }), "stream index over MAX_STREAMS(20)");
    // The count was set by hand with no input opened, so it is put back before the fixture is torn
    // down.
    E->FInputFileCount = 0;
}

} // namespace
