// The program's interim entry point: it loads the engine's library set and reports each library.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// A Code of -1 means the command was not started or did not exit normally. Real exit codes run
// from 0 to 255, so the two cannot be confused.
struct RunResult {
    int Code = -1;
    std::string Output;
};

// Runs the command through the shell with its error output joined to the normal output. Reading to
// the end before pclose keeps the child from blocking on a full pipe.
RunResult RunProgram(const std::string& Command) {
    RunResult R;
    std::FILE* Pipe = popen((Command + " 2>&1").c_str(), "r");
    if (!Pipe)
        return R;
    char Buffer[512];
    size_t N;
    while ((N = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0)
        R.Output.append(Buffer, N);
    int Status = pclose(Pipe);
    R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return R;
}

} // namespace

TEST(InterimEntry, ReportsEveryLoadedLibraryAndExitsZero) {
    fs::path Program = fs::path(TRX_STAGE_DIR) / "trexavo";
    ASSERT_TRUE(fs::exists(Program)) << Program;
    // The quotes keep a path with spaces as one word for the shell.
    RunResult R = RunProgram("'" + Program.string() + "'");
    EXPECT_EQ(R.Code, 0) << R.Output;
    for (const char* Line : {"Loaded libavutil.so.57 version 57.", "Loaded libswresample.so.4 version 4.",
                             "Loaded libswscale.so.6 version 6.", "Loaded libavcodec.so.59 version 59.",
                             "Loaded libavformat.so.59 version 59.", "Loaded libavfilter.so.8 version 8.",
                             "Loaded libmyutil.so\n"})
        EXPECT_NE(R.Output.find(Line), std::string::npos) << Line << "\n" << R.Output;
}

TEST(InterimEntry, WithoutTheHelperLibraryWritesTheLoadersTextAndExitsOne) {
    char Dir[] = "/tmp/trx-entry-XXXXXX";
    // mkdtemp writes the final name into its argument, so Dir has to be a writable array.
    ASSERT_NE(mkdtemp(Dir), nullptr);
    fs::path Program = fs::path(Dir) / "trexavo";
    // Only the program is copied, so no LibAV folder stands beside it.
    fs::copy_file(fs::path(TRX_STAGE_DIR) / "trexavo", Program);
    // The failed load unloads the libraries again, so their start-up blocks look leaked.
    RunResult R = RunProgram("ASAN_OPTIONS=detect_leaks=0 '" + Program.string() + "'");
    fs::remove_all(Dir);
    EXPECT_EQ(R.Code, 1) << R.Output;
    std::string Expected = "Load library " + std::string(Dir) + "/LibAV/libmyutil.so error: libmyutil.so: ";
    // rfind with position 0 matches only at the start, so nothing may be printed before the
    // message.
    EXPECT_EQ(R.Output.rfind(Expected, 0), 0u) << R.Output;
}
