/*
 * Checks how integers in an ini file are parsed, how names and values are looked up, and what
 * bytes a write leaves on disk. The parser is tested alone from a table. The other tests share a
 * fixture that gives each its own folder, where put and get handle the raw bytes without going
 * through TIniFile. Tests that start from existing content call put before they construct the
 * object.
 */
#include "platform/IniFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using trx::TIniFile;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes running side by side out of each
        // other's folders.
        dir = std::filesystem::temp_directory_path() /
              ("trx_ini_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = (dir / "Setting.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // TIniFile is made.
    void put(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // A file that cannot be opened gives an empty string, just as an empty file does.
    std::string get() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::filesystem::path dir;
    std::string path;
};

// Hex is taken as a 32-bit pattern, so $FFFFFFFF is -1 and $100000000, one bit too long, is
// refused. Decimals must fit the signed range.
TEST(IniInteger, AcceptsSignDecimalAndHexOnly) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"4", true, 4},
        {"-4", true, -4},
        {"+7", true, 7},
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"$10", true, 16},
        {"-$10", true, -16},
        {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"$100000000", false, 0},
        {"abc", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"12abc", false, 0},
        {"1.5", false, 0},
        {"- 3", false, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(trx::ParseIniInteger(c.text, v), c.ok) << c.text;
        // What the parser leaves in v after a refusal is not pinned here.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST_F(IniFileTest, ReadsNamesWithoutCaseAndTrimsValues) {
    put("; comment\n"
        "orphan=1\n"
        "[GENERAL]\r\n"
        "PROCESSES = 4 \r\n"
        "quoted=\"  spaced  \"\n"
        "single='x'\n"
        "half=\"open\n"
        "empty=\n"
        "processes=9\n"
        "[other]\n"
        "priority=5\n");
    TIniFile ini(path);
    // The name differs in case, and the blanks around the 4 must go before it parses.
    EXPECT_EQ(ini.ReadInteger("general", "processes", 3), 4); // the first of duplicates counts
    EXPECT_EQ(ini.ReadString("General", "quoted", "d"), "  spaced  ");
    EXPECT_EQ(ini.ReadString("general", "single", "d"), "x");
    // A quote without its partner stays part of the value.
    EXPECT_EQ(ini.ReadString("general", "half", "d"), "\"open");
    // A key with an empty value counts as present, so the default is not used.
    EXPECT_EQ(ini.ReadString("general", "empty", "d"), "");
    EXPECT_EQ(ini.ReadInteger("general", "priority", 7), 7); // another section's key
    EXPECT_EQ(ini.ReadString("general", "orphan", "d"), "d");
    // Text that is no integer gives the default, as a missing key does.
    EXPECT_EQ(ini.ReadInteger("general", "quoted", 3), 3);
    EXPECT_TRUE(ini.SectionExists("Other"));
    EXPECT_FALSE(ini.ValueExists("other", "processes"));
}

TEST_F(IniFileTest, WriteKeepsUntouchedLinesByteForByte) {
    // The last line has no line end, so adding y=2 must first complete it.
    const std::string before = "; settings\r\n"
                               "[General]\r\n"
                               "Processes = 4\r\n"
                               "; note\r\n"
                               "\r\n"
                               "[other]\r\n"
                               "x=1";
    put(before);
    TIniFile ini(path);
    // The changed line takes the caller's spelling and loses its blanks, while the section header
    // keeps its own case.
    ini.WriteInteger("general", "processes", 5);
    // A new key follows the section's last key, ahead of the trailing note and blank line.
    ini.WriteString("general", "outputfolder", "/media/ä b/");
    ini.WriteString("other", "y", "2");
    ini.WriteString("new", "k", "v");
    EXPECT_EQ(get(), "; settings\r\n"
                     "[General]\r\n"
                     "processes=5\r\n"
                     "outputfolder=/media/ä b/\r\n"
                     "; note\r\n"
                     "\r\n"
                     "[other]\r\n"
                     "x=1\r\n"
                     "y=2\r\n"
                     "[new]\r\n"
                     "k=v\r\n");
    // A fresh object reads the value back from disk, not from the first one's memory.
    EXPECT_EQ(TIniFile(path).ReadString("general", "outputfolder", ""), "/media/ä b/");
}

TEST_F(IniFileTest, NewFileGetsKeysInWriteOrder) {
    // No put came before, so the object starts from a file that does not exist, and its lines end
    // in a bare line feed.
    TIniFile ini(path);
    ini.WriteInteger("general", "processes", 3);
    ini.WriteInteger("general", "priority", 0);
    ini.WriteString("general", "outputfolder", "/home/u/Videos/");
    EXPECT_EQ(get(), "[general]\nprocesses=3\npriority=0\noutputfolder=/home/u/Videos/\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // umask can only be read by setting it, hence the call with 0 and the restore. A mask of 022
    // gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask); // not left at the temporary file's private 0600
    // No temporary files stay behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

TEST_F(IniFileTest, FailedWriteThrowsWithPathAndReasonAndKeepsTheFile) {
    // A folder in place of the temporary file's folder: works as root too.
    const std::string missing = (dir / "gone" / "Setting.ini").string();
    // The folder "gone" is never created: constructing must succeed, and only the write throws.
    TIniFile ini(missing);
    try {
        ini.WriteInteger("general", "processes", 3);
        FAIL() << "no exception";
    } catch (const trx::IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write \"" + missing + "\": No such file or directory.");
    }
    EXPECT_EQ(ini.Text(), ""); // what the object holds still matches the file

    put("[general]\nprocesses=1\n");
    TIniFile ok(path);
    // Written as it stands, this value would add a second section header and another processes
    // key, so the line breaks must be refused before the file changes.
    EXPECT_THROW(ok.WriteString("general", "outputfolder", "/x\n[general]\nprocesses=99"),
                 trx::IniWriteError);
    EXPECT_EQ(get(), "[general]\nprocesses=1\n");
}

} // namespace
