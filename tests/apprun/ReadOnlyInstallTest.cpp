// The built program installed where the user cannot write (a system-wide installation): it starts,
// says once which folders cannot be written, converts a file with the profile and settings it
// reads there, and ends normally, leaving the installation exactly as it was. The installation is
// a copy of the staged one made read-only the way a system makes it: a read-only mount (in a
// mount namespace of the program's own) when the test runs as root, whom permission bits do not
// stop, else the folders' permission bits.
#include "ProgramFiles.h"
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Every entry under folder with a digest of each file: what a write, a new or a removed file changes.
QStringList TreeState(const QString& folder) {
    QStringList state;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QString line = QDir(folder).relativeFilePath(it.filePath());
        if (it.fileInfo().isFile() && it.fileName() != "trexavo")
            line += ' ' + QCryptographicHash::hash(ReadAll(it.filePath()), QCryptographicHash::Sha1).toHex();
        state << line;
    }
    state.sort();
    return state;
}

// Runs a shell command; true when it ends with 0.
bool Shell(const QString& command, const QString& arg) {
    QProcess p;
    p.start("sh", {"-c", command, arg});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The folder $0 mounted over itself, read-only: everything under it too.
const char* const kMountReadOnly = "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\" \"$0\"";

class ReadOnlyInstall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        Prog = Dir.path() + "/prog";
        Out = Dir.path() + "/out";
        ASSERT_TRUE(QDir().mkpath(Out));
        ASSERT_TRUE(QDir().mkpath(Dir.path() + "/home"));
        // The installation, copied whole; the program itself linked when the file system allows.
        QDirIterator it(QStringLiteral(TRX_STAGE_DIR), QDir::AllEntries | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        ASSERT_TRUE(QDir().mkpath(Prog));
        while (it.hasNext()) {
            it.next();
            const QString target = Prog + "/" + QDir(TRX_STAGE_DIR).relativeFilePath(it.filePath());
            if (it.fileInfo().isDir()) {
                ASSERT_TRUE(QDir().mkpath(target));
            } else if (it.fileName() != "trexavo" || ::link(QFile::encodeName(it.filePath()).constData(),
                                                            QFile::encodeName(target).constData()) != 0) {
                ASSERT_TRUE(QFile::copy(it.fileInfo().canonicalFilePath(), target)) << target.toStdString();
            }
        }
        // What the installation holds for its user: the output folder and the profile every new
        // options dialog opens with.
        ASSERT_TRUE(WriteAll(Prog + "/Setting.ini",
                             "[general]\nprocesses=1\npriority=0\noutputfolder=" + Out.toUtf8() + "\n"));
        ASSERT_TRUE(
            WriteAll(Prog + "/profiles_trx/recent.xml",
                     "<main><profile profilename=\"AVI - Audio-Video Interleaved(*.avi)\" "
                     "describename=\"\" profileimage=\"profile_avi.png\" profilefile=\"avi.xml\"/></main>"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TRX_FIXTURES_DIR "/av.mp4"), Dir.path() + "/clip.mp4"));
    }

    void TearDown() override {
        // Writable again, so that the folder can go.
        if (ChangedBits)
            for (const QString& f : {Prog, Prog + "/profiles_trx"})
                QFile::setPermissions(f, QFile::permissions(f) | QFile::WriteOwner);
    }

    // How the program is started on a read-only installation: the command and its arguments, or
    // "" when this machine offers no way to make one.
    QString ReadOnlyStart(QStringList& args, QString& why) {
        const QString exe = Prog + "/trexavo";
        const QString mountThenRun =
            QString::fromLatin1(kMountReadOnly) + " && exec env LD_PRELOAD=\"$1\" \"$0/trexavo\"";
        if (::geteuid() == 0) {
            // The mount is the program's own: it goes when the program ends.
            if (Shell(QStringLiteral("unshare -m --propagation private sh -c '%1 && ! touch \"$0/probe\"' "
                                     "\"$0\"")
                          .arg(QString::fromLatin1(kMountReadOnly)),
                      Prog)) {
                args = QStringList{"-m", "--propagation", "private", "sh",
                                   "-c", mountThenRun,    Prog,      QStringLiteral(TRX_SESSION_DRIVER)};
                return "unshare";
            }
            why = "running as root, and no mount namespace with a read-only bind mount can be made here "
                  "(unshare -m and mount need CAP_SYS_ADMIN)";
            return {};
        }
        for (const QString& f : {Prog, Prog + "/profiles_trx"})
            if (!QFile::setPermissions(f, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                              QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)) {
                why = "the installation's permission bits cannot be changed";
                return {};
            }
        ChangedBits = true;
        if (!WriteAll(Prog + "/probe", "x")) {
            args = QStringList{"-c", "exec env LD_PRELOAD=\"$1\" \"$0/trexavo\"", Prog,
                               QStringLiteral(TRX_SESSION_DRIVER)};
            return "sh";
        }
        QFile::remove(Prog + "/probe");
        // Permission bits do not hold this user: a user namespace of its own can still mount.
        if (Shell(QStringLiteral("unshare -rm sh -c '%1 && ! touch \"$0/probe\"' \"$0\"")
                      .arg(QString::fromLatin1(kMountReadOnly)),
                  Prog)) {
            args = QStringList{"-rm", "sh", "-c", mountThenRun, Prog, QStringLiteral(TRX_SESSION_DRIVER)};
            return "unshare";
        }
        why = "permission bits do not stop this user and no user namespace can mount read-only";
        return {};
    }

    QTemporaryDir Dir{QStringLiteral(TRX_BINARY_DIR "/trexavo-readonly-XXXXXX")};
    QString Prog, Out;
    bool ChangedBits = false;
};

TEST_F(ReadOnlyInstall, StartsSaysOnceWhatIsNotKeptConvertsAndLeavesTheInstallationAsItWas) {
    QStringList args;
    QString why;
    const QStringList before = TreeState(Prog);
    const QString command = ReadOnlyStart(args, why);
    if (command.isEmpty())
        GTEST_SKIP() << "no read-only installation can be made: " << why.toStdString();

    // The notice first, then a file through Add and its Output Options dialog with the recent
    // profile, converted; the menu's last place and the recent list are written on the way.
    const QString script = "wait QMessageBox\n"
                           "keywhile Return QMessageBox\n"
                           "click btnAdd\n"
                           "wait QFileDialog\n"
                           "click fileNameEdit\n"
                           "type fileNameEdit clip.mp4\n"
                           "keywhile Return QFileDialog\n"
                           "wait frmOption\n"
                           "click btnOk\n"
                           "click btnStart\n"
                           "waitcell lvFiles ^Completed$\n"
                           "click btnOptions\n"
                           "wait FrmGeneralOption\n"
                           "click btnOk\n"
                           "ready\n";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", Dir.path() + "/home");
    env.insert("XDG_CONFIG_HOME", Dir.path() + "/home/.config");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // The driver comes ahead of the sanitizer's runtime, which a sanitized program otherwise
    // refuses to start with.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    env.insert("TRX_DRIVE", script);
    env.insert("TRX_DRIVE_READY", Dir.path() + "/ready");
    env.insert("TRX_DRIVE_LOG", Dir.path() + "/hidden");
    env.insert("TRX_DRIVE_BOXES", Dir.path() + "/boxes");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(Dir.path()); // where the file dialog opens, beside the input
    program.start(command, args);
    ASSERT_TRUE(program.waitForStarted(20000)) << program.errorString().toStdString();
    (void)QTest::qWaitFor(
        [&] {
            return !ReadAll(Dir.path() + "/ready").trimmed().isEmpty() ||
                   program.state() != QProcess::Running;
        },
        180000);
    const QString report = QString::fromUtf8(ReadAll(Dir.path() + "/ready")).trimmed();
    ASSERT_EQ(report, "ready") << program.readAllStandardError().toStdString();
    ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();

    program.terminate(); // SIGTERM, as at logout
    ASSERT_TRUE(program.waitForFinished(60000)) << "still running after SIGTERM";
    const std::string err = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(program.exitCode(), 0) << err;

    // One message box in the whole run: the notice, naming both folders and what they keep.
    const QString folder = Prog + "/", profiles = Prog + "/profiles_trx/";
    EXPECT_EQ(QString::fromUtf8(ReadAll(Dir.path() + "/boxes")),
              "These folders cannot be written, so what they keep lasts only until the program ends:\\n" +
                  folder + " - the general options\\n" + profiles +
                  " - the recent profiles, the list of user profiles and the profile menu's last place\\n" +
                  profiles + "userdefined/ - user profiles: Save As cannot save them\n")
        << err;

    // The conversion's output, read by the ffmpeg tool.
    const QStringList outputs = QDir(Out).entryList(QDir::Files);
    ASSERT_EQ(outputs.size(), 1) << outputs.join(' ').toStdString();
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0",
                            Out + "/" + outputs[0]});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(probe.readAllStandardError(), QByteArray());
    EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
              (QStringList{"video", "audio"}));

    EXPECT_EQ(TreeState(Prog), before);
}

} // namespace
