// Frame hooks on whole conversions of the encoder component: the three staged modules through the
// "vhook" option, modules that cannot be used, the custom hook event, and hooks asked for on a copied
// video stream. Outputs are lossless (ffv1) and read back as rgb24 by the ffmpeg tool, so every pixel
// a hook did not touch can be compared with the same conversion made without it.
#include "EngineLibs.h"
#include "FFTestUtil.h"

#include "engine/FFmpegLogger.h"
#include "engine/Vexlo.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace trx;
namespace fs = std::filesystem;

namespace {

const std::string kHooks = std::string(TRX_STAGE_DIR) + "/vhook/";
constexpr int kW = 160, kH = 120, kFrames = 50; // av.mkv: testsrc2, 25 fps, 2 s

std::string Input() {
    return fftest::FixturePath("av.mkv");
}

// Every picture of a file as rgb24 bytes, one after another.
std::string Rgb24(const std::string& File) {
    return fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(File) +
                              " -f rawvideo -pix_fmt rgb24 -");
}

// A hook module's picture as rgba (W x H known to the caller).
std::string Rgba(const std::string& File) {
    return fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(File) +
                              " -frames:v 1 -f rawvideo -pix_fmt rgba -");
}

struct TRect {
    int X0, Y0, X1, Y1; // X1, Y1 exclusive
    bool Holds(int X, int Y, int Margin = 0) const {
        return X >= X0 - Margin && X < X1 + Margin && Y >= Y0 - Margin && Y < Y1 + Margin;
    }
};

// One rgb24 picture out of a dump.
struct TPic {
    const uint8_t* P;
    const uint8_t* At(int X, int Y) const { return P + (size_t(Y) * kW + X) * 3; }
};
TPic Picture(const std::string& Dump, int N) {
    return {reinterpret_cast<const uint8_t*>(Dump.data()) + size_t(N) * kW * kH * 3};
}

int MaxDifference(const uint8_t* A, const uint8_t* B) {
    int M = 0;
    for (int C = 0; C < 3; ++C)
        M = std::max(M, std::abs(int(A[C]) - int(B[C])));
    return M;
}

// Difference in brightness (BT.601 luma, which yuv420p keeps for every pixel, where colour is
// shared between 2x2 pixels).
double LumaDifference(const uint8_t* A, const uint8_t* B) {
    auto L = [](const uint8_t* P) { return 0.299 * P[0] + 0.587 * P[1] + 0.114 * P[2]; };
    return std::abs(L(A) - L(B));
}

// Pixels outside Area (widened by Margin) that differ between two pictures.
int ChangedOutside(TPic A, TPic B, const TRect& Area, int Margin) {
    int N = 0;
    for (int Y = 0; Y < kH; ++Y)
        for (int X = 0; X < kW; ++X)
            N += !Area.Holds(X, Y, Margin) && MaxDifference(A.At(X, Y), B.At(X, Y)) != 0;
    return N;
}

// Conversions of the fixture's video alone, one task at a time on the calling thread.
class HookConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(EnsureEngineLibsLoaded());
        Dir = fs::temp_directory_path() / ("trx_hookconv_" + std::to_string(getpid()));
        fs::create_directories(Dir);
        V.SetOnTerminate([this](TCustomVexlo&, const TTerminateInfo& T) {
            std::lock_guard<std::mutex> G(Lock);
            if (T.TaskIndex >= 0)
                Ends.push_back(T);
            else
                BatchEnded = true;
        });
    }
    void TearDown() override {
        V.ClearTasks();
        std::error_code Ec;
        fs::remove_all(Dir, Ec);
    }

    std::string Out(const std::string& Name) const { return (Dir / (Name + ".mkv")).string(); }

    // A task of the fixture writing File with the option text; false with LastErrMsg when the
    // component refuses the output.
    bool Add(const std::string& File, const std::string& Options, bool CustomHook = false,
             const std::string& Codec = "ffv1", const std::string& From = Input()) {
        const int I = V.AddTask(Utf8ToWide(From));
        EXPECT_GE(I, 0) << V.LastErrMsg;
        TOutputOptions Rec;
        Rec.ExtOptions = "vcodec=" + Codec + "\n" + Options;
        Rec.DisableAudio = Rec.DisableSubtitle = true;
        Rec.CustomHook = CustomHook;
        return I >= 0 && V.SetOutputFile(I, Utf8ToWide(File), &Rec);
    }
    // Runs every task to its end (on the calling thread, or with Threads conversion threads); their
    // terminate notices.
    std::vector<TTerminateInfo> RunAll(int Threads) {
        {
            std::lock_guard<std::mutex> G(Lock);
            Ends.clear();
            BatchEnded = false;
        }
        const size_t Tasks = size_t(V.TasksCount());
        V.StartTask(Threads);
        // The all-done notice comes after every task's own.
        EXPECT_TRUE(WaitWithDrain(
            [&] {
                std::lock_guard<std::mutex> G(Lock);
                return BatchEnded;
            },
            120000));
        V.StopTask(true);
        V.ClearTasks();
        std::lock_guard<std::mutex> G(Lock);
        EXPECT_EQ(Ends.size(), Tasks);
        return Ends;
    }
    TTerminateInfo Run(int Threads = 0) {
        const std::vector<TTerminateInfo> E = RunAll(Threads);
        return E.empty() ? TTerminateInfo{} : E.back();
    }
    // The fixture converted without any hook (through a filter chain when given), read back.
    const std::string& Reference(const std::string& Chain = "") {
        std::string& Ref = Refs[Chain];
        if (Ref.empty()) {
            const std::string File = Out("reference");
            EXPECT_TRUE(Add(File, Chain.empty() ? "" : "vfilters=" + Chain)) << V.LastErrMsg;
            const TTerminateInfo T = Run();
            EXPECT_TRUE(T.Finished && !T.Exception) << T.ExceptionMsg;
            Ref = Rgb24(File);
            EXPECT_EQ(Ref.size(), size_t(kW) * kH * 3 * kFrames);
        }
        return Ref;
    }

    fs::path Dir;
    TVexlo V;
    std::mutex Lock;
    std::vector<TTerminateInfo> Ends;
    bool BatchEnded = false;
    std::map<std::string, std::string> Refs;
};

// How a module's picture lands on a frame pixel: the colour expected there, or false when the
// picture leaves that frame pixel alone.
using TExpect = std::function<bool(const uint8_t* Mark /*rgba*/, const uint8_t* Frame, uint8_t* Want)>;

bool Replaces(const uint8_t* M, const uint8_t*, uint8_t* Want) {
    std::copy(M, M + 3, Want);
    return true;
}

// Replaces the frame's pixel except where the picture has Key (or is transparent).
TExpect ReplacesUnless(uint8_t R, uint8_t G, uint8_t B) {
    return [=](const uint8_t* M, const uint8_t* F, uint8_t* Want) {
        return M[3] != 0 && !(M[0] == R && M[1] == G && M[2] == B) && Replaces(M, F, Want);
    };
}

// Watermark mode 0: the picture's difference from mid-grey added to the frame.
bool Embosses(const uint8_t* M, const uint8_t* F, uint8_t* Want) {
    if (M[3] == 0 || (M[0] == 128 && M[1] == 128 && M[2] == 128))
        return false;
    for (int C = 0; C < 3; ++C)
        Want[C] = uint8_t(std::clamp(int(F[C]) + int(M[C]) - 128, 0, 255));
    return true;
}

} // namespace

// Each module, given as the options dialog writes it, draws its picture where its arguments put
// it on every frame; every pixel outside stays as the conversion without the hook wrote it.
TEST_F(HookConversionTest, ModulePicturesLandWhereTheirArgumentsSay) {
    const std::string Gif = Rgba(kHooks + "watermark.gif");
    ASSERT_EQ(Gif.size(), 64u * 64 * 4);
    const uint8_t* G0 = reinterpret_cast<const uint8_t*>(Gif.data()); // the key colour: top-left
    const struct {
        const char* Name;
        std::string Line;
        const char* Picture;
        int X, Y; // where its top-left corner lands
        TExpect Expect;
        double Error = 2.5;   // mean luma error allowed on the picture's pixels
        bool Flipped = false; // drawn before a "vflip" chain
    } Cases[] = {
        // The dialog's lines: the watermark in its default place, 10 pixels from right and bottom.
        {"watermark mode 1", "watermark.so -f " + kHooks + "watermark.gif -m 1", "watermark.gif", kW - 74,
         kH - 74, ReplacesUnless(G0[0], G0[1], G0[2])},
        {"watermark mode 0", "watermark.so -f " + kHooks + "watermark.gif -m 0", "watermark.gif", kW - 74,
         kH - 74, Embosses,
         // the embossed colour of the three pixels that share the block's colour decodes farther off
         4.5},
        // Hooks draw on the decoded picture, before the filter chain turns it upside down.
        {"watermark before vflip", "watermark.so -f " + kHooks + "watermark.gif -m 1", "watermark.gif",
         kW - 74, kH - 74, ReplacesUnless(G0[0], G0[1], G0[2]), 2.5, true},
        {"imlib2 flush bottom right", "imlib2.so -i " + kHooks + "imlib2.jpg -x W-w -y H-h", "imlib2.jpg",
         kW - 64, kH - 64, Replaces},
        {"imlib2 at 20,8", "imlib2.so -i " + kHooks + "imlib2.jpg -x 20 -y 8", "imlib2.jpg", 20, 8, Replaces},
        {"QuenbyHook", "QuenbyHook.so -i " + kHooks + "QuenbyHook.bmp -mc FFFFFF -ix 86 -iy 46",
         "QuenbyHook.bmp", 86, 46, ReplacesUnless(255, 255, 255)},
        {"QuenbyHook at 12,30", "QuenbyHook.so -i " + kHooks + "QuenbyHook.bmp -mc FFFFFF -ix 12 -iy 30",
         "QuenbyHook.bmp", 12, 30, ReplacesUnless(255, 255, 255)},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string& R = Reference(C.Flipped ? "vflip" : "");
        ASSERT_FALSE(R.empty());
        const std::string File = Out("hooked");
        ASSERT_TRUE(Add(File, "vhook=" + kHooks + C.Line + (C.Flipped ? "\nvfilters=vflip" : "")))
            << V.LastErrMsg;
        const TTerminateInfo T = Run();
        ASSERT_TRUE(T.Finished && !T.Exception) << T.ExceptionMsg;
        const std::string H = Rgb24(File);
        ASSERT_EQ(H.size(), R.size()) << "every picture is written";
        const std::string Mark = Rgba(kHooks + C.Picture);
        ASSERT_EQ(Mark.size(), 64u * 64 * 4);
        // Row Y of the picture lands on this row of the output.
        auto Row = [&](int Y) { return C.Flipped ? kH - 1 - (C.Y + Y) : C.Y + Y; };
        const TRect Area{C.X, std::min(Row(0), Row(63)), C.X + 64, std::max(Row(0), Row(63)) + 1};
        for (int N : {0, 1, kFrames / 2, kFrames - 1}) {
            SCOPED_TRACE(N);
            const TPic Hooked = Picture(H, N), Plain = Picture(R, N);
            // yuv420p shares colour between 2x2 pixels: at most one pixel beside the picture.
            EXPECT_EQ(ChangedOutside(Hooked, Plain, Area, 1), 0);
            double Drawn = 0, Before = 0, Kept = 0;
            int NDrawn = 0, NKept = 0;
            for (int Y = 0; Y < 64; ++Y)
                for (int X = 0; X < 64; ++X) {
                    const uint8_t* M = reinterpret_cast<const uint8_t*>(Mark.data()) + (Y * 64 + X) * 4;
                    const uint8_t *Got = Hooked.At(C.X + X, Row(Y)), *Was = Plain.At(C.X + X, Row(Y));
                    uint8_t Want[3];
                    if (C.Expect(M, Was, Want)) {
                        Drawn += LumaDifference(Got, Want);
                        Before += LumaDifference(Was, Want);
                        ++NDrawn;
                    } else {
                        Kept += LumaDifference(Got, Was);
                        ++NKept;
                    }
                }
            ASSERT_GT(NDrawn, 200);
            // Mean luma errors: the picture goes through yuv420p (and a jpeg decoder of its own).
            EXPECT_LT(Drawn / NDrawn, C.Error) << "the picture's pixels at their place";
            EXPECT_GT(Before / NDrawn, 30.0) << "they differ from the frame without the hook";
            if (NKept) {
                EXPECT_LT(Kept / NKept, 0.5) << "what the picture leaves out shows the frame";
            }
        }
    }
}

// The text lines of the dialog: drawn inside their box at the given place, nothing outside.
TEST_F(HookConversionTest, ModuleTextsLandWhereTheirArgumentsSay) {
    const struct {
        const char* Name;
        std::string Line;
        TRect Box; // where the line's pixels may go
    } Cases[] = {
        {"imlib2", "imlib2.so -R 255 -G 255 -B 255 -F Tahoma.ttf/16 -t Vexlo -x 10 -y 10", {10, 10, 110, 40}},
        {"imlib2 at 40,70",
         "imlib2.so -R 255 -G 0 -B 0 -F Tahoma.ttf/16 -t Vexlo -x 40 -y 70",
         {40, 70, 140, 100}},
        {"QuenbyHook",
         "QuenbyHook.so -t Vexlo -tx 10 -ty 10 -fc FFFFFF -fn Tahoma -fs 16 -fst BU",
         {10, 10, 110, 36}},
        {"QuenbyHook at 30,80",
         "QuenbyHook.so -t Vexlo -tx 30 -ty 80 -fc FF0000 -fn Tahoma -fs 16",
         {30, 80, 130, 106}},
    };
    const std::string& R = Reference();
    ASSERT_FALSE(R.empty());
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string File = Out("text");
        ASSERT_TRUE(Add(File, "vhook=" + kHooks + C.Line)) << V.LastErrMsg;
        const TTerminateInfo T = Run();
        ASSERT_TRUE(T.Finished && !T.Exception) << T.ExceptionMsg;
        const std::string H = Rgb24(File);
        ASSERT_EQ(H.size(), R.size());
        for (int N : {0, kFrames - 1}) {
            SCOPED_TRACE(N);
            const TPic Hooked = Picture(H, N), Plain = Picture(R, N);
            EXPECT_EQ(ChangedOutside(Hooked, Plain, C.Box, 1), 0);
            int Strokes = 0, FirstX = kW, FirstY = kH;
            for (int Y = C.Box.Y0; Y < C.Box.Y1; ++Y)
                for (int X = C.Box.X0; X < C.Box.X1; ++X)
                    if (MaxDifference(Hooked.At(X, Y), Plain.At(X, Y)) > 60) {
                        ++Strokes;
                        FirstX = std::min(FirstX, X);
                        FirstY = std::min(FirstY, Y);
                    }
            EXPECT_GT(Strokes, 60) << "the letters are drawn";
            EXPECT_LE(FirstX, C.Box.X0 + 4) << "the line starts at its x";
            EXPECT_LE(FirstY, C.Box.Y0 + 12) << "and at its y (below the line's ascent)";
        }
    }
}

namespace {

// Error lines of the process-wide logger while alive.
class TErrorLog {
public:
    TErrorLog() {
        GetFFLogger()->SetOnLog([this](const void*, uint32_t, TLogLevel Level, const std::string& Msg) {
            std::lock_guard<std::mutex> G(FLock);
            if (Level == llError)
                FText += Msg + "\n";
        });
    }
    ~TErrorLog() { GetFFLogger()->SetOnLog(nullptr); }
    std::string Text() {
        std::lock_guard<std::mutex> G(FLock);
        return FText;
    }

private:
    std::mutex FLock;
    std::string FText;
};

// Modules that cannot be used, compiled once per test process: "noprocess" has only Configure,
// "noconfigure" only Process.
std::string BrokenModules() {
    static const std::string Folder = [] {
        const std::string F =
            (fs::temp_directory_path() / ("trx_hookconv_mods_" + std::to_string(getpid()))).string();
        fs::create_directories(F);
        const char* Api = "#include <stdint.h>\n#define API __attribute__((visibility(\"default\")))\n";
        const std::pair<const char*, std::string> Mods[] = {
            {"noprocess", std::string(Api) + "API int Configure(void** c, int n, char** v)"
                                             " { (void)c; (void)n; (void)v; return 0; }\n"},
            {"noconfigure", std::string(Api) +
                                "API void Process(void* c, void* p, int f, int w, int h, int64_t t)"
                                " { (void)c; (void)p; (void)f; (void)w; (void)h; (void)t; }\n"},
        };
        for (const auto& [Name, Source] : Mods) {
            const std::string C = F + "/" + Name + ".c";
            std::ofstream(C) << Source;
            int Status = -1;
            fftest::RunCommand("cc -shared -fPIC -o " + fftest::ShellQuote(F + "/" + Name + ".so") + " " +
                                   fftest::ShellQuote(C) + " 2>&1",
                               &Status, 60);
            if (Status != 0)
                return std::string();
        }
        return F;
    }();
    return Folder;
}

} // namespace

// A module that does not load, lacks an entry point or refuses its arguments: the output is refused
// with the option's own text, the detail is logged, and nothing is written.
TEST_F(HookConversionTest, UnusableModulesRefuseTheOutput) {
    const std::string Mods = BrokenModules();
    ASSERT_FALSE(Mods.empty()) << "cannot build the test modules with cc";
    const struct {
        std::string Line;
        std::string Logged;
    } Cases[] = {
        {Mods + "/nosuch.so -x 1", "nosuch.so"},
        {Mods + "/noprocess.so", "Failed to find Process entrypoint in " + Mods + "/noprocess.so"},
        {Mods + "/noconfigure.so -x 1", "Failed to find Configure entrypoint in " + Mods + "/noconfigure.so"},
        {kHooks + "watermark.so -f " + kHooks + "nosuch.gif",
         "Failed to Configure " + kHooks + "watermark.so"},
        {"", ""},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Line);
        TErrorLog Log;
        const std::string File = Out("refused");
        EXPECT_FALSE(Add(File, "vhook=" + C.Line));
        EXPECT_EQ(V.LastErrMsg, "Failed to add video hook function: " + C.Line);
        EXPECT_NE(Log.Text().find(C.Logged), std::string::npos) << Log.Text();
        ASSERT_EQ(V.TasksCount(), 1);
        EXPECT_EQ(V.Task(0)->FOutputFileCount, 0);
        EXPECT_FALSE(V.Task(0)->FUsingVHook);
        V.ClearTasks();
        EXPECT_FALSE(fs::exists(File));
    }
}

// Hooks need decoded pictures: a copied video stream refuses them when the conversion starts.
TEST_F(HookConversionTest, HooksOnACopiedVideoStreamFailTheConversion) {
    const std::string Hook = "vhook=" + kHooks + "watermark.so -f " + kHooks + "watermark.gif";
    const struct {
        std::string Options;
        bool CustomHook;
        const char* Text;
    } Cases[] = {
        {"", true, "-vcodec copy and CustomHook are incompatible (frames are not decoded)"},
        {Hook, false, "-vcodec copy and -vhook are incompatible (frames are not decoded)"},
        {Hook, true, "-vcodec copy and CustomHook are incompatible (frames are not decoded)"},
    };
    int Calls = 0;
    V.SetOnCustomHook([&](TCustomVexlo&, PHookInfo) { ++Calls; });
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        ASSERT_TRUE(Add(Out("copy"), C.Options, C.CustomHook, "copy")) << V.LastErrMsg;
        const TTerminateInfo T = Run();
        EXPECT_FALSE(T.Finished);
        EXPECT_TRUE(T.Exception);
        EXPECT_EQ(T.ExceptionMsg, C.Text);
    }
    EXPECT_EQ(Calls, 0);
}

namespace {

// What the custom hook handler saw of one call.
struct TCall {
    int32_t FrameNumber;
    int64_t PTS;
    int W, H;
    bool Bits24;
};

// The input's picture times in microseconds, as ffprobe reads them.
std::vector<int64_t> InputTimes() {
    std::vector<int64_t> T;
    const std::string Out = fftest::RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                               "frame=best_effort_timestamp_time -of csv=p=0 " +
                                               fftest::ShellQuote(Input()));
    for (size_t Pos = 0; Pos < Out.size();) {
        size_t Eol = Out.find('\n', Pos);
        if (Eol == std::string::npos)
            Eol = Out.size();
        if (Eol > Pos)
            T.push_back(std::llround(std::atof(Out.substr(Pos, Eol - Pos).c_str()) * 1e6));
        Pos = Eol + 1;
    }
    return T;
}

const TRect kBox{30, 40, 70, 60}; // where the handler paints

} // namespace

// The component's custom hook on real conversions: every decoded picture as a 24-bit bitmap with
// its number and time; what the handler paints reaches the output only with Update set; StopHooking
// ends the calls, and the module chain with them.
TEST_F(HookConversionTest, CustomHookPaintsEveryPictureUntilItStops) {
    const struct {
        const char* Name;
        bool Update;
        int StopAt;                   // the frame number whose call sets StopHooking, 0 = never
        const char* Vhook;            // a module line beside the custom hook
        int Fault = 0;                // 1: the handler throws, 2: it changes the bitmap's size
        const char* Logged = nullptr; // the error line that says so
    } Cases[] = {
        {"update", true, 0, ""},
        {"no update", false, 0, ""},
        {"stop at 10", true, 10, ""},
        {"stop at 10 with a module", true, 10, "watermark.so -f %watermark.gif -m 1"},
        // A failing handler is logged; its picture stays as it was and the calls go on.
        {"throws", true, 0, "", 1, "Error occurs OnCustomHook: out of ink"},
        // So is one that leaves a bitmap of another size: its rows no longer fit the picture.
        {"resizes", true, 0, "", 2, "Error occurs OnCustomHook: the bitmap's size was changed"},
    };
    const std::vector<int64_t> Times = InputTimes();
    ASSERT_EQ(Times.size(), size_t(kFrames));
    const std::string First = Rgb24(Input()).substr(0, size_t(kW) * kH * 3);
    const std::string& R = Reference();
    ASSERT_FALSE(R.empty());
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<TCall> Calls;
        std::vector<uint8_t> FirstBitmap;
        const std::thread::id Main = std::this_thread::get_id();
        bool OnMain = false;
        V.SetOnCustomHook([&](TCustomVexlo&, PHookInfo Info) {
            TBitmap& B = *Info->Bitmap;
            Calls.push_back(
                {Info->FrameNumber, Info->PTS, B.Width(), B.Height(), B.PixelFormat() == pf24bit});
            OnMain = OnMain || std::this_thread::get_id() == Main;
            if (Calls.size() == 1)
                for (int Y = 0; Y < B.Height(); ++Y)
                    FirstBitmap.insert(FirstBitmap.end(), B.ScanLine(Y), B.ScanLine(Y) + B.Width() * 3);
            EXPECT_TRUE(Info->Update) << "Update comes set";
            EXPECT_FALSE(Info->StopHooking);
            for (int Y = kBox.Y0; Y < kBox.Y1; ++Y)
                for (int X = kBox.X0; X < kBox.X1; ++X) {
                    uint8_t* P = B.ScanLine(Y) + X * 3; // blue, green, red
                    P[0] = P[1] = 0;
                    P[2] = 255;
                }
            Info->Update = C.Update;
            Info->StopHooking = Info->FrameNumber == C.StopAt;
            if (C.Fault == 1)
                throw std::runtime_error("out of ink");
            if (C.Fault == 2)
                B.SetSize(B.Width() / 2, B.Height());
        });
        std::string Vhook = C.Vhook;
        for (size_t At; (At = Vhook.find('%')) != std::string::npos;)
            Vhook.replace(At, 1, kHooks);
        const std::string File = Out("custom");
        TErrorLog Log;
        ASSERT_TRUE(Add(File, *C.Vhook ? "vhook=" + kHooks + Vhook : "", true)) << V.LastErrMsg;
        const TTerminateInfo T = Run(1);
        V.SetOnCustomHook(nullptr);
        ASSERT_TRUE(T.Finished && !T.Exception) << T.ExceptionMsg;

        const size_t Expected = C.StopAt ? size_t(C.StopAt) : size_t(kFrames);
        ASSERT_EQ(Calls.size(), Expected) << "one call per decoded picture until the stop";
        EXPECT_FALSE(OnMain) << "the handler runs on the conversion";
        if (C.Logged) {
            EXPECT_NE(Log.Text().find(C.Logged), std::string::npos) << Log.Text();
        } else {
            EXPECT_EQ(Log.Text(), "");
        }
        for (size_t I = 0; I < Calls.size(); ++I) {
            SCOPED_TRACE(I);
            EXPECT_EQ(Calls[I].FrameNumber, int32_t(I + 1));
            EXPECT_EQ(Calls[I].PTS, Times[I]);
            EXPECT_EQ(Calls[I].W, kW);
            EXPECT_EQ(Calls[I].H, kH);
            EXPECT_TRUE(Calls[I].Bits24);
        }
        // The bitmap is the decoded picture (bitmap rows are blue, green, red).
        ASSERT_EQ(FirstBitmap.size(), First.size());
        double Diff = 0;
        for (size_t I = 0; I < First.size(); I += 3)
            for (int Ch = 0; Ch < 3; ++Ch)
                Diff += std::abs(int(FirstBitmap[I + 2 - Ch]) - int(uint8_t(First[I + Ch])));
        EXPECT_LT(Diff / double(First.size()), 3.0);

        const std::string H = Rgb24(File);
        ASSERT_EQ(H.size(), R.size());
        for (int N = 0; N < kFrames; ++N) {
            SCOPED_TRACE(N);
            const TPic Hooked = Picture(H, N), Plain = Picture(R, N);
            const bool Painted = C.Update && !C.Fault && size_t(N) < Expected;
            if (!Painted) {
                EXPECT_EQ(ChangedOutside(Hooked, Plain, {0, 0, 0, 0}, 0), 0) << "the picture as it was";
                continue;
            }
            int Red = 0;
            for (int Y = kBox.Y0 + 1; Y < kBox.Y1 - 1; ++Y)
                for (int X = kBox.X0 + 1; X < kBox.X1 - 1; ++X)
                    Red += MaxDifference(Hooked.At(X, Y), std::array<uint8_t, 3>{255, 0, 0}.data()) < 40;
            EXPECT_EQ(Red, (kBox.X1 - kBox.X0 - 2) * (kBox.Y1 - kBox.Y0 - 2)) << "the painted box";
            // The rest went to a bitmap and back: close to what it was.
            double Rest = 0;
            int NRest = 0;
            for (int Y = 0; Y < kH; ++Y)
                for (int X = 0; X < kW; ++X)
                    if (!kBox.Holds(X, Y, 2)) {
                        Rest += MaxDifference(Hooked.At(X, Y), Plain.At(X, Y));
                        ++NRest;
                    }
            EXPECT_LT(Rest / NRest, 4.0) << "the rest of the picture";
        }
    }
}

// Two tasks hooked at once: each call names its task, each task numbers its own pictures, and the
// handler is never entered by both conversions together.
TEST_F(HookConversionTest, ParallelTasksRaiseTheirOwnCustomHookCalls) {
    std::mutex CallsLock;
    std::vector<int32_t> Numbers[2];
    std::atomic<int> Inside{0};
    std::atomic<bool> Overlap{false};
    V.SetOnCustomHook([&](TCustomVexlo&, PHookInfo Info) {
        if (Inside.fetch_add(1) != 0)
            Overlap = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (Info->TaskIndex == 0 || Info->TaskIndex == 1) {
            std::lock_guard<std::mutex> G(CallsLock);
            Numbers[Info->TaskIndex].push_back(Info->FrameNumber);
        }
        Inside.fetch_sub(1);
    });
    ASSERT_TRUE(Add(Out("p0"), "", true)) << V.LastErrMsg;
    ASSERT_TRUE(Add(Out("p1"), "", true)) << V.LastErrMsg;
    for (const TTerminateInfo& T : RunAll(2))
        EXPECT_TRUE(T.Finished && !T.Exception) << T.TaskIndex << ": " << T.ExceptionMsg;
    V.SetOnCustomHook(nullptr);
    EXPECT_FALSE(Overlap.load());
    for (int Task = 0; Task < 2; ++Task) {
        SCOPED_TRACE(Task);
        ASSERT_EQ(Numbers[Task].size(), size_t(kFrames));
        for (int I = 0; I < kFrames; ++I)
            EXPECT_EQ(Numbers[Task][I], I + 1);
    }
}

// A stream whose pictures change their size midway: the module and the custom hook get each picture
// at its own size (the module's place follows it), and the conversion ends normally.
TEST_F(HookConversionTest, HooksFollowAPictureSizeChange) {
    const std::string From = fftest::FixturePath("sizechange.ts");
    std::vector<std::pair<int, int>> Sizes;
    V.SetOnCustomHook([&](TCustomVexlo&, PHookInfo Info) {
        Sizes.emplace_back(Info->Bitmap->Width(), Info->Bitmap->Height());
        Info->Bitmap->Fill(255, 0, 0);
    });
    for (bool Custom : {false, true}) {
        SCOPED_TRACE(Custom ? "custom hook" : "module");
        Sizes.clear();
        const std::string File = Out("sizes");
        ASSERT_TRUE(Add(File,
                        Custom ? "" : "vhook=" + kHooks + "watermark.so -f " + kHooks + "watermark.gif -m 1",
                        Custom, "ffv1", From))
            << V.LastErrMsg;
        const TTerminateInfo T = Run(1);
        ASSERT_TRUE(T.Finished && !T.Exception) << T.ExceptionMsg;
        const std::string H = Rgb24(File);
        ASSERT_GE(H.size(), size_t(kW) * kH * 3 * 16) << "both parts are written (at the first size)";
        const TPic First = Picture(H, 0), Last = Picture(H, int(H.size() / (size_t(kW) * kH * 3)) - 1);
        if (Custom) {
            ASSERT_GE(Sizes.size(), 16u);
            EXPECT_EQ(Sizes.front(), std::make_pair(160, 120));
            EXPECT_EQ(Sizes.back(), std::make_pair(320, 240));
            EXPECT_TRUE(std::is_sorted(Sizes.begin(), Sizes.end())) << "one change";
            for (const TPic& P : {First, Last})
                EXPECT_LT(MaxDifference(P.At(80, 60), std::array<uint8_t, 3>{255, 0, 0}.data()), 30);
        } else {
            EXPECT_TRUE(Sizes.empty());
            // The mark's light bar (its pixel 40,21) 10 pixels from the corner of each size: at full
            // size on the first part, at half size on the second, scaled to the output's size.
            EXPECT_GT(
                LumaDifference(First.At(kW - 74 + 40, kH - 74 + 21), std::array<uint8_t, 3>{0, 0, 0}.data()),
                150);
            EXPECT_GT(LumaDifference(Last.At((320 - 74 + 40) / 2, (240 - 74 + 21) / 2),
                                     std::array<uint8_t, 3>{0, 0, 0}.data()),
                      150);
        }
    }
    V.SetOnCustomHook(nullptr);
}
