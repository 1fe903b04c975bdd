// The program's frame under its own application object: start-up reads the settings and makes the
// windows, Exec runs until the main window closes, and closing during a batch stops it before any
// window goes. The desktop is the fake one; the options dialogs are the program's own.
#include "app/AppRuntime.h"
#include "app/MainFrm.h"
#include "app/ProfileMenu.h"
#include "app/QuitSignal.h"
#include "controls/ListViewEx.h"
#include "platform/MainThread.h"

#include "app/AppTestEnv.h"
#include "app/FakeDesktopServices.h"

#include <QDialog>
#include <QDirIterator>
#include <QFileInfo>
#include <QTimer>
#include <csignal>

using namespace trx;

namespace {

const QString kInput = QStringLiteral(TRX_FIXTURES_DIR "/av.mp4");

class Thrower : public QObject {
public:
    static constexpr QEvent::Type Throw = QEvent::Type(QEvent::User + 3);
    bool event(QEvent* e) override {
        if (e->type() == Throw)
            throw std::runtime_error("Disk full");
        return QObject::event(e);
    }
};

class AppRuntimeTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The installation read in place; the profile folder is the test's own, since the profile
        // menu writes there, with the installed profile documents linked into it.
        for (const char* entry : {"LibAV", "skin", "vhook"})
            ASSERT_TRUE(QFile::link(QStringLiteral(TRX_STAGE_DIR "/") + entry, appFolder() + entry));
        ASSERT_TRUE(QDir().mkpath(appFolder() + "profiles_trx"));
        QDirIterator it(QStringLiteral(TRX_STAGE_DIR "/profiles_trx"), QDir::Files);
        while (it.hasNext()) {
            it.next();
            ASSERT_TRUE(QFile::link(it.filePath(), appFolder() + "profiles_trx/" + it.fileName()));
        }
        ASSERT_TRUE(QDir(root()).mkpath("out"));
        writeFile(appFolder() + "Setting.ini",
                  ("[general]\nprocesses=2\npriority=1\noutputfolder=" + out() + "\n").toUtf8());
    }
    void TearDown() override {
        SetMainThreadWakeUp(nullptr);
        AppTest::TearDown();
    }
    QString out() const { return root() + "/out"; }

    // Adds a file through the Add button, the program's options dialog accepted as it comes up.
    void Add(TfrmMain& form) {
        Services.scriptText("openFileName", kInput);
        Services.scriptModal([](QDialog&) { return QDialog::Accepted; });
        form.btnAddClick();
    }
    static QString Status(TfrmMain& form, int row) {
        QTableWidgetItem* item = form.lvFiles->item(row, 6);
        return item ? item->text() : QString();
    }

    FakeDesktopServices Services;
};

TEST_F(AppRuntimeTest, StartsWithTheSettingsShowsTheWindowAndEndsWhenItCloses) {
    TApplication& app = *dynamic_cast<TApplication*>(QCoreApplication::instance());
    bool visible = false, menuHidden = false, optionsHidden = false;
    Services.script("messageBox");
    Thrower thrower;
    const QByteArray settings = readFile(appFolder() + "Setting.ini");
    {
        AppRuntime runtime(Services);
        EXPECT_EQ(MaxProcesses, 2);
        EXPECT_EQ(RunPriority, 1);
        EXPECT_EQ(OutputFolder, out() + "/");
        TfrmMain& form = runtime.MainForm();
        QTimer::singleShot(0, &form, [&] {
            visible = form.isVisible();
            menuHidden = ListMenu && !ListMenu->isVisible();
            auto* options = form.findChild<QDialog*>(QStringLiteral("FrmGeneralOption"));
            optionsHidden = options && !options->isVisible();
            // An exception of an event handler: the window's box, and the loop goes on.
            QCoreApplication::postEvent(&thrower, new QEvent(Thrower::Throw));
            QMetaObject::invokeMethod(
                &form, [&] { form.close(); }, Qt::QueuedConnection);
        });
        EXPECT_EQ(runtime.Exec(), 0);
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(app.OnException);
    }
    EXPECT_TRUE(visible);
    EXPECT_TRUE(menuHidden);
    EXPECT_TRUE(optionsHidden);
    EXPECT_FALSE(app.OnException);
    EXPECT_EQ(ListMenu, nullptr);
    EXPECT_EQ(readFile(appFolder() + "Setting.ini"), settings); // only the options dialog writes it
    const auto* box = Services.last("messageBox");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->args, (QStringList{"frmMain", QString::number(int(TMsgIcon::Error)), "Disk full."}));
}

// Closing during a threaded batch: every conversion is stopped and waited for before the window
// goes, no terminate notice reaches the window (its events were detached first), and the outputs
// shorter than 128 bytes are deleted with the rows.
TEST_F(AppRuntimeTest, ClosingDuringABatchStopsEveryConversionFirst) {
    writeFile(appFolder() + "Setting.ini", ("[general]\nprocesses=1\noutputfolder=" + out() + "\n").toUtf8());
    QStringList outputs, statuses;
    bool stopped = false, converting = false;
    {
        AppRuntime runtime(Services);
        TfrmMain& form = runtime.MainForm();
        Add(form);
        Add(form);
        ASSERT_EQ(form.lvFiles->rowCount(), 2);
        for (int r = 0; r < 2; ++r)
            outputs << form.Container(r)->OutputFileName;
        EXPECT_NE(outputs[0], outputs[1]);
        EXPECT_TRUE(outputs[0].startsWith(out() + "/")) << outputs[0].toStdString();
        form.btnStartClick(); // one at a time, from the settings
        form.btnPauseClick(); // the first waits at its gate until the close stops it
        ASSERT_TRUE(form.Vexlo().Working());
        QTimer::singleShot(0, &form, [&] { form.close(); });
        EXPECT_EQ(runtime.Exec(), 0);
        // The loop has ended: the batch is over, and the window never heard of it.
        stopped = form.Vexlo().AllDone();
        converting = form.Converting();
        for (int r = 0; r < 2; ++r)
            statuses << Status(form, r);
    }
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(converting);
    EXPECT_EQ(statuses, (QStringList{"Pause", "Pause"}));
    // The stopped conversion's begun file stays when a packet reached it, else the engine removed
    // it with its header; the reserved file of the one never started goes.
    if (QFileInfo::exists(outputs[0])) {
        EXPECT_GE(QFileInfo(outputs[0]).size(), 128) << outputs[0].toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(outputs[1])) << outputs[1].toStdString();
}

TEST_F(AppRuntimeTest, TheSessionsEndClosesTheMainWindow) {
    AppRuntime runtime(Services);
    TQuitSignal quit([&] { runtime.EndSession(); });
    QTimer::singleShot(0, &runtime.MainForm(), [] { std::raise(SIGTERM); });
    EXPECT_EQ(runtime.Exec(), 0);
    EXPECT_FALSE(runtime.MainForm().isVisible());
}

} // namespace
