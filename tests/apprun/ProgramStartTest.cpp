// The built program itself: it starts in a folder of its own without settings, makes its windows
// (the profile menu writes its position file while it is made), runs its event loop and, asked
// by the session to end, closes its main window and exits normally.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(ProgramStart, StartsShowsItsWindowAndEndsWhenTheSessionAsks) {
    // The program's folder is the one it runs from: a link of the built program beside links to
    // the installation's folders, so the installation itself is never written.
    QTemporaryDir dir(QStringLiteral(TRX_BINARY_DIR "/trexavo-start-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString prog = dir.path() + "/prog/";
    ASSERT_TRUE(QDir().mkpath(prog + "profiles_trx"));
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/home"));
    const QString exe = prog + "trexavo";
    const QByteArray built = QFile::encodeName(QStringLiteral(TRX_STAGE_DIR "/trexavo"));
    if (::link(built.constData(), QFile::encodeName(exe).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(built), exe));
    }
    for (const char* entry : {"LibAV", "skin", "vhook", "help"})
        ASSERT_TRUE(QFile::link(QStringLiteral(TRX_STAGE_DIR "/") + entry, prog + entry));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", dir.path() + "/home");
    env.insert("XDG_CONFIG_HOME", dir.path() + "/home/.config");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(dir.path());
    program.start(exe, {});
    ASSERT_TRUE(program.waitForStarted(20000)) << program.errorString().toStdString();

    // Written while the windows are made, after the session's request is caught.
    const QString last = prog + "profiles_trx/last.xml";
    const bool made = QTest::qWaitFor(
        [&] { return QFileInfo::exists(last) || program.state() == QProcess::NotRunning; }, 60000);
    ASSERT_TRUE(made) << "no start-up within 60 s";
    ASSERT_EQ(program.state(), QProcess::Running)
        << "ended at start-up: " << program.readAllStandardError().toStdString();

    program.terminate(); // SIGTERM
    ASSERT_TRUE(program.waitForFinished(60000)) << "still running after SIGTERM";
    const QByteArray err = program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
    QFile f(last);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("LeftIndex")) << last.toStdString();
}

} // namespace
