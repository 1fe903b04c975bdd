// The frame's start-up with the fake desktop: the windows it makes and how they are tied together.
#include "app/AppRuntime.h"
#include "app/GeneralOptionsFrm.h"
#include "app/MainFrm.h"
#include "app/ProfileMenu.h"
#include "platform/MainThread.h"

#include "AppTestEnv.h"
#include "FakeDesktopServices.h"

#include <QIcon>
#include <algorithm>

using namespace trx;

namespace {

class AppRuntimeStart : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(QFile::link(QStringLiteral(TRX_STAGE_DIR "/skin"), appFolder() + "skin"));
        InitMainThread();
    }
    static trx::TFrmGeneralOption* GeneralOption(AppRuntime& runtime) {
        return runtime.MainForm().findChild<trx::TFrmGeneralOption*>("FrmGeneralOption");
    }
    FakeDesktopServices Services;
};

TEST_F(AppRuntimeStart, EveryWindowHasTheIconAndOptionsCentresOverTheMainWindow) {
    AppRuntime runtime(Services);
    QList<QSize> sizes = runtime.MainForm().windowIcon().availableSizes();
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {256, 256}}));

    trx::TFrmGeneralOption* options = GeneralOption(runtime);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->windowIcon().availableSizes().size(), 4);
    // Away from the screen's centre, so that centring on the screen would show.
    runtime.MainForm().show();
    runtime.MainForm().move(20, 40);
    options->show();
    const QRect main = runtime.MainForm().frameGeometry(), fr = options->frameGeometry();
    EXPECT_EQ(fr.topLeft(), QPoint(main.x() + main.width() / 2 - fr.width() / 2,
                                   main.y() + main.height() / 2 - fr.height() / 2));
    options->hide();
    runtime.MainForm().close();
}

TEST_F(AppRuntimeStart, NoVideoFolderIsReportedAndStartUpGoesOn) {
    SetMoviesLocationForTests(QString()); // the desktop names no video folder
    Services.script("messageBox");
    AppRuntime runtime(Services);
    ASSERT_EQ(Services.count("messageBox"), 1);
    EXPECT_EQ(Services.last("messageBox")->args,
              (QStringList{"FrmGeneralOption", QString::number(int(TMsgIcon::Error)),
                           "Could not find MyDocuments folder location."}));
    ASSERT_NE(GeneralOption(runtime), nullptr);
    EXPECT_EQ(runtime.MainForm().Vexlo().TasksCount(), 0);
}

TEST_F(AppRuntimeStart, FoldersAndFilesItCannotWriteAreSaidInOneBoxOnceTheLoopRuns) {
    // A file where the user profile folder should be, and a folder where the menu's position file
    // should be: the first is found by the check, the second by the write.
    ASSERT_TRUE(QDir().mkpath(appFolder() + "profiles_trx/last.xml"));
    writeFile(appFolder() + "profiles_trx/userdefined", "x");
    AppRuntime runtime(Services);
    EXPECT_EQ(Services.count("messageBox"), 0) << "not before the event loop runs";
    Services.script("messageBox");
    QCoreApplication::processEvents();
    ASSERT_EQ(Services.count("messageBox"), 1);
    const QStringList& args = Services.last("messageBox")->args;
    EXPECT_EQ(args.mid(0, 2), (QStringList{"frmMain", QString::number(int(TMsgIcon::Warning))}));
    const QString notice =
        "These folders cannot be written, so what they keep lasts only until the program ends:\n" +
        appFolder() + "profiles_trx/userdefined/ - user profiles: Save As cannot save them";
    EXPECT_TRUE(
        args[2].startsWith(notice + "\n\nCannot write \"" + appFolder() + "profiles_trx/last.xml\": "))
        << args[2].toStdString();
    EXPECT_TRUE(args[2].endsWith("\nThe change is kept only until the program ends."))
        << args[2].toStdString();

    // Later writes of the same file say nothing more.
    ListMenu->RefreshUserAndRecent();
    ListMenu->RefreshUserAndRecent();
    QCoreApplication::processEvents();
    EXPECT_EQ(Services.count("messageBox"), 1);
}

} // namespace
