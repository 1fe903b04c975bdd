// What a run leaves and says when it collides, fails or is stopped: outputs that would overwrite an
// input or another task's file are refused before anything is touched, outputs that received
// nothing are not reported as finished, stopped runs leave no junk, and the error texts name the
// cause. Outputs are checked with ffprobe, inputs by their bytes.
#include "EngineLibs.h"
#include "FFTestUtil.h"
#include "OpeningTestSupport.h"

#include "engine/FFmpeg.h"
#include "engine/FFmpegStreamState.h"
#include "engine/FFmpegTask.h"
#include "engine/Vexlo.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace trx;
namespace fs = std::filesystem;

namespace {

std::u16string W(const std::string& S) {
    return Utf8ToWide(S);
}

std::string ReadAll(const fs::path& P) {
    std::ifstream F(P, std::ios::binary);
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
}

// "codec_type,packets" of every stream, a line each; empty when ffprobe cannot read the file.
std::string Streams(const fs::path& File) {
    return fftest::RunCommand(
        "ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets "
        "-of csv=p=0 " +
        fftest::ShellQuote(File.string()) + " 2>/dev/null");
}

struct TTempDir {
    fs::path Path;
    explicit TTempDir(const char* Tag) {
        Path =
            fs::temp_directory_path() / (std::string("trx_outcome_") + Tag + "_" + std::to_string(getpid()));
        fs::remove_all(Path);
        fs::create_directories(Path);
    }
    ~TTempDir() {
        std::error_code Ec;
        fs::remove_all(Path, Ec);
    }
    fs::path operator/(const std::string& Name) const { return Path / Name; }
};

// A copy of a fixture in Dir, so that a fault that writes over it harms nothing else.
fs::path CopyFixture(const TTempDir& Dir, const std::string& Name, const std::string& As) {
    const fs::path P = Dir / As;
    fs::copy_file(fftest::FixturePath(Name), P, fs::copy_options::overwrite_existing);
    return P;
}

// A batch of the component, its notices collected.
struct TBatch {
    TVexlo V;
    std::mutex Lock;
    std::vector<TTerminateInfo> Notices;
    TBatch() {
        V.SetOnTerminate([this](TCustomVexlo&, const TTerminateInfo& T) {
            std::lock_guard<std::mutex> G(Lock);
            Notices.push_back(T);
        });
    }
    int Add(const fs::path& In) {
        const int I = V.AddTask(W(In.string()));
        EXPECT_GE(I, 0) << V.LastErrMsg;
        return I;
    }
    bool Output(int Task, const fs::path& Out, const std::string& Options, bool NoAudio = false) {
        TOutputOptions Rec;
        Rec.ExtOptions = Options;
        Rec.DisableAudio = NoAudio;
        return V.SetOutputFile(Task, W(Out.string()), &Rec);
    }
    // Runs N at a time to the all-done notice; the notices of the tasks, in task order.
    std::vector<TTerminateInfo> Run(int N = 1) {
        const size_t Tasks = size_t(V.TasksCount());
        V.StartTask(N);
        EXPECT_TRUE(WaitWithDrain(
            [&] {
                std::lock_guard<std::mutex> G(Lock);
                return Notices.size() == Tasks + 1;
            },
            120000));
        std::lock_guard<std::mutex> G(Lock);
        std::vector<TTerminateInfo> R(Tasks);
        for (const TTerminateInfo& T : Notices)
            if (T.TaskIndex >= 0 && size_t(T.TaskIndex) < Tasks)
                R[size_t(T.TaskIndex)] = T;
        return R;
    }
};

class RunOutcome : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

} // namespace

// An output that is the input under any name is refused when it is opened, and the input keeps
// every byte.
TEST_F(RunOutcome, OutputThatIsTheInputIsRefusedAndTouchesNothing) {
    TTempDir D("same");
    const fs::path In = CopyFixture(D, "av.mp4", "same.mp4");
    fs::create_hard_link(In, D / "hardlink.mp4");
    fs::create_symlink(In, D / "symlink.mp4");
    const std::string Bytes = ReadAll(In);
    const struct {
        const char* Name;
        fs::path Output;
    } Cases[] = {
        {"same name", In},
        {"other spelling", D.Path / "." / "sub" / ".." / "same.mp4"},
        {"hard link", D / "hardlink.mp4"},
        {"symbolic link", D / "symlink.mp4"},
    };
    fs::create_directories(D / "sub");
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TBatch B;
        const int T = B.Add(In);
        ASSERT_FALSE(B.Output(T, C.Output, "vcodec=libx264\nacodec=aac"));
        EXPECT_EQ(B.V.LastErrMsg,
                  "Output '" + C.Output.string() + "' is the same file as the input '" + In.string() + "'");
        EXPECT_EQ(B.V.Task(T)->FOutputFileCount, 0);
        EXPECT_TRUE(ReadAll(In) == Bytes) << "the input changed";
    }
    // A second output of one task to the file of the first.
    TBatch B;
    const int T = B.Add(In);
    ASSERT_TRUE(B.Output(T, D / "out.avi", "vcodec=mpeg4\nacodec=mp2")) << B.V.LastErrMsg;
    EXPECT_FALSE(B.Output(T, D / "out.avi", "vcodec=mpeg4\nacodec=mp2"));
    EXPECT_EQ(B.V.LastErrMsg, "Output '" + (D / "out.avi").string() + "' is already an output of this task");
    const std::vector<TTerminateInfo> R = B.Run();
    EXPECT_TRUE(R[0].Finished) << R[0].ExceptionMsg;
    EXPECT_EQ(Streams(D / "out.avi"), "video,50\naudio,78\n");
    EXPECT_TRUE(ReadAll(In) == Bytes) << "the input changed";
}

// Two tasks of a batch: the second may neither write the first one's output nor its input; both
// may write to a device such as /dev/null.
TEST_F(RunOutcome, TaskOfABatchCannotWriteAnotherTasksFile) {
    TTempDir D("batch");
    const fs::path In1 = CopyFixture(D, "av.mp4", "one.mp4");
    const fs::path In2 = CopyFixture(D, "av.mkv", "two.mkv");
    const std::string Bytes1 = ReadAll(In1);
    TBatch B;
    const int T0 = B.Add(In1);
    ASSERT_TRUE(B.Output(T0, D / "out.avi", "vcodec=mpeg4\nacodec=mp2")) << B.V.LastErrMsg;
    const int T1 = B.Add(In2);
    EXPECT_FALSE(B.Output(T1, D / "out.avi", "vcodec=mpeg4\nacodec=mp2"));
    EXPECT_EQ(B.V.LastErrMsg,
              "Output '" + (D / "out.avi").string() + "' is already the output of another task");
    EXPECT_FALSE(B.Output(T1, In1, "vcodec=mpeg4\nacodec=mp2"));
    EXPECT_EQ(B.V.LastErrMsg,
              "Output '" + In1.string() + "' is the input '" + In1.string() + "' of another task");
    EXPECT_EQ(B.V.Task(T1)->FOutputFileCount, 0);
    for (int T : {T0, T1})
        EXPECT_TRUE(B.Output(T, "/dev/null", "f=avi\nvcodec=mpeg4\nacodec=mp2")) << B.V.LastErrMsg;
    const std::vector<TTerminateInfo> R = B.Run(2);
    for (const TTerminateInfo& T : R)
        EXPECT_TRUE(T.Finished) << T.TaskIndex << ": " << T.ExceptionMsg;
    EXPECT_EQ(Streams(D / "out.avi"), "video,50\naudio,78\n");
    EXPECT_TRUE(ReadAll(In1) == Bytes1) << "the input changed";
}

// A full device fails the write that met it with the system's text, not an opening text.
TEST_F(RunOutcome, FullDeviceIsNamedAsTheCause) {
    const char* Options[] = {"f=avi\nvcodec=mpeg4\nacodec=mp2", "f=mp4\nvcodec=mpeg4\nacodec=aac",
                             "f=matroska\nvcodec=copy\nacodec=copy"};
    for (const char* O : Options) {
        SCOPED_TRACE(O);
        TBatch B;
        const int T = B.Add(fftest::FixturePath("av.mp4"));
        ASSERT_TRUE(B.Output(T, "/dev/full", O)) << B.V.LastErrMsg;
        const std::vector<TTerminateInfo> R = B.Run();
        EXPECT_TRUE(R[0].Exception);
        EXPECT_FALSE(R[0].Finished);
        EXPECT_NE(R[0].ExceptionMsg.find("No space left on device"), std::string::npos) << R[0].ExceptionMsg;
        EXPECT_EQ(R[0].ExceptionMsg.find("opening"), std::string::npos) << R[0].ExceptionMsg;
    }
}

// A packet whose time stamps go back is refused by the muxer: the text says so, not "header".
TEST_F(RunOutcome, MuxerRefusingTimeStampsSaysSo) {
    TTempDir D("stamps");
    opening::TEngine E;
    ASSERT_TRUE(E.OpenInputFile(W(fftest::FixturePath("av.mp4")))) << E.FLastErrMsg;
    E.FVideoStreamCopy = 1;
    E.FAudioDisable = true;
    ASSERT_EQ(E.OpenOutputFile(W((D / "copy.mkv").string()), false), 1) << E.FLastErrMsg;
    TTranscodeTables T;
    E.TranscodeSetup(T);
    AVPacket* P = ffapi::av_packet_alloc();
    ASSERT_NE(P, nullptr);
    std::vector<AVBSFContext*> NoFilters;
    std::string Msg;
    try {
        for (int64_t Stamp : {10, 5}) {
            ASSERT_EQ(ffapi::av_new_packet(P, 16), 0);
            P->stream_index = 0;
            P->pts = P->dts = Stamp;
            P->flags = AV_PKT_FLAG_KEY;
            E.WriteFrame(E.FOutputFiles[0], P, nullptr, NoFilters);
        }
    } catch (const FFmpegException& X) {
        Msg = X.what();
    }
    ffapi::av_packet_free(&P);
    E.TranscodeTeardown(T);
    EXPECT_EQ(Msg,
              "av_interleaved_write_frame(): the muxer refused a packet of stream #0: its time stamps are "
              "missing or do not increase");
}

// Re-encoding an input cut inside its first cluster: the streams that got nothing fail the task
// instead of a "finished" output that holds no picture. Nothing written at all: no output left.
TEST_F(RunOutcome, EncodedStreamThatReceivedNothingFailsTheTask) {
    TTempDir D("nothing");
    const std::string Whole = ReadAll(fftest::FixturePath("av.mkv"));
    const struct {
        size_t Cut;       // bytes of the input kept
        const char* Ext;  // output container
        const char* Text; // the exception's
        const char* Left; // what ffprobe finds of the output ("" = no file)
    } Cases[] = {
        {3000, ".mp4", "Output file #0 received no frame for its video stream #0:0", "audio,1\n"},
        {3000, ".avi", "Output file #0 received no frame for its video stream #0:0", "video,N/A\naudio,1\n"},
        {1000, ".mp4", "Output file #0 does not contain any stream", ""},
        {1000, ".mkv", "Output file #0 does not contain any stream", ""},
    };
    for (const auto& C : Cases) {
        const std::string Name = "cut" + std::to_string(C.Cut);
        SCOPED_TRACE(Name + C.Ext);
        const fs::path In = D / (Name + ".mkv");
        std::ofstream(In, std::ios::binary) << Whole.substr(0, C.Cut);
        const fs::path Out = D / ("out_" + Name + C.Ext);
        TBatch B;
        const int T = B.Add(In);
        ASSERT_TRUE(B.Output(T, Out, "vcodec=mpeg4\nacodec=mp2\nsn=1")) << B.V.LastErrMsg;
        const std::vector<TTerminateInfo> R = B.Run();
        EXPECT_FALSE(R[0].Finished);
        EXPECT_TRUE(R[0].Exception);
        EXPECT_EQ(R[0].ExceptionMsg, C.Text);
        EXPECT_EQ(fs::exists(Out), *C.Left != 0);
        if (*C.Left) {
            EXPECT_EQ(Streams(Out), C.Left);
        }
    }
}

// A run stopped before any packet reached its output leaves no file; one stopped later leaves an
// output that plays.
TEST_F(RunOutcome, StoppedOutputIsRemovedOrPlays) {
    TTempDir D("stopped");
    for (const char* Ext : {".mp4", ".avi", ".mkv"}) {
        SCOPED_TRACE(Ext);
        const fs::path Out = D / (std::string("at_start") + Ext);
        TFFmpeg E;
        E.Reset();
        ASSERT_TRUE(E.OpenInputFile(W(fftest::FixturePath("long.mkv")))) << E.FLastErrMsg;
        E.ApplyOptionText("vcodec=mpeg4\nacodec=mp2", 2);
        ASSERT_EQ(E.OpenOutputFile(W(Out.string()), false), 1) << E.FLastErrMsg;
        // The run's thread has not begun: it sees the stop at its first step, after the header.
        ASSERT_NE(E.Start(true, tpNormal), nullptr);
        E.Stop(true);
        EXPECT_FALSE(E.FCompleted);
        EXPECT_FALSE(fs::exists(Out)) << fs::file_size(Out) << " bytes left";
    }
    // Stopped after its first progress notice: packets were written, the output stays and plays.
    TBatch B;
    std::atomic<bool> Progress{false};
    B.V.SetProgressInterval(100);
    B.V.SetOnProgress([&](TCustomVexlo&, PProgressInfo) { Progress = true; });
    const int T = B.Add(fftest::FixturePath("long.mkv"));
    const fs::path Out = D / "later.mkv";
    ASSERT_TRUE(B.Output(T, Out, "vcodec=mpeg4\nacodec=mp2\nsn=1")) << B.V.LastErrMsg;
    B.V.StartTask(1);
    ASSERT_TRUE(WaitWithDrain([&] { return Progress.load(); }, 60000));
    B.V.StopTask(true);
    ASSERT_TRUE(WaitWithDrain(
        [&] {
            std::lock_guard<std::mutex> G(B.Lock);
            return B.Notices.size() == 2;
        },
        60000));
    EXPECT_FALSE(B.Notices[0].Finished);
    const std::string S = Streams(Out);
    EXPECT_EQ(S.rfind("video,", 0), 0u) << S;
    EXPECT_EQ(S.find("video,0\n"), std::string::npos) << S;
}

// A plain "b" is the video's bit rate, as the ffmpeg tool takes it: with pass 1 and MP2 sound (which
// refuses 200k) the sound encoder opens, and both streams get the tool's rates on the same input.
TEST_F(RunOutcome, PlainBitRateIsTheVideosAsTheToolTakesIt) {
    TTempDir D("bitrate");
    const fs::path In = CopyFixture(D, "av.mp4", "clip.mp4");
    struct TCase {
        const char* Audio;
        const char* Pass; // "" or the pass number
    } Cases[] = {{"mp2", "1"}, {"libmp3lame", ""}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Audio);
        const std::string Name = std::string(C.Audio) + ".avi";
        std::string Text = std::string("vcodec=mpeg4\nb=200k\nacodec=") + C.Audio;
        std::string Tool = std::string("-c:v mpeg4 -b 200k -c:a ") + C.Audio;
        if (*C.Pass) {
            Text += std::string("\npass=") + C.Pass + "\npasslogfile=" + (D / "ours").string();
            Tool += std::string(" -pass ") + C.Pass + " -passlogfile " +
                    fftest::ShellQuote((D / "tool").string());
        }
        TBatch B;
        const int T = B.Add(In);
        ASSERT_TRUE(B.Output(T, D / Name, Text)) << B.V.LastErrMsg;
        const std::vector<TTerminateInfo> R = B.Run();
        ASSERT_TRUE(R[0].Finished) << R[0].ExceptionMsg;
        int Status = 0;
        fftest::RunCommand("ffmpeg -nostdin -v error -y -i " + fftest::ShellQuote(In.string()) + " " + Tool +
                               " " + fftest::ShellQuote((D / ("tool_" + Name)).string()),
                           &Status);
        ASSERT_EQ(Status, 0);
        auto Rates = [](const fs::path& File) {
            return fftest::RunCommand(
                "ffprobe -v error -show_entries stream=codec_name,bit_rate -of csv=p=0 " +
                fftest::ShellQuote(File.string()));
        };
        EXPECT_EQ(Rates(D / Name), Rates(D / ("tool_" + Name)));
    }
}

// The usual two-pass recipe: pass 1 to /dev/null, pass 2 to the real output; both passes of the
// input meet in one statistics file.
TEST_F(RunOutcome, SecondPassToAnotherNameFindsTheFirstPassLog) {
    TTempDir D("twopass");
    const fs::path In = CopyFixture(D, "av.mp4", "clip.mp4");
    std::string Log;
    {
        TBatch B;
        const int T = B.Add(In);
        ASSERT_TRUE(B.Output(T, "/dev/null", "f=avi\nvcodec=mpeg4\nb=200k\npass=1", true)) << B.V.LastErrMsg;
        Log = B.V.Task(T)->PassLogFilePrefix() + "-0.log";
        const std::vector<TTerminateInfo> R = B.Run();
        ASSERT_TRUE(R[0].Finished) << R[0].ExceptionMsg;
    }
    ASSERT_TRUE(fs::exists(Log)) << Log;
    TBatch B;
    const int T = B.Add(In);
    ASSERT_TRUE(B.Output(T, D / "clip.avi", "vcodec=mpeg4\nb=200k\npass=2", true)) << B.V.LastErrMsg;
    const std::vector<TTerminateInfo> R = B.Run();
    fs::remove(Log);
    EXPECT_TRUE(R[0].Finished) << R[0].ExceptionMsg;
    EXPECT_EQ(Streams(D / "clip.avi"), "video,50\n");
}
