// The profile menu under the options dialog's real modal run, driven only by window-system events
// (the pointer and the keys reach a window as the platform delivers them): whatever the modal
// dialog blocks, the user cannot do either.
#include "AppTestEnv.h"
#include "FakeDesktopServices.h"
#include "app/OptionFrm.h"
#include "app/ProfileFiles.h"
#include "app/ProfileMenu.h"
#include "controls/SkinComboBox.h"
#include "controls/XGraphic.h"

#include <QApplication>
#include <QDirIterator>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace trx {
namespace {

// The pointer and the keys as the platform hands them to the window that holds the widget.
QWindow* WindowOf(QWidget* w) {
    return w->window()->windowHandle();
}
void Hover(QWidget* w, QPoint p) {
    QTest::mouseMove(WindowOf(w), w->mapTo(w->window(), p));
    QTest::qWait(20);
}
void Click(QWidget* w, QPoint p) {
    Hover(w, p);
    QTest::mouseClick(WindowOf(w), Qt::LeftButton, {}, w->mapTo(w->window(), p));
}
void ClickCentre(QWidget* w) {
    Click(w, w->rect().center());
}
void Key(QWidget* w, Qt::Key k) {
    QTest::keyClick(WindowOf(w), k);
}
QPoint RowCentre(QListWidget* list, int row) {
    return list->visualItemRect(list->item(row)).center();
}
QString FirstLine(const QListWidgetItem* item) {
    return item->text().section(QStringLiteral("\r\n"), 0, 0);
}

class ProfileMenuModalTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The installation's pictures and profile documents; the list files are the test's own.
        ASSERT_TRUE(QFile::link(QStringLiteral(TRX_STAGE_DIR "/skin"), appFolder() + "skin"));
        ASSERT_TRUE(QDir().mkpath(profiles()));
        QDirIterator it(QStringLiteral(TRX_STAGE_DIR "/profiles_trx"), QDir::Files);
        while (it.hasNext()) {
            it.next();
            if (it.fileName() == "recent.xml") {
                ASSERT_TRUE(QFile::copy(it.filePath(), profiles() + it.fileName()));
            } else if (it.fileName() != "last.xml" && it.fileName() != "userdefined.xml") {
                ASSERT_TRUE(QFile::link(it.filePath(), profiles() + it.fileName()));
            }
        }
        OutputFolder = root() + "/";
    }
    QString profiles() const { return ProfilesFolder(appFolder()); }

    // Runs the dialog modally; script drives it from inside the modal loop. The dialog is closed
    // (result -1) when the script stops early, so a failed step cannot hang the run.
    int RunModal(TfrmOption& dialog, const std::function<void()>& script) {
        QTimer::singleShot(0, &dialog, [&] {
            struct Ender {
                TfrmOption& d;
                ~Ender() {
                    if (d.isVisible())
                        d.done(-1);
                }
            } ender{dialog};
            if (!QTest::qWaitForWindowActive(&dialog, 5000)) {
                ADD_FAILURE() << "the dialog never became active";
                return;
            }
            script();
        });
        return dialog.exec();
    }

    FakeDesktopServices fake;
};

TEST_F(ProfileMenuModalTest, PointerAndKeysReachTheMenuWhileTheDialogIsModal) {
    TListMenu menu;
    TfrmOption dialog(fake);
    dialog.SetProfileMenu(&menu);
    ASSERT_EQ(dialog.cboProfile->itemText(0), "MPEG-4 Video(*.mp4)");
    const QByteArray recentBefore = readFile(profiles() + "recent.xml");

    const int result = RunModal(dialog, [&] {
        auto open = [&] {
            ClickCentre(dialog.cboProfile);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&menu, 5000)) << "the menu never took the focus";
            EXPECT_TRUE(dialog.FSkinCombo->Down());
        };
        // Hovering a group brings its list to the front: the list under the pointer.
        auto hoverGroup = [&](int group) {
            Hover(menu.LeftMenu, RowCentre(menu.LeftMenu, group));
            EXPECT_EQ(menu.CurrentList, menu.GroupLists.at(group));
            const QPoint inList = menu.GroupLists[group]->mapTo(&menu, QPoint(100, 20));
            QWidget* under = menu.childAt(inList);
            EXPECT_TRUE(under &&
                        (under == menu.GroupLists[group] || menu.GroupLists[group]->isAncestorOf(under)));
        };

        // Opened under the box, above the dialog: the dialog is the menu's transient parent.
        open();
        EXPECT_EQ(menu.windowHandle()->transientParent(), dialog.windowHandle());
        EXPECT_EQ(menu.pos(), dialog.cboProfile->mapToGlobal(QPoint(0, dialog.cboProfile->height())));

        // A pick by the pointer in a group other than the recent one.
        const int video = menu.GeneralVideoIndex;
        ASSERT_NE(video, menu.RecentIndex);
        hoverGroup(video);
        TODListBox* videoList = menu.GroupLists[video];
        const QString picked = FirstLine(videoList->item(2));
        Click(videoList->viewport(), RowCentre(videoList, 2));
        EXPECT_FALSE(menu.isVisible());
        EXPECT_FALSE(dialog.FSkinCombo->Down());
        EXPECT_EQ(dialog.cboProfile->itemText(0), picked);
        EXPECT_EQ(SelectedProfileFile, "avi.xml");
        EXPECT_EQ(dialog.cboExtensionName->currentText(), "avi");

        // Esc closes the menu and leaves the dialog open.
        open();
        Key(&menu, Qt::Key_Escape);
        EXPECT_FALSE(menu.isVisible());
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.cboProfile->itemText(0), picked);

        // The arrow below the list: while the pointer rests on it the timer moves the selection
        // one item every 300 ms; leaving it stops the timer.
        open();
        const int all = menu.AllProfilesIndex;
        hoverGroup(all);
        TODListBox* allList = menu.GroupLists[all];
        Hover(allList->viewport(), RowCentre(allList, 3));
        menu.PanelBottom->show(); // as the timer shows it when the list goes on below
        Hover(menu.imgBottom, QPoint(100, 8));
        EXPECT_TRUE(menu.tmrScroll.isActive());
        const int from = allList->currentRow();
        EXPECT_TRUE(QTest::qWaitFor([&] { return allList->currentRow() >= from + 2; }, 3000))
            << "from " << from << " to " << allList->currentRow();
        Hover(allList->viewport(), RowCentre(allList, 0));
        EXPECT_FALSE(menu.tmrScroll.isActive());
        Key(&menu, Qt::Key_Escape);
        EXPECT_FALSE(menu.isVisible());

        // A pick by the keys: the arrows move through the hovered group, Enter picks.
        open();
        const int audio = video + 1;
        hoverGroup(audio);
        TODListBox* audioList = menu.GroupLists[audio];
        const int start = audioList->currentRow();
        Key(&menu, Qt::Key_Down);
        Key(&menu, Qt::Key_Down);
        EXPECT_TRUE(menu.isVisible()) << "moving never picks";
        ASSERT_EQ(audioList->currentRow(), start + 2);
        const QString byKeys = FirstLine(audioList->item(start + 2));
        Key(&menu, Qt::Key_Return);
        EXPECT_FALSE(menu.isVisible());
        EXPECT_EQ(dialog.cboProfile->itemText(0), byKeys);

        // OK while the menu is open: the dialog goes, and the menu with it.
        open();
        ClickCentre(dialog.btnOk);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_FALSE(menu.isVisible());

    // A menu shown again without a dialog (nothing shows it so; a stray pick) leaves the closed
    // dialog and the recent list alone.
    const QString boxText = dialog.cboProfile->itemText(0);
    const QByteArray recentAfter = readFile(profiles() + "recent.xml");
    EXPECT_NE(recentAfter, recentBefore);
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu, 5000));
    TODListBox* videoList = menu.GroupLists[menu.GeneralVideoIndex];
    videoList->raise();
    Click(videoList->viewport(), RowCentre(videoList, 0));
    EXPECT_EQ(dialog.cboProfile->itemText(0), boxText);
    EXPECT_EQ(readFile(profiles() + "recent.xml"), recentAfter);
}

// The panels kept out of view hold boxes that change the written file (flips, crop, pad, hooks):
// Tab must not give them the focus, where a key would tick one unseen.
TEST_F(ProfileMenuModalTest, TabReachesOnlyTheControlsInView) {
    TListMenu menu;
    TfrmOption dialog(fake);
    dialog.SetProfileMenu(&menu);
    QList<QWidget*> visited;
    RunModal(dialog, [&] {
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(dialog.windowHandle(), Qt::Key_Tab);
            visited << QApplication::focusWidget();
        }
    });
    ASSERT_EQ(visited.size(), 40);
    for (QWidget* w : visited) {
        ASSERT_NE(w, nullptr);
        const QRect inDialog(w->mapTo(&dialog, QPoint(0, 0)), w->size());
        EXPECT_TRUE(dialog.rect().contains(inDialog)) << w->objectName().toStdString() << " is out of view";
    }
    EXPECT_TRUE(visited.contains(dialog.btnOk) && visited.contains(dialog.cboAudioCodec));
}

} // namespace
} // namespace trx
