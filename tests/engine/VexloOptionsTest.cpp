// The component's translation of an output record: target, option text passes and typed fields in
// their order.
#include "EngineLibs.h"

#include "engine/FFmpegOptionValues.h"
#include "engine/FFmpegTask.h"
#include "engine/SystemColors.h"
#include "engine/VexloOptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace trx;

namespace {

// The steps of the component's SetOutputFile before the output is opened.
void ApplyLikeSetOutputFile(TFFmpeg& Task, const TOutputOptions& O) {
    // The target goes first so that the option text and the typed fields can change what it sets.
    ApplyTarget(Task, O);
    // Pass 2 takes the ordinary lines, such as codec and bit rate. The typed fields applied next
    // overwrite them, which is why typed fields win.
    Task.ApplyOptionText(O.ExtOptions, 2);
    ApplyOutputOptions(Task, O);
    // Pass 1 takes the preset lines. A preset is looked up for the chosen codec, so it has to wait
    // until the typed codec is in place.
    Task.ApplyOptionText(O.ExtOptions, 1);
}

// Reads "b" from the video codec options, where both the text line and the typed field put the bit
// rate. The result stays 0 if the option cannot be read.
int64_t VideoBitRate(TFFmpeg& Task) {
    int64_t V = 0;
    ffapi::av_opt_get_int(Task.FOptions.CodecOpts[AVMEDIA_TYPE_VIDEO], "b", 0, &V);
    return V;
}

} // namespace

TEST(OutputRecord, AFreshRecordSetsOnlySyncMethodsAndBlackPadColour) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TFFmpeg Task;
    Task.Reset();
    // The fields get values that differ from a fresh task's before the record is applied. Whatever
    // still holds them afterwards was left alone, and whatever changed was set by the record.
    Task.FAudioLanguage = Task.FVideoLanguage = Task.FSubtitleLanguage = "de";
    Task.FAudioSyncMethod = Task.FVideoSyncMethod = 5;
    Task.FPadColor = {1, 2, 3};
    Task.FFrameWidth = 320;
    Task.FFrameRate = AVRational{30, 1};
    Task.FRecordingTimestamp = 77;
    TOutputOptions O;
    ApplyLikeSetOutputFile(Task, O);
    // Empty typed languages are "not set".
    EXPECT_EQ(Task.FAudioLanguage, "de");
    EXPECT_EQ(Task.FVideoLanguage, "de");
    EXPECT_EQ(Task.FSubtitleLanguage, "de");
    EXPECT_EQ(Task.FAudioSyncMethod, 0);
    EXPECT_EQ(Task.FVideoSyncMethod, -1);
    // Black has no colour part, so both chroma values are the neutral 128 and only the first value
    // comes from RgbToY.
    EXPECT_EQ(Task.FPadColor, (std::array<int32_t, 3>{RgbToY(0, 0, 0), 128, 128})) << "black";
    EXPECT_EQ(Task.FOptions.OptNameCount, 0) << "no generic option";
    EXPECT_FALSE(Task.FVideoCodecName || Task.FAudioCodecName || Task.FSubtitleCodecName);
    EXPECT_EQ(Task.FFrameWidth, 320);
    EXPECT_EQ(Task.FFrameRate.num, 30);
    EXPECT_EQ(Task.FAudioVolume, 256);
    EXPECT_EQ(Task.FRecordingTimestamp, 77) << "TimeStamp -1 leaves it alone";
    EXPECT_TRUE(Task.FMetadata.empty());
    EXPECT_EQ(Task.FRecordingTime, INT64_MAX);
}

TEST(OutputRecord, TypedFieldsWinOverTextLinesAndPresetsComeAfterThem) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TFFmpeg Task;
    Task.Reset();
    TOutputOptions O;
    // Uses three line separators, the literal text "<CRLF>", "\r\n" and "\n". In
    // "metadata=comment=a=b" the first equals sign ends the option name and the second the key;
    // the rest, "a=b", is the value.
    O.ExtOptions = "vcodec=mpeg4<CRLF>vb=800000\r\nmetadata=comment=a=b\nvpre=hq";
    O.VideoCodec = "libx264";
    O.VideoBitrate = 500000;
    ApplyLikeSetOutputFile(Task, O);
    EXPECT_EQ(Task.FVideoCodecName.value_or(""), "libx264");
    EXPECT_EQ(VideoBitRate(Task), 500000);
    ASSERT_EQ(Task.FMetadata.size(), 1u);
    EXPECT_EQ(Task.FMetadata[0], (std::pair<std::string, std::string>{"comment", "a=b"}));

    // Without a typed codec the text's line stands, and "vpre" then finds no mpeg4 preset: proof
    // that the preset ran after the typed fields above, with their codec.
    TFFmpeg Other;
    Other.Reset();
    O.VideoCodec.clear();
    // -1 marks the bit rate as not set, so the 800000 of the text line has to remain.
    O.VideoBitrate = -1;
    // The exception comes from the last step, the preset pass. The codec and bit rate from the
    // text are in the task by then, so they can still be checked after the throw.
    EXPECT_THROW(ApplyLikeSetOutputFile(Other, O), FFmpegException);
    EXPECT_EQ(Other.FVideoCodecName.value_or(""), "mpeg4");
    EXPECT_EQ(VideoBitRate(Other), 800000);
}

TEST(OutputRecord, TypedFieldsReachTheirOptions) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    const char* OldTz = std::getenv("TZ");
    // Keeps a copy, since the memory getenv points to may change with the setenv below. OldTz is
    // used later only to tell whether the variable existed.
    const std::string Saved = OldTz ? OldTz : "";
    // Writes the zone rule out in full, so the result depends neither on the machine's zone nor on
    // its zone database: one hour ahead of UTC, two from the last Sunday in March to the last
    // Sunday in October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    TFFmpeg Task;
    Task.Reset();
    TOutputOptions O;
    O.AudioCodec = "mp2";
    O.AudioVolume = 512;
    O.AudioChannels = 1;
    O.AudioSampleRate = 22050;
    O.AudioLanguage = "eng";
    O.AudioSync = 1;
    O.DisableVideo = true;
    O.FrameSize = "320x240";
    O.FrameRate = "25";
    O.CropTop = 0;
    O.PadLeft = 8;
    O.PadColor = 0xFFFFFF;
    O.VideoSync = 2;
    O.CopyTS = true;
    O.StartTime = 1000000;
    O.RecordingTime = 5000000;
    O.LimitByFurthestStream = true;
    // Counts days from 30 December 1899, and the .5 is noon. Summer time is two hours ahead, so
    // 12:00 local is 10:00 UTC, which is the 1626343200 expected below.
    O.StreamInfo.TimeStamp = 44392.5; // 2021-07-15 12:00 local summer time
    O.StreamInfo.Year = 2001;
    // A track of 0 counts as not set: the metadata list below has no entry for it.
    O.StreamInfo.Track = 0;
    O.StreamInfo.Title = "T";
    O.StreamInfo.Genre = "G";
    ApplyLikeSetOutputFile(Task, O);
    EXPECT_EQ(Task.FAudioCodecName.value_or(""), "mp2");
    EXPECT_EQ(Task.FAudioVolume, 512);
    EXPECT_EQ(Task.FAudioChannels, 1);
    EXPECT_EQ(Task.FAudioSampleRate, 22050);
    EXPECT_EQ(Task.FAudioLanguage, "eng");
    EXPECT_EQ(Task.FAudioSyncMethod, 1);
    EXPECT_TRUE(Task.FVideoDisable);
    EXPECT_EQ(Task.FFrameWidth, 320);
    EXPECT_EQ(Task.FFrameHeight, 240);
    EXPECT_EQ(Task.FFrameRate.num, 25);
    EXPECT_EQ(Task.FPadLeft, 8);
    EXPECT_EQ(Task.FPadColor[0], RgbToY(255, 255, 255)) << "white";
    EXPECT_EQ(Task.FVideoSyncMethod, 2);
    EXPECT_TRUE(Task.FCopyTs);
    EXPECT_EQ(Task.FStartTime, 1000000);
    EXPECT_EQ(Task.FRecordingTime, 5000000);
    // The typed recording time also sets the total duration, though the record has no field of
    // that name here.
    EXPECT_EQ(Task.FTotalDuration, 5000000);
    EXPECT_TRUE(Task.FLimitByFurthestStream);
    EXPECT_EQ(Task.FRecordingTimestamp, 1626343200);
    using TPair = std::pair<std::string, std::string>;
    // Compares whole lists, so the order of the entries counts as well as their content.
    EXPECT_EQ(Task.FMetadata, (std::vector<TPair>{{"year", "2001"}, {"title", "T"}, {"genre", "G"}}));

    TFFmpeg Now;
    Now.Reset();
    O = TOutputOptions{};
    // 0 stands for the current time, whereas the default of -1 leaves the timestamp alone. The
    // check allows two seconds for the clock to move on.
    O.StreamInfo.TimeStamp = 0.0;
    ApplyOutputOptions(Now, O);
    EXPECT_NEAR(double(Now.FRecordingTimestamp), double(std::time(nullptr)), 2.0);
    if (OldTz)
        setenv("TZ", Saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The C library keeps the zone it read before, so it has to be told to read the restored
    // variable.
    tzset();
}

TEST(OutputRecord, TargetTakesItsNormTexts) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    struct TCase {
        // Norm 1 gives 25/1 and norm 2 gives 30000/1001. With norm 0 the frame rate already set
        // decides: 25/1 beats a default norm of 2, and 24000/1001 leads to 30000/1001 despite a
        // default of 1.
        int Target, Norm, DefaultNorm;
        // A rate of 10/1 fits neither norm, so the default norm is used, also for the unknown norm
        // 7. With 0/0 there is no rate to judge by and norm 0 is refused, even though a default is
        // given.
        AVRational Before; // frame rate set before the target
        const char* Rate;  // the target's frame rate; "0/0": no target applied; nullptr: refused
    } Cases[] = {
        {3, 1, 2, {0, 0}, "25/1"},  {3, 2, 1, {0, 0}, "30000/1001"},
        {1, 0, 2, {25, 1}, "25/1"}, {2, 0, 1, {24000, 1001}, "30000/1001"},
        {3, 0, 1, {10, 1}, "25/1"}, {3, 7, 2, {10, 1}, "30000/1001"}, // the default norm decides
        {3, 0, 1, {0, 0}, nullptr}, {0, 1, 1, {0, 0}, "0/0"},
        {4, 1, 1, {0, 0}, "0/0"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Target << " " << C.Norm << " " << C.DefaultNorm);
        TFFmpeg Task;
        Task.Reset();
        Task.FFrameRate = C.Before;
        if (C.Before.num == 0)
            Task.FFrameRate = AVRational{0, 0};
        TOutputOptions O;
        O.Target = C.Target;
        O.TargetNorm = C.Norm;
        O.TargetDefaultNorm = C.DefaultNorm;
        // Uses try and catch instead of EXPECT_THROW because the text of the exception is checked
        // too.
        if (!C.Rate) {
            try {
                ApplyTarget(Task, O);
                ADD_FAILURE() << "no exception";
            } catch (const FFmpegException& E) {
                EXPECT_STREQ(E.what(), "frame_rate is invalid.");
            }
            continue;
        }
        // Targets 0 and 4 apply nothing, so the 0/0 set before the call has to be there
        // afterwards.
        ApplyTarget(Task, O);
        const std::string Rate =
            std::to_string(Task.FFrameRate.num) + "/" + std::to_string(Task.FFrameRate.den);
        EXPECT_EQ(Rate, C.Rate);
    }
}

TEST(OutputRecord, NegativePadColourIsTheSystemColourOfTheInstalledResolver) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    std::vector<int32_t> Asked;
    // The resolver is installed for the whole process and holds a reference to the local Asked. It
    // must be taken out again before this test ends, which the later call with nullptr does.
    SetSystemColorResolver([&Asked](int32_t Index) {
        Asked.push_back(Index);
        return Index == 15 ? int32_t(0xFF2040FF) : 0x00FF00; // stray high bits are dropped
    });
    struct TCase {
        int32_t PadColor;
        std::array<uint8_t, 3> Rgb;
    };
    // The low byte of a negative colour is the index, so 0xFF00000F asks for 15. The answer
    // 0xFF2040FF loses its top byte and is read with red lowest: red FF, green 40, blue 20.
    const TCase Cases[] = {
        {int32_t(0xFF00000F), {0xFF, 0x40, 0x20}}, // button face
        {int32_t(0xFF000005), {0x00, 0xFF, 0x00}}, // window
        {0x0000FF, {0xFF, 0x00, 0x00}},            // plain RGB: the resolver is not asked
    };
    for (const TCase& C : Cases) {
        TFFmpeg Task;
        Task.Reset();
        TOutputOptions O;
        O.PadColor = C.PadColor;
        ApplyLikeSetOutputFile(Task, O);
        const auto [R, G, B] = C.Rgb;
        EXPECT_EQ(Task.FPadColor,
                  (std::array<int32_t, 3>{RgbToY(R, G, B), RgbToU(R, G, B, 0), RgbToV(R, G, B, 0)}))
            << std::hex << C.PadColor;
    }
    // Two questions for three rows, in row order: the plain colour did not reach the resolver, and
    // each system colour was looked up once.
    EXPECT_EQ(Asked, (std::vector<int32_t>{15, 5}));

    // No resolver: black.
    SetSystemColorResolver(nullptr);
    TFFmpeg Task;
    Task.Reset();
    // Starts from values that are not black, so the result shows that the pad colour was really
    // written and not just left as it was.
    Task.FPadColor = {1, 2, 3};
    TOutputOptions O;
    O.PadColor = int32_t(0xFF00000F);
    ApplyLikeSetOutputFile(Task, O);
    EXPECT_EQ(Task.FPadColor, (std::array<int32_t, 3>{RgbToY(0, 0, 0), 128, 128}));
}
