// Frame hooks: argument splitting, loading modules and their failures, the chain on a picture, the
// "vhook" option of the engine object and the custom hook.
#include "engine/FrameHook.h"
#include "EngineLibs.h"
#include "FFTestUtil.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "platform/Bitmap.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

using namespace trx;

namespace {

namespace fs = std::filesystem;

// Error lines of the process-wide logger while it lives.
class TErrorLines {
public:
    // The handler captures this object's address, so the object has to stay where it is while it
    // lives; lines of other levels are dropped.
    TErrorLines() {
        GetFFLogger()->SetOnLog([this](const void*, uint32_t, TLogLevel Level, const std::string& Msg) {
            if (Level == llError)
                Lines.push_back(Msg);
        });
    }
    // Clears the handler instead of putting back an earlier one, so two of these must not overlap:
    // the end of the inner one would leave the outer one without lines.
    ~TErrorLines() { GetFFLogger()->SetOnLog(nullptr); }
    bool Has(const std::string& Text) const {
        for (const std::string& L : Lines)
            if (L.find(Text) != std::string::npos)
                return true;
        return false;
    }
    std::string All() const {
        std::string S;
        for (const std::string& L : Lines)
            S += L + "\n";
        return S;
    }
    std::vector<std::string> Lines;
};

// Small modules compiled once per test process from C text, in a folder of their own.
// "inverter": Configure counts its calls and accepts unless argv[1] is "refuse"; Process inverts the
// first plane and appends argv[1] to a shared trace; Release counts. "noprocess" lacks Process,
// "noconfigure" has only Process (adds 1 to every byte of the first plane).
class TTestModules {
public:
    // The modules are built on the first call, and the function-local static is destroyed at
    // process exit, so every test of the process shares one build and one set of module counters.
    static TTestModules& Get() {
        static TTestModules M;
        return M;
    }
    std::string Folder;
    bool Ok = false;
    std::string Path(const std::string& Name) const { return Folder + "/" + Name + ".so"; }
    // The loaded module's exported variable.
    template <class T> T* Var(const std::string& Module, const char* Name) const {
        // RTLD_NOLOAD gives a handle only for a module that is already in the process. A test
        // therefore has to add a hook from the module before it asks for a variable; otherwise the
        // result is null.
        void* H = dlopen(Path(Module).c_str(), RTLD_NOW | RTLD_NOLOAD);
        T* V = H ? static_cast<T*>(dlsym(H, Name)) : nullptr;
        if (H)
            dlclose(H); // only drops the reference taken here
        return V;
    }

    ~TTestModules() {
        std::error_code Ec;
        fs::remove_all(Folder, Ec); // loaded modules stay mapped
    }

private:
    TTestModules() {
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folder.
        Folder = fs::temp_directory_path().string() + "/trx_hook_modules_" + std::to_string(getpid());
        fs::create_directories(Folder);
        const char* Api = "#include <stdint.h>\n#include <string.h>\n#include <unistd.h>\n"
                          "typedef struct { uint8_t* data[4]; int linesize[4]; } Pic;\n"
                          "#define API __attribute__((visibility(\"default\")))\n";
        // Ok needs all three builds; the first failure skips the rest. The inverter's Configure
        // returns 2 when argv[argc] is not null, so an accepted hook also proves the closing null.
        // It keeps the argv[1] pointer itself as its context, and Process appends that text,
        // stopping the trace at 200 characters within its 256 bytes.
        Ok = Build("inverter",
                   std::string(Api) +
                       "API int configure_calls, release_calls; API char trace[256], cwd[4096];\n"
                       "API int Configure(void** ctx, int argc, char** argv) {\n"
                       "  ++configure_calls; if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;\n"
                       "  if (argc > 1 && !strcmp(argv[1], \"refuse\")) return 1;\n"
                       "  *ctx = argc > 1 ? argv[1] : \"-\"; return argv[argc] ? 2 : 0; }\n"
                       "API void Process(void* ctx, Pic* p, int fmt, int w, int h, int64_t pts) {\n"
                       "  (void)fmt; (void)pts; strncat(trace, (char*)ctx, 200 - strlen(trace));\n"
                       "  for (int y = 0; y < h; ++y) for (int x = 0; x < w; ++x)\n"
                       "    p->data[0][y * p->linesize[0] + x] ^= 0xFF; }\n"
                       "API void Release(void* ctx) { (void)ctx; ++release_calls; }\n") &&
             Build("noprocess", std::string(Api) + "API int Configure(void** c, int n, char** v)"
                                                   " { (void)c; (void)n; (void)v; return 0; }\n") &&
             Build("noconfigure",
                   std::string(Api) +
                       "API void Process(void* ctx, Pic* p, int fmt, int w, int h, int64_t pts) {\n"
                       "  (void)ctx; (void)fmt; (void)pts; for (int y = 0; y < h; ++y)\n"
                       "  for (int x = 0; x < w; ++x) p->data[0][y * p->linesize[0] + x] += 1; }\n");
    }
    bool Build(const std::string& Name, const std::string& Source) {
        const std::string C = Folder + "/" + Name + ".c";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the compiler reads it.
        std::ofstream(C) << Source;
        // Starts as a failure, so a command that never reports a status does not count as a build.
        int Status = -1;
        fftest::RunCommand("cc -shared -fPIC -O1 -o " + fftest::ShellQuote(Path(Name)) + " " +
                               fftest::ShellQuote(C) + " 2>&1",
                           &Status, 60);
        return Status == 0;
    }
};

// A planar picture with padded rows; every plane filled with its own value.
struct TPicture {
    int W, H;
    std::vector<uint8_t> Planes[3];
    TAVPicture Pic;
    // Chroma sizes round up so that an odd edge keeps its sample: 65x49 with the default shift of
    // 1 gives (65 + 1) >> 1 = 33 by 25.
    TPicture(int AW, int AH, uint8_t Y, uint8_t U, uint8_t V, int Log2Chroma = 1) : W(AW), H(AH) {
        const int CW = (W + (1 << Log2Chroma) - 1) >> Log2Chroma,
                  CH = (H + (1 << Log2Chroma) - 1) >> Log2Chroma;
        const int Sizes[3][2] = {{W, H}, {CW, CH}, {CW, CH}};
        const uint8_t Fill[3] = {Y, U, V};
        for (int P = 0; P < 3; ++P) {
            // Rounds up to 64 and adds 32, so there is padding at every width: 65 gives 128 + 32 =
            // 160, and 33 gives 64 + 32 = 96.
            Pic.linesize[P] = (Sizes[P][0] + 63) / 64 * 64 + 32; // padded like a decoder's rows
            Planes[P].assign(static_cast<size_t>(Pic.linesize[P]) * Sizes[P][1], Fill[P]);
            // Pic only points into Planes, so the picture is usable only as long as this object
            // and its vectors are left in place.
            Pic.data[P] = Planes[P].data();
        }
    }
    uint8_t& Y(int X, int Yy) { return Planes[0][static_cast<size_t>(Yy) * Pic.linesize[0] + X]; }
    uint8_t& U(int X, int Yy) { return Planes[1][static_cast<size_t>(Yy / 2) * Pic.linesize[1] + X / 2]; }
    uint8_t& V(int X, int Yy) { return Planes[2][static_cast<size_t>(Yy / 2) * Pic.linesize[2] + X / 2]; }
};

class FrameHookTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can rely on the libraries
    // and the compiled modules.
    void SetUp() override {
        ASSERT_TRUE(EnsureEngineLibsLoaded());
        ASSERT_TRUE(TTestModules::Get().Ok) << "cannot build the test modules with cc";
    }
    // Runs after a failed assertion too, and before Texts is destroyed, so contexts that point
    // into the texts are still valid during the release. A test that released the list itself
    // leaves null here, which has to be accepted.
    void TearDown() override { FrameHookRelease(List); }
    // Splits a line as the option does and adds the hook.
    int Add(const std::string& Line) {
        // The text is kept for the life of the fixture, because the inverter holds on to its
        // argument's pointer and reads it again in each Process call.
        Texts.push_back(std::make_unique<std::vector<char>>(Line.begin(), Line.end()));
        Texts.back()->push_back('\0');
        // One slot more than the limit, for the null that closes the table. The table itself is
        // gone after the return, so a module may keep a string from it but not argv.
        char* Argv[MAX_HOOK_ARGS + 1];
        const int Argc = SplitHookArguments(Texts.back()->data(), Argv);
        return FrameHookAdd(List, Argc, Argv);
    }
    TTestModules& M = TTestModules::Get();
    TFrameHookEntry* List = nullptr;
    std::vector<std::unique_ptr<std::vector<char>>> Texts;
};

// Splits a private copy and returns the tokens as strings of their own, since the buffer ends with
// the call.
std::vector<std::string> Split(const std::string& Text) {
    std::vector<char> Buf(Text.begin(), Text.end());
    Buf.push_back('\0');
    char* Argv[MAX_HOOK_ARGS + 1];
    const int Argc = SplitHookArguments(Buf.data(), Argv);
    std::vector<std::string> Out(Argv, Argv + Argc);
    // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_EQ(Argv[Argc], nullptr);
    return Out;
}

} // namespace

// One bar anywhere makes the bar the only separator, so "a|b c" gives "a" and "b c" and paths may
// hold blanks. Empty tokens from doubled, leading or trailing separators are dropped, and a text
// of nothing but blanks gives no tokens.
TEST_F(FrameHookTest, ArgumentsSplitAtBarWhenPresentElseAtBlanks) {
    using V = std::vector<std::string>;
    const struct {
        const char* Text;
        V Tokens;
    } Cases[] = {
        {"/opt/a b/w.so|-f|/opt/a b/w.gif|-m|0", {"/opt/a b/w.so", "-f", "/opt/a b/w.gif", "-m", "0"}},
        {"w.so  -f   x.gif ", {"w.so", "-f", "x.gif"}},
        {"||w.so||-x|", {"w.so", "-x"}},
        {"a|b c", {"a", "b c"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(Split(C.Text), C.Tokens) << C.Text;

    // The module name and 63 arguments are taken; the table still ends in a null.
    std::string Long = "m.so";
    // Makes 71 tokens with the module name; 64 are kept, so a63 is the last and a64 to a70 are
    // dropped.
    for (int I = 1; I <= 70; ++I)
        Long += " a" + std::to_string(I);
    const V Tokens = Split(Long);
    ASSERT_EQ(Tokens.size(), 64u);
    EXPECT_EQ(Tokens.back(), "a63");
}

// The expected codes are -1 for a module that does not load, -2 for a missing entry point or an
// empty line, and -22 when Configure returns non-zero. The module without Configure fails here
// only because it is given arguments; the chain test adds it without any.
TEST_F(FrameHookTest, FailuresGiveTheirCodeAndText) {
    const struct {
        std::string Line;
        int Code;
        std::string Text;
    } Cases[] = {
        {M.Folder + "/missing.so", -1, "missing.so"},
        {M.Path("noprocess"), -2, "Failed to find Process entrypoint in " + M.Path("noprocess")},
        {M.Path("noconfigure") + " -x 1", -2,
         "Failed to find Configure entrypoint in " + M.Path("noconfigure")},
        {M.Path("inverter") + " refuse", -22, "Failed to Configure " + M.Path("inverter")},
        {"", -2, ""},
    };
    for (const auto& C : Cases) {
        // A new collector for each case, so a line logged by an earlier case cannot satisfy a
        // later one.
        TErrorLines Log;
        EXPECT_EQ(Add(C.Line), C.Code) << C.Line;
        // An empty text would be found in any line, so the empty option is checked by its code
        // alone.
        if (!C.Text.empty()) {
            EXPECT_TRUE(Log.Has(C.Text)) << C.Line << "\n" << Log.All();
        }
    }
    EXPECT_EQ(List, nullptr) << "a refused hook is not listed";
}

// Two inverters and the module that adds one run over the same picture, so both the trace and the
// final pixel show whether each entry ran once and in the order it was added.
TEST_F(FrameHookTest, ChainRunsInOrderAndModuleLoadsOnce) {
    ASSERT_EQ(Add(M.Path("inverter") + " A"), 0);
    int* Configured = M.Var<int>("inverter", "configure_calls");
    int* Released = M.Var<int>("inverter", "release_calls");
    char* Trace = M.Var<char>("inverter", "trace");
    ASSERT_TRUE(Configured && Released && Trace);
    // The module stays loaded between tests of one process, so its counters may already be above
    // zero; only the differences are compared.
    const int ConfiguredBefore = *Configured, ReleasedBefore = *Released;
    const size_t Loaded = FrameHookLibraryCount();
    // The same file under another spelling: not loaded again, but its own entry and Configure call.
    const std::string Twisted = M.Folder + "/../" + fs::path(M.Folder).filename().string() + "/./inverter.so";
    // The bar is used as separator here, unlike the first line, so both ways of writing the
    // arguments reach the module.
    ASSERT_EQ(Add(Twisted + "|B"), 0);
    EXPECT_EQ(FrameHookLibraryCount(), Loaded);
    EXPECT_EQ(*Configured, ConfiguredBefore + 1);
    ASSERT_EQ(Add(M.Path("noconfigure")), 0) << "no Configure and no arguments is accepted";
    const size_t AllLoaded = FrameHookLibraryCount();
    // Earlier tests may have appended to the shared trace; emptying it leaves just the calls of
    // this chain.
    Trace[0] = '\0';

    // Odd sizes make pixel 64,48 the last of the last row, which a loop that rounds the size down
    // would miss.
    TPicture P(65, 49, 10, 128, 128);
    FrameHookProcess(List, P.Pic, AV_PIX_FMT_YUV420P, P.W, P.H, 0);
    EXPECT_STREQ(Trace, "AB");
    // 10 ^ 255 = 245, 245 ^ 255 = 10, then 10 + 1 = 11.
    EXPECT_EQ(P.Y(64, 48), 11) << "inverted twice, then one added";
    // Byte 65 is the first one after the pixels of row 0; the three hooks would have made it 11 as
    // well had they run past the width.
    EXPECT_EQ(P.Planes[0][65], 10) << "row padding untouched";

    FrameHookRelease(List);
    EXPECT_EQ(List, nullptr);
    // Two, since both inverter entries are released singly although they share one loaded module;
    // the third module has no Release. Reading the counter after the release relies on the module
    // staying mapped.
    EXPECT_EQ(*Released - ReleasedBefore, 2);
    EXPECT_EQ(FrameHookLibraryCount(), AllLoaded) << "modules stay loaded";
}

TEST_F(FrameHookTest, ConfigureRunsInTheModulesFolderAndTheDirectoryIsRestored) {
    const fs::path Before = fs::current_path();
    // A relative name keeps its meaning although the directory changes around Configure.
    const fs::path Rel = fs::relative(M.Path("inverter"), Before);
    // The path is relative to the directory the test runs in, so it has to be resolved before the
    // change to the module's folder.
    ASSERT_EQ(Add(Rel.string() + " D"), 0);
    const char* Cwd = M.Var<char>("inverter", "cwd");
    ASSERT_NE(Cwd, nullptr);
    // Both sides are made canonical because getcwd returns a path with links resolved, while the
    // temporary folder's name may contain some.
    EXPECT_EQ(fs::canonical(Cwd), fs::canonical(M.Folder));
    EXPECT_EQ(fs::current_path(), Before);
}

TEST_F(FrameHookTest, VhookOptionOfTheEngineObject) {
    TCustomFFmpeg F;
    // EXPECT_THROW checks only the type. The inner catch compares the message, then throws again
    // so that the outer check still sees the exception.
    EXPECT_THROW(
        {
            try {
                F.OptVideoHook((M.Folder + "/none.so -x").c_str());
            } catch (const FFmpegException& E) {
                EXPECT_EQ(std::string(E.what()),
                          "Failed to add video hook function: " + M.Folder + "/none.so -x");
                throw;
            }
        },
        FFmpegException);
    EXPECT_FALSE(F.FUsingVHook);

    // Takes the route of a named option, where the failing case above called the handler directly.
    F.ParseOption("vhook", M.Path("inverter") + " C");
    EXPECT_TRUE(F.FUsingVHook);
    TPicture P(16, 16, 10, 128, 128);
    F.RunFrameHooks(P.Pic, AV_PIX_FMT_YUV420P, P.W, P.H, 40000);
    // A single inverter on luma 10 gives 10 ^ 255 = 245.
    EXPECT_EQ(P.Y(3, 3), 245);
    int* Released = M.Var<int>("inverter", "release_calls");
    ASSERT_NE(Released, nullptr);
    // Taken after the hook was added, so the one release counted below is the one done by Cleanup.
    const int Before = *Released;
    F.Cleanup();
    EXPECT_EQ(F.FHookList, nullptr);
    EXPECT_EQ(*Released, Before + 1);
}

// ---- the custom hook ----

namespace {

struct TCustomHookCase {
    AVPixelFormat Fmt;
    int W, H;
};

// Names the case in the test list and in failures (the default prints its bytes).
void PrintTo(const TCustomHookCase& C, std::ostream* Os) {
    // Listing the tests loads no library: the formats are named here.
    *Os << (C.Fmt == AV_PIX_FMT_YUV420P ? "yuv420p"
            : C.Fmt == AV_PIX_FMT_BGR24 ? "bgr24"
                                        : "pixfmt")
        << ' ' << C.W << 'x' << C.H;
}

class CustomHookTest : public ::testing::TestWithParam<TCustomHookCase> {
protected:
    // Does not ask for the compiled modules, so these tests run without a working cc.
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
};

// A BGR24 or yuv420p picture of one grey with padded rows.
struct TAnyPicture {
    std::vector<uint8_t> Bytes[3];
    TAVPicture Pic;
    TAnyPicture(AVPixelFormat Fmt, int W, int H) {
        if (Fmt == AV_PIX_FMT_BGR24) {
            // Even sizes use the bitmap class's own row length, the others 40 bytes more than the
            // pixels need: 65 wide gives 195 + 40 = 235. Rows are thus tested both with the
            // bitmap's layout and with a different one.
            Pic.linesize[0] = W % 2 == 0 && H % 2 == 0 ? TBitmap::StrideOf(W) : W * 3 + 40;
            Bytes[0].assign(static_cast<size_t>(Pic.linesize[0]) * H, 100);
            Pic.data[0] = Bytes[0].data();
            return;
        }
        const int Sizes[3][2] = {{W, H}, {(W + 1) / 2, (H + 1) / 2}, {(W + 1) / 2, (H + 1) / 2}};
        // Chroma 128 is neutral, so luma 100 alone makes the grey.
        const uint8_t Fill[3] = {100, 128, 128};
        for (int P = 0; P < 3; ++P) {
            // Padded at every width: 65 gives 96 + 32 = 128, and the chroma width 33 gives 64 + 32
            // = 96.
            Pic.linesize[P] = (Sizes[P][0] + 31) / 32 * 32 + 32;
            Bytes[P].assign(static_cast<size_t>(Pic.linesize[P]) * Sizes[P][1], Fill[P]);
            Pic.data[P] = Bytes[P].data();
        }
    }
    // Luma (or blue) at a pixel.
    int At(AVPixelFormat Fmt, int X, int Y) const {
        return Bytes[0][static_cast<size_t>(Y) * Pic.linesize[0] + X * (Fmt == AV_PIX_FMT_BGR24 ? 3 : 1)];
    }
};

} // namespace

TEST_P(CustomHookTest, ChangesAreWrittenBackOnlyWithUpdate) {
    const auto [Fmt, W, H] = GetParam();
    TCustomFFmpeg F;
    // All three calls below expect 7, so running the hooks must pass this number on without
    // advancing it.
    F.FHookFrameNumber = 7;
    int Calls = 0;
    // The handler captures these by reference, so each block below sets how the next call behaves.
    bool Update = true, Throw = false;
    F.FOnCustomHook = [&](TCustomFFmpeg& Sender, TBitmap& Bitmap, int32_t Frame, int64_t Pts, bool& U,
                          bool& Stop) {
        ++Calls;
        EXPECT_EQ(&Sender, &F);
        EXPECT_EQ(Frame, 7);
        EXPECT_EQ(Pts, 123456);
        EXPECT_EQ(Bitmap.Width(), W);
        EXPECT_EQ(Bitmap.Height(), H);
        EXPECT_FALSE(Stop);
        Bitmap.Fill(255, 255, 255);
        // Set before the throw, so the failing call leaves both a painted bitmap and Update true;
        // the picture must stay unchanged all the same.
        U = Update;
        if (Throw)
            throw std::runtime_error("drawing failed");
    };

    {
        TAnyPicture P(Fmt, W, H);
        Update = false;
        F.RunFrameHooks(P.Pic, Fmt, W, H, 123456);
        EXPECT_EQ(P.At(Fmt, W - 1, H - 1), 100) << "Update cleared: picture unchanged";
    }
    {
        TAnyPicture P(Fmt, W, H);
        TErrorLines Log;
        Update = true;
        Throw = true;
        F.RunFrameHooks(P.Pic, Fmt, W, H, 123456);
        Throw = false;
        EXPECT_EQ(P.At(Fmt, 0, 0), 100);
        EXPECT_TRUE(Log.Has("Error occurs OnCustomHook: drawing failed")) << Log.All();
        ASSERT_TRUE(F.FOnCustomHook) << "an exception does not stop the hook";
    }
    {
        TAnyPicture P(Fmt, W, H);
        const std::vector<uint8_t> Padding(P.Bytes[0].begin(), P.Bytes[0].end());
        // Update is still true from the block above and Throw is off again, so this is the one
        // call whose painting has to arrive.
        F.RunFrameHooks(P.Pic, Fmt, W, H, 123456);
        // A threshold instead of 255, because white in limited-range yuv has a luma of about 235,
        // while the BGR picture can hold 255.
        EXPECT_GT(P.At(Fmt, 0, 0), 200);
        EXPECT_GT(P.At(Fmt, W - 1, H - 1), 200) << "last pixel written back";
        // Without padding, byte W * 3 would already be the first pixel of the next row, which is
        // painted.
        if (Fmt == AV_PIX_FMT_BGR24 && P.Pic.linesize[0] > W * 3) {
            EXPECT_EQ(P.Bytes[0][W * 3], 100) << "row padding untouched";
        }
    }
    EXPECT_EQ(Calls, 3);
}

INSTANTIATE_TEST_SUITE_P(Formats, CustomHookTest,
                         ::testing::Values(TCustomHookCase{AV_PIX_FMT_YUV420P, 65, 49},
                                           TCustomHookCase{AV_PIX_FMT_BGR24, 64, 48},
                                           TCustomHookCase{AV_PIX_FMT_BGR24, 65, 49}),
                         [](const ::testing::TestParamInfo<TCustomHookCase>& I) {
                             // gtest accepts only letters, digits and underscores in these names
                             // and needs each to be unique, hence "bgr24_64x48" rather than the
                             // text from PrintTo.
                             return std::string(I.param.Fmt == AV_PIX_FMT_BGR24 ? "bgr24_" : "yuv420p_") +
                                    std::to_string(I.param.W) + "x" + std::to_string(I.param.H);
                         });

TEST(CustomHookStop, StopHookingEndsBothKindsOfHooks) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TCustomFFmpeg F;
    // Set by hand with no module added, so the flag is on while the hook list has no entry from
    // this test; only the flag's reset is checked.
    F.FUsingVHook = true;
    int Calls = 0;
    F.FOnCustomHook = [&](TCustomFFmpeg&, TBitmap&, int32_t, int64_t, bool&, bool& Stop) {
        ++Calls;
        Stop = true;
    };
    TAnyPicture P(AV_PIX_FMT_YUV420P, 32, 32);
    F.RunFrameHooks(P.Pic, AV_PIX_FMT_YUV420P, 32, 32, 0);
    // The first call has already removed the handler, so this one must leave the count at 1.
    F.RunFrameHooks(P.Pic, AV_PIX_FMT_YUV420P, 32, 32, 0);
    EXPECT_EQ(Calls, 1);
    EXPECT_FALSE(F.FOnCustomHook);
    EXPECT_FALSE(F.FUsingVHook);
}
