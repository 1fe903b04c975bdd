// The session ends (SIGTERM, as at logout) while a dialog of the built program is open: the program
// closes its dialogs as Cancel would, then its main window as the close button does, and exits
// normally with its files whole. The program runs from a copy of the staged installation; a driver
// preloaded into it opens each dialog the way a user does, through window-system events.
#include "ProgramFiles.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <ostream>

namespace {

const QString kInput = QStringLiteral(TRX_FIXTURES_DIR "/av.mp4");
const QString kLongInput = QStringLiteral(TRX_FIXTURES_DIR "/session_long.avi");

QString ProbeOutput(const QString& file, const QString& entries, const QStringList& more = {}) {
    QProcess p;
    p.start("ffprobe", QStringList{"-v", "error"} + more +
                           QStringList{"-show_entries", entries, "-of", "default=nw=1:nk=1", file});
    if (!p.waitForFinished(60000))
        return "ffprobe hung";
    return p.exitCode() == 0 && p.readAllStandardError().isEmpty()
               ? QString::fromUtf8(p.readAllStandardOutput())
               : QStringLiteral("unreadable");
}

struct TCase {
    const char* Name;
    bool AddsFile;      // the Output Options dialog of an added file is open first
    const char* Script; // the driver's steps from there up to the open dialog
    bool Convert;       // a conversion of the long input is running under the dialog
    QStringList Hidden; // the windows, in the order they must go (dialogs with result 0: cancelled)
};

// The case's name in test listings, not a dump of its bytes.
void PrintTo(const TCase& c, std::ostream* os) {
    *os << c.Name;
}

// Add, the file typed into the file dialog, and the Output Options dialog up.
const char* const kAddFile = "click btnAdd\n"
                             "wait QFileDialog\n"
                             "click fileNameEdit\n"
                             "type fileNameEdit %1\n"
                             "keywhile Return QFileDialog\n"
                             "wait frmOption\n";

const TCase kCases[] = {
    {"OutputOptions", true, "", false, {"frmOption 0", "frmMain"}},
    {"GeneralOptions",
     false,
     "click btnOptions\nwait FrmGeneralOption\n",
     false,
     {"FrmGeneralOption 0", "frmMain"}},
    {"ProfileName",
     true,
     "click btnSaveProfile\nmenu popmnuProfileSave Save...\nwait QInputDialog\n",
     false,
     {"QInputDialog 0", "frmOption 0", "frmMain"}},
    {"FullSizePicture",
     true,
     "reveal grpCutClip\nclick imgPreview\nwait frmFullSizePicture\n",
     false,
     {"frmFullSizePicture 0", "frmOption 0", "frmMain"}},
    {"GeneralOptionsDuringAConversion",
     true,
     // Converting, with at least a second of the output written.
     "click btnOk\nclick btnStart\nwaitcell lvFiles ^00:00:(0[1-9]|[1-5][0-9])$\nclick btnOptions\n"
     "wait FrmGeneralOption\n",
     true,
     {"FrmGeneralOption 0", "frmMain"}},
};

class SessionEnd : public ::testing::TestWithParam<TCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Prog = Dir.path() + "/prog/";
        Out = Dir.path() + "/out";
        ASSERT_TRUE(QDir().mkpath(Prog + "profiles_trx"));
        ASSERT_TRUE(QDir().mkpath(Out));
        ASSERT_TRUE(QDir().mkpath(Dir.path() + "/home"));
        // The installation: the program and what it writes into are copies, the rest is linked.
        const QByteArray built = QFile::encodeName(QStringLiteral(TRX_STAGE_DIR "/trexavo"));
        if (::link(built.constData(), QFile::encodeName(Prog + "trexavo").constData()) != 0) {
            ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(built), Prog + "trexavo"));
        }
        for (const char* entry : {"LibAV", "skin", "vhook", "help"})
            ASSERT_TRUE(QFile::link(QStringLiteral(TRX_STAGE_DIR "/") + entry, Prog + entry));
        QDirIterator it(QStringLiteral(TRX_STAGE_DIR "/profiles_trx"), QDir::Files);
        while (it.hasNext()) {
            it.next();
            ASSERT_TRUE(QFile::copy(it.filePath(), Prog + "profiles_trx/" + it.fileName()));
        }
        // One recent profile, so the options dialog opens with it loaded.
        ASSERT_TRUE(
            WriteAll(Prog + "profiles_trx/recent.xml",
                     "<main><profile profilename=\"AVI - Audio-Video Interleaved(*.avi)\" "
                     "describename=\"\" profileimage=\"profile_avi.png\" profilefile=\"avi.xml\"/></main>"));
        Settings = "[general]\nprocesses=1\noutputfolder=" + Out.toUtf8() + "\n";
        ASSERT_TRUE(WriteAll(Prog + "Setting.ini", Settings));
    }

    // Starts the program with the driver's script; true once it reports the dialog open.
    bool StartAt(const QString& script) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", Dir.path() + "/home");
        env.insert("XDG_CONFIG_HOME", Dir.path() + "/home/.config");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("LD_PRELOAD", TRX_SESSION_DRIVER);
        // The driver comes ahead of the sanitizer's runtime, which a sanitized program otherwise
        // refuses to start with. The leak check runs at exit: a leak makes the exit code 1.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        env.insert("TRX_DRIVE", script);
        env.insert("TRX_DRIVE_READY", Dir.path() + "/ready");
        env.insert("TRX_DRIVE_LOG", Dir.path() + "/hidden");
        Program.setProcessEnvironment(env);
        Program.setWorkingDirectory(Dir.path());
        Program.start(Prog + "trexavo", {});
        if (!Program.waitForStarted(20000))
            return false;
        (void)QTest::qWaitFor(
            // The driver's text, not just its file: the file exists a moment before it is written.
            [&] {
                return !ReadAll(Dir.path() + "/ready").trimmed().isEmpty() ||
                       Program.state() != QProcess::Running;
            },
            120000);
        Report = QString::fromUtf8(ReadAll(Dir.path() + "/ready")).trimmed();
        return Report == "ready" && Program.state() == QProcess::Running;
    }

    QTemporaryDir Dir{QStringLiteral(TRX_BINARY_DIR "/trexavo-session-XXXXXX")};
    QString Prog, Out, Report;
    QByteArray Settings;
    QProcess Program;
};

TEST_P(SessionEnd, ClosesTheDialogThenTheWindowAndExitsNormally) {
    const TCase& c = GetParam();
    // The file dialog opens in the working folder: the input is there, under a name of its own.
    const QString input = c.Convert ? "long.avi" : "clip.mp4";
    ASSERT_TRUE(QFile::copy(c.Convert ? kLongInput : kInput, Dir.path() + "/" + input));
    const QString script =
        (c.AddsFile ? QString::fromLatin1(kAddFile).arg(input) : QString()) + c.Script + "ready\n";
    ASSERT_TRUE(StartAt(script)) << "driver: " << Report.toStdString() << "\n"
                                 << Program.readAllStandardError().toStdString();
    const QStringList before = QDir(Out).entryList(QDir::Files);
    const QStringList profiles = QDir(Prog + "profiles_trx").entryList(QDir::Files);

    Program.terminate(); // SIGTERM
    ASSERT_TRUE(Program.waitForFinished(60000)) << "still running after SIGTERM";
    const std::string err = Program.readAllStandardError().toStdString();
    EXPECT_EQ(Program.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(Program.exitCode(), 0) << err;

    // The dialogs went first, cancelled, the topmost first; then the main window.
    QStringList hidden = QString::fromUtf8(ReadAll(Dir.path() + "/hidden")).split('\n', Qt::SkipEmptyParts);
    hidden.removeIf([](const QString& w) {
        return !w.startsWith("frm") && !w.startsWith("Frm") && !w.startsWith("QInputDialog");
    });
    EXPECT_EQ(hidden.mid(0, c.Hidden.size()), c.Hidden) << hidden.join(", ").toStdString();

    // Every file the program keeps is whole; the dialogs were cancelled, so nothing they would
    // have saved was written.
    EXPECT_TRUE(ReadAll(Prog + "profiles_trx/last.xml").contains("LeftIndex"));
    EXPECT_TRUE(ReadAll(Prog + "profiles_trx/recent.xml").contains("avi.xml"));
    EXPECT_EQ(QDir(Prog + "profiles_trx").entryList(QDir::Files), profiles);
    EXPECT_FALSE(ReadAll(Prog + "profiles_trx/userdefined.xml").contains("<profile"));
    EXPECT_EQ(ReadAll(Prog + "Setting.ini"), Settings);
    const QStringList outputs = QDir(Out).entryList(QDir::Files);
    if (!c.Convert) {
        EXPECT_TRUE(outputs.isEmpty()) << outputs.join(' ').toStdString();
        return;
    }
    // The conversion was stopped part-way and its output closed properly.
    ASSERT_EQ(outputs.size(), 1) << before.join(' ').toStdString() << " / "
                                 << outputs.join(' ').toStdString();
    const QString file = Out + "/" + outputs[0];
    const QString duration = ProbeOutput(file, "format=duration").trimmed();
    bool ok = false;
    const double seconds = duration.toDouble(&ok);
    EXPECT_TRUE(ok && seconds > 0 && seconds < 100)
        << duration.toStdString() << " size " << QFileInfo(file).size() << " packets "
        << ProbeOutput(file, "stream=codec_type,nb_read_packets", {"-count_packets"}).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Dialogs, SessionEnd, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
