// Option records, option text passes, the record setters, local time and the task list.
#include "EngineLibs.h"

#include "engine/FFmpegTask.h"
#include "engine/FFmpegThreads.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace trx;

// Some fields are given other values before each reset, so a reset that skipped them would fail
// here instead of passing on the values from construction.
TEST(OptionRecords, DefaultsOfBothRecords) {
    TInputOptions In;
    In.FileName = u"a.avi";
    In.StartTime = 5;
    In.ProgramID = 3;
    ResetInputOptions(In);
    EXPECT_TRUE(In.FileName.empty() && In.FileFormat.empty() && In.ExtOptions.empty());
    // This is the bit pattern of the smallest int64_t, which FFmpeg's AV_NOPTS_VALUE also has. It
    // keeps an unset start time apart from a real start at 0.
    EXPECT_EQ(In.StartTime, int64_t(0x8000000000000000ull));
    EXPECT_EQ(In.ProgramID, -1);

    TOutputOptions O;
    O.VideoCodec = "mpeg4";
    O.PadColor = 0xFFFFFF;
    O.StreamInfo.Year = 2000;
    O.Target = 3;
    ResetOutputOptions(O);
    // The list holds copies of the values, so a failure shows the wrong number but not the field
    // it came from.
    for (int32_t V : {O.PacketSize,
                      O.MuxRate,
                      O.AudioVolume,
                      O.AudioChannels,
                      O.AudioSampleRate,
                      O.AudioBitrate,
                      O.AudioBitrateTolerance,
                      O.CropTop,
                      O.CropBottom,
                      O.CropLeft,
                      O.CropRight,
                      O.PadTop,
                      O.PadBottom,
                      O.PadLeft,
                      O.PadRight,
                      O.GOPSize,
                      O.VideoBitrate,
                      O.VideoMaxRate,
                      O.VideoMinRate,
                      O.VideoBitrateTolerance,
                      O.VideoBufSize,
                      O.VideoSync})
        EXPECT_EQ(V, -1);
    EXPECT_EQ(O.MuxDelay, -1.0f);
    EXPECT_EQ(O.MuxPreload, -1.0f);
    EXPECT_EQ(O.AudioSync, 0);
    EXPECT_EQ(O.PadColor, 0);
    EXPECT_EQ(O.Target, 0);
    EXPECT_EQ(O.TargetNorm, 0);
    EXPECT_EQ(O.TargetDefaultNorm, 1);
    EXPECT_EQ(O.StartTime, AV_NOPTS_VALUE);
    EXPECT_EQ(O.RecordingTime, AV_NOPTS_VALUE);
    EXPECT_TRUE(O.FileName.empty());
    for (const std::string* S : {&O.FileExt, &O.FileFormat, &O.AudioCodec, &O.AudioPreset, &O.AudioLanguage,
                                 &O.AudioTag, &O.VideoCodec, &O.VideoPreset, &O.FrameRate, &O.FrameSize,
                                 &O.FrameAspect, &O.VideoTag, &O.VideoFilters, &O.VideoLanguage,
                                 &O.SubtitleCodec, &O.SubtitlePreset, &O.SubtitleLanguage, &O.ExtOptions})
        EXPECT_TRUE(S->empty());
    EXPECT_FALSE(O.DisableAudio || O.DisableVideo || O.DisableSubtitle || O.CopyTS || O.CustomHook ||
                 O.Join || O.LimitByFurthestStream);
    EXPECT_EQ(O.StreamInfo.TimeStamp, -1.0);
    EXPECT_EQ(O.StreamInfo.Year, -1);
    EXPECT_EQ(O.StreamInfo.Track, -1);
    EXPECT_TRUE(O.StreamInfo.Title.empty() && O.StreamInfo.Author.empty() && O.StreamInfo.Copyright.empty() &&
                O.StreamInfo.Comment.empty() && O.StreamInfo.Album.empty() && O.StreamInfo.Genre.empty());
}

// Lines end at <CRLF>, \r\n, \r or \n, and each is split at its first equals sign. The pass picks
// the names: here 0 yields newvideo, newaudio and newsubtitle, 1 yields vpre and apre, and 2
// yields the rest. Blank space before the first option gives no entry, but an empty line between
// two options gives an empty name.
TEST(OptionText, PassesSplitLinesAndKeepEqualsInTheValue) {
    using TPairs = std::vector<std::pair<std::string, std::string>>;
    struct TCase {
        const char* Text;
        int Pass;
        TPairs Expected;
    } Cases[] = {
        {"vcodec=mpeg4<CRLF>vb=800000", 2, {{"vcodec", "mpeg4"}, {"vb", "800000"}}},
        {"metadata=title=a=b", 2, {{"metadata", "title=a=b"}}},
        {"  \t\r\nintra\r\n", 2, {{"intra", ""}}}, // a line without "=": a name with an empty value
        {"ab=64k\r\nvpre=hq\rnewvideo=\napre=x\nar=22050", 2, {{"ab", "64k"}, {"ar", "22050"}}},
        {"ab=64k\r\nvpre=hq\rnewvideo=\napre=x\nar=22050", 1, {{"vpre", "hq"}, {"apre", "x"}}},
        {"ab=64k\r\nvpre=hq\rnewvideo=\napre=x\nar=22050", 0, {{"newvideo", ""}}},
        {"newaudio<CRLF>newsubtitle=1<CRLF>spre=s", 0, {{"newaudio", ""}, {"newsubtitle", "1"}}},
        {"VPRE=hq<crlf>x=1", 2, {{"VPRE", "hq<crlf>x=1"}}}, // names and the mark are case-sensitive
        {"a=1\n\nb=2", 2, {{"a", "1"}, {"", ""}, {"b", "2"}}},
        {"", 2, {}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(testing::Message() << '"' << C.Text << "\" pass " << C.Pass);
        TPairs Got;
        // Pairs are gathered in call order, so the comparison also catches a wrong order and
        // options reported twice or in the wrong pass.
        ForEachOptionOfPass(C.Text, C.Pass,
                            [&](const std::string& N, const std::string& V) { Got.emplace_back(N, V); });
        EXPECT_EQ(Got, C.Expected);
    }
}

TEST(OptionText, AnExceptionEndsTheTextLeavingEarlierLinesApplied) {
    std::vector<std::string> Applied;
    EXPECT_THROW(ForEachOptionOfPass("a=1\nbad=2\nc=3", 2,
                                     [&](const std::string& N, const std::string&) {
                                         // The throw comes before push_back, so bad is not
                                         // recorded, and c=3 is not reached. The a applied earlier
                                         // stays, because nothing is rolled back.
                                         if (N == "bad")
                                             throw FFmpegException("refused");
                                         Applied.push_back(N);
                                     }),
                 FFmpegException);
    EXPECT_EQ(Applied, std::vector<std::string>{"a"});
}

// Each setter is first given a value that means unset and must leave the field alone, then a real
// one that must be stored. What counts as unset differs from setter to setter.
TEST(TaskSetters, ApplyOnlySetValues) {
    TCustomFFmpeg f;
    f.SetStartTime(AV_NOPTS_VALUE);
    EXPECT_EQ(f.FStartTime, 0);
    f.SetStartTime(1500000);
    EXPECT_EQ(f.FStartTime, 1500000);
    f.SetProgramID(-1);
    EXPECT_EQ(f.FProgramID, 0);
    f.SetProgramID(2);
    EXPECT_EQ(f.FProgramID, 2);
    f.SetVolume(-1);
    EXPECT_EQ(f.FAudioVolume, 256);
    // Zero is a real volume, so only the -1 above leaves the initial 256 in place.
    f.SetVolume(0);
    EXPECT_EQ(f.FAudioVolume, 0);
    // A negative audio sync is stored as it is, unlike the -1 that SetProgramID and SetVolume
    // ignore.
    f.SetAudioSync(-3);
    f.SetVideoSync(0);
    EXPECT_EQ(f.FAudioSyncMethod, -3);
    EXPECT_EQ(f.FVideoSyncMethod, 0);
    f.SetMuxDelay(-1.0f);
    f.SetMuxPreload(0.0f);
    // The f suffix matters in these exact comparisons: 0.7 as a double differs from 0.7f. Neither
    // the delay of -1 nor the preload of 0 has replaced the initial values.
    EXPECT_EQ(f.FMuxMaxDelay, 0.7f);
    EXPECT_EQ(f.FMuxPreload, 0.5f);
    f.SetMuxDelay(0.25f);
    f.SetMuxPreload(0.44f);
    EXPECT_EQ(f.FMuxMaxDelay, 0.25f);
    EXPECT_EQ(f.FMuxPreload, 0.44f);
}

namespace {

// Runs the test body in a time zone with daylight saving, then restores the process's zone.
class TZoneScope {
public:
    explicit TZoneScope(const char* Zone) {
        // The old value is copied into FOld before setenv runs, because setenv may invalidate the
        // pointer that getenv returned.
        const char* Old = std::getenv("TZ");
        FHad = Old != nullptr;
        if (FHad)
            FOld = Old;
        setenv("TZ", Zone, 1);
        // The C library takes up a changed TZ when tzset is called, so both the change and the
        // restoring end with it.
        tzset();
    }
    ~TZoneScope() {
        if (FHad)
            setenv("TZ", FOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells a TZ that was unset from one that was set but empty, which FOld alone could not.
    bool FHad = false;
    std::string FOld;
};

} // namespace

TEST(LocalTime, WinterAndSummerDatesInAZoneWithDaylightSaving) {
    // A POSIX rule needs no zone database. Its sign is reversed, so CET-1 lies one hour east of
    // UTC. Summer time runs from the last Sunday of March to the last Sunday of October.
    TZoneScope Zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_DOUBLE_EQ(GetTimeZoneOffset(), 1.0 / 24) << "the standard offset, without daylight saving";
    // Local counts days, with 25569 as 1970-01-01. For 44211.5 that is 18642.5 days, or 1610712000
    // seconds, and taking off the winter hour gives 1610708400. The July date loses two hours
    // instead.
    struct TCase {
        double Local;
        int64_t Utc;
    } Cases[] = {
        {44211.5, 1610708400},               // 2021-01-15 12:00 CET = 11:00 UTC
        {44392.5, 1626343200},               // 2021-07-15 12:00 CEST = 10:00 UTC
        {25569.0, -3600},                    // 1970-01-01 00:00 CET
        {44392.5 + 0.4 / 86400, 1626343200}, // rounded to the nearest second
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(LocalDateTimeToUnixTime(C.Local), C.Utc) << C.Local;
    // Now drops its fraction of a second and the conversion rounds, so the two may differ by more
    // than one second even when the offset cancels out exactly.
    const int64_t Now = std::time(nullptr);
    EXPECT_NEAR(double(LocalDateTimeToUnixTime(NowLocalDateTime())), double(Now), 2.0);
}

namespace {

// Counts destructions in a counter outside the task, since the task cannot be asked once it is
// freed. The counter must outlive every such task.
struct TCountedTask : TFFmpeg {
    explicit TCountedTask(std::atomic<int>& Gone) : FGone(Gone) {}
    ~TCountedTask() override { ++FGone; }
    std::atomic<int>& FGone;
};

} // namespace

TEST(TaskList, DeleteReindexesAndClearFreesEveryTask) {
    std::atomic<int> Gone{0};
    TFFmpegList L;
    // Plain addresses for comparing. The list owns the tasks, so T[0] dangles after Delete(0) and
    // may be looked up but not dereferenced.
    TFFmpeg* T[3];
    for (int I = 0; I < 3; ++I) {
        auto Task = std::make_unique<TCountedTask>(Gone);
        T[I] = Task.get();
        EXPECT_EQ(L.Add(std::move(Task)), I);
    }
    EXPECT_EQ(L.Count(), 3);
    L.Delete(0);
    EXPECT_EQ(Gone, 1);
    ASSERT_EQ(L.Count(), 2);
    EXPECT_EQ(L.GetItem(0), T[1]);
    EXPECT_EQ(L.GetItem(1), T[2]);
    EXPECT_EQ(L.IndexOf(T[2]), 1);
    EXPECT_EQ(L.IndexOf(T[0]), -1);
    // With two tasks left the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_THROW(L.Delete(2), std::out_of_range);
    EXPECT_THROW(L.GetItem(-1), std::out_of_range);

    // Tasks never started: StopAll without waiting sends their notices from short-lived threads;
    // Clear waits for them while freeing every task.
    std::atomic<int> Notices{0};
    for (int I = 0; I < L.Count(); ++I)
        L.GetItem(I)->FOnTerminate = [&](TCustomFFmpeg&) { ++Notices; };
    L.StopAll(false);
    // Notices is declared after L and would be destroyed before it. Clearing here, rather than
    // leaving it to the list's destructor, keeps the handlers from touching a dead counter.
    L.Clear();
    EXPECT_EQ(L.Count(), 0);
    EXPECT_EQ(Gone, 3);
    EXPECT_EQ(Notices, 2);
}

TEST(TaskList, RecordCopiesPerSlot) {
    TFFmpeg T;
    EXPECT_EQ(T.OutputOptions(0), nullptr);
    T.ClearOutputOptions(0); // nothing stored: nothing to reset
    EXPECT_EQ(T.OutputOptions(0), nullptr);
    TOutputOptions O;
    O.VideoCodec = "mpeg4";
    T.SetOutputOptions(1, O);
    O.VideoCodec = "changed";
    ASSERT_NE(T.OutputOptions(1), nullptr);
    EXPECT_EQ(T.OutputOptions(1)->VideoCodec, "mpeg4") << "the task keeps its own copy";
    // Clearing a stored slot resets its record but keeps it, so the pointer read next is not null,
    // unlike that of slot 0, which was never filled.
    T.ClearOutputOptions(1);
    EXPECT_TRUE(T.OutputOptions(1)->VideoCodec.empty());
    TInputOptions In;
    In.ProgramID = 4;
    T.SetInputOptions(0, In);
    EXPECT_EQ(T.InputOptions(0)->ProgramID, 4);
    EXPECT_THROW(T.SetOutputOptions(20, O), FFmpegException);
}

namespace {

// A task whose run keeps reading the task's own record copies until it is asked to stop.
class TReadingTask : public TFFmpeg {
public:
    std::atomic<bool> Running{false};
    void Transcode() override {
        // The pointer is held for the whole loop, so freeing the record before the loop ends would
        // leave it dangling. The destruction test below relies on this.
        const TOutputOptions* O = OutputOptions(0); // read once, as the run's steps do
        while (!FStopRequested) {
            Seen += O->VideoCodec.size();
            // Set after the first read, so whoever waits for it knows that the loop is already
            // using the record.
            Running = true;
        }
    }
    std::atomic<size_t> Seen{0};
};

} // namespace

TEST(TaskList, DestroyingATaskStopsItsRunBeforeFreeingItsTables) {
    TFFmpegList L;
    auto Task = std::make_unique<TReadingTask>();
    // Kept because Add takes over the unique_ptr. It is valid until Delete(0).
    TReadingTask* T = Task.get();
    TOutputOptions O;
    O.VideoCodec = "mpeg4";
    T->SetOutputOptions(0, O);
    T->FInputFileCount = T->FOutputFileCount = 1;
    L.Add(std::move(Task));
    // With true, Start hands back a thread that has yet to be started, so the run begins at the
    // Thread->Start() call below.
    auto Thread = T->Start(true, tpNormal);
    ASSERT_NE(Thread, nullptr);
    Thread->Start();
    // Without this wait the task could be deleted before its run had read anything, and the test
    // would prove nothing.
    ASSERT_TRUE(WaitWithDrain([&] { return T->Running.load(); }, 10000));
    L.Delete(0); // a run still reading freed tables fails under AddressSanitizer
    // The thread object outlives the task, so it can still be asked, and it shows that the run had
    // ended by the time Delete returned.
    EXPECT_TRUE(Thread->Finished());
}

// The list's preview switches change only their own bit, read under the preview lock: a run that
// clears the other bit meanwhile (its preview window closed) is never undone.
TEST(TaskList, PreviewSwitchesKeepTheOtherBitThatARunChanges) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TFFmpegList L;
    L.Add(std::make_unique<TFFmpeg>());
    TFFmpeg* Task = L.GetItem(0);
    constexpr int kRounds = 30000;
    // Both loops go on until both counters reach kRounds, so neither side finishes early and
    // leaves the other running without competition.
    std::atomic<int> RunRounds{0}, ListRounds{0}, Undone{0};
    // Stands for the run's side, which changes the bitmap bit under the lock.
    std::thread Run([&] {
        bool Last = false;
        for (; RunRounds < kRounds || ListRounds < kRounds; ++RunRounds) {
            // Last is what this thread wrote to bit 2. A mismatch means the list wrote back an old
            // value: it reads 0, this thread sets 2, the list stores 1, and the 2 is lost.
            if (((Task->FPreviewFlags.load() & 2u) != 0) != Last)
                ++Undone;
            Last = !Last;
            Task->ChangePreviewFlags(2u, Last);
        }
    });
    for (bool On = true; RunRounds < kRounds || ListRounds < kRounds; On = !On, ++ListRounds)
        L.SetPreview(On);
    // The thread uses Task and the counters, so it must end before the result is read and the list
    // is destroyed.
    Run.join();
    EXPECT_EQ(Undone.load(), 0);
}
