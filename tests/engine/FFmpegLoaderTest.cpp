#include "EngineLibs.h"

#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace trx;

namespace {

// Wider than EngineLibraries, which leaves out libAVDevice and libSDL, so unloading this set
// clears those as well.
constexpr TLibrarySet kAllLibraries{
    ffapi::libAVCodec, ffapi::libAVDevice, ffapi::libAVFilter, ffapi::libAVFormat,   ffapi::libAVUtil,
    ffapi::libSWScale, ffapi::libMyUtil,   ffapi::libSDL,      ffapi::libSWResample,
};

// The helper library libMyUtil is left out, since tests link it separately from the staged folder
// or omit it on purpose.
const TLibraryID kFFmpegSet[] = {ffapi::libAVUtil,  ffapi::libSWResample, ffapi::libSWScale,
                                 ffapi::libAVCodec, ffapi::libAVFormat,   ffapi::libAVFilter};

// The system's copy of a library, to link into a test folder.
fs::path SystemLibrary(const std::string& Name) {
    // The first folder that has the file wins. An empty path means none has it, which
    // LinkFFmpegLibraries turns into a test failure.
    for (const char* Dir : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
        fs::path P = fs::path(Dir) / Name;
        if (fs::exists(P))
            return P;
    }
    return {};
}

// The file a bound function was loaded from.
std::string ModuleOf(TLibraryID Lib) {
    // One bound function is enough to identify the module, so the first filled slot with a known
    // file decides. The result is empty if nothing of that library is bound. For a linked library
    // the tests expect the path of the link, not of its target.
    for (const ffapi::Binding& B : ffapi::Bindings()) {
        if (B.Lib == Lib && *B.Slot) {
            Dl_info Info{};
            if (dladdr(*B.Slot, &Info) && Info.dli_fname)
                return Info.dli_fname;
        }
    }
    return {};
}

// These tests unload the libraries again; the blocks that the constructors of their dependencies
// allocated then look leaked, as their modules are gone. Loading runs with leak tracking paused.
template <class F> bool Loading(F&& Load) {
#if defined(__SANITIZE_ADDRESS__)
    // The pause lasts for the lifetime of this object, so it must be declared before Load runs and
    // stay in the same scope.
    __lsan::ScopedDisabler Paused;
#endif
    return Load();
}

bool LoadEngineSet() {
    return Loading([] { return FFLoader.LoadLibs(EngineLibraries); });
}

// Looks at the slots of all libraries, not just the engine set, so a leftover pointer into any
// unloaded module is found.
bool AllBindingsNull() {
    for (const ffapi::Binding& B : ffapi::Bindings())
        if (*B.Slot)
            return false;
    return true;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Earlier tests leave their libraries loaded, and a set that is already loaded is not
        // opened again, so a new folder would have no effect without this.
        FFLoader.UnloadLibs(kAllLibraries);
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char Template[] = "/tmp/trx-loader-XXXXXX";
        ASSERT_NE(mkdtemp(Template), nullptr);
        Folder = Template;
        // The folder lines are logged at debug level; at a higher threshold FolderLines would stay
        // empty and the counts would fail.
        GetFFLogger()->SetLogLevel(llDebug);
        GetFFLogger()->SetOnLog([this](const void*, uint32_t, TLogLevel Level, const std::string& Msg) {
            std::lock_guard<std::mutex> Guard(LinesLock);
            // rfind with position 0 can match only at the start of the message, which makes it a
            // prefix test.
            if (Level == llDebug && Msg.rfind("Library folder ", 0) == 0)
                FolderLines.push_back(Msg);
        });
    }
    // A loaded set stays loaded, as in the program (only a failed load unloads); the next test's
    // SetUp starts from nothing.
    void TearDown() override {
        // The callback captures this fixture, so it must be detached before the object is
        // destroyed.
        GetFFLogger()->SetOnLog(nullptr);
        GetFFLogger()->SetLogLevel(llInfo);
        FFLoader.SetLibraryPath("");
        // With an error code, remove_all reports a failure instead of throwing out of the
        // teardown. It removes the links themselves, not the libraries they point to.
        std::error_code Ignored;
        fs::remove_all(Folder, Ignored);
    }

    void LinkFFmpegLibraries() {
        for (TLibraryID Id : kFFmpegSet) {
            std::string Name = FFLoader.GetLibraryFileName(Id);
            fs::path Source = SystemLibrary(Name);
            ASSERT_FALSE(Source.empty()) << Name;
            fs::create_symlink(Source, Folder / Name);
        }
    }
    void LinkHelperLibrary() {
        fs::create_symlink(fs::path(StagedLibAVFolder()) / "libmyutil.so", Folder / "libmyutil.so");
    }
    // A library built from one line of C, standing in for the named member of the set.
    void BuildLibrary(const std::string& FileName, const std::string& Source) {
        // The temporary stream is closed at the end of this statement, so the source is completely
        // written before the compiler reads it.
        std::ofstream(Folder / "fake.c") << Source << "\n";
        std::string Command = "cc -shared -fPIC -o '" + (Folder / FileName).string() + "' '" +
                              (Folder / "fake.c").string() + "'";
        ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
    }
    size_t FolderLineCount() {
        std::lock_guard<std::mutex> Guard(LinesLock);
        return FolderLines.size();
    }

    fs::path Folder;
    std::mutex LinesLock;
    std::vector<std::string> FolderLines;
};

// Checks the loader's own answer, the stored handles and the binding slots separately, as a failed
// load has to reset all three.
void ExpectNothingLoaded() {
    for (int Id = 0; Id < kLibraryCount; ++Id) {
        EXPECT_FALSE(FFLoader.IsLibLoaded(TLibraryID(Id))) << Id;
        EXPECT_EQ(LibraryStatus(TLibraryID(Id)).Handle, nullptr) << Id;
    }
    EXPECT_FALSE(FFLoader.LibsLoaded(EngineLibraries));
    EXPECT_TRUE(AllBindingsNull());
}

} // namespace

TEST(LoaderNames, LibraryFileNamesAreTheLinuxOnes) {
    const struct {
        TLibraryID Id;
        const char* Name;
    } Cases[] = {
        {ffapi::libAVCodec, "libavcodec.so.59"},      {ffapi::libAVDevice, "libavdevice.so.59"},
        {ffapi::libAVFilter, "libavfilter.so.8"},     {ffapi::libAVFormat, "libavformat.so.59"},
        {ffapi::libAVUtil, "libavutil.so.57"},        {ffapi::libSWScale, "libswscale.so.6"},
        {ffapi::libMyUtil, "libmyutil.so"},           {ffapi::libSDL, ""},
        {ffapi::libSWResample, "libswresample.so.4"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(FFLoader.GetLibraryFileName(C.Id), C.Name) << C.Id;
    EXPECT_FALSE(EngineLibraries.Contains(ffapi::libAVDevice));
    EXPECT_FALSE(EngineLibraries.Contains(ffapi::libSDL));
}

TEST_F(LoaderTest, LoadsFromTheFolderWhenTheFilesAreThereAndOnlyOnce) {
    LinkFFmpegLibraries();
    LinkHelperLibrary();
    FFLoader.SetLibraryPath(Folder.string());
    ASSERT_TRUE(LoadEngineSet()) << FFLoader.GetLastErrMsg();
    EXPECT_TRUE(FFLoader.LibsLoaded(EngineLibraries));
    for (TLibraryID Id : kFFmpegSet)
        EXPECT_EQ(ModuleOf(Id), (Folder / FFLoader.GetLibraryFileName(Id)).string());
    EXPECT_EQ(ModuleOf(ffapi::libMyUtil), (Folder / "libmyutil.so").string());
    for (const ffapi::Binding& B : ffapi::Bindings()) {
        if (EngineLibraries.Contains(B.Lib)) {
            EXPECT_NE(*B.Slot, nullptr) << B.Name;
        }
    }
    // Six FFmpeg libraries and the helper library give one line each.
    EXPECT_EQ(FolderLineCount(), 7u);

    // Equal handles after the second load show that nothing was closed and reopened. Libraries
    // outside the set compare null with null.
    void* Handles[kLibraryCount];
    for (int Id = 0; Id < kLibraryCount; ++Id)
        Handles[Id] = LibraryStatus(TLibraryID(Id)).Handle;
    ASSERT_TRUE(LoadEngineSet());
    EXPECT_EQ(FolderLineCount(), 7u) << "a second load opened modules again";
    for (int Id = 0; Id < kLibraryCount; ++Id)
        EXPECT_EQ(LibraryStatus(TLibraryID(Id)).Handle, Handles[Id]) << Id;
}

TEST_F(LoaderTest, LoadsTheFFmpegLibrariesFromTheSystemOtherwise) {
    LinkHelperLibrary();
    FFLoader.SetLibraryPath(Folder.string());
    ASSERT_TRUE(LoadEngineSet()) << FFLoader.GetLastErrMsg();
    for (TLibraryID Id : kFFmpegSet) {
        std::string Module = ModuleOf(Id);
        EXPECT_EQ(fs::path(Module).filename(), FFLoader.GetLibraryFileName(Id));
        EXPECT_NE(fs::path(Module).parent_path(), Folder) << Module;
    }
    EXPECT_EQ(ModuleOf(ffapi::libMyUtil), (Folder / "libmyutil.so").string());
    // Only the helper library is in the folder, so it alone accounts for the single line.
    EXPECT_EQ(FolderLineCount(), 1u);
}

TEST_F(LoaderTest, AMemberThatFailsToBindLeavesNothingLoaded) {
    const struct {
        const char* Source;
        std::string Text;
    } Cases[] = {
        {"int unrelated_export(void) { return 0; }",
         "Load function avcodec_version@libavcodec.so.59 error: "},
        {"unsigned avcodec_version(void) { return 58u << 16; }",
         "Load library libavcodec.so.59 error: run-time major version 58, engine built for 59"},
    };
    fs::path Top = Folder;
    int Index = 0;
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Source);
        // A folder per case, so no case can meet a module mapped by the one before.
        Folder = Top / std::to_string(Index++);
        fs::create_directory(Folder);
        LinkHelperLibrary();
        FFLoader.SetLibraryPath(Folder.string());
        BuildLibrary("libavcodec.so.59", C.Source);
        EXPECT_FALSE(LoadEngineSet());
        // Only the beginning is compared, because what follows in the first case is the system's
        // own error text.
        EXPECT_EQ(FFLoader.GetLastErrMsg().substr(0, C.Text.size()), C.Text) << FFLoader.GetLastErrMsg();
        ExpectNothingLoaded();
    }
    // TearDown removes Folder, so it must point at the top again for all the case folders to go.
    Folder = Top;
}

TEST_F(LoaderTest, AMissingHelperLibraryFailsAfterTheFFmpegLibrariesAndUnloadsThem) {
    LinkFFmpegLibraries();
    FFLoader.SetLibraryPath(Folder.string());
    EXPECT_FALSE(LoadEngineSet());
    std::string Expected = "Load library " + (Folder / "libmyutil.so").string() + " error: libmyutil.so: ";
    EXPECT_EQ(FFLoader.GetLastErrMsg().substr(0, Expected.size()), Expected) << FFLoader.GetLastErrMsg();
    // Six lines prove that the FFmpeg set had really been opened, so the check below covers
    // unloading and not merely a load that never began.
    EXPECT_EQ(FolderLineCount(), 6u) << "the FFmpeg libraries load before the helper library";
    ExpectNothingLoaded();
}

TEST_F(LoaderTest, TestHelperLoadsTheStagedSet) {
    ASSERT_TRUE(Loading([] { return EnsureEngineLibsLoaded(); }));
    EXPECT_TRUE(FFLoader.LibsLoaded(EngineLibraries));
    EXPECT_EQ(fs::path(ModuleOf(ffapi::libMyUtil)).parent_path(), fs::path(StagedLibAVFolder()));
}
