// The Output Options dialog and its profile menu on a screen 600 pixels high, driven through the
// windows' own pointer events: the dialog's title bar stays on the screen, and the menu opens
// where it fits whole.
#include "app/AppTestEnv.h"
#include "app/FakeDesktopServices.h"
#include "app/OptionFrm.h"
#include "app/ProfileFiles.h"
#include "app/ProfileMenu.h"

#include <QDirIterator>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace trx {
namespace {

void ClickCentre(QWidget* w) {
    const QPoint p = w->mapTo(w->window(), w->rect().center());
    QTest::mouseMove(w->window()->windowHandle(), p);
    QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {}, p);
}

class TallMenu : public IOptionProfileMenu {
public:
    explicit TallMenu(int height) : FHeight(height) {}
    void ShowFor(QComboBox*, const QPoint& at) override { At = at; }
    void RefreshUserAndRecent() override {}
    int MenuHeight() const override { return FHeight; }
    QPoint At{-1, -1};

private:
    int FHeight;
};

class SmallScreenTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(QFile::link(QStringLiteral(TRX_STAGE_DIR "/skin"), appFolder() + "skin"));
        ASSERT_TRUE(QDir().mkpath(ProfilesFolder(appFolder())));
        QDirIterator it(QStringLiteral(TRX_STAGE_DIR "/profiles_trx"), QDir::Files);
        while (it.hasNext()) {
            it.next();
            if (it.fileName() == "recent.xml") {
                ASSERT_TRUE(QFile::copy(it.filePath(), ProfilesFolder(appFolder()) + it.fileName()));
            } else if (it.fileName() != "last.xml" && it.fileName() != "userdefined.xml") {
                ASSERT_TRUE(QFile::link(it.filePath(), ProfilesFolder(appFolder()) + it.fileName()));
            }
        }
        OutputFolder = root() + "/";
        ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1024, 600));
    }
    static QRect BoxOnScreen(const TfrmOption& d) {
        return QRect(d.cboProfile->mapToGlobal(QPoint(0, 0)), d.cboProfile->size());
    }
    FakeDesktopServices fake;
};

TEST_F(SmallScreenTest, TheDialogKeepsItsTitleBarOnTheScreenAndTheMenuOpensUnderTheBox) {
    TListMenu menu;
    TfrmOption dialog(fake);
    dialog.SetProfileMenu(&menu);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 5000));
    EXPECT_EQ(dialog.frameGeometry().top(), 0) << "as high as the menu needs, and no higher than the screen";
    // Every move lower is taken back to the top of the screen, never above it.
    for (int y : {300, 40, -100}) {
        dialog.move(200, y);
        EXPECT_EQ(dialog.frameGeometry().top(), y < 0 ? y : 0) << y;
    }
    dialog.move(200, 0);
    ClickCentre(dialog.cboProfile);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, 5000));
    EXPECT_EQ(menu.pos(), BoxOnScreen(dialog).bottomLeft() + QPoint(0, 1));
    EXPECT_TRUE(QRect(0, 0, 1024, 600).contains(menu.frameGeometry())) << menu.frameGeometry().y();
    menu.FormDeactivate();
}

// Where the menu cannot open under the box it opens above it, and where neither fits it keeps to
// the screen's bottom edge.
TEST_F(SmallScreenTest, TheMenuOpensAboveTheBoxOrAsHighAsTheScreenAllows) {
    const struct {
        int height, dialogTop;
        const char* where;
    } cases[] = {{300, 400, "above"}, {580, 0, "bottom edge"}};
    for (const auto& c : cases) {
        TallMenu menu(c.height);
        TfrmOption dialog(fake);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 5000));
        dialog.move(200, c.dialogTop); // placed before the menu was known
        dialog.SetProfileMenu(&menu);
        ClickCentre(dialog.cboProfile);
        const QRect box = BoxOnScreen(dialog);
        const QRect placed(menu.At, QSize(511, c.height));
        EXPECT_EQ(menu.At.x(), box.left()) << c.where;
        EXPECT_TRUE(QRect(0, 0, 1024, 600).contains(placed)) << c.where << " " << menu.At.y();
        if (std::string(c.where) == "above")
            EXPECT_EQ(placed.bottom(), box.top() - 1);
        else
            EXPECT_EQ(placed.bottom(), 599);
    }
}

} // namespace
} // namespace trx
