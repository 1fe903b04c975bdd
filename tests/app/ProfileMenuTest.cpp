// The profile menu: lists from the catalogue and the list files, the messages to its target combo
// box, the remembered position and the form's geometry.
#include "app/ProfileMenu.h"
#include "AppTestEnv.h"
#include "app/KeptFiles.h"
#include "app/Messages.h"
#include "app/OptionFrmProfile.h"
#include "app/ProfileFiles.h"
#include "app/XmlDocument.h"

#include <QComboBox>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <vector>

namespace trx {
namespace {

constexpr QEvent::Type kChosen = WM_PROFILECHOSEN;
constexpr QEvent::Type kClosed = WM_PROFILEMENUCLOSED;

// Records the menu's messages and what the combo box and the menu looked like at each.
class RecordingCombo : public QComboBox {
public:
    // The order matters as much as the content: tests compare the whole sequence with the two
    // constants below.
    std::vector<QEvent::Type> seen;
    QStringList itemsAtChosen;
    // Has to be noted while the message is handled, because the menu is already hidden by the time
    // a test can look.
    bool menuVisibleAtChosen = false;
    // Set by makeMenu; while it is null, the menu is recorded as not visible.
    TListMenu* menu = nullptr;

protected:
    // Notes the three event types of interest and then passes every event on to QComboBox, so the
    // box still behaves as usual.
    bool event(QEvent* e) override {
        if (e->type() == kChosen || e->type() == kClosed || e->type() == QEvent::Leave) {
            seen.push_back(e->type());
            if (e->type() == kChosen) {
                for (int i = 0; i < count(); ++i)
                    itemsAtChosen << itemText(i);
                menuVisibleAtChosen = menu && menu->isVisible();
            }
        }
        return QComboBox::event(e);
    }
};

// A pick sends the chosen message first and then the same two events as a plain close.
const std::vector<QEvent::Type> kAfterPick{kChosen, QEvent::Leave, kClosed};
const std::vector<QEvent::Type> kAfterClose{QEvent::Leave, kClosed};

class ProfileMenuTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The folder must be there before a menu is constructed, because the constructor already
        // creates and writes list files in it.
        ASSERT_TRUE(QDir().mkpath(ProfilesFolder(appFolder())));
    }
    QString profiles() const { return ProfilesFolder(appFolder()); }

    // Links menu and target both ways: the menu sends its messages to target, and target asks the
    // menu whether it is visible. The target is a fixture member and so outlives the menu a test
    // holds. An empty catalogue gives the full set of groups that most tests rely on.
    std::unique_ptr<TListMenu> makeMenu(const QByteArray& catalogue = QByteArray()) {
        auto menu = std::make_unique<TListMenu>(nullptr, catalogue);
        target.menu = menu.get();
        menu->TargetCombo = &target;
        return menu;
    }
    // Waits until the window is really on screen, since the clicks that follow need a laid-out
    // list.
    static void showMenu(TListMenu& menu) {
        menu.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&menu, 5000));
    }
    // The group lists lie on top of each other in one place, so the wanted one is raised first.
    // The item's rectangle is in viewport coordinates, which is why the click goes to the viewport
    // and not to the list.
    static void clickItem(TODListBox* list, int row) {
        list->raise();
        const QRect r = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    }
    // An item's text is the profile name followed by its description, with CR LF between lines, so
    // index 0 is the name.
    static QStringList lines(const QListWidgetItem* item) {
        return item->text().split(QStringLiteral("\r\n"));
    }

    RecordingCombo target;
};

TEST_F(ProfileMenuTest, PickFillsTheTargetThenChosenLeaveClosed) {
    auto menu = makeMenu();
    showMenu(*menu);
    TODListBox* video = menu->GroupLists.at(menu->GeneralVideoIndex);
    clickItem(video, 2);
    EXPECT_EQ(target.seen, kAfterPick);
    EXPECT_TRUE(target.menuVisibleAtChosen); // the dialog's handler runs before the menu hides
    EXPECT_FALSE(menu->isVisible());
    const QString path = profiles() + "avi.xml";
    // The box receives the shown name as item 0 and the full path as item 1, while
    // SelectedProfileFile below keeps the path relative to the profile folder.
    EXPECT_EQ(target.itemsAtChosen, QStringList({"AVI - Audio-Video Interleaved(*.avi)", path}));
    EXPECT_EQ(menu->ProfilePath, path);
    EXPECT_EQ(SelectedProfileFile, "avi.xml");
    EXPECT_EQ(SelectedProfileImage, "profile_avi.png");
    EXPECT_EQ(menu->LastLeftIndex, menu->GeneralVideoIndex);
    EXPECT_EQ(menu->LastRightIndex, 2);
}

TEST_F(ProfileMenuTest, EscClosesWithLeaveThenClosed) {
    auto menu = makeMenu();
    RecordingCombo other;
    // Goes through the interface, as the dialog does, to show that position and height are
    // available there too.
    IOptionProfileMenu& asDialogSees = *menu;
    asDialogSees.ShowFor(&other, QPoint(40, 60));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(menu.get(), 5000));
    EXPECT_EQ(menu->pos(), QPoint(40, 60));
    EXPECT_EQ(asDialogSees.MenuHeight(), 510);
    // ShowFor made the other box the target; switching to the recording one that is checked sends
    // the closing events there.
    menu->TargetCombo = &target;
    QTest::keyClick(menu->GroupLists.at(menu->GeneralVideoIndex), Qt::Key_Escape);
    EXPECT_EQ(target.seen, kAfterClose);
    EXPECT_FALSE(menu->isVisible());
    // Closing without a pick must leave the box unfilled.
    EXPECT_EQ(target.count(), 0);
    // Closing twice tells the target once.
    menu->FormDeactivate();
    EXPECT_EQ(target.seen, kAfterClose);
}

TEST_F(ProfileMenuTest, ArrowsMoveAndNeverPickEnterPicks) {
    auto menu = makeMenu();
    showMenu(*menu);
    TODListBox* audio = menu->GroupLists.at(2);
    audio->raise();
    audio->setFocus();
    // The result does not depend on the starting row: Home goes to row 0 and the last Down to row
    // 1, which is the position expected below.
    for (Qt::Key k :
         {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_Home, Qt::Key_Down})
        QTest::keyClick(audio, k);
    EXPECT_TRUE(target.seen.empty());
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->LastLeftIndex, 2);
    EXPECT_EQ(menu->LastRightIndex, 1);
    // Moving inside a group also selects that group on the left, so both halves of the menu agree.
    EXPECT_EQ(menu->LeftMenu->currentRow(), 2);
    QTest::keyClick(audio, Qt::Key_Return);
    EXPECT_EQ(target.seen, kAfterPick);
    EXPECT_EQ(target.itemsAtChosen.value(1), profiles() + "wma.xml");
}

TEST_F(ProfileMenuTest, GroupsAndProfilesFromTheCatalogueAndTheListFiles) {
    // One entry has a line mark in its description and one has empty texts; together they cover
    // the split into lines and the bare name.
    writeFile(profiles() + "recent.xml",
              "<main><profile profilename=\"R1\" describename=\"a#13#10b\" profileimage=\"x.png\" "
              "profilefile=\"r1.xml\"/><profile profilename=\"R2\" describename=\"\" profileimage=\"\" "
              "profilefile=\"userdefined/r2.xml\"/></main>");
    auto menu = makeMenu();
    // The missing user list is created empty before it is read.
    pugi::xml_document user;
    // Constructing the menu was enough to create this file: a main element without children.
    XmlLoadFile(user, profiles() + "userdefined.xml");
    EXPECT_STREQ(XmlRoot(user).name(), "main");
    EXPECT_FALSE(XmlRoot(user).first_child());

    // The 21 groups are Recent at 0, the catalogue's 18 groups at 1 to 18, the user's own at 19
    // and all profiles at 20.
    ASSERT_EQ(menu->LeftMenu->count(), 21);
    EXPECT_EQ(menu->LeftMenu->item(0)->text(), "Recent");
    EXPECT_EQ(menu->LeftMenu->item(1)->text(), "General Video");
    EXPECT_EQ(menu->RecentIndex, 0);
    EXPECT_EQ(menu->GeneralVideoIndex, 1);
    EXPECT_EQ(menu->UserDefinedIndex, 19);
    EXPECT_EQ(menu->AllProfilesIndex, 20);
    ASSERT_EQ(menu->GroupLists.size(), 21u);
    EXPECT_EQ(menu->GroupLists[1]->count(), 14);
    EXPECT_EQ(lines(menu->GroupLists[1]->item(4)).size(), 4); // two line marks: four lines
    // The description ends with a line mark, so a last empty line belongs to the item.
    EXPECT_EQ(lines(menu->GroupLists[1]->item(9)),
              QStringList({"MOV - QuickTime(*.mov)", "Apple QuickTime movie format. ", ""}));

    TODListBox* recent = menu->GroupLists[0];
    ASSERT_EQ(recent->count(), 2);
    EXPECT_EQ(lines(recent->item(0)), QStringList({"R1", "a", "b"}));
    EXPECT_EQ(menu->GroupLists[19]->count(), 0);

    // Adds up groups 1 to 18. The list of all profiles has to match that sum, so it leaves out
    // recent and user entries and does not merge a profile that appears in two groups.
    int builtIn = 0;
    for (int g = 1; g < 19; ++g)
        builtIn += menu->GroupLists[g]->count();
    EXPECT_EQ(menu->GroupLists[20]->count(), builtIn);

    // A new entry in the list files shows at the next refresh; a pick there reads the file again.
    writeFile(profiles() + "userdefined.xml",
              "<main><profile profilename=\"Mine(*.mp4)\" describename=\"d\" profileimage=\"\" "
              "profilefile=\"userdefined/mine.xml\"/></main>");
    // The file was changed behind the menu's back; this call reads it again and rebuilds the
    // items.
    menu->RefreshUserAndRecent();
    ASSERT_EQ(menu->GroupLists[19]->count(), 1);
    showMenu(*menu);
    clickItem(menu->GroupLists[19], 0);
    EXPECT_EQ(target.itemsAtChosen, QStringList({"Mine(*.mp4)", profiles() + "userdefined/mine.xml"}));
    EXPECT_EQ(SelectedProfileFile, "userdefined/mine.xml");
}

TEST_F(ProfileMenuTest, AllProfilesResolvesByPosition) {
    auto menu = makeMenu();
    TODListBox* all = menu->GroupLists.at(menu->AllProfilesIndex);
    QStringList wma;
    // Collects the rows by their text. The same name stands there twice, so a lookup by name could
    // not tell the two rows apart.
    for (int i = 0; i < all->count(); ++i)
        if (all->item(i)->text().startsWith("WMA - Windows Media Audio"))
            wma << QString::number(i);
    ASSERT_EQ(wma.size(), 2); // listed in two groups
    for (const QString& row : wma) {
        showMenu(*menu);
        // Clears the events of the round before, so that each pick is compared on its own.
        target.seen.clear();
        // Making the row current scrolls the long list to it, so the click lands on a visible
        // item.
        all->setCurrentRow(row.toInt());
        clickItem(all, row.toInt());
        EXPECT_EQ(target.seen, kAfterPick);
        EXPECT_EQ(target.itemsAtChosen.value(1), profiles() + "wma.xml") << row.toStdString();
    }
}

TEST_F(ProfileMenuTest, LastPositionWrittenAndReadBack) {
    {
        // The inner block ends this menu's life before the next one is built, so the second can
        // know the position only from the file.
        auto menu = makeMenu();
        // First start: created, then rewritten with no position at once.
        pugi::xml_document last;
        XmlLoadFile(last, profiles() + "last.xml");
        const pugi::xml_node p = XmlRoot(last).first_child();
        EXPECT_STREQ(p.name(), "Profile");
        EXPECT_EQ(XmlAttr(p, "LeftIndex"), "-1");
        EXPECT_EQ(XmlAttr(p, "RightIndex"), "-1");
        // With -1 for both indexes there is no remembered place, and the menu starts at the first
        // profile of General Video.
        EXPECT_EQ(menu->LeftMenu->currentRow(), menu->GeneralVideoIndex);
        EXPECT_EQ(menu->GroupLists[menu->GeneralVideoIndex]->currentRow(), 0);

        showMenu(*menu);
        clickItem(menu->GroupLists[3], 4);
        EXPECT_EQ(target.seen, kAfterPick);
        menu->RefreshUserAndRecent(); // what the next showing does
        XmlLoadFile(last, profiles() + "last.xml");
        EXPECT_EQ(XmlAttr(XmlRoot(last).first_child(), "LeftIndex"), "3");
        EXPECT_EQ(XmlAttr(XmlRoot(last).first_child(), "RightIndex"), "4");
    }
    {
        auto menu = makeMenu();
        // The picked group and row come back from the file and are selected at once, before the
        // menu is shown.
        EXPECT_EQ(menu->LastLeftIndex, 3);
        EXPECT_EQ(menu->LastRightIndex, 4);
        EXPECT_EQ(menu->LeftMenu->currentRow(), 3);
        EXPECT_EQ(menu->GroupLists[3]->currentRow(), 4);
    }
    // Unreadable or missing numbers count as 0, the first child of the root is used whatever it is
    // called, and a row beyond the list selects nothing. A group beyond the list falls back to
    // General Video: 400 and 1 select group 1, row 1. The stored indexes stay as read; just the
    // selection is adjusted.
    const struct {
        const char* text;
        int left, right, leftRow, rightRow;
    } cases[] = {
        {"<main><Profile LeftIndex=\"abc\"/></main>", 0, 0, 0, -1}, // "Recent" is empty here
        {"<x><P LeftIndex=\"2\" RightIndex=\"99\"/><Q LeftIndex=\"5\"/></x>", 2, 99, 2, -1},
        {"<main><Profile LeftIndex=\"400\" RightIndex=\"1\"/></main>", 400, 1, 1, 1},
    };
    for (const auto& c : cases) {
        writeFile(profiles() + "last.xml", c.text);
        auto menu = makeMenu();
        EXPECT_EQ(menu->LastLeftIndex, c.left) << c.text;
        EXPECT_EQ(menu->LastRightIndex, c.right) << c.text;
        EXPECT_EQ(menu->LeftMenu->currentRow(), c.leftRow) << c.text;
        EXPECT_EQ(menu->GroupLists[c.leftRow]->currentRow(), c.rightRow) << c.text;
    }
}

TEST_F(ProfileMenuTest, APositionFileThatCannotBeWrittenIsReportedOnceAndThePositionHoldsForTheRun) {
    QStringList reports;
    SetWriteFailureReport([&reports](const QString& text) { reports << text; });
    ASSERT_TRUE(QDir().mkpath(profiles() + "last.xml")); // a folder where the file should be
    auto menu = makeMenu();
    showMenu(*menu);
    clickItem(menu->GroupLists[3], 4);
    EXPECT_EQ(target.seen, kAfterPick);
    // Hiding and showing again forces another attempt to write, which must fail without a second
    // report.
    menu->hide();
    showMenu(*menu); // every showing writes the position
    menu->RefreshUserAndRecent();
    // The position is still known although the file could not take it, so it is held in memory.
    EXPECT_EQ(menu->LastLeftIndex, 3);
    EXPECT_EQ(menu->LastRightIndex, 4);
    ASSERT_EQ(reports.size(), 1) << reports.join('|').toStdString();
    EXPECT_TRUE(reports[0].startsWith("Cannot write \"" + profiles() + "last.xml\": "))
        << reports[0].toStdString();
}

TEST_F(ProfileMenuTest, GeometryOfTheForm) {
    auto menu = makeMenu();
    const QImage img = menu->grab().toImage();
    // The width is a 1 pixel border, 150 for the groups, a 1 pixel gap, 358 for the profiles and
    // another border: 511. The height is 508 plus two borders: 510.
    EXPECT_EQ(img.size(), QSize(511, 510));
    EXPECT_EQ(menu->LeftMenu->geometry(), QRect(1, 1, 150, 508));
    for (TODListBox* list : menu->GroupLists)
        EXPECT_EQ(list->geometry(), QRect(152, 1, 358, 508));
    EXPECT_EQ(menu->PanelTop->geometry(), QRect(152, 1, 358, 17));
    // The lower panel ends at 492 + 17 = 509, level with the bottom of the lists, so it covers
    // their last 17 pixels when shown.
    EXPECT_EQ(menu->PanelBottom->geometry(), QRect(152, 492, 358, 17));
    EXPECT_FALSE(menu->PanelTop->isVisibleTo(menu.get()));
    EXPECT_FALSE(menu->RightMenu->isVisibleTo(menu.get()));
    const QColor sky(0x87, 0xCE, 0xEB);
    // The points lie on the border and in the gap between the two columns, where the form's own
    // colour must show through.
    for (QPoint p : {QPoint(0, 0), QPoint(151, 300), QPoint(510, 509), QPoint(300, 0)})
        EXPECT_EQ(img.pixelColor(p), sky) << p.x() << "," << p.y();
    EXPECT_EQ(img.pixelColor(100, 505), QColor(0xF1, 0xF5, 0xF9)); // the lists' colour
}

// A group list scrolls up and down only: its items take the width beside its vertical bar.
TEST_F(ProfileMenuTest, NoGroupListShowsAHorizontalBar) {
    auto menu = makeMenu();
    showMenu(*menu);
    QStringList withBar;
    // The lists overlap, so they are raised one after another; a list's bar has the same index as
    // the list itself.
    for (size_t g = 0; g < menu->GroupLists.size(); ++g) {
        TODListBox* list = menu->GroupLists[g];
        list->raise();
        list->grab(); // laid out and painted as shown
        // Lets pending layout work finish, as a bar might otherwise appear only after the check.
        QCoreApplication::processEvents();
        if (menu->ScrollBars[g]->IsBarVisible(0) || list->horizontalScrollBar()->isVisible())
            withBar << menu->LeftMenu->item(int(g))->text();
    }
    EXPECT_TRUE(withBar.isEmpty()) << withBar.join(", ").toStdString();
}

TEST_F(ProfileMenuTest, SingleFileCatalogue) {
    // The singlefile mark makes the profiles themselves the rows on the left, with no groups
    // between.
    const QByteArray catalogue =
        "<main><groups singlefile=\"yes\"><profile profilename=\"A(*.avi)\" describename=\"\" "
        "profileimage=\"\" profilefile=\"avi.xml\"/><profile profilename=\"M(*.mp3)\" describename=\"\" "
        "profileimage=\"\" profilefile=\"mp3.xml\"/></groups></main>";
    auto menu = makeMenu(catalogue);
    // Without the profile column the width is 150 plus two borders, 152; the height does not
    // change.
    EXPECT_EQ(menu->grab().size(), QSize(152, 510));
    ASSERT_EQ(menu->LeftMenu->count(), 2);
    EXPECT_EQ(menu->LeftMenu->item(1)->text(), "M(*.mp3)");
    showMenu(*menu);
    menu->LeftMenu->setCurrentRow(1);
    clickItem(menu->LeftMenu, 1);
    EXPECT_EQ(target.seen, kAfterPick);
    // In this mode the box receives the path alone, as item 0, unlike the name and path of a
    // grouped pick.
    EXPECT_EQ(target.itemsAtChosen, QStringList({profiles() + "mp3.xml"}));
}

TEST_F(ProfileMenuTest, ItemTexts) {
    // Each #13#10 mark becomes a CR LF, so one at the end leaves a last empty line. Spaces before
    // a mark are kept, as "a " shows.
    const struct {
        const char* describe;
        QStringList lines;
    } cases[] = {
        {"one", {"N", "one"}},
        {"a #13#10b#13#10c", {"N", "a ", "b", "c"}},
        {"x#13#10", {"N", "x", ""}},
        {"up#13#10low#13#10mixed#13#10", {"N", "up", "low", "mixed", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfileItemText("N", c.describe).split("\r\n"), c.lines) << c.describe;
}

} // namespace
} // namespace trx
