// The main window with a scripted options dialog and the fake desktop: its form, adding files,
// the queue buttons, renaming outputs, removing and clearing, notices and the frame's start-up.
#include "app/MainFrm.h"
#include "app/AppRuntime.h"
#include "app/SystemColorResolver.h"
#include "controls/ListViewEx.h"
#include "controls/XGraphic.h"
#include "engine/AVProbe.h"
#include "engine/FFmpeg.h"
#include "engine/SystemColors.h"
#include "platform/MainThread.h"

#include "AppTestEnv.h"
#include "FakeDesktopServices.h"
#include "FirstLuma.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

using namespace trx;

namespace {

const QString kInput = QStringLiteral(TRX_FIXTURES_DIR "/av.mp4"); // 2 s, 160x120

// A stand-in for the options dialog: remembers the probed file and, on OK, reserves
// <outdir>/<input base>_(new).<ext> the way the real dialog does.
struct ScriptedKit {
    QString OutDir;
    QString Ext = QStringLiteral(".avi");
    bool CustomHook = false;     // the flag of the next outputs
    std::string ExtOptions;      // the option text of the next outputs
    std::string InputExtOptions; // the option text of the next inputs
    int Created = 0;

    TOptionDialogKit Make() {
        TOptionDialogKit kit;
        kit.Create = [this](DesktopServices&, QWidget* owner) {
            ++Created;
            auto* d = new QDialog(owner);
            d->setObjectName(QStringLiteral("frmOption"));
            return d;
        };
        kit.InitMediaInfo = [](QDialog& d, TAVProbe& probe) {
            const std::u16string name = probe.GetFileName();
            d.setProperty("input", QString::fromUtf16(name.data(), qsizetype(name.size())));
        };
        kit.GetOutputOptions = [this](QDialog& d) {
            const QString in = d.property("input").toString();
            const QString out = ReserveNewOutputFile(OutDir + "/" + QFileInfo(in).completeBaseName(), Ext);
            TOutputOptions o;
            o.FileName = out.toStdU16String();
            o.FileExt = Ext.toStdString();
            o.CustomHook = CustomHook;
            o.ExtOptions = ExtOptions;
            return o;
        };
        kit.GetInputOptions = [this](QDialog& d) {
            TInputOptions i;
            i.FileName = d.property("input").toString().toStdU16String();
            i.ExtOptions = InputExtOptions;
            return i;
        };
        return kit;
    }
};

class MainFrmTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The installation's libraries and pictures, read in place.
        for (const char* entry : {"LibAV", "skin"})
            ASSERT_TRUE(QFile::link(QStringLiteral(TRX_STAGE_DIR "/") + entry, appFolder() + entry));
        ASSERT_TRUE(QDir(root()).mkpath("out"));
        Kit.OutDir = root() + "/out";
        InitMainThread();
        InstallMainThreadWakeUp();
        Form = std::make_unique<TfrmMain>(Services, Kit.Make());
    }
    void TearDown() override {
        Form.reset();
        SetMainThreadWakeUp(nullptr);
        AppTest::TearDown();
    }

    QString Cell(int row, int sub) const {
        QTableWidgetItem* item = Form->lvFiles->item(row, sub + 1);
        return item ? item->text() : QString();
    }
    // Adds a file through the Add button, the dialog answered with result.
    void Add(const QString& file, int result = QDialog::Accepted) {
        Services.scriptText("openFileName", file);
        Services.scriptModal([result](QDialog&) { return result; });
        Form->btnAddClick();
    }
    // A row that is still converting whenever the test acts: 10 s read at its own pace.
    void AddConvertingUntilStopped() {
        Kit.InputExtOptions = "re=1\r\n";
        Add(QStringLiteral(TRX_FIXTURES_DIR "/long.mkv"));
        Kit.InputExtOptions.clear();
    }
    // A left click on a control of the window, delivered to the window as the window system does.
    void Click(QWidget* w) {
        QTest::mouseClick(Form->windowHandle(), Qt::LeftButton, {}, w->mapTo(Form.get(), w->rect().center()));
    }
    std::vector<bool> States() const {
        std::vector<bool> s;
        for (TXGraphic* b : {Form->btnAdd, Form->btnRemove, Form->btnClear, Form->btnStart, Form->btnStop,
                             Form->btnPause, Form->btnUp, Form->btnDown})
            s.push_back(b->isEnabled());
        return s;
    }

    FakeDesktopServices Services;
    ScriptedKit Kit;
    std::unique_ptr<TfrmMain> Form;
};

TEST_F(MainFrmTest, FormHasItsGeometryPicturesAndTitle) {
    Form->show();
    EXPECT_EQ(Form->geometry(), QRect(0, 150, 800, 500)); // centred on the 800x800 screen
    const QImage shot = Form->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(800, 500));
    const struct {
        const char* name;
        QRect rect;
    } table[] = {{"XGraphicClose", {778, 0, 22, 21}},
                 {"XGraphicMin", {756, 0, 22, 21}},
                 {"btnAdd", {1, 21, 78, 69}},
                 {"btnRemove", {81, 21, 80, 69}},
                 {"btnHelp", {321, 21, 80, 69}},
                 {"btnStart", {400, 100, 42, 42}},
                 {"btnLocation", {700, 100, 42, 42}},
                 {"lvFiles", {24, 145, 754, 314}},
                 {"Panel_Gettingstarted", {25, 146, 752, 312}},
                 {"chkShutDown", {370, 464, 353, 17}}};
    for (const auto& t : table) {
        QWidget* w = Form->findChild<QWidget*>(QLatin1String(t.name));
        ASSERT_TRUE(w) << t.name;
        EXPECT_EQ(w->geometry(), t.rect) << t.name;
    }
    {
        // The shutdown text is shown whole in the box's own width.
        QStyleOptionButton opt;
        opt.initFrom(Form->chkShutDown);
        opt.text = Form->chkShutDown->text();
        const QRect text =
            Form->chkShutDown->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, Form->chkShutDown);
        EXPECT_LE(Form->chkShutDown->fontMetrics().horizontalAdvance(opt.text), text.width());
    }
    EXPECT_EQ(Form->lblTitle->text(), QStringLiteral("Morvelant Trexavo 3.0"));
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Morvelant Trexavo"));
    EXPECT_TRUE(Form->windowFlags() & Qt::FramelessWindowHint);
    // The background and the getting-started picture come from the installation's skin.
    const QImage bg(appFolder() + "skin/default_trx/main_bg_trx.png");
    const QImage qe(appFolder() + "skin/default_trx/qe_trx.png");
    ASSERT_FALSE(bg.isNull());
    ASSERT_FALSE(qe.isNull());
    EXPECT_EQ(shot.pixel(450, 60), bg.convertToFormat(QImage::Format_RGB32).pixel(450, 60));
    EXPECT_EQ(shot.pixel(25 + 400, 146 + 250), qe.convertToFormat(QImage::Format_RGB32).pixel(400, 250));
    // A button shows its normal picture.
    const QImage add = Form->btnAdd->PictureNormal().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(add.isNull());
    EXPECT_EQ(shot.copy(1, 21, 78, 69).convertToFormat(QImage::Format_RGB32).pixel(39, 60),
              add.pixel(39, 60));
    const int widths[] = {120, 68, 76, 156, 90, 80, 80, 80};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Form->lvFiles->columnWidth(i), widths[i]) << i;
    EXPECT_EQ(Form->lvFiles->horizontalHeaderItem(4)->text(), QStringLiteral("Output Duration"));
    EXPECT_EQ(States(), (std::vector<bool>{true, false, false, false, false, false, false, false}));
}

TEST_F(MainFrmTest, AddingAFileFillsARowAndLogs) {
    Add(kInput);
    ASSERT_EQ(Form->lvFiles->rowCount(), 1);
    EXPECT_FALSE(Form->Panel_Gettingstarted->isVisible());
    EXPECT_EQ(Cell(0, -1), QStringLiteral("av.mp4"));
    EXPECT_EQ(Cell(0, 0), QStringLiteral("00:00:02"));
    EXPECT_EQ(Cell(0, 1), QString::asprintf("%.2fMB", QFileInfo(kInput).size() / 1024.0 / 1024.0));
    EXPECT_EQ(Cell(0, 2), QStringLiteral("av_(new).avi"));
    EXPECT_EQ(Cell(0, 5), QStringLiteral("Waiting"));
    EXPECT_EQ(Cell(0, 6), QStringLiteral("Setting"));
    EXPECT_TRUE(QFileInfo::exists(Kit.OutDir + "/av_(new).avi"));
    EXPECT_EQ(Form->GetItemTaskIndex(0), 0);
    EXPECT_TRUE(Form->IsItemEditable(0));
    EXPECT_TRUE(Form->LogLines().join('\n').contains("\n***File has been added to convert list.\n"))
        << Form->LogLines().join('|').toStdString();
    EXPECT_EQ(States(), (std::vector<bool>{true, true, true, true, false, false, true, true}));
    EXPECT_EQ(Form->Vexlo().TasksCount(), 1);
}

// The title held by a press moves the window only once the pointer moves: a click without any pause
// asks the window manager for nothing (asked on the press, it would go on following the pointer).
TEST_F(MainFrmTest, TheTitleMovesTheWindowOnlyWhenThePointerMovesWhileHeld) {
    int asked = 0;
    bool manager = true;
    SetSystemMoveForTests([&](QWindow*) {
        ++asked;
        return manager;
    });
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get(), 5000));
    QWindow* w = Form->windowHandle();
    const QPoint title = Form->lblTitle->mapTo(Form.get(), QPoint(10, 7));
    QTest::mousePress(w, Qt::LeftButton, {}, title);
    QTest::mouseRelease(w, Qt::LeftButton, {}, title);
    EXPECT_EQ(asked, 0);
    QTest::mouseMove(w, title + QPoint(40, 30));
    EXPECT_EQ(asked, 0);

    QTest::mousePress(w, Qt::LeftButton, {}, title);
    QTest::mouseMove(w, title + QPoint(30, 20));
    QTest::mouseMove(w, title + QPoint(35, 25));
    EXPECT_EQ(asked, 1) << "once per press";
    QTest::mouseRelease(w, Qt::LeftButton, {}, title + QPoint(35, 25));

    // Without the window manager's move the window follows the pointer until the release.
    manager = false;
    const QPoint start = Form->pos();
    QTest::mousePress(w, Qt::LeftButton, {}, title);
    QTest::mouseMove(w, title + QPoint(30, 20));
    EXPECT_EQ(Form->pos(), start + QPoint(30, 20));
    QTest::mouseRelease(w, Qt::LeftButton, {}, title);
    QTest::mouseMove(w, title + QPoint(50, 50));
    EXPECT_EQ(Form->pos(), start + QPoint(30, 20));
    SetSystemMoveForTests(nullptr);
}

TEST_F(MainFrmTest, DoubleClickOnTheLogClearsIt) {
    writeFile(root() + "/noise.mp4", QByteArray(4000, 'x'));
    Services.script("messageBox");
    Services.script("messageBox");
    Form->DropFile(root() + "/noise.mp4"); // logs its load error
    ASSERT_FALSE(Form->LogLines().isEmpty());
    QTest::mouseClick(Form->mmoLog->viewport(), Qt::LeftButton);
    EXPECT_FALSE(Form->LogLines().isEmpty()) << "a single click keeps the lines";
    QTest::mouseDClick(Form->mmoLog->viewport(), Qt::LeftButton);
    EXPECT_EQ(Form->LogLines(), QStringList());
    Form->DropFile(root() + "/noise.mp4");
    EXPECT_TRUE(Form->LogLines().join('\n').contains("***File load error: ")) << "later lines are kept";
}

TEST_F(MainFrmTest, CancelBadFilesFoldersAndBusyDropsAddNothing) {
    Add(kInput, QDialog::Rejected);
    EXPECT_EQ(Form->lvFiles->rowCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(Kit.OutDir + "/av_(new).avi"));
    EXPECT_EQ(States()[1], false);

    writeFile(root() + "/noise.mp4", QByteArray(4000, 'x'));
    Services.script("messageBox");
    Form->DropFile(root() + "/noise.mp4");
    EXPECT_TRUE(Form->LogLines().join('\n').contains("***File load error: "));
    Form->DropFile(root() + "/out"); // a folder
    EXPECT_EQ(Kit.Created, 1);

    // A drop on the list: only the first of several files.
    Services.scriptModal([](QDialog&) { return QDialog::Accepted; });
    QMimeData mime;
    mime.setUrls(
        {QUrl::fromLocalFile(kInput), QUrl::fromLocalFile(QStringLiteral(TRX_FIXTURES_DIR "/av.avi"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Form->lvFiles->viewport(), &enter);
    QDragMoveEvent move(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Form->lvFiles->viewport(), &move);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Form->lvFiles->viewport(), &drop);
    EXPECT_EQ(Form->lvFiles->rowCount(), 1);

    Form->btnAdd->setEnabled(false); // as during a batch
    Form->DropFile(kInput);
    EXPECT_EQ(Form->lvFiles->rowCount(), 1);
}

// A drag over the window as the window system delivers it: enter, move and drop on the QWindow,
// with the source offering Copy and Move and proposing Move (Shift held). The drop action the
// source would be told, and whether the drop was taken.
struct DragOutcome {
    Qt::DropAction moveAction, dropAction;
    bool moveAccepted, dropAccepted;
};
DragOutcome DragOnto(QWindow* window, QPoint pos, const QString& file) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(pos, offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDragMoveEvent move(pos, offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &move);
    QDropEvent drop(QPointF(pos), offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window, &drop);
    return {move.dropAction(), drop.dropAction(), move.isAccepted(), drop.isAccepted()};
}

TEST_F(MainFrmTest, DropsAreTakenAsCopiesAndRefusedWhileBusy) {
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    QWindow* window = Form->windowHandle();
    const QPoint onList(24 + 300, 145 + 100), onWindow(100, 480);
    for (const QPoint& at : {onWindow, onList}) {
        Services.scriptModal([](QDialog&) { return QDialog::Accepted; });
        const DragOutcome d = DragOnto(window, at, kInput);
        EXPECT_TRUE(d.moveAccepted && d.dropAccepted) << at.x();
        EXPECT_EQ(d.moveAction, Qt::CopyAction) << at.x();
        EXPECT_EQ(d.dropAction, Qt::CopyAction) << at.x();
    }
    EXPECT_EQ(Form->lvFiles->rowCount(), 2);
    Form->btnAdd->setEnabled(false); // as during a batch: nothing is taken, so nothing is accepted
    for (const QPoint& at : {onWindow, onList}) {
        const DragOutcome d = DragOnto(window, at, kInput);
        EXPECT_FALSE(d.moveAccepted || d.dropAccepted) << at.x();
    }
    EXPECT_EQ(Form->lvFiles->rowCount(), 2);
}

TEST_F(MainFrmTest, ABatchEndsWithOnlyClearAndShutsDownWhenAsked) {
    MaxProcesses = 0; // inline: Start returns after the batch
    Add(kInput);
    Form->chkShutDown->setChecked(true);
    Services.script("powerOff");
    Form->btnStartClick();
    EXPECT_EQ(Services.count("powerOff"), 1);
    EXPECT_EQ(Cell(0, 5), QStringLiteral("Completed")) << Form->LogLines().join('\n').toStdString();
    EXPECT_FALSE(Form->IsItemEditable(0));
    EXPECT_FALSE(Form->Converting());
    EXPECT_EQ(States(), (std::vector<bool>{false, false, true, false, false, false, false, false}));
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                            Kit.OutDir + "/av_(new).avi"});
    ASSERT_TRUE(probe.waitForFinished(20000));
    EXPECT_NEAR(probe.readAllStandardOutput().trimmed().toDouble(), 2.0, 0.2);
    Form->btnClearClick();
    EXPECT_EQ(Form->lvFiles->rowCount(), 0);
    EXPECT_EQ(Form->Vexlo().TasksCount(), 0);
    EXPECT_EQ(States(), (std::vector<bool>{true, false, false, false, false, false, false, false}));
}

TEST_F(MainFrmTest, ThreadedBatchStoppedEndsAbortedWithoutShutdown) {
    MaxProcesses = 2;
    Add(kInput);
    Add(kInput);
    Form->chkShutDown->setChecked(true);
    Form->btnStartClick();
    EXPECT_TRUE(Form->Converting());
    EXPECT_EQ(States(), (std::vector<bool>{false, false, false, false, true, true, false, false}));
    Form->btnPauseClick();
    for (int r = 0; r < 2; ++r)
        if (Cell(r, 5) != "Completed") {
            EXPECT_EQ(Cell(r, 5), QStringLiteral("Pause"));
        }
    Form->btnStopClick(); // waits; no powerOff is scripted, so one would fail the test
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form->btnClear->isEnabled(); }, 10000));
    EXPECT_FALSE(Form->Converting());
    EXPECT_FALSE(Form->Paused());
}

TEST_F(MainFrmTest, PauseMarksOnlyRowsStillConvertingOrWaiting) {
    MaxProcesses = 1; // one at a time, in the order added
    Kit.Ext = ".zzz"; // no container of that name: the first row aborts at once
    Add(kInput);
    Kit.Ext = ".avi";
    AddConvertingUntilStopped(); // still converting when paused
    Add(kInput);                 // still waiting
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Click(Form->btnStart);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(0, 5) == "Aborted" && Cell(1, 5).endsWith('%'); }, 20000))
        << Cell(0, 5).toStdString() << " " << Cell(1, 5).toStdString();
    Click(Form->btnPause);
    EXPECT_EQ(Cell(0, 5), QStringLiteral("Aborted"));
    EXPECT_EQ(Cell(1, 5), QStringLiteral("Pause"));
    EXPECT_EQ(Cell(2, 5), QStringLiteral("Pause"));
    // A notice the conversion sent just before the pause, delivered after it.
    TProgressInfo late;
    late.TaskIndex = 1;
    late.CurrentDuration = 1000000;
    late.TotalDuration = 10000000;
    Form->VexloProgress(Form->Vexlo(), &late);
    QTest::qWait(200);
    EXPECT_EQ(Cell(1, 5), QStringLiteral("Pause"));
    EXPECT_EQ(Cell(2, 5), QStringLiteral("Pause"));
    Click(Form->btnStop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->btnClear->isEnabled(); }, 20000));
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(Cell(r, 5), QStringLiteral("Aborted")) << r;
}

TEST_F(MainFrmTest, AFileTheProbeRefusesIsShownWithTheLoggedReason) {
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    writeFile(root() + "/noise.mp4", QByteArray(4000, 'x'));
    Services.scriptText("openFileName", root() + "/noise.mp4");
    Services.script("messageBox");
    Click(Form->btnAdd);
    EXPECT_EQ(Form->lvFiles->rowCount(), 0);
    const QStringList log = Form->LogLines().filter("***File load error: ");
    ASSERT_EQ(log.size(), 1) << Form->LogLines().join('|').toStdString();
    const QString reason = log[0].mid(QStringLiteral("***File load error: ").size());
    ASSERT_FALSE(reason.isEmpty());
    ASSERT_TRUE(Services.last("messageBox"));
    EXPECT_EQ(Services.last("messageBox")->args,
              (QStringList{"frmMain", QString::number(int(TMsgIcon::Warning)),
                           "Could not add \"noise.mp4\".\n" + reason + (reason.endsWith('.') ? "" : ".")}));
}

// A name whose bytes are not UTF-8 reaches the window decoded into a name no file has: it is
// refused with that reason, not offered to the engine as a missing file.
TEST_F(MainFrmTest, ANameThatIsNotUtf8IsRefusedWithItsReason) {
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    const QByteArray bytes = QFile::encodeName(root()) + "/bad-\xff.mp4";
    QFile::copy(QStringLiteral(TRX_FIXTURES_DIR "/av.mp4"), root() + "/good.mp4");
    ASSERT_EQ(::rename(QFile::encodeName(root() + "/good.mp4").constData(), bytes.constData()), 0);
    const QString name = QFile::decodeName(bytes);
    ASSERT_TRUE(name.contains(QChar::ReplacementCharacter));
    Services.scriptText("openFileName", name);
    Services.script("messageBox");
    Click(Form->btnAdd);
    EXPECT_EQ(Form->lvFiles->rowCount(), 0);
    const QString reason = QStringLiteral(
        "Its name is not valid UTF-8 text, so it cannot be opened; rename the file to convert it");
    EXPECT_TRUE(Form->LogLines().contains("***File load error: " + name + ": " + reason))
        << Form->LogLines().join('|').toStdString();
    ASSERT_TRUE(Services.last("messageBox"));
    EXPECT_EQ(Services.last("messageBox")->args,
              (QStringList{"frmMain", QString::number(int(TMsgIcon::Warning)),
                           "Could not add \"" + QFileInfo(name).fileName() + "\".\n" + reason + "."}));
}

// The tool tip the list shows over a row's Status cell, asked for as the window system does.
QString StatusToolTip(TfrmMain& form, int row) {
    QTableWidgetItem* item = form.lvFiles->item(row, 6);
    const QPoint at = form.lvFiles->visualItemRect(item).center();
    QHelpEvent help(QEvent::ToolTip, at, form.lvFiles->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(form.lvFiles->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// Each way a row ends "Aborted" gives its own reason: the engine's failure, the component's refusal
// of the output at Start (not the later "no output file"), and the user's Stop.
TEST_F(MainFrmTest, AbortedRowsCarryTheirReasonInTheToolTipAndTheLog) {
    MaxProcesses = 1; // one at a time, in the order added
    Kit.Ext = ".zzz"; // no container of that name
    Add(kInput);
    Kit.Ext = ".avi";
    Kit.ExtOptions = "nosuchoption=1\r\n"; // refused by SetOutputFile
    Add(kInput);
    Kit.ExtOptions.clear();
    AddConvertingUntilStopped(); // stopped while converting
    Add(kInput);                 // stopped before it began
    // The component's own words for the refusal, asked of a second component.
    std::string refusal;
    {
        TVexlo other;
        ASSERT_TRUE(other.LoadAVLib(u""));
        TInputOptions in;
        const int t = other.AddTask(kInput.toStdU16String(), &in);
        TOutputOptions out;
        out.ExtOptions = "nosuchoption=1\r\n";
        ASSERT_FALSE(other.SetOutputFile(t, (Kit.OutDir + "/x.avi").toStdU16String(), &out));
        refusal = other.LastErrMsg;
        other.ClearTasks();
    }
    ASSERT_FALSE(refusal.empty());
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    Click(Form->btnStart);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(2, 5).endsWith('%'); }, 20000)) << Cell(2, 5).toStdString();
    Click(Form->btnStop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->btnClear->isEnabled(); }, 20000));
    const QString log = Form->LogLines().join('\n');
    const struct {
        int row;
        QString reason;
    } rows[] = {{1, QString::fromStdString(refusal)},
                {2, QStringLiteral("Stopped by the user")},
                {3, QStringLiteral("Stopped by the user")}};
    for (const auto& r : rows) {
        EXPECT_EQ(Cell(r.row, 5), QStringLiteral("Aborted")) << r.row;
        EXPECT_EQ(StatusToolTip(*Form, r.row), r.reason) << r.row;
        EXPECT_TRUE(
            log.contains(QStringLiteral("***Conversion aborted (%1): %2").arg(Cell(r.row, -1), r.reason)))
            << r.row << log.toStdString();
    }
    // The engine's failure: its own message, also logged by the engine.
    const QString engine = StatusToolTip(*Form, 0);
    EXPECT_EQ(Cell(0, 5), QStringLiteral("Aborted"));
    EXPECT_FALSE(engine.isEmpty());
    EXPECT_NE(engine, QStringLiteral("At least one output file must be specified"));
    EXPECT_TRUE(log.contains("***Conversion aborted (av.mp4): " + engine)) << log.toStdString();
    EXPECT_FALSE(log.contains("): At least one output file must be specified")) << log.toStdString();
}

// Every way to open something on the desktop says so when nothing opens it.
TEST_F(MainFrmTest, OpeningWithoutAnOpenerIsReported) {
    MaxProcesses = 0;
    OutputFolder = Kit.OutDir + "/";
    Add(kInput);
    Form->btnStartClick();
    ASSERT_EQ(Cell(0, 5), QStringLiteral("Completed"));
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    const QString output = Form->Container(0)->OutputFileName;
    auto expectBox = [&](const QString& path, const char* what) {
        ASSERT_TRUE(Services.last("messageBox")) << what;
        EXPECT_EQ(Services.last("messageBox")->args,
                  (QStringList{"frmMain", QString::number(int(TMsgIcon::Warning)),
                               "Could not open \"" + path + "\"."}))
            << what;
        Services.calls.clear();
    };
    // A menu item of the list's context menu, opened with a right click on the first row.
    auto menuItem = [&](QAction* action) {
        const QPoint cell = Form->lvFiles->visualItemRect(Form->lvFiles->item(0, 0)).center();
        QTest::mouseClick(Form->windowHandle(), Qt::RightButton, {},
                          Form->lvFiles->viewport()->mapTo(Form.get(), cell));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Form->PopupMenu1->isVisible(); }, 5000));
        ASSERT_TRUE(action->isEnabled()) << action->text().toStdString();
        QTest::mouseClick(Form->PopupMenu1->windowHandle(), Qt::LeftButton, {},
                          Form->PopupMenu1->actionGeometry(action).center());
    };

    Services.scriptResult("openWithDefault", false);
    Services.script("messageBox");
    Click(Form->btnHelp);
    expectBox(appFolder() + "help/index.html", "Help");

    Services.scriptResult("openWithDefault", false); // Location without a selected row: the folder
    Services.script("messageBox");
    Click(Form->btnLocation);
    expectBox(Kit.OutDir + "/", "Location, folder");

    Form->lvFiles->selectRow(0);
    Services.scriptResult("showInFileManager", false);
    Services.script("messageBox");
    Click(Form->btnLocation);
    expectBox(Kit.OutDir, "Location, file");

    Services.scriptResult("showInFileManager", false);
    Services.script("messageBox");
    menuItem(Form->mnuOpenFolder);
    expectBox(Kit.OutDir, "Open Folder");

    Services.scriptResult("openWithDefault", false);
    Services.script("messageBox");
    menuItem(Form->mnuPlay);
    expectBox(output, "Play Output");
}

TEST_F(MainFrmTest, RemoveAndClearDeleteOnlySmallOutputs) {
    Add(kInput);
    Add(kInput);
    ASSERT_EQ(Form->lvFiles->rowCount(), 2);
    const QString first = Form->Container(0)->OutputFileName;
    const QString second = Form->Container(1)->OutputFileName;
    writeFile(second, QByteArray(128, 'v')); // a real output stays
    Form->lvFiles->selectRow(0);
    Form->btnRemoveClick();
    EXPECT_FALSE(QFileInfo::exists(first));
    ASSERT_EQ(Form->lvFiles->rowCount(), 1);
    EXPECT_EQ(Form->GetItemTaskIndex(0), 0); // renumbered
    Form->lvFiles->selectRow(0);
    Form->btnRemoveClick();
    EXPECT_TRUE(QFileInfo::exists(second));
    EXPECT_EQ(States(), (std::vector<bool>{true, false, false, false, false, false, false, false}));

    Add(kInput);
    const QString third = Form->Container(0)->OutputFileName;
    Form->btnClearClick();
    EXPECT_FALSE(QFileInfo::exists(third));
}

TEST_F(MainFrmTest, InPlaceRenameStripsBadCharactersAndAvoidsTakenNames) {
    Add(kInput);
    Form->show();
    const QString old = Form->Container(0)->OutputFileName;
    writeFile(Kit.OutDir + "/clip.avi", "taken");
    QRect cell;
    int row, col;
    Form->lvFiles->cellAt(QPoint(120 + 68 + 76 + 10, 5), row, col, cell);
    ASSERT_EQ(col, 2);
    Form->lvFiles->setCurrentCell(0, 0);
    Form->lvFilesClick(row, col, cell);
    ASSERT_TRUE(Form->pnlLVEdit->isVisible());
    EXPECT_EQ(Form->edtLVEdit->text(), QStringLiteral("av_(new)"));
    Form->edtLVEdit->clear();
    QTest::keyClicks(Form->edtLVEdit, "cl:ip?");
    EXPECT_EQ(Form->edtLVEdit->text(), QStringLiteral("clip"));
    QTest::keyClick(Form->edtLVEdit, Qt::Key_Return);
    EXPECT_FALSE(Form->pnlLVEdit->isVisible());
    EXPECT_EQ(Cell(0, 2), QStringLiteral("clip_(new_1).avi"));
    EXPECT_EQ(Form->Container(0)->OutputFileName, Kit.OutDir + "/clip_(new_1).avi");
    EXPECT_TRUE(QFileInfo::exists(Kit.OutDir + "/clip_(new_1).avi"));
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_EQ(readFile(Kit.OutDir + "/clip.avi"), QByteArray("taken"));

    // The same name as shown changes nothing; Up with the editor open commits it first.
    Form->lvFilesClick(row, col, cell);
    Form->btnUpClick();
    EXPECT_FALSE(Form->pnlLVEdit->isVisible());
    EXPECT_TRUE(QFileInfo::exists(Kit.OutDir + "/clip_(new_1).avi"));
}

// Editing a row's settings, through a click on its Settings cell: the row keeps its name while the
// extension stays (its in-place rename too), and no reserved file is left outside every row.
TEST_F(MainFrmTest, EditingSettingsKeepsTheRowsNameAndLeavesNoReservationBehind) {
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    auto clickCell = [&](int col) {
        const QPoint at = Form->lvFiles->visualItemRect(Form->lvFiles->item(0, col)).center();
        QTest::mouseClick(Form->windowHandle(), Qt::LeftButton, {},
                          Form->lvFiles->viewport()->mapTo(Form.get(), at));
    };
    auto edit = [&] {
        Services.scriptModal([](QDialog&) { return QDialog::Accepted; });
        clickCell(7); // Settings
    };
    auto files = [](const QString& dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); };
    const QString out = Kit.OutDir, out2 = root() + "/out2";
    ASSERT_TRUE(QDir().mkpath(out2));

    Add(kInput);
    edit();
    EXPECT_EQ(Cell(0, 2), QStringLiteral("av_(new).avi"));
    EXPECT_EQ(files(out), QStringList{"av_(new).avi"});

    clickCell(3); // Output: the in-place editor
    ASSERT_TRUE(Form->pnlLVEdit->isVisible());
    Form->edtLVEdit->selectAll();
    QTest::keyClicks(Form->edtLVEdit, "clip");
    QTest::keyClick(Form->edtLVEdit, Qt::Key_Return);
    ASSERT_EQ(Cell(0, 2), QStringLiteral("clip.avi"));
    edit();
    EXPECT_EQ(Cell(0, 2), QStringLiteral("clip.avi")) << "the rename is kept";
    EXPECT_EQ(Form->Container(0)->OutputFileName, out + "/clip.avi");
    EXPECT_EQ(files(out), QStringList{"clip.avi"});

    Kit.OutDir = out2; // another folder, the same extension: the row's name there
    edit();
    EXPECT_EQ(Form->Container(0)->OutputFileName, out2 + "/clip.avi");
    EXPECT_EQ(files(out), QStringList());
    EXPECT_EQ(files(out2), QStringList{"clip.avi"});

    Kit.Ext = ".mkv"; // another container: the profile's name, the old reservation gone
    edit();
    EXPECT_EQ(Cell(0, 2), QStringLiteral("av_(new).mkv"));
    EXPECT_EQ(QString::fromStdU16String(Form->Container(0)->OutputOptions.FileName), out2 + "/av_(new).mkv");
    EXPECT_EQ(files(out2), QStringList{"av_(new).mkv"});

    writeFile(out2 + "/av_(new).mkv", "user data"); // not a reservation any more: never removed
    Kit.Ext = ".avi";
    edit();
    EXPECT_EQ(files(out2), (QStringList{"av_(new).avi", "av_(new).mkv"}));
}

TEST_F(MainFrmTest, UpAndDownMoveRowsWithTheirObjects) {
    Add(kInput);
    Add(QStringLiteral(TRX_FIXTURES_DIR "/av.avi"));
    Form->lvFiles->selectRow(0);
    Form->btnUpClick(); // first row: nothing
    EXPECT_EQ(Cell(0, -1), QStringLiteral("av.mp4"));
    Form->btnDownClick();
    EXPECT_EQ(Cell(0, -1), QStringLiteral("av.avi"));
    EXPECT_EQ(Cell(1, -1), QStringLiteral("av.mp4"));
    EXPECT_EQ(Form->GetItemTaskIndex(1), 0);
    EXPECT_EQ(Form->lvFiles->currentRow(), 1);
    Form->btnDownClick(); // last row: nothing
    EXPECT_EQ(Cell(1, -1), QStringLiteral("av.mp4"));
}

TEST_F(MainFrmTest, LocationAndMenuOpenThroughTheDesktop) {
    OutputFolder = root() + "/out/";
    Services.script("openWithDefault");
    Form->btnLocationClick();
    EXPECT_EQ(Services.last("openWithDefault")->args, QStringList{root() + "/out/"});
    Add(kInput);
    Form->lvFiles->selectRow(0);
    Services.script("showInFileManager");
    Form->btnLocationClick();
    EXPECT_EQ(Services.last("showInFileManager")->args, QStringList{Form->Container(0)->OutputFileName});
    Form->PopupMenu1Popup();
    EXPECT_FALSE(Form->mnuPlay->isEnabled()); // not completed
    EXPECT_TRUE(Form->mnuOpenFolder->isEnabled());
}

TEST_F(MainFrmTest, ProgressTextsAndExceptionBoxes) {
    Add(kInput);
    Form->btnStartClick(); // MaxProcesses 0 from the fixture: inline
    const struct {
        int64_t cur, total, size;
        const char *status, *duration, *mb;
    } table[] = {{840000, 2000000, 1572864, "42%", "00:00:00", "1.50MB"},
                 {3999999, 0, 0, "N/A", "00:00:03", "0.00MB"}};
    for (const auto& t : table) {
        TProgressInfo info;
        info.TaskIndex = 0;
        info.CurrentDuration = t.cur;
        info.TotalDuration = t.total;
        info.CurrentSize = t.size;
        Form->VexloProgress(Form->Vexlo(), &info);
        EXPECT_EQ(Cell(0, 5), QLatin1String(t.status));
        EXPECT_EQ(Cell(0, 3), QLatin1String(t.duration));
        EXPECT_EQ(Cell(0, 4), QLatin1String(t.mb));
    }
    Services.script("messageBox");
    Services.script("messageBox");
    const FFmpegException engine("Invalid value");
    const std::runtime_error other("Disk full!");
    Form->AppException(&engine);
    EXPECT_EQ(Services.last("messageBox")->args,
              (QStringList{"frmMain", QString::number(int(TMsgIcon::Warning)), "Invalid value."}));
    Form->AppException(&other);
    EXPECT_EQ(Services.last("messageBox")->args,
              (QStringList{"frmMain", QString::number(int(TMsgIcon::Error)), "Disk full!"}));
}

// Mean absolute difference of two 160-pixel-wide luma pictures inside r.
double MeanDiff(const QByteArray& a, const QByteArray& b, const QRect& r) {
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            sum += std::abs(int(uint8_t(a[y * 160 + x])) - int(uint8_t(b[y * 160 + x])));
    return sum / (r.width() * r.height());
}

TEST_F(MainFrmTest, CustomHookDrawsTheCaptionOnTheBitmapAndAsksForTheWriteBack) {
    TBitmap bitmap(160, 120);
    bitmap.Fill(200, 200, 200);
    THookInfo info;
    info.Bitmap = &bitmap;
    info.FrameNumber = 12;
    info.PTS = 480000;
    Form->VexloCustomHook(Form->Vexlo(), &info);
    EXPECT_TRUE(info.Update);
    EXPECT_FALSE(info.StopHooking);
    int dark = 0, light = 0, changedBelow = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const uint8_t* px = bitmap.ScanLine(y) + 3 * x;
            const bool changed = px[0] != 200 || px[1] != 200 || px[2] != 200;
            if (y >= 24)
                changedBelow += changed;
            else if (px[1] < 100)
                ++dark;
            else if (px[1] > 230)
                ++light;
        }
    EXPECT_GT(dark, 500) << "the band";
    EXPECT_GT(light, 40) << "the caption's letters";
    EXPECT_EQ(changedBelow, 0);
}

// Through the component on real conversions: the output that asks for the custom hook gets the
// caption, the one that does not keeps its pictures.
TEST_F(MainFrmTest, CustomHookCaptionOnlyOnOutputsThatAskForIt) {
    MaxProcesses = 2; // on conversion threads, where the handler runs in the program
    Add(kInput);
    Kit.CustomHook = true;
    Add(kInput);
    Form->btnStartClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Form->Converting(); }, 60000));
    EXPECT_EQ(Cell(0, 5), QString("Completed"));
    EXPECT_EQ(Cell(1, 5), QString("Completed"));
    const QByteArray source = FirstLuma(kInput);
    const QByteArray plain = FirstLuma(Kit.OutDir + "/av_(new).avi");
    const QByteArray hooked = FirstLuma(Kit.OutDir + "/av_(new_1).avi");
    for (const QByteArray* a : {&source, &plain, &hooked})
        ASSERT_EQ(a->size(), 160 * 120);
    const QRect caption(2, 2, 90, 12), below(0, 40, 160, 80);
    EXPECT_LT(MeanDiff(source, plain, caption), 10) << "no flag: the picture as it was";
    EXPECT_GT(MeanDiff(source, hooked, caption), 40) << "the caption's band and letters";
    EXPECT_LT(MeanDiff(plain, hooked, below), 4) << "nothing drawn below the caption";
}

TEST_F(MainFrmTest, RuntimeReadsSettingsShowsTheWindowAndCloses) {
    Form.reset();
    writeFile(appFolder() + "Setting.ini", "[general]\nprocesses=2\n");
    AppRuntime runtime(Services);
    EXPECT_EQ(MaxProcesses, 2);
    EXPECT_EQ(runtime.MainForm().Vexlo().TasksCount(), 0);
    EXPECT_EQ(ColorToRGB(int32_t(0xFF00000F)), SystemColorFromPalette(15))
        << "system colours from the palette";
    QTimer::singleShot(0, &runtime.MainForm(), [&] { runtime.MainForm().close(); });
    EXPECT_EQ(runtime.Exec(), 0);
    EXPECT_FALSE(runtime.MainForm().isVisible());
}

} // namespace
