// Stopping real conversions: a run blocked on a pipe whose writer stalls, a stop that cuts the
// encoder's drain short, and a storm of pause, resume, stop and destruction over a batch. Outputs
// are checked by decoding them.
#include "EngineLibs.h"
#include "FFTestUtil.h"

#include "engine/FFmpegLogger.h"
#include "engine/Vexlo.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace trx;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kTimeoutMs = 60000;

std::u16string W(const std::string& S) {
    return Utf8ToWide(S);
}

struct TTempDir {
    fs::path Path;
    TTempDir() {
        Path = fs::temp_directory_path() / ("trx_vexlo_stop_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Path);
        fs::create_directories(Path);
    }
    ~TTempDir() { fs::remove_all(Path); }
    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
};

void MakeClip(const std::string& File, const std::string& Args) {
    int Status = 0;
    fftest::RunCommand("ffmpeg -nostdin -v error -y " + Args + " " + fftest::ShellQuote(File), &Status);
    ASSERT_EQ(Status, 0) << File;
}

// ffprobe's count of decoded video frames, -1 when the file does not decode cleanly.
int DecodedFrames(const std::string& File) {
    int Status = 0;
    const std::string Out = fftest::RunCommand("ffprobe -v error -select_streams v:0 -count_frames "
                                               "-show_entries stream=nb_read_frames -of csv=p=0 " +
                                                   fftest::ShellQuote(File) + " 2>&1",
                                               &Status);
    if (Status != 0 || Out.empty() || Out.find_first_not_of("0123456789\n") != std::string::npos)
        return -1;
    return std::atoi(Out.c_str());
}

double Duration(const std::string& File) {
    return std::atof(fftest::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                        fftest::ShellQuote(File))
                         .c_str());
}

// ffprobe reads every packet of every stream without an error, the file has a video and an audio
// stream, and each of its streams decodes at least one frame or sample block. The text says what
// failed, empty when all is well.
std::string PlayableFault(const std::string& File) {
    int Status = 0;
    const std::string Out = fftest::RunCommand("ffprobe -v error -count_frames -show_entries "
                                               "stream=codec_type,nb_read_frames -of csv=p=0 " +
                                                   fftest::ShellQuote(File) + " 2>&1",
                                               &Status);
    if (Status != 0)
        return "ffprobe fails: " + Out;
    bool Video = false, Audio = false;
    size_t Pos = 0;
    while (Pos < Out.size()) {
        size_t End = Out.find('\n', Pos);
        if (End == std::string::npos)
            End = Out.size();
        const std::string Line = Out.substr(Pos, End - Pos); // codec_type,nb_read_frames
        Pos = End + 1;
        if (Line.empty())
            continue;
        const size_t Comma = Line.find(',');
        const std::string Type = Line.substr(0, Comma);
        const std::string Count = Comma == std::string::npos ? std::string() : Line.substr(Comma + 1);
        if (Count.empty() || Count.find_first_not_of("0123456789") != std::string::npos ||
            std::atoi(Count.c_str()) < 1)
            return "a stream without a decoded frame: " + Out;
        Video |= Type == "video";
        Audio |= Type == "audio";
    }
    return Video && Audio ? std::string() : "a stream is missing: " + Out;
}

struct TNotices {
    std::mutex Lock;
    std::vector<TTerminateInfo> List;
    void Bind(TCustomVexlo& V) {
        V.SetOnTerminate([this](TCustomVexlo&, const TTerminateInfo& Info) {
            std::lock_guard<std::mutex> G(Lock);
            List.push_back(Info);
        });
    }
    std::vector<TTerminateInfo> Get() {
        std::lock_guard<std::mutex> G(Lock);
        return List;
    }
};

// Writes the first part of a stream into a pipe, then stalls with the pipe open until released;
// the hang guard releases it by itself after a generous time, so a stop that never reaches the
// blocked read ends the test instead of hanging it.
class TStallingWriter {
public:
    TStallingWriter(const std::string& Fifo, std::string Data)
        : FThread([this, Fifo, Data = std::move(Data)] {
              const int Fd = ::open(Fifo.c_str(), O_WRONLY);
              if (Fd < 0)
                  return;
              for (size_t Done = 0; Done < Data.size();) {
                  const ssize_t N = ::write(Fd, Data.data() + Done, Data.size() - Done);
                  if (N <= 0)
                      break;
                  Done += size_t(N);
              }
              Written = true;
              std::unique_lock<std::mutex> L(FLock);
              if (!FChanged.wait_for(L, 30s, [this] { return FReleased; }))
                  GuardFired = true;
              ::close(Fd);
          }) {}
    ~TStallingWriter() {
        Release();
        FThread.join();
    }
    void Release() {
        {
            std::lock_guard<std::mutex> G(FLock);
            FReleased = true;
        }
        FChanged.notify_all();
    }
    std::atomic<bool> Written{false};
    std::atomic<bool> GuardFired{false};

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FReleased = false;
    std::thread FThread;
};

std::string ReadFile(const std::string& File) {
    std::ifstream In(File, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

} // namespace

// A run reading a pipe whose writer stalls is blocked in a read: StopTask(True), and destroying
// the component, still end it, and the task ends stopped with a decodable (or no) output.
TEST(VexloStop, StopReachesARunBlockedOnAStalledPipe) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TTempDir Dir;
    const std::string Source = Dir / "source.ts";
    MakeClip(Source, "-f lavfi -i testsrc2=size=160x120:rate=25:duration=8 -c:v mpeg2video -q:v 5 -f mpegts");
    const std::string Stream = ReadFile(Source);
    ASSERT_GT(Stream.size(), 10000u);
    for (const bool Destroy : {false, true}) {
        SCOPED_TRACE(Destroy ? "destruction" : "StopTask(True)");
        const std::string Fifo = Dir / (Destroy ? "live2.ts" : "live1.ts");
        const std::string Output = Dir / (Destroy ? "out2.mp4" : "out1.mp4");
        ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
        // Six of the eight seconds, then nothing.
        TStallingWriter Writer(Fifo, Stream.substr(0, Stream.size() * 3 / 4));
        TNotices Notices;
        auto V = std::make_unique<TVexlo>();
        Notices.Bind(*V);
        ASSERT_EQ(V->AddTask(W(Fifo)), 0) << V->LastErrMsg;
        TOutputOptions Rec;
        Rec.ExtOptions = "vcodec=mpeg4";
        ASSERT_TRUE(V->SetOutputFile(0, W(Output), &Rec)) << V->LastErrMsg;
        V->StartTask(1);
        // The run converts what was written (most of it read ahead by the stream analysis) and
        // then waits on the pipe.
        ASSERT_TRUE(WaitWithDrain([&] { return Writer.Written.load(); }, kTimeoutMs));
        WaitWithDrain([] { return false; }, 500);
        if (Destroy)
            V.reset();
        else
            V->StopTask(true);
        EXPECT_FALSE(Writer.GuardFired.load()) << "the stop waited for the writer";
        const auto List = Notices.Get();
        ASSERT_EQ(List.size(), 2u);
        EXPECT_EQ(List[0].TaskIndex, 0);
        EXPECT_FALSE(List[0].Finished);
        EXPECT_FALSE(List[0].Exception) << List[0].ExceptionMsg;
        EXPECT_EQ(List[1].TaskIndex, -1);
        if (fs::exists(Output)) {
            EXPECT_GT(DecodedFrames(Output), 0);
        }
        V.reset();
    }
}

// A stopped run is reported stopped, so it drains its encoder's look-ahead (seconds for an HD
// encode) only within the stop's budget; cut short, the file it leaves is whole and holds fewer
// frames than were fed. The stop comes in the main loop, or in the end's flush of the decoder (the
// last picture of a B-frame input).
TEST(VexloStop, StopCutsTheEncodersDrainShortAndLeavesAWholeFile) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TTempDir Dir;
    const std::string Long = Dir / "long.mp4", Reordered = Dir / "reordered.mp4";
    MakeClip(Long, "-f lavfi -i testsrc2=size=160x120:rate=25:duration=6 -c:v mpeg4 -bf 0 -q:v 5");
    MakeClip(Reordered, "-f lavfi -i testsrc2=size=160x120:rate=25:duration=6 -c:v mpeg4 -bf 2 -q:v 5");
    struct TCase {
        const char* Name;
        std::string Input;
        int StopAt; // the hooked frame whose hook asks for the stop
    } Cases[] = {
        {"in the loop", Long, 100},
        {"in the flush", Reordered, 150},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Output = Dir / (std::string(C.Name).substr(3) + ".mp4");
        TNotices Notices;
        TVexlo V;
        Notices.Bind(V);
        std::atomic<int> Hooked{0};
        V.SetOnCustomHook([&](TCustomVexlo& Sender, PHookInfo) {
            if (++Hooked == C.StopAt)
                Sender.Task(0)->Stop(false);
        });
        ASSERT_EQ(V.AddTask(W(C.Input)), 0) << V.LastErrMsg;
        V.Task(0)->FStopDrainBudget = 0; // as when the drain outlasts the budget
        TOutputOptions Rec;
        Rec.ExtOptions = "vcodec=libx264";
        Rec.DisableAudio = true;
        Rec.CustomHook = true;
        ASSERT_TRUE(V.SetOutputFile(0, W(Output), &Rec)) << V.LastErrMsg;
        V.StartTask(1);
        ASSERT_TRUE(WaitWithDrain([&] { return Notices.Get().size() == 2; }, kTimeoutMs));
        const auto List = Notices.Get();
        ASSERT_EQ(List.size(), 2u);
        EXPECT_FALSE(List[0].Finished);
        EXPECT_FALSE(List[0].Exception) << List[0].ExceptionMsg;
        EXPECT_GE(Hooked.load(), C.StopAt);
        const int Frames = DecodedFrames(Output);
        EXPECT_GT(Frames, 0) << "a whole, decodable file";
        EXPECT_LT(Frames + 10, C.StopAt) << "the look-ahead was drained";
    }
}

// What a stopped run leaves is a file that plays, picture and sound, or nothing. The pictures its
// decoder still holds (reordered ones, frame threads) reach the file: a run that has read a whole
// stream from a pipe whose writer then stalls keeps every picture. A stop before the first picture
// (rate-emulated reading of an input whose picture starts late) leaves sound alone: the file goes.
TEST(VexloStop, StoppedOutputHoldsItsPicturesOrIsRemoved) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TTempDir Dir;
    const std::string Reordered = Dir / "reordered.mkv", Late = Dir / "late.mkv";
    MakeClip(Reordered,
             "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v libx264 -bf 3 -pix_fmt yuv420p");
    MakeClip(
        Late,
        "-f lavfi -i sine=duration=3 -itsoffset 1.5 -f lavfi -i testsrc2=size=160x120:rate=25:duration=1.5 "
        "-map 0 -map 1 -c:v mpeg4 -c:a mp2");
    {
        SCOPED_TRACE("held pictures");
        const std::string Fifo = Dir / "live.mkv", Output = Dir / "held.avi";
        ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
        TStallingWriter Writer(Fifo, ReadFile(Reordered));
        TNotices Notices;
        TVexlo V;
        Notices.Bind(V);
        std::atomic<int> Frames{0};
        V.SetOnCustomHook([&](TCustomVexlo&, PHookInfo) { ++Frames; });
        ASSERT_EQ(V.AddTask(W(Fifo)), 0) << V.LastErrMsg;
        TOutputOptions Rec;
        Rec.ExtOptions = "vcodec=mpeg4";
        Rec.CustomHook = true; // counts the pictures that reach the output
        ASSERT_TRUE(V.SetOutputFile(0, W(Output), &Rec)) << V.LastErrMsg;
        V.StartTask(1);
        // Everything written has been read once the count stands still; the decoder holds the last
        // pictures until the end of the stream, which the stop makes.
        for (int Last = -1, Waited = 0; Frames.load() == 0 || Frames.load() != Last; Waited += 400) {
            ASSERT_LT(Waited, kTimeoutMs);
            Last = Frames.load();
            WaitWithDrain([] { return false; }, 400);
        }
        V.StopTask(true);
        const auto List = Notices.Get();
        ASSERT_EQ(List.size(), 2u);
        EXPECT_FALSE(List[0].Finished);
        EXPECT_FALSE(List[0].Exception) << List[0].ExceptionMsg;
        EXPECT_EQ(DecodedFrames(Output), 50);
    }
    {
        SCOPED_TRACE("no picture yet");
        const std::string Output = Dir / "late.avi";
        TNotices Notices;
        TVexlo V;
        Notices.Bind(V);
        std::atomic<bool> SetUp{false};
        GetFFLogger()->SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string& Msg) {
            if (Msg.find("Stream mapping") != std::string::npos)
                SetUp = true;
        });
        struct TDetach {
            ~TDetach() { GetFFLogger()->SetOnLog(nullptr); }
        } Detach;
        TInputOptions In;
        In.ExtOptions = "re=1";
        ASSERT_EQ(V.AddTask(W(Late), &In), 0) << V.LastErrMsg;
        TOutputOptions Rec;
        Rec.ExtOptions = "vcodec=mpeg4\nacodec=mp2";
        ASSERT_TRUE(V.SetOutputFile(0, W(Output), &Rec)) << V.LastErrMsg;
        V.StartTask(1);
        // The stream mapping is logged once the run has set up; from there it reads in real time,
        // and the stop comes a third of a second into the sound, long before the picture.
        ASSERT_TRUE(WaitWithDrain([&] { return SetUp.load(); }, kTimeoutMs));
        WaitWithDrain([] { return false; }, 300);
        V.StopTask(true);
        const auto List = Notices.Get();
        ASSERT_EQ(List.size(), 2u);
        EXPECT_FALSE(List[0].Finished);
        EXPECT_FALSE(List[0].Exception) << List[0].ExceptionMsg;
        EXPECT_FALSE(fs::exists(Output)) << "sound without its picture is left";
    }
}

// A storm over a six-task batch run three at a time: random pause, resume, single and batch stops
// and destruction, for a handful of fixed seeds. Never more than three convert, nothing moves
// while paused, each task is notified once, finished outputs are whole and stopped ones are gone
// or play: they decode, with picture and sound, each stream holding a frame.
TEST(VexloStop, StormOfPauseResumeStopAndDestruction) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TTempDir Dir;
    constexpr int kTasks = 6, kAtOnce = 3;
    const struct {
        const char* Ext;
        const char* Options;
    } Outs[] = {
        {".mp4", "vcodec=libx264\nacodec=aac"},
        {".avi", "vcodec=mpeg4\nacodec=mp2"},
        {".mkv", "vcodec=mpeg4\nacodec=pcm_s16le"},
    };
    for (const unsigned Seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE("seed " + std::to_string(Seed));
        std::mt19937 Rng(Seed);
        auto Pick = [&](int N) { return int(Rng() % unsigned(N)); };
        TNotices Notices;
        std::array<std::atomic<int>, kTasks> Moves{}; // progress notices of the main loops
        auto V = std::make_unique<TVexlo>();
        Notices.Bind(*V);
        V->SetProgressInterval(100);
        V->SetOnProgress([&](TCustomVexlo&, PProgressInfo P) {
            if (P->FileIndex >= 0 && P->TaskIndex >= 0 && P->TaskIndex < kTasks)
                ++Moves[size_t(P->TaskIndex)];
        });
        std::vector<std::string> Files;
        for (int I = 0; I < kTasks; ++I) {
            ASSERT_EQ(V->AddTask(W(fftest::FixturePath("av.mp4"))), I) << V->LastErrMsg;
            const auto& O = Outs[I % 3];
            Files.push_back(Dir / ("s" + std::to_string(Seed) + "_" + std::to_string(I) + O.Ext));
            TOutputOptions Rec;
            Rec.ExtOptions = O.Options;
            ASSERT_TRUE(V->SetOutputFile(I, W(Files.back()), &Rec)) << V->LastErrMsg;
        }
        int MostConverting = 0, MovedWhilePaused = 0;
        auto Converting = [&] {
            int N = 0;
            for (int I = 0; I < kTasks; ++I)
                N += V->Task(I)->FConverting.load() ? 1 : 0;
            MostConverting = std::max(MostConverting, N);
        };
        auto Wait = [&](int Ms) {
            WaitWithDrain(
                [&] {
                    Converting();
                    return false;
                },
                Ms);
        };
        V->StartTask(kAtOnce);
        bool Paused = false;
        for (int Step = 0; Step < 40 && V && !V->AllDone(); ++Step) {
            Wait(10 + Pick(60));
            switch (Pick(10)) {
            case 0:
            case 1:
                if (!Paused) {
                    V->PauseTask();
                    Paused = true;
                    Wait(150); // what was under way when the pause came
                    int Before = 0, After = 0;
                    for (auto& M : Moves)
                        Before += M.load();
                    Wait(150);
                    for (auto& M : Moves)
                        After += M.load();
                    MovedWhilePaused += After - Before;
                }
                break;
            case 2:
            case 3:
                V->ResumeTask();
                Paused = false;
                break;
            case 4:
            case 5:
                V->Task(Pick(kTasks))->Stop(Pick(2) == 0);
                break;
            case 6:
                V->StopTask(false);
                break;
            case 7:
                V->StopTask(true);
                break;
            case 8:
                V.reset(); // destruction in the middle of the batch
                break;
            default:
                break;
            }
        }
        if (V) {
            V->ResumeTask();
            ASSERT_TRUE(WaitWithDrain(
                [&] {
                    Converting();
                    return V->AllDone();
                },
                kTimeoutMs));
            V.reset();
        }
        EXPECT_LE(MostConverting, kAtOnce);
        EXPECT_EQ(MovedWhilePaused, 0);
        const auto List = Notices.Get();
        ASSERT_EQ(List.size(), size_t(kTasks + 1));
        EXPECT_EQ(List.back().TaskIndex, -1);
        std::vector<int> Seen(kTasks, 0);
        for (size_t K = 0; K + 1 < List.size(); ++K) {
            const TTerminateInfo& T = List[K];
            ASSERT_GE(T.TaskIndex, 0);
            ASSERT_LT(T.TaskIndex, kTasks);
            ++Seen[size_t(T.TaskIndex)];
            const std::string& File = Files[size_t(T.TaskIndex)];
            SCOPED_TRACE(File);
            EXPECT_FALSE(T.Exception) << T.ExceptionMsg;
            if (T.Finished) {
                EXPECT_NEAR(Duration(File), 2.0, 0.15);
                EXPECT_GE(DecodedFrames(File), 48);
            } else if (fs::exists(File)) {
                EXPECT_EQ(PlayableFault(File), "") << "a stopped output that is left must play";
            }
        }
        EXPECT_EQ(Seen, std::vector<int>(kTasks, 1));
    }
}
