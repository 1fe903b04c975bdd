/*
 * Exercises loading and saving of the settings file through the globals MaxProcesses, RunPriority
 * and OutputFolder. Each test works in the application folder provided by the base fixture, writes
 * or omits the file there, and then compares the globals or the file's text. Loading overwrites
 * the globals, so tests change them first to show that a value really came from the load.
 */
#include "app/MSetting.h"
#include "AppTestEnv.h"

namespace trx {
namespace {

class SettingTest : public AppTest {
protected:
    QString ini() const { return appFolder() + "Setting.ini"; }
};

// A missing file leaves the globals at their initial values, unlike a file without the keys, which
// yields the defaults 3, 0 and "/".
TEST_F(SettingTest, WithoutTheFileNothingIsRead) {
    LoadSettings();
    EXPECT_EQ(MaxProcesses, 0);
    EXPECT_EQ(RunPriority, 0);
    EXPECT_EQ(OutputFolder, QString());
}

// Priority is kept as one byte: 256 wraps to 0 and -1 to 255. Both 0x10 and $10 are read as
// hexadecimal 16.
TEST_F(SettingTest, FileVariants) {
    struct Case {
        const char* text;
        int processes, priority;
        const char* folder;
    } cases[] = {
        {"[general]\n", 3, 0, "/"},
        {"[general]\npriority=256\n", 3, 0, "/"},
        {"[general]\npriority=-1\n", 3, 255, "/"},
        {"[general]\nprocesses=abc\n", 3, 0, "/"},
        {"[general]\nprocesses=0x10\n", 16, 0, "/"},
        {"[general]\nprocesses=$10\n", 16, 0, "/"},
        {"[general]\nprocesses = 4 \npriority= 2\n", 4, 2, "/"},
        {"[GENERAL]\r\nPROCESSES=5\r\nOutputFolder=/tmp/x/\r\n", 5, 0, "/tmp/x/"},
        {"[general]\noutputfolder=/tmp/x\n", 3, 0, "/tmp/x/"},
        {"[other]\nprocesses=7\n", 3, 0, "/"},
    };
    for (const Case& c : cases) {
        writeFile(ini(), c.text);
        // A value no case expects, so a load that skips the assignment is noticed.
        MaxProcesses = -9;
        LoadSettings();
        EXPECT_EQ(MaxProcesses, c.processes) << c.text;
        EXPECT_EQ(RunPriority, c.priority) << c.text;
        EXPECT_EQ(OutputFolder, QString(c.folder)) << c.text;
    }
}

// An existing key is replaced in place and missing ones follow the section's last key, ahead of
// its trailing comment. The folder is saved as given; loading adds the final slash.
TEST_F(SettingTest, SaveKeepsTheRestOfTheFileAndReadsBack) {
    writeFile(ini(), "; written by hand\n[general]\npriority=1\n; keep me\n[other]\nx=1\n");
    MaxProcesses = 4;
    RunPriority = 2;
    OutputFolder = "/media/clips";
    SaveSettings();
    EXPECT_EQ(readFile(ini()),
              QByteArray("; written by hand\n[general]\npriority=2\nprocesses=4\noutputfolder=/media/"
                         "clips\n; keep me\n[other]\nx=1\n"));
    MaxProcesses = 0;
    RunPriority = 0;
    OutputFolder.clear();
    LoadSettings();
    EXPECT_EQ(MaxProcesses, 4);
    EXPECT_EQ(RunPriority, 2);
    EXPECT_EQ(OutputFolder, QString("/media/clips/"));
}

TEST_F(SettingTest, FailedSaveThrowsAndKeepsTheValues) {
    // The directory does not exist, so the file cannot be created.
    SetAppFolderForTests(root() + "/missing/");
    MaxProcesses = 6;
    try {
        SaveSettings();
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_EQ(QString(e.what()),
                  "Cannot write \"" + root() + "/missing/Setting.ini\": No such file or directory.");
    }
    EXPECT_EQ(MaxProcesses, 6);
}

TEST_F(SettingTest, InstallationShipsThreeProcesses) {
    const QByteArray shipped = readFile(QStringLiteral(TRX_SOURCE_DIR "/data/install/Setting.ini"));
    // LoadSettings reads from the application folder, so the shipped file is copied there first.
    writeFile(ini(), shipped);
    LoadSettings();
    EXPECT_EQ(MaxProcesses, 3);
    EXPECT_EQ(RunPriority, 0);
    EXPECT_EQ(OutputFolder, QString("/"));
}

} // namespace
} // namespace trx
