/*
 * Drives the options dialog with mouse clicks and key presses and compares three places: its
 * controls, the globals MaxProcesses, RunPriority and OutputFolder, and the text of the settings
 * file. A test that needs given settings writes the file, calls LoadSettings to fill the globals,
 * then makes and shows the dialog, which takes its values from them. Apply and OK carry values the
 * other way, into globals and file. Desktop calls end in the scripted fake, so a reply has to be
 * queued before the click that uses it.
 */
#include "app/GeneralOptionsFrm.h"
#include "AppTestEnv.h"
#include "FakeDesktopServices.h"

#include "app/KeptFiles.h"
#include "app/UpDownEdit.h"
#include <QApplication>
#include <QButtonGroup>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>
#include <memory>

namespace trx {
namespace {

// The dialogs are locals of the test bodies, so they are gone before the fake they were given. The
// fake dies with the fixture, and its destructor then fails the test for replies left over.
class GeneralOptionTest : public AppTest {
protected:
    // The name is appended directly, so appFolder() has to end in a separator.
    QString ini() const { return appFolder() + "Setting.ini"; }
    std::unique_ptr<TFrmGeneralOption> make() { return std::make_unique<TFrmGeneralOption>(fake); }
    // The button ids are the priority numbers 0 to 3, so the result compares directly with
    // RunPriority. QButtonGroup gives -1 when nothing is checked.
    static int priority(TFrmGeneralOption& f) { return f.rdgrpPriorityItems->checkedId(); }
    FakeDesktopServices fake;
};

// Controls are found by object name, so renaming one breaks this test even if the form looks the
// same. Positions are relative to the control's parent, not to the dialog.
TEST_F(GeneralOptionTest, ControlsWithTheFormsTextsAndGeometry) {
    auto f = make();
    EXPECT_EQ(f->windowTitle(), QString("Options"));
    EXPECT_EQ(f->size(), QSize(445, 289));
    // A null text means the control is checked for its geometry only.
    struct Row {
        const char* name;
        QRect geometry;
        const char* text;
    } rows[] = {
        {"Options_bg", {0, -24, 537, 385}, nullptr},
        {"Convert", {8, 8, 429, 126}, "Convert"},
        {"Max", {10, 24, 262, 17}, "Maximun Simultaneous Running Processes:"},
        {"udProcess", {276, 21, 56, 22}, nullptr},
        {"rdgrpPriority", {6, 48, 417, 70}, "Priority in running background"},
        {"rdgrpPriority0", {4, 20, 202, 20}, "Run in normal priority"},
        {"rdgrpPriority1", {4, 42, 202, 20}, "Run in Lower priority "},
        {"rdgrpPriority2", {206, 20, 208, 20}, "Run in Lowest priority "},
        {"rdgrpPriority3", {206, 42, 208, 20}, "Run only when the system is idle"},
        {"Output", {8, 140, 429, 96}, "Output"},
        {"lblDestination", {10, 26, 72, 17}, "Destination:"},
        {"edtOutPutFolder", {84, 23, 335, 22}, nullptr},
        {"btnBrowse", {263, 58, 75, 25}, "Browse"},
        {"btnOpen", {344, 58, 75, 25}, "Open"},
        {"GroupBox1", {8, 336, 429, 50}, "Update"},
        {"btnCheckUpdate", {10, 18, 130, 25}, "Check for update"},
        {"btnRestore", {8, 252, 120, 25}, "Restore defaults"},
        {"btnOk", {200, 252, 75, 25}, "OK"},
        {"btnCancel", {281, 252, 75, 25}, "Cancel"},
        {"btnApply", {362, 252, 75, 25}, "Apply"},
    };
    for (const Row& r : rows) {
        QWidget* w = f->findChild<QWidget*>(r.name);
        ASSERT_NE(w, nullptr) << r.name;
        EXPECT_EQ(w->geometry(), r.geometry) << r.name;
        if (!r.text)
            continue;
        // The width is measured in the control's own font, so a font change that would cut off a
        // caption fails here.
        const QFontMetrics fm(w->font());
        QString text;
        int room = w->width();
        if (auto* l = qobject_cast<QLabel*>(w)) {
            text = l->text();
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            text = b->text();
            // Eight pixels are kept for the button's frame: a button 75 wide leaves 67 for its
            // caption.
            room = w->width() - 8;
            // A radio button also needs room for its indicator, which the text width leaves out,
            // so its size hint has to fit as well.
            if (qobject_cast<QRadioButton*>(w)) {
                EXPECT_LE(w->sizeHint().width(), w->width()) << r.name << " does not fit";
            }
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            text = g->title();
            room = w->width() - 20;
        }
        EXPECT_EQ(text, QString(r.text)) << r.name;
        EXPECT_LE(fm.horizontalAdvance(text), room) << r.name << " does not fit";
    }
    // The named edit has to be the one inside the spin box. Typed text and arrow steps then act on
    // the same value.
    EXPECT_EQ(f->findChild<QLineEdit*>("edtProcess"), f->udProcess->findChild<QLineEdit*>());
    EXPECT_EQ(f->udProcess->minimum(), 0);
    EXPECT_EQ(f->udProcess->maximum(), 100);
    EXPECT_TRUE(f->edtOutPutFolder->isReadOnly());
    // With the tabled sizes the group starts at 336 in a dialog 289 high. It exists but cannot be
    // seen or clicked.
    EXPECT_GE(f->GroupBox1->y(), f->height()) << "the update group lies outside the client area";
    EXPECT_TRUE(f->btnOk->isDefault());
    EXPECT_EQ(f->Options_bg->pixmap().size(), QSize(537, 385))
        << "the rendered background is in the resources";
}

TEST_F(GeneralOptionTest, WithoutSettingsRestoreAndOkWriteTheFile) {
    LoadSettings(); // no file: 0, 0, ""
    auto f = make();
    EXPECT_TRUE(QFileInfo(videos()).isDir()) << "the video folder is made when the dialog is created";
    // The driver runs inside fake.runModal below, in place of a real modal loop, so it has to be
    // queued before that call. The cast holds because only this dialog is passed in.
    fake.scriptModal([](QDialog& d) {
        auto& dlg = static_cast<TFrmGeneralOption&>(d);
        dlg.show();
        EXPECT_EQ(dlg.udProcess->value(), 0);
        EXPECT_EQ(dlg.edtProcess->text(), QString("0"));
        EXPECT_EQ(priority(dlg), 0);
        // The stored folder is empty, so the dialog shows the video folder with a separator at its
        // end.
        EXPECT_EQ(dlg.edtOutPutFolder->text(), QDir::homePath() + "/Videos/");
        QTest::mouseClick(dlg.btnRestore, Qt::LeftButton);
        EXPECT_EQ(dlg.udProcess->value(), 3);
        EXPECT_TRUE(dlg.btnApply->isEnabled());
        EXPECT_FALSE(QFileInfo::exists(SettingsFileName())) << "Restore stores nothing";
        QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
        EXPECT_FALSE(dlg.isVisible());
        return dlg.result();
    });
    EXPECT_EQ(fake.runModal(*f), int(QDialog::Accepted));
    // The whole file is compared, so an extra key, another order or a lost separator after the
    // folder fails too.
    EXPECT_EQ(readFile(ini()),
              "[general]\nprocesses=3\npriority=0\noutputfolder=" + videos().toUtf8() + "/\n");
    EXPECT_EQ(MaxProcesses, 3);
    EXPECT_EQ(OutputFolder, videos() + "/");
}

TEST_F(GeneralOptionTest, EachChangeEnablesApplyAndApplyStores) {
    writeFile(ini(),
              "; mine\n[general]\nprocesses=2\npriority=1\noutputfolder=" + root().toUtf8() + "\n[x]\ny=1\n");
    LoadSettings();
    auto f = make();
    f->show();
    EXPECT_EQ(priority(*f), 1);
    EXPECT_EQ(f->edtOutPutFolder->text(), root() + "/");
    // ASSERT leaves only this lambda, not the test, which goes on after a failure here.
    auto apply = [&] {
        QTest::mouseClick(f->btnApply, Qt::LeftButton);
        ASSERT_FALSE(f->btnApply->isEnabled());
    };
    // Starts from a disabled Apply, so that each later enabling comes from the one change made
    // just before it.
    apply();
    f->udProcess->stepUp();
    EXPECT_TRUE(f->btnApply->isEnabled()) << "process count";
    apply();
    QTest::mouseClick(f->rdgrpPriorityItems->button(3), Qt::LeftButton);
    EXPECT_TRUE(f->btnApply->isEnabled()) << "priority";
    apply();
    fake.scriptText("browseForFolder", videos());
    QTest::mouseClick(f->btnBrowse, Qt::LeftButton);
    // Browsing starts at the folder shown in the edit, and the owner is recorded by its object
    // name.
    EXPECT_EQ(fake.last("browseForFolder")->args,
              (QStringList{"FrmGeneralOption", "Select Destination Folder", root() + "/"}));
    EXPECT_TRUE(f->btnApply->isEnabled()) << "folder";
    apply();
    // Comments and foreign sections survive a store. The browsed folder is written as the desktop
    // returned it, without a separator at its end.
    EXPECT_EQ(readFile(ini()), "; mine\n[general]\nprocesses=3\npriority=3\noutputfolder=" +
                                   videos().toUtf8() + "\n[x]\ny=1\n");

    // Browse cancelled changes nothing.
    fake.scriptText("browseForFolder", "");
    QTest::mouseClick(f->btnBrowse, Qt::LeftButton);
    EXPECT_EQ(f->edtOutPutFolder->text(), videos());
    EXPECT_FALSE(f->btnApply->isEnabled());

    // The next start reads the browsed folder back with its separator.
    OutputFolder.clear();
    // The global was emptied just before, so the value checked next can come only from the file.
    LoadSettings();
    EXPECT_EQ(OutputFolder, videos() + "/");
}

TEST_F(GeneralOptionTest, CancelKeepsWhatApplyStoredAndShowingReloads) {
    writeFile(ini(), "[general]\nprocesses=2\n");
    LoadSettings();
    auto f = make();
    f->show();
    f->udProcess->setValue(6);
    f->udProcess->stepUp(); // 7; the arrow enables Apply
    QTest::mouseClick(f->btnApply, Qt::LeftButton);
    // Made after Apply, the count 9 and priority 2 are the edits that Cancel has to drop, while
    // the applied 7 stays.
    f->udProcess->setValue(9);
    QTest::mouseClick(f->rdgrpPriorityItems->button(2), Qt::LeftButton);
    QTest::mouseClick(f->btnCancel, Qt::LeftButton);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), int(QDialog::Rejected));
    EXPECT_EQ(MaxProcesses, 7);
    EXPECT_EQ(RunPriority, 0);
    EXPECT_TRUE(readFile(ini()).contains("processes=7\n"));
    // The same dialog object is shown again, so its controls still hold the dropped edits unless
    // showing reloads them.
    f->show();
    EXPECT_EQ(f->udProcess->value(), 7) << "unapplied edits are dropped";
    EXPECT_EQ(priority(*f), 0);
}

// A count of 500 ends as 100, the top of the arrows' range, and a priority of 7 as 3, the last
// radio button. Both are checked in the controls and, after Apply, in the globals.
TEST_F(GeneralOptionTest, OutOfRangeValuesFromTheFileAreClamped) {
    writeFile(ini(), "[general]\nprocesses=500\npriority=7\n");
    LoadSettings();
    auto f = make();
    f->show();
    EXPECT_EQ(f->udProcess->value(), 100);
    EXPECT_EQ(priority(*f), 3);
    QTest::mouseClick(f->btnApply, Qt::LeftButton);
    EXPECT_EQ(RunPriority, 3);
    EXPECT_EQ(MaxProcesses, 100);
}

// The range 0 to 100 binds the arrows, not the keyboard: a typed 250 is stored as it stands. Only
// text that is no integer, or a negative one, is refused.
TEST_F(GeneralOptionTest, TheTypedCountIsStoredAsTypedOrRefused) {
    writeFile(ini(), "[general]\nprocesses=2\n");
    LoadSettings();
    auto f = make();
    f->show();
    // Neither leaving the edit nor Return corrects a count outside the arrows' range; Return is OK.
    QTest::keyClick(f->edtProcess, Qt::Key_A, Qt::ControlModifier);
    // Everything was selected first, so the digits replace the loaded 2 instead of being added to
    // it.
    QTest::keyClicks(f->edtProcess, "250");
    // A spin box normally corrects its text when it loses focus. Sending the event directly tests
    // that moment without moving the focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(f->udProcess, &out);
    EXPECT_EQ(f->edtProcess->text(), QString("250"));
    QTest::keyClick(f->edtProcess, Qt::Key_Return);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(MaxProcesses, 250);
    EXPECT_TRUE(readFile(ini()).contains("processes=250\n"));
    // The arrows step within 0..100 from what is typed.
    f->show();
    f->edtProcess->setText("250");
    f->udProcess->stepDown();
    // The typed 250 is brought into the range before the step: one down from 100 is 99, not 249.
    EXPECT_EQ(f->edtProcess->text(), QString("99"));
    f->udProcess->setValue(100);
    f->udProcess->stepUp();
    EXPECT_EQ(f->edtProcess->text(), QString("100"));

    // Not an integer, or a negative count: the conversion error, nothing stored; Apply stays
    // disabled, OK keeps the dialog open.
    MaxProcesses = 7;
    // The list covers no text, letters, a number with a letter after it, a blank, a number too
    // large for 32 bits, and negatives down to the lowest 32-bit integer.
    for (const char* text : {"", "abc", "12x", " ", "99999999999", "-1", "-2147483648"}) {
        f->edtProcess->setText(QString::fromLatin1(text));
        // This leaves priority 2 waiting to be stored. RunPriority still being 0 afterwards shows
        // that the count is checked before the priority is stored.
        QTest::mouseClick(f->rdgrpPriorityItems->button(2), Qt::LeftButton);
        ASSERT_TRUE(f->btnApply->isEnabled());
        // Apply and OK each need a box of their own: a second box from one click fails at once as
        // unscripted, a missing one when the fake is destroyed.
        fake.script("messageBox");
        QTest::mouseClick(f->btnApply, Qt::LeftButton);
        // The recorded arguments are owner, icon and text, so index 2 is the message.
        EXPECT_EQ(fake.last("messageBox")->args[2],
                  QString("'%1' is not a valid integer value.").arg(QString::fromLatin1(text)));
        EXPECT_FALSE(f->btnApply->isEnabled()) << text;
        fake.script("messageBox");
        QTest::mouseClick(f->btnOk, Qt::LeftButton);
        EXPECT_TRUE(f->isVisible()) << text;
        // Memory holds 7 and the file 250, two different values, so a wrong store to either one
        // would be noticed.
        EXPECT_EQ(MaxProcesses, 7) << text;
        EXPECT_EQ(RunPriority, 0) << "nothing after the count is stored";
    }
    EXPECT_TRUE(readFile(ini()).contains("processes=250\n"));
    // 0 is a count: the batch on the main thread.
    f->edtProcess->setText("0");
    QTest::mouseClick(f->btnOk, Qt::LeftButton);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(MaxProcesses, 0);
    EXPECT_TRUE(readFile(ini()).contains("processes=0\n"));
}

TEST_F(GeneralOptionTest, AFileThatCannotBeWrittenIsReportedOnceAndTheValuesHoldForTheRun) {
    QStringList reports;
    SetWriteFailureReport([&reports](const QString& text) { reports << text; });
    auto f = make();
    f->show();
    // The folder is moved only after the dialog is shown, so loading is unaffected and only the
    // stores below meet the missing folder.
    SetAppFolderForTests(root() + "/gone/"); // the settings file cannot be written there
    f->udProcess->setValue(4);
    f->udProcess->stepUp();
    QTest::mouseClick(f->btnApply, Qt::LeftButton);
    EXPECT_EQ(reports, QStringList{WriteFailureText("Cannot write \"" + root() +
                                                    "/gone/Setting.ini\": No such file or directory.")});
    EXPECT_EQ(MaxProcesses, 5) << "the value holds in memory";

    // Not said again: OK closes the dialog as usual, with what the user chose in force.
    f->rdgrpPriorityItems->button(2)->click();
    QTest::mouseClick(f->btnOk, Qt::LeftButton);
    EXPECT_FALSE(f->isVisible());
    // The second store cannot reach the file either, but the new priority still takes effect in
    // memory.
    EXPECT_EQ(RunPriority, 2);
    EXPECT_EQ(reports.size(), 1);
    EXPECT_TRUE(fake.calls.empty()) << "no box of the dialog's own";
    // A failed write must not create the missing folder as a side effect.
    EXPECT_FALSE(QFileInfo::exists(root() + "/gone"));
}

TEST_F(GeneralOptionTest, OpenAndCheckForUpdateGoThroughTheDesktop) {
    auto f = make();
    f->show();
    fake.script("openWithDefault");
    QTest::mouseClick(f->btnOpen, Qt::LeftButton);
    // No folder was set, so Open gets the default video folder.
    EXPECT_EQ(fake.last("openWithDefault")->args, QStringList{videos() + "/"});
    // A desktop with nothing that opens folders: said so.
    fake.scriptResult("openWithDefault", false);
    fake.script("messageBox");
    // The click goes to the window at the button's position, not to the button itself, so Qt has
    // to find the control under the mouse as it does for a user.
    QTest::mouseClick(f->windowHandle(), Qt::LeftButton, {}, f->btnOpen->mapTo(f.get(), QPoint(10, 10)));
    // ASSERT is needed here because last() returns null when no box was recorded, and the next
    // check dereferences it.
    ASSERT_EQ(fake.count("messageBox"), 1);
    EXPECT_EQ(fake.last("messageBox")->args,
              (QStringList{"FrmGeneralOption", QString::number(int(TMsgIcon::Warning)),
                           "Could not open \"" + videos() + "/\"."}));
    fake.script("openWithDefault");
    f->btnCheckUpdateClick(); // its button lies outside the client area
    EXPECT_EQ(fake.last("openWithDefault")->args, QStringList{appFolder() + "help/update.html"});
}

TEST_F(GeneralOptionTest, TabVisitsOnlyTheControlsInView) {
    auto f = make();
    QList<QWidget*> visited;
    // exec() below blocks until the dialog closes, so the keys have to come from a timer that
    // fires inside its event loop.
    QTimer::singleShot(0, f.get(), [&] {
        // Closes the dialog on every way out of the callback, the early return included. Without
        // it exec() would not come back and the test would hang.
        struct Ender {
            TFrmGeneralOption& d;
            ~Ender() {
                if (d.isVisible())
                    d.done(-1);
            }
        } ender{*f};
        // Tab moves the focus only in an active window, so keys sent earlier would prove nothing.
        if (!QTest::qWaitForWindowActive(f.get(), 5000)) {
            ADD_FAILURE() << "the dialog never became active";
            return;
        }
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(f->windowHandle(), Qt::Key_Tab);
            visited << QApplication::focusWidget();
        }
    });
    f->exec();
    // Stops here if the callback gave up early, since the loop below would pass on an empty list.
    ASSERT_EQ(visited.size(), 12);
    for (QWidget* w : visited) {
        ASSERT_NE(w, nullptr);
        // A control's own position is relative to its parent, so it is mapped to the dialog before
        // the two rectangles are compared.
        const QRect inDialog(w->mapTo(f.get(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(f->rect().contains(inDialog)) << w->objectName().toStdString() << " is out of view";
    }
    EXPECT_FALSE(visited.contains(f->btnCheckUpdate));
    EXPECT_TRUE(visited.contains(f->btnOk) && visited.contains(f->btnRestore));
}

TEST_F(GeneralOptionTest, CentresOverTheMainForm) {
    QWidget main(nullptr, Qt::FramelessWindowHint);
    main.setGeometry(0, 150, 800, 500);
    auto f = make();
    // Set before show(), because the position is checked right after showing.
    f->SetMainForm(&main);
    f->show();
    const QRect fr = f->frameGeometry();
    // The main form's centre is 0 + 400 across and 150 + 250 down. Half the dialog's frame size is
    // taken off, title bar included.
    EXPECT_EQ(fr.topLeft(), QPoint(400 - fr.width() / 2, 150 + 250 - fr.height() / 2));
}

} // namespace
} // namespace trx
