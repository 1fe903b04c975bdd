// The option dispatcher: every name it handles, a value that lands in its field and a value it
// refuses with the exact text; names it does not handle go to the library option contexts.
#include "OptionTestSupport.h"

#include "engine/FFmpegOptionValues.h"

#include <filesystem>
#include <fstream>
#include <functional>

using namespace trx;
using namespace trx::test;

namespace {

using Check = std::function<bool(TCustomFFmpeg&)>;

// One row of the option table. The value test uses a row up to twice, once for Valid and once for
// Invalid, each time on a new engine. The defaults let a row stop after its last needed field.
struct DispatchCase {
    std::string Name;
    std::string Valid = {};   // empty with no Landed: the row has no value to accept
    // Rows compare floats with ==, which works because values such as 0.5, 3.5 and 5.5 are exact
    // in binary. For aspect, 16.0 / 9.0 is narrowed to float first, so that it equals the stored
    // field.
    Check Landed = {};        // what the valid value must leave behind
    std::string Invalid = {}; // empty: the row accepts every value
    std::string Error = {};   // exact text of the refusal
    // Runs before the value is parsed, for options that depend on earlier ones. The vpre row picks
    // libx264 here, and so the refusal of "fast" names "libx264-fast".
    std::function<void(TCustomFFmpeg&)> Setup = {};
};

// Reads back an option that is kept in a codec option context and not in a field of the engine;
// type is an AVMEDIA_TYPE_ value used as the index.
int64_t Ctx(TCustomFFmpeg& e, int type, const char* name) {
    return OptInt(e.FOptions.CodecOpts[type], name);
}

// Gives 64 equal coefficients with 63 commas, "8,8,...,8", the full count for an 8x8 matrix. No
// comma may follow the last one.
std::string Matrix64(const char* coeff) {
    std::string m;
    for (int i = 0; i < 64; ++i) {
        if (i)
            m += ',';
        m += coeff;
    }
    return m;
}

// Doubles as a marker: the value test recognises these rows by the address of this function. It
// must stay a plain function with this exact signature, as a lambda in its place would switch the
// log check off without a failure.
bool Ignored(TCustomFFmpeg&) {
    return true;
} // the log line is checked by the test itself

// Both texts quote the refused value, so a row that expects one of them must use "x" as its
// Invalid.
const std::string kIntErr = "'x' is not a valid integer value";
const std::string kFloatErr = "'x' is not a valid floating point value";

// Builds the table afresh at each call and writes the two preset files that the fpre row loads.
// The row order is part of the check: it must equal the order of TCustomFFmpeg::OptionNames(), so
// a new option goes in at its own place and not at the end.
std::vector<DispatchCase> Cases() {
    const std::string goodPreset = WriteFile("dispatch_good.ffpreset", "g=12\nbf=2\n");
    // The second line has no '=', which makes the preset fail; the expected text is the file path
    // followed by that line.
    const std::string badPreset = WriteFile("dispatch_bad.ffpreset", "g=12\ncoder\n");
    using E = TCustomFFmpeg;
    // The lambdas below take these by value, because they are called after this function has
    // returned.
    const int V = AVMEDIA_TYPE_VIDEO, A = AVMEDIA_TYPE_AUDIO;
    // Cropping also shrinks the frame, so the crop rows need a size to start from: 200 less a crop
    // of 10 leaves 190.
    auto setHeight = [](E& e) {
        e.FFrameWidth = 200;
        e.FFrameHeight = 200;
    };
    // Some values need working out. Times land in microseconds, so ss "1.5" is 1500000. In
    // itsscale "1:0.5" the 1 is the stream index, and 20 is the first index refused. Matrix
    // "1,2,3" fails at coeff 2 because coefficients count from 0 and no comma follows the third.
    // White as padcolor lands as 255, 128, 128, full brightness with neutral colour. copyts and
    // xerror switch on even when given "0".
    return {
        {"L", "x", Ignored},
        {"h", "x", Ignored},
        {"version", "x", Ignored},
        {"formats", "x", Ignored},
        {"codecs", "x", Ignored},
        {"bsfs", "x", Ignored},
        {"protocols", "x", Ignored},
        {"filters", "x", Ignored},
        {"loglevel", "error", [](E&) { return GetFFLogger()->LogLevel() == llError; }},
        {"f", "avi", [](E& e) { return e.FForcedFormat == "avi"; }},
        {"i", "x", Ignored},
        {"y", "x", Ignored},
        {"map", "0:1",
         [](E& e) {
             // No sync stream is given, so the mapped stream serves as its own: both indexes are
             // 1.
             return e.FStreamMapCount == 1 && e.FStreamMaps[0].StreamIndex == 1 &&
                    e.FStreamMaps[0].SyncStreamIndex == 1;
         }},
        {"map_meta_data", "1:0",
         [](E& e) {
             // The output file comes first in the text and the input file second, so "1:0" must
             // not land swapped.
             return e.FMetaDataMapCount == 1 && e.FMetaDataMaps[0].OutFile == 1 &&
                    e.FMetaDataMaps[0].InFile == 0;
         }},
        {"t", "90",
         [](E& e) {
             // One value fills three fields: two hold microseconds, the third plain seconds.
             return e.FRecordingTime == 90000000 && e.FTotalDuration == 90000000 &&
                    e.FRecordingSeconds == 90.0;
         },
         "abc", "Invalid duration specification for t: abc"},
        {"fs", "1000", [](E& e) { return e.FLimitFileSize == 1000; }, "x", kIntErr},
        {"ss", "1.5", [](E& e) { return e.FStartTime == 1500000; }, "abc",
         "Invalid duration specification for ss: abc"},
        {"itsoffset", "2", [](E& e) { return e.FInputTsOffset == 2000000; }, "abc",
         "Invalid duration specification for itsoffset: abc"},
        {"itsscale", "1:0.5", [](E& e) { return e.FInputFilesTsScale[0][1] == 0.5; }, "20:1",
         "stream index over MAX_STREAMS(20)"},
        {"timestamp", "2010-01-01T00:00:00Z", [](E& e) { return e.FRecordingTimestamp == 1262304000; },
         "nodate", "Invalid date specification for timestamp: nodate"},
        {"metadata", "title=a=b",
         [](E& e) {
             // Only the first '=' separates, so the value keeps its own and "title=a=b" gives
             // "a=b".
             return e.FMetadata.size() == 1 && e.FMetadata[0].first == "title" &&
                    e.FMetadata[0].second == "a=b";
         },
         "title", "Missing ="},
        {"dframes", "5", [](E& e) { return e.FMaxFrames[2] == 5; }, "x", kIntErr},
        {"benchmark", "x", Ignored},
        {"dump", "1", [](E& e) { return e.FDoPktDump; }},
        {"hex", "1", [](E& e) { return e.FDoHexDump; }},
        {"re", "1", [](E& e) { return e.FRateEmu; }},
        {"loop_input", "1", [](E& e) { return e.FLoopInput; }},
        {"loop_output", "3", [](E& e) { return e.FLoopOutput == 3; }, "x", kIntErr},
        {"v", "3", [](E& e) { return e.FVerbose == 3; }, "x", kIntErr},
        {"target", "pal-vcd", [](E& e) { return e.FFrameWidth == 352 && e.FFrameHeight == 288; }, "pal-foo",
         "Unknown target type"},
        {"threads", "", nullptr, "2", "TODO: option - threads"},
        {"vsync", "1", [](E& e) { return e.FVideoSyncMethod == 1; }, "x", kIntErr},
        {"async", "1", [](E& e) { return e.FAudioSyncMethod == 1; }, "x", kIntErr},
        {"adrift_threshold", "0.5", [](E& e) { return e.FAudioDriftThreshold == 0.5f; }, "x", kFloatErr},
        {"vglobal", "1", [](E& e) { return e.FVideoGlobalHeader == 1; }, "x", kIntErr},
        {"copyts", "0", [](E& e) { return e.FCopyTs; }},
        {"shortest", "1", [](E& e) { return e.FShortest; }},
        {"dts_delta_threshold", "5.5", [](E& e) { return e.FDtsDeltaThreshold == 5.5f; }, "x", kFloatErr},
        {"programid", "3", [](E& e) { return e.FProgramID == 3; }, "x", kIntErr},
        {"xerror", "0", [](E& e) { return e.FExitOnError; }},
        {"copyinkf", "1", [](E& e) { return e.FCopyInitialNonKeyframes == 1; }, "x", kIntErr},
        {"b", "64000", [V](E& e) { return Ctx(e, V, "b") == 64000; }, "abc",
         "Invalid value \"abc\" for option \"b\""},
        {"vb", "800000", [V](E& e) { return Ctx(e, V, "b") == 800000; }, "abc",
         "Invalid value \"abc\" for option \"vb\""},
        {"vframes", "7", [](E& e) { return e.FMaxFrames[0] == 7; }, "x", kIntErr},
        {"r", "30000/1001", [](E& e) { return e.FFrameRate.num == 30000 && e.FFrameRate.den == 1001; }, "abc",
         "Incorrect frame rate"},
        {"s", "320x240", [](E& e) { return e.FFrameWidth == 320 && e.FFrameHeight == 240; }, "abc",
         "Incorrect frame size"},
        {"aspect", "16:9", [](E& e) { return e.FFrameAspectRatio == float(16.0 / 9.0); }, "0",
         "Incorrect aspect ratio specification."},
        {"pix_fmt", "yuv422p", [](E& e) { return e.FFramePixFmt == AV_PIX_FMT_YUV422P; }, "nosuch",
         "Unknown pixel format requested: nosuch"},
        {"croptop", "10", [](E& e) { return e.FCropTop == 10 && e.FFrameHeight == 190; }, "x", kIntErr,
         setHeight},
        {"cropbottom", "10", [](E& e) { return e.FCropBottom == 10 && e.FFrameHeight == 190; }, "x", kIntErr,
         setHeight},
        {"cropleft", "10", [](E& e) { return e.FCropLeft == 10 && e.FFrameWidth == 190; }, "x", kIntErr,
         setHeight},
        {"cropright", "10", [](E& e) { return e.FCropRight == 10 && e.FFrameWidth == 190; }, "x", kIntErr,
         setHeight},
        {"padtop", "4", [](E& e) { return e.FPadTop == 4; }, "x", kIntErr},
        {"padbottom", "4", [](E& e) { return e.FPadBottom == 4; }, "x", kIntErr},
        {"padleft", "4", [](E& e) { return e.FPadLeft == 4; }, "x", kIntErr},
        {"padright", "4", [](E& e) { return e.FPadRight == 4; }, "x", kIntErr},
        {"padcolor", "$FFFFFF",
         [](E& e) { return e.FPadColor[0] == 255 && e.FPadColor[1] == 128 && e.FPadColor[2] == 128; }, "x",
         kIntErr},
        {"intra", "1", [](E& e) { return e.FIntraOnly; }},
        {"vn", "1", [](E& e) { return e.FVideoDisable; }},
        {"vdt", "2", [](E& e) { return e.FVideoDiscard == 2; }, "x", kIntErr},
        {"qscale", "3.5", [](E& e) { return e.FVideoQScale == 3.5f; }, "0",
         "qscale must be > 0.0 and <= 255"},
        {"rc_override", "0,100,2", [](E& e) { return e.FRcOverrideString == std::string("0,100,2"); }},
        {"vcodec", "mpeg4", [](E& e) { return e.FVideoCodecName == std::string("mpeg4"); }},
        {"me_threshold", "3", [](E& e) { return e.FMeThreshold == 3; }, "x", kIntErr},
        {"sameq", "1", [](E& e) { return e.FSameQuality; }},
        {"pass", "2", [](E& e) { return e.FDoPass == 2; }, "3", "pass number can be only 1 or 2"},
        {"passlogfile", "log", [](E& e) { return e.FPassLogFileName == "log"; }},
        {"deinterlace", "1", [](E& e) { return e.FDoDeinterlace; }},
        {"psnr", "1", [](E& e) { return e.FDoPsnr; }},
        {"vstats", "0", [](E& e) { return e.FVStatsFileName && e.FVStatsFileName->ends_with(".log"); }},
        {"vstats_file", "stats.log", [](E& e) { return e.FVStatsFileName == std::string("stats.log"); }},
        {"vhook", "", nullptr},
        {"vfilters", "hflip", [](E& e) { return e.FVideoFilters == "hflip"; }},
        {"intra_matrix", Matrix64("8"), [](E& e) { return e.FIntraMatrix && (*e.FIntraMatrix)[63] == 8; },
         "1,2,3", "Syntax error in matrix \"1,2,3\" at coeff 2"},
        {"inter_matrix", Matrix64("16"), [](E& e) { return e.FInterMatrix && (*e.FInterMatrix)[0] == 16; },
         "1,2,3", "Syntax error in matrix \"1,2,3\" at coeff 2"},
        {"top", "1", [](E& e) { return e.FTopFieldFirst == 1; }, "x", kIntErr},
        {"dc", "9", [](E& e) { return e.FIntraDcPrecision == 9; }, "x", kIntErr},
        {"vtag", "XVID", [](E& e) { return e.FVideoCodecTag == MKTAG('X', 'V', 'I', 'D'); }, "XVI",
         "video tag parameter must be 4 chars"},
        {"newvideo", "", nullptr},
        {"vlang", "eng", [](E& e) { return e.FVideoLanguage == "eng"; }},
        {"qphist", "1", [](E& e) { return e.FQpHist; }},
        {"force_fps", "1", [](E& e) { return e.FForceFps; }},
        {"ab", "128000", [A](E& e) { return Ctx(e, A, "b") == 128000; }, "abc",
         "Invalid value \"abc\" for option \"ab\""},
        {"aframes", "9", [](E& e) { return e.FMaxFrames[1] == 9; }, "x", kIntErr},
        {"aq", "3.5", [](E& e) { return e.FAudioQScale == 3.5f; }, "x", kFloatErr},
        {"ar", "22050", [](E& e) { return e.FAudioSampleRate == 22050; }, "x", kIntErr},
        {"ac", "1", [](E& e) { return e.FAudioChannels == 1; }, "x", kIntErr},
        {"an", "1", [](E& e) { return e.FAudioDisable; }},
        {"acodec", "mp2", [](E& e) { return e.FAudioCodecName == std::string("mp2"); }},
        {"atag", "mp4a", [](E& e) { return e.FAudioCodecTag == MKTAG('m', 'p', '4', 'a'); }, "abc",
         "audio tag parameter must be 4 chars"},
        {"vol", "512", [](E& e) { return e.FAudioVolume == 512; }, "x", kIntErr},
        {"newaudio", "", nullptr},
        {"alang", "deu", [](E& e) { return e.FAudioLanguage == "deu"; }},
        {"sample_fmt", "s16", [](E& e) { return e.FAudioSampleFmt == AV_SAMPLE_FMT_S16; }},
        {"sn", "1", [](E& e) { return e.FSubtitleDisable; }},
        {"scodec", "mov_text", [](E& e) { return e.FSubtitleCodecName == std::string("mov_text"); }},
        {"newsubtitle", "", nullptr},
        {"slang", "fra", [](E& e) { return e.FSubtitleLanguage == "fra"; }},
        {"stag", "tx3g", [](E& e) { return e.FSubtitleCodecTag == MKTAG('t', 'x', '3', 'g'); }, "tx3gx",
         "subtitle tag parameter must be 4 chars"},
        {"vc", "2", [](E& e) { return e.FVideoChannel == 2; }, "x", kIntErr},
        {"tvstd", "pal", [](E& e) { return e.FVideoStandard == std::string("pal"); }},
        {"isync", "1", [](E& e) { return e.FInputSync; }},
        {"muxdelay", "0.5", [](E& e) { return e.FMuxMaxDelay == 0.5f; }, "x", kFloatErr},
        {"muxpreload", "0.25", [](E& e) { return e.FMuxPreload == 0.25f; }, "x", kFloatErr},
        {"absf", "aac_adtstoasc",
         [](E& e) { return e.FAudioBitstreamFilters == std::vector<std::string>{"aac_adtstoasc"}; }, "nosuch",
         "Unknown bitstream filter nosuch"},
        {"vbsf", "h264_mp4toannexb",
         [](E& e) { return e.FVideoBitstreamFilters == std::vector<std::string>{"h264_mp4toannexb"}; },
         "nosuch=1", "Unknown bitstream filter nosuch=1"},
        {"sbsf", "null", [](E& e) { return e.FSubtitleBitstreamFilters == std::vector<std::string>{"null"}; },
         "nosuch", "Unknown bitstream filter nosuch"},
        {"apre", "libx264-ipod320", [A](E& e) { return Ctx(e, A, "maxrate") == 768000; }, "nosuch",
         "Preset \"nosuch\" not found"},
        {"vpre", "HQ", [V](E& e) { return Ctx(e, V, "refs") == 4 && Ctx(e, V, "subq") == 8; }, "fast",
         "Preset \"libx264-fast\" not found", [](E& e) { e.OptVideoCodec("libx264"); }},
        {"spre", "libx264-baseline", [V](E& e) { return Ctx(e, V, "bf") == 0; }, "nosuch",
         "Preset \"nosuch\" not found"},
        {"fpre", goodPreset, [V](E& e) { return Ctx(e, V, "g") == 12 && Ctx(e, V, "bf") == 2; }, badPreset,
         badPreset + ": Invalid syntax: \"coder\""},
    };
}

// The table tests make their own engines and leave the fixture's E alone; the later tests give
// their options to E, where one option can build on the one before.
class OptionDispatch : public EngineOptions {};

// Ties the table to the dispatcher, so an option added to one and not to the other fails here.
TEST_F(OptionDispatch, TableCoversEveryHandledNameInOrder) {
    std::vector<std::string> names;
    for (const DispatchCase& c : Cases())
        names.push_back(c.Name);
    // Comparing whole vectors catches a missing, extra, doubled or misplaced name.
    EXPECT_EQ(TCustomFFmpeg::OptionNames(), names);
    // The fixed count notices a name dropped from both lists at once, which the comparison above
    // would accept. It has to change with each option added or removed.
    EXPECT_EQ(names.size(), 111u);
}

// Feeds each row's values through ParseOption, the same entry a task's options take. The checks on
// a row do not stop the loop, so one run reports every failing row.
TEST_F(OptionDispatch, ValidValueLandsAndInvalidValueRaisesTheExactText) {
    for (const DispatchCase& c : Cases()) {
        // Adds the option name to any failure in this pass, as all rows share the same lines.
        SCOPED_TRACE(c.Name);
        // Rows without a check, such as vhook and newvideo, have no accepted value to try.
        if (c.Landed) {
            // A new engine for each value keeps one option's effect from satisfying the check of
            // another row.
            TCustomFFmpeg e;
            e.Reset();
            // Setup follows Reset, so that its frame size or encoder is in place when the value is
            // parsed.
            if (c.Setup)
                c.Setup(e);
            // The capture has to exist before ParseOption runs, or the line searched for below
            // would be missed.
            LogCapture log;
            // RaisedBy turns the outcome into text, and this fixed string stands for no exception.
            EXPECT_EQ(RaisedBy([&] { e.ParseOption(c.Name, c.Valid); }), "(nothing raised)");
            EXPECT_TRUE(c.Landed(e)) << "value " << c.Valid;
            // target() gives a pointer to the stored function when the check is a plain function,
            // and null when it is a lambda. The null test must therefore come before the address
            // is compared.
            if (auto f = c.Landed.target<bool (*)(TCustomFFmpeg&)>(); f && *f == &Ignored) {
                // An option that does nothing has no field to look at, so its log line is the
                // proof that it was handled; for h that is "Do nothing: option - h".
                EXPECT_TRUE(log.Has(llInfo, "Do nothing: option - " + c.Name, &e));
            }
        }
        if (!c.Invalid.empty()) {
            // A second engine, so that the accepted value from above is not present when the
            // refusal is tested.
            TCustomFFmpeg e;
            e.Reset();
            if (c.Setup)
                c.Setup(e);
            const std::string raised = RaisedBy([&] { e.ParseOption(c.Name, c.Invalid); });
            // Picks out vtag, atag and stag. For these only the start of the message is compared,
            // so what follows it may vary.
            if (c.Error.ends_with("must be 4 chars")) {
                EXPECT_TRUE(raised.starts_with(c.Error)) << raised;
            } else {
                EXPECT_EQ(raised, c.Error) << "value " << c.Invalid;
            }
        }
    }
}

// The number must be converted before anything is stored: after the refused "x" the field still
// holds the 4 set here, not 0 or a partial result.
TEST_F(OptionDispatch, ConversionFailureLeavesTheFieldAlone) {
    E->FVerbose = 4;
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("v", "x"); }), kIntErr);
    EXPECT_EQ(E->FVerbose, 4);
}

TEST_F(OptionDispatch, FlagsAndSets) {
    // Value is the option text, Shortest the flag it must give.
    struct FlagCase {
        const char* Value;
        bool Shortest;
    };
    for (const FlagCase& c :
         {FlagCase{"0", false}, FlagCase{"", true}, FlagCase{"no", true}, FlagCase{"1", true}}) {
        // The field starts at the opposite of the expected result, so a parse that wrote nothing
        // would fail. Only "0" switches the flag off; an empty text and even "no" switch it on.
        E->FShortest = !c.Shortest;
        E->ParseOption("shortest", c.Value);
        EXPECT_EQ(E->FShortest, c.Shortest) << c.Value;
    }
    // Unlike shortest, this option does not read its value: naming it is enough to set it, so "0"
    // gives true as well.
    E->ParseOption("copyts", "0");
    EXPECT_TRUE(E->FCopyTs);
}

// Option texts may be written with a point or with the local separator, and both have to give the
// same number.
TEST_F(OptionDispatch, FloatsTakePointAndTheLocaleSeparator) {
    E->ParseOption("muxdelay", "0.25");
    EXPECT_FLOAT_EQ(E->FMuxMaxDelay, 0.25f);
    // Makes the comma the separator without needing such a locale on the machine.
    OverrideDecimalSeparator(',');
    E->ParseOption("muxdelay", "0,5");
    EXPECT_FLOAT_EQ(E->FMuxMaxDelay, 0.5f);
    // The point must still work while the comma is in force.
    E->ParseOption("aq", "1.5");
    EXPECT_FLOAT_EQ(E->FAudioQScale, 1.5f);
    // aspect takes a ratio such as 16:9 or a plain number, and the number form must accept the
    // comma too.
    E->ParseOption("aspect", "1,5");
    EXPECT_FLOAT_EQ(E->FFrameAspectRatio, 1.5f);
    // Zero ends the override, so tests that run later in this process do not parse with a comma.
    OverrideDecimalSeparator(0);
}

// A name outside the table is tried on the library contexts, and an error is raised only when none
// of them knows it. An unknown name and a bad value give different texts.
TEST_F(OptionDispatch, UnknownNamesGoToTheLibraryOptions) {
    // g has no row in the table, so its value must turn up in the video context.
    E->ParseOption("g", "12");
    EXPECT_EQ(OptInt(VideoCtx(), "g"), 12);
    // Case matters: "Threads" is no row of the table, and no library option either.
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("Threads", "2"); }), "Unrecognized option 'Threads'");
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("nosuchoption", "1"); }), "Unrecognized option 'nosuchoption'");
    // Here the name is known and only the value is wrong, so the message quotes both.
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("g", "abc"); }), "Invalid value \"abc\" for option \"g\"");
    // A blank name or value is no option: nothing set, nothing raised.
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("", "1"); }), "(nothing raised)");
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("g", " "); }), "(nothing raised)");
    // Neither the refused "abc" nor the blank value may have touched the 12 set at the start.
    EXPECT_EQ(OptInt(VideoCtx(), "g"), 12);
}

// Order matters: crf and preset belong to libx264 and movflags to the mp4 muxer, so vcodec and f
// have to be given before them.
TEST_F(OptionDispatch, PrivateOptionsAreKeptForTheChosenEncoderAndMuxer) {
    E->ParseOption("vcodec", "libx264");
    E->ParseOption("crf", "23");
    E->ParseOption("preset", "veryfast");
    // Private values are kept as the text that was given, so the comparison is with "23" and not
    // with a number.
    EXPECT_EQ(PrivOpt(E->FOptions, AVMEDIA_TYPE_VIDEO, "crf"), "23");
    EXPECT_EQ(PrivOpt(E->FOptions, AVMEDIA_TYPE_VIDEO, "preset"), "veryfast");
    // The encoder's own check runs at option time.
    EXPECT_EQ(RaisedBy([&] { E->ParseOption("crf", "abc"); }), "Invalid value \"abc\" for option \"crf\"");

    // The muxer follows the same pattern as the encoder, but its options lie under kFormatPrivOpts
    // and not under a media type.
    E->ParseOption("f", "mp4");
    E->ParseOption("movflags", "+faststart");
    EXPECT_EQ(PrivOpt(E->FOptions, kFormatPrivOpts, "movflags"), "+faststart");
}

} // namespace
