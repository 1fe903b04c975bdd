// Codec threads: the share of the machine each conversion's decoders and encoders get, and threaded
// conversions that keep every picture and sample through a pause and a stop, checked by decoding
// the outputs with ffprobe against the ffmpeg tool's output of the same source.
#include "EngineLibs.h"
#include "FFTestUtil.h"

#include "engine/CodecThreads.h"
#include "engine/Vexlo.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace trx;
namespace fs = std::filesystem;

namespace {

TEST(CodecThreads, ShareOfTheMachinePerTask) {
    struct {
        int Cores, Tasks, Threads;
    } const Cases[] = {
        {15, 1, 15}, {15, 2, 7},  {15, 3, 5}, {15, 4, 3}, {15, 15, 1}, {15, 40, 1}, // this machine
        {1, 1, 1},   {1, 3, 1},                                                     // never 0
        {64, 1, 16}, {64, 3, 16}, {64, 8, 8},                                       // at most 16
        {0, 1, 1},   {8, 0, 8},                                                     // nonsense in
    };
    for (const auto& C : Cases)
        EXPECT_EQ(CodecThreadsPerTask(C.Cores, C.Tasks), C.Threads)
            << C.Cores << " cores, " << C.Tasks << " tasks";
}

TEST(CodecThreads, MachineCoresAreTheProcessorsThisProcessMayUse) {
    // nproc counts the affinity mask too, not every processor of the machine.
    EXPECT_EQ(MachineCores(), std::atoi(fftest::RunCommand("nproc").c_str()));
}

double CpuSeconds() {
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
}

std::string Ffprobe(const std::string& Args, const std::string& File) {
    return fftest::RunCommand("ffprobe -v error " + Args + " " + fftest::ShellQuote(File));
}

// Pictures and samples that ffprobe decodes from the first video and audio stream.
struct TCounts {
    int Pictures = -1;
    long Samples = -1;
    bool operator==(const TCounts&) const = default;
};

void PrintTo(const TCounts& C, std::ostream* Os) {
    *Os << C.Pictures << " pictures, " << C.Samples << " samples";
}

TCounts Decoded(const std::string& File) {
    TCounts C;
    C.Pictures = std::atoi(
        Ffprobe("-select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0", File)
            .c_str());
    long Sum = 0;
    const std::string Lines = Ffprobe("-select_streams a:0 -show_entries frame=nb_samples -of csv=p=0", File);
    for (size_t Pos = 0; Pos < Lines.size();) {
        size_t End = Lines.find('\n', Pos);
        if (End == std::string::npos)
            End = Lines.size();
        Sum += std::atol(Lines.substr(Pos, End - Pos).c_str());
        Pos = End + 1;
    }
    C.Samples = Sum;
    return C;
}

// A 6 s source long enough to pause and stop in the middle: H.264 with B-frames (frame threads
// in its decoder) and AAC.
class ThreadedConversion : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(EnsureEngineLibsLoaded());
        Dir = fs::temp_directory_path() / ("trx_codec_threads_" + std::to_string(getpid()));
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        Source = (Dir / "src.mp4").string();
        int Status = -1;
        fftest::RunCommand(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 -f lavfi "
            "-i sine=frequency=440:sample_rate=44100:duration=6 -c:v libx264 -preset ultrafast -bf 2 "
            "-pix_fmt yuv420p -c:a aac -b:a 64k " +
                fftest::ShellQuote(Source),
            &Status);
        ASSERT_EQ(Status, 0);
        V.SetCodecThreads(4); // threaded whatever the machine
        V.SetProgressInterval(100);
        V.SetOnTerminate([this](TCustomVexlo&, const TTerminateInfo& T) {
            std::lock_guard<std::mutex> G(Lock);
            Ends.push_back(T);
        });
        V.SetOnProgress([this](TCustomVexlo&, PProgressInfo P) {
            std::lock_guard<std::mutex> G(Lock);
            if (P->FrameNumber > Frames)
                Frames = P->FrameNumber;
            LastFrameNumber = P->FrameNumber;
            // The open codecs of the running task, read while its thread waits for this notice.
            const TFFmpeg* Task = V.Task(P->TaskIndex);
            for (const TInputStreamState* Ist : Task->FOpenedDecoders)
                if (Ist->DecCtx && Ist->DecCtx->codec_type == AVMEDIA_TYPE_VIDEO) {
                    DecoderThreads = Ist->DecCtx->thread_count;
                    DecoderThreadType = Ist->DecCtx->active_thread_type;
                }
            for (const TOutputStreamState* Ost : Task->FOpenedEncoders)
                if (Ost->EncCtx && Ost->EncCtx->codec_id == AV_CODEC_ID_MPEG4)
                    SliceEncoder =
                        Ost->EncCtx->active_thread_type == FF_THREAD_SLICE && Ost->EncCtx->thread_count == 4;
        });
    }
    void TearDown() override {
        V.StopTask(true);
        fs::remove_all(Dir);
    }

    // The ffmpeg tool's output of the source with the same codecs.
    TCounts ToolCounts(const std::string& Name, const std::string& Codecs) {
        const std::string Out = (Dir / Name).string();
        int Status = -1;
        fftest::RunCommand("ffmpeg -nostdin -v error -y -i " + fftest::ShellQuote(Source) + " " + Codecs +
                               " " + fftest::ShellQuote(Out),
                           &Status);
        EXPECT_EQ(Status, 0) << Name;
        return Decoded(Out);
    }

    std::string Add(const std::string& Name, const std::string& Options) {
        const int I = V.AddTask(Utf8ToWide(Source));
        EXPECT_GE(I, 0) << V.LastErrMsg;
        TOutputOptions Rec;
        Rec.ExtOptions = Options;
        const std::string Out = (Dir / Name).string();
        EXPECT_TRUE(V.SetOutputFile(I, Utf8ToWide(Out), &Rec)) << V.LastErrMsg;
        return Out;
    }

    bool WaitForFrames(int N) {
        return WaitWithDrain(
            [&] {
                std::lock_guard<std::mutex> G(Lock);
                return Frames >= N;
            },
            120000);
    }
    bool WaitForEnds(size_t N) {
        return WaitWithDrain(
            [&] {
                std::lock_guard<std::mutex> G(Lock);
                return Ends.size() >= N;
            },
            120000);
    }

    fs::path Dir;
    std::string Source;
    TVexlo V;
    std::mutex Lock;
    std::vector<TTerminateInfo> Ends;
    int Frames = 0;
    int LastFrameNumber = 0; // of the last notice: the final report's count of encoded pictures
    int DecoderThreads = 0;
    int DecoderThreadType = 0;
    bool SliceEncoder = false;
};

// Two tasks at once, paused in the middle: while paused no codec thread works, and after the
// resume every picture and sample is there, as many as the ffmpeg tool writes from the source.
TEST_F(ThreadedConversion, PauseAndResumeKeepEveryPictureAndSample) {
    const std::string X264 = Add("x264.mp4", "vcodec=libx264\nacodec=aac\nab=64k");
    const std::string Mpeg4 = Add("mpeg4.avi", "vcodec=mpeg4\nacodec=libmp3lame\nab=64k");
    V.StartTask(2);
    ASSERT_TRUE(WaitForFrames(20));
    V.PauseTask();
    // What the codec threads hold is finished first; then the process must be idle.
    WaitWithDrain([] { return false; }, 500);
    const double Cpu = CpuSeconds();
    int Before;
    {
        std::lock_guard<std::mutex> G(Lock);
        Before = Frames;
    }
    WaitWithDrain([] { return false; }, 500);
    EXPECT_LT(CpuSeconds() - Cpu, 0.1) << "codec threads work while paused";
    {
        std::lock_guard<std::mutex> G(Lock);
        EXPECT_EQ(Frames, Before);
    }
    V.ResumeTask();
    ASSERT_TRUE(WaitForEnds(3));
    for (const TTerminateInfo& T : Ends)
        EXPECT_TRUE(T.Finished && !T.Exception) << T.TaskIndex << ": " << T.ExceptionMsg;
    EXPECT_EQ(DecoderThreads, 4);
    EXPECT_EQ(DecoderThreadType, FF_THREAD_FRAME) << "the H.264 decoder runs frame threads";
    EXPECT_TRUE(SliceEncoder) << "the MPEG-4 encoder, which has no frame threads, runs slices";

    const TCounts Want = ToolCounts("tool_x264.mp4", "-c:v libx264 -c:a aac -b:a 64k");
    EXPECT_EQ(Want.Pictures, 150);
    EXPECT_EQ(Decoded(X264), Want);
    EXPECT_EQ(Decoded(Mpeg4), ToolCounts("tool_mpeg4.avi", "-c:v mpeg4 -c:a libmp3lame -b:a 64k"));
}

// Stopped in the middle: what the encoder's threads still hold is written, so the file has every
// picture the run handed to its encoder (the final report's count).
TEST_F(ThreadedConversion, StopInTheMiddleWritesEveryPictureGivenToTheEncoder) {
    const std::string Out = Add("stopped.mp4", "vcodec=libx264\nacodec=aac\nab=64k");
    V.Task(0)->FStopDrainBudget = INT64_MAX; // a loaded machine must not cut the drain short
    V.StartTask(1);
    ASSERT_TRUE(WaitForFrames(20));
    V.StopTask(true);
    ASSERT_TRUE(WaitForEnds(2));
    EXPECT_FALSE(Ends[0].Finished);
    EXPECT_FALSE(Ends[0].Exception) << Ends[0].ExceptionMsg;
    const TCounts Got = Decoded(Out);
    EXPECT_GE(LastFrameNumber, 20);
    EXPECT_LT(LastFrameNumber, 150) << "stopped in the middle";
    EXPECT_EQ(Got.Pictures, LastFrameNumber);
    // The sound and the pictures of every packet read are there, the pictures the decoder's
    // threads still held at the stop included: the two end within the input's interleaving.
    const double Sound = double(Got.Samples) / 44100.0, Pictures = Got.Pictures / 25.0;
    EXPECT_NEAR(Sound, Pictures, 0.3);
}

} // namespace
