// The encoder component on real conversions: parallel and inline batches of different outputs,
// checked by decoding what they wrote.
#include "EngineLibs.h"
#include "FFTestUtil.h"

#include "engine/Vexlo.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace trx;
namespace fs = std::filesystem;

namespace {

// "codec_name,codec_type" of every stream, a line each.
std::string Probe(const std::string& File) {
    // ffprobe prints fields in its own fixed order, not in the order asked for, so the codec name
    // comes before the type.
    return fftest::RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 " +
                              fftest::ShellQuote(File));
}

// When ffprobe prints nothing, atof gives 0, which then fails the comparison with 2 seconds.
double Duration(const std::string& File) {
    return std::atof(fftest::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                        fftest::ShellQuote(File))
                         .c_str());
}

// One row is one task of a batch. A row's position is also its task index, which the checks after
// the run rely on.
struct TOut {
    const char* Name;
    const char* Ext;
    const char* Options; // option text
    bool NoVideo;        // the record's typed switch (it wins over a plain "vn" line)
    const char* Streams; // what ffprobe lists: codec and kind of each stream
};

} // namespace

// Runs the same three outputs twice, with StartTask(2) and then with StartTask(0), and expects the
// same files, notices and progress from both.
TEST(VexloConvert, ParallelAndInlineBatchesWriteWhatTheyWereAsked) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    // The process id keeps test programs that run at the same time apart. The folder is cleared
    // first in case an earlier process with the same id left files behind.
    const fs::path Dir = fs::temp_directory_path() / ("trx_vexlo_conv_" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    // The rows also vary the line ends of the option text, "\n" in the first and "\r\n" in the
    // second. With "copy" the expected codecs are those of the input, h264 and aac.
    const TOut Outs[] = {
        {"mpeg4_mp2", ".avi", "vcodec=mpeg4\nacodec=mp2\nab=64k", false, "mpeg4,video\nmp2,audio\n"},
        {"copy", ".mp4", "vcodec=copy\r\nacodec=copy", false, "h264,video\naac,audio\n"},
        {"audio_only", ".mkv", "acodec=pcm_s16le", true, "pcm_s16le,audio\n"},
    };
    // N goes into the file names as well, so the second round cannot pass on files left by the
    // first.
    for (int N : {2, 0}) {
        SCOPED_TRACE(N);
        TVexlo V;
        std::mutex Lock;
        std::vector<TTerminateInfo> Notices;
        std::map<int, TProgressInfo> LastProgress;
        V.SetOnTerminate([&](TCustomVexlo&, const TTerminateInfo& T) {
            std::lock_guard<std::mutex> G(Lock);
            Notices.push_back(T);
        });
        V.SetOnProgress([&](TCustomVexlo&, PProgressInfo P) {
            EXPECT_TRUE(IsMainThread());
            std::lock_guard<std::mutex> G(Lock);
            // Copies the record and not the pointer, since it is read long after the handler has
            // returned. Later calls overwrite it, so the last state of each task remains.
            LastProgress[P->TaskIndex] = *P;
        });
        std::vector<std::string> Files;
        for (const TOut& O : Outs) {
            const int I = V.AddTask(Utf8ToWide(fftest::FixturePath("av.mp4")));
            ASSERT_GE(I, 0) << V.LastErrMsg;
            Files.push_back((Dir / (std::string(O.Name) + std::to_string(N) + O.Ext)).string());
            TOutputOptions Rec;
            Rec.ExtOptions = O.Options;
            Rec.DisableVideo = O.NoVideo;
            ASSERT_TRUE(V.SetOutputFile(I, Utf8ToWide(Files.back()), &Rec)) << V.LastErrMsg;
        }
        V.StartTask(N);
        // The progress handler is expected on the main thread, which is the one waiting here. A
        // wait that did not drain that thread's pending calls would keep the handler from running.
        ASSERT_TRUE(WaitWithDrain([&] { return V.AllDone(); }, 120000));
        // AllDone can be true before the last notice has been delivered, hence the second wait for
        // the notices.
        V.StopTask(true);
        ASSERT_TRUE(WaitWithDrain(
            [&] {
                std::lock_guard<std::mutex> G(Lock);
                // Three tasks give three notices, and the batch adds a fourth with task index -1,
                // which has to come last.
                return Notices.size() == 4;
            },
            20000));
        std::lock_guard<std::mutex> G(Lock);
        EXPECT_EQ(Notices.back().TaskIndex, -1);
        // Leaves out the batch notice at the end. Tasks running in parallel may finish in any
        // order, so nothing is assumed about the order of the others.
        for (size_t I = 0; I + 1 < Notices.size(); ++I) {
            EXPECT_TRUE(Notices[I].Finished) << Notices[I].TaskIndex << ": " << Notices[I].ExceptionMsg;
            EXPECT_FALSE(Notices[I].Exception) << Notices[I].ExceptionMsg;
        }
        for (size_t I = 0; I < Files.size(); ++I) {
            SCOPED_TRACE(Files[I]);
            EXPECT_EQ(Probe(Files[I]), Outs[I].Streams);
            // The input has 50 frames at 25 a second, so 2.0 seconds. The margin leaves room for
            // audio, which is coded in blocks that need not end exactly there.
            EXPECT_NEAR(Duration(Files[I]), 2.0, 0.15);
            // Must come before the lookups below: operator[] would add an empty record for a task
            // that never reported.
            ASSERT_TRUE(LastProgress.count(int(I))) << "progress of every task";
            EXPECT_GT(LastProgress[int(I)].CurrentSize, 0);
            EXPECT_GT(LastProgress[int(I)].TotalDuration, 0);
        }
    }
    fs::remove_all(Dir);
}

TEST(VexloConvert, PreviewBitmapsOfAConversionComeOnTheMainThreadWithNumberAndTime) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    const fs::path Dir = fs::temp_directory_path() / ("trx_vexlo_preview_" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    struct TSeen {
        int Task, W, H;
        int32_t FrameNumber;
        // In microseconds. At 25 frames a second a frame lasts 40000, so the picture with
        // FrameNumber 3 must carry 80000.
        int64_t PTS;
        bool Main;
        int Colours; // distinct first-row pixels
    };
    // Needs no lock, because the handler is expected on the main thread, the same one that waits
    // and reads. Each entry stores where it ran so that this can be checked.
    std::vector<TSeen> Seen;
    TVexlo V;
    V.SetPreviewBitmap(true);
    V.SetOnPreviewBitmap([&](TCustomVexlo&, const TPreviewInfo& P) {
        std::set<uint32_t> Row;
        for (int X = 0; X < P.Bitmap->Width(); ++X) {
            // A pixel takes three bytes. They are packed into one number, so bytes 10, 20, 30
            // (hex) give 0x102030; the order of the channels does not matter for counting distinct
            // colours.
            const uint8_t* Px = P.Bitmap->ScanLine(0) + 3 * X;
            Row.insert(uint32_t(Px[0]) << 16 | uint32_t(Px[1]) << 8 | Px[2]);
        }
        Seen.push_back({P.TaskIndex, P.Bitmap->Width(), P.Bitmap->Height(), P.FrameNumber, P.PTS,
                        IsMainThread(), int(Row.size())});
    });
    const int I = V.AddTask(Utf8ToWide(fftest::FixturePath("av.mp4"))); // 160x120, 25 fps, 50 frames
    ASSERT_GE(I, 0) << V.LastErrMsg;
    V.Task(I)->FPreviewInterval = 0; // every written frame
    TOutputOptions Rec;
    Rec.ExtOptions = "vcodec=mpeg4\nacodec=mp2";
    ASSERT_TRUE(V.SetOutputFile(I, Utf8ToWide((Dir / "preview.avi").string()), &Rec)) << V.LastErrMsg;
    V.StartTask(1);
    ASSERT_TRUE(WaitWithDrain([&] { return V.AllDone(); }, 120000));
    V.StopTask(true);
    // The folder is removed before the checks, so a failed ASSERT below leaves nothing behind.
    fs::remove_all(Dir);

    // A few pictures may be left out, but there cannot be more than the 50 frames of the input.
    ASSERT_GE(Seen.size(), 45u);
    EXPECT_LE(Seen.size(), 50u);
    for (size_t K = 0; K < Seen.size(); ++K) {
        SCOPED_TRACE(K);
        const TSeen& S = Seen[K];
        EXPECT_EQ(S.Task, 0);
        EXPECT_TRUE(S.Main);
        EXPECT_EQ(S.W, 160);
        EXPECT_EQ(S.H, 120);
        EXPECT_GT(S.Colours, 4); // the test picture's colour bars, not a blank bitmap
        // mpeg4 without B-frames gives a packet for every frame: picture N is output frame N-1.
        EXPECT_EQ(S.PTS, int64_t(S.FrameNumber - 1) * 40000);
        // Gaps in the numbering are allowed, repeated or out-of-order pictures are not.
        if (K > 0) {
            EXPECT_GT(S.FrameNumber, Seen[K - 1].FrameNumber);
        }
    }
}

// The language lines of the option text reach the written streams unless a typed field names
// another language; an empty typed field is "not set".
TEST(VexloConvert, TextLanguagesStandUnlessATypedFieldNamesOne) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    const fs::path Dir = fs::temp_directory_path() / ("trx_vexlo_lang_" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    // Both rows use the same option text and differ only in the typed fields, so a different
    // language in the result can come only from those.
    struct {
        const char* Name;
        const char* Text;
        const char* TypedVideo;
        const char* TypedAudio;
        const char* Languages; // video, audio
    } const Cases[] = {
        {"text", "vcodec=mpeg4\nacodec=mp2\nvlang=ger\nalang=fre", "", "", "video,ger\naudio,fre\n"},
        {"typed", "vcodec=mpeg4\nacodec=mp2\nvlang=ger\nalang=fre", "ita", "spa", "video,ita\naudio,spa\n"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TVexlo V;
        const int I = V.AddTask(Utf8ToWide(fftest::FixturePath("av.mp4")));
        ASSERT_GE(I, 0) << V.LastErrMsg;
        const std::string Out = (Dir / (std::string(C.Name) + ".mkv")).string();
        TOutputOptions Rec;
        Rec.ExtOptions = C.Text;
        Rec.VideoLanguage = C.TypedVideo;
        Rec.AudioLanguage = C.TypedAudio;
        ASSERT_TRUE(V.SetOutputFile(I, Utf8ToWide(Out), &Rec)) << V.LastErrMsg;
        // With 0 the conversion runs inside this call, so the file is complete when it returns and
        // ffprobe can read it without a wait.
        V.StartTask(0);
        EXPECT_EQ(fftest::RunCommand(
                      "ffprobe -v error -show_entries stream=codec_type:stream_tags=language -of csv=p=0 " +
                      fftest::ShellQuote(Out)),
                  C.Languages);
    }
    fs::remove_all(Dir);
}
