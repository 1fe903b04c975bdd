// The main window's form, its chrome (moving, closing, minimising), adding files by button,
// picture and drop, the in-place editor of output names, moving rows and opening outputs.
#include "app/MainFrm.h"
#include "app/FormControls.h"

#include "app/GeneralOptionsFrm.h"
#include "app/MCommonFun.h"
#include "app/MConstants.h"
#include "app/MCpuUsage.h"
#include "app/MSetting.h"
#include "controls/GDIPlus.h"
#include "controls/ListViewEx.h"
#include "controls/SkinHeader.h"
#include "controls/XGraphic.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

namespace trx {

// Builds the main window and handles what the user does with it apart from running the queue. The
// constructor creates the widgets, then ties the encoder component and the logger to this object,
// then loads pictures and places the window. Button, picture and drop all lead to
// AddFileOrEditOptions with row -1, and they depend on btnAdd being enabled, which serves as the
// shared "may add" state. An output name is edited in a panel floating over the list. FEditItem
// holds its row number, so actions that move rows or open outputs call CommitOutputNameEdit first.
// Closing detaches the callbacks and stops the work before anything is freed.
const QString TfrmMain::OpenDialogFilter = QStringLiteral(
    "Video/Audio/Picture Files (*.AVI *.AVM *.ASF *.WMV *.AVS *.FLV *.MKV *.MOV *.3GP *.MP4 *.MPG "
    "*.MPEG *.DAT *.OGM *.VOB *.RM *.RMVB *.TS *.TP *.IFO *.NSV *.MP3 *.AAC *.WAV *.WMA *.CDA *.FLAC "
    "*.M4A *.MID *.MKA *.MP2 *.MPA *.MPC *.APE *.OFR *.OGG *.RA *.WV *.TTA *.AC3 *.DTS *.BMP *.GIF "
    "*.JPEG *.JPG *.PNG);;"
    "Video Files (*.AVI *.AVM *.ASF *.WMV *.AVS *.FLV *.MKV *.MOV *.3GP *.MP4 *.MPG *.MPEG *.DAT "
    "*.OGM *.VOB *.RM *.RMVB *.TS *.TP *.IFO *.NSV);;"
    "Audio Files (*.MP3 *.AAC *.WAV *.WMA *.CDA *.FLAC *.M4A *.MID *.MKA *.MP2 *.MPA *.MPC *.APE "
    "*.OFR *.OGG *.RA *.WV *.TTA *.AC3 *.DTS);;"
    "All Files (*)");

namespace {

// A picture button from the form pictures name_normal/over/click[/disabled].png.
TXGraphic* MakeButton(QWidget* parent, const char* name, int x, int y, int w, int h, bool disabled) {
    TXGraphic* b = Make<TXGraphic>(parent, name, x, y, w, h);
    const QString base = QStringLiteral(":/forms/") + QLatin1String(name);
    b->SetPictureOver(QImage(base + QStringLiteral("_over.png")));
    b->SetPictureClick(QImage(base + QStringLiteral("_click.png")));
    // Set for the buttons that have a fourth picture; minimise, close, Options and Help pass false
    // and get three.
    if (disabled)
        b->SetPictureDisabled(QImage(base + QStringLiteral("_disabled.png")));
    b->SetPictureNormal(QImage(base + QStringLiteral("_normal.png")));
    return b;
}

// Cuts at the last dot, so "clip.final.mp4" gives "clip.final", ".mp4" gives an empty string and a
// name without a dot comes back whole. Joined with ExtOf of the same name it yields that name
// again.
QString WithoutExt(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

// The result keeps its dot: "clip.final.mp4" gives ".mp4". Empty means the name has no dot at all.
QString ExtOf(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

} // namespace

// The order matters: buildForm creates the widgets that FormCreate fills and places, and the
// encoder component already exists from the initialiser list when its callbacks are set. These
// callbacks and the log handler capture this, so they must be detached before the window goes,
// which FormCloseQuery and FormDestroy do.
TfrmMain::TfrmMain(DesktopServices& services, TOptionDialogKit kit, QWidget* parent)
    : QWidget(parent), FServices(services), FKit(std::move(kit)), FVexlo(std::make_unique<TVexlo>()) {
    setObjectName(QStringLiteral("frmMain"));
    buildForm();
    FFLogger = GetFFLogger();
    FVexlo->SetOnCustomHook([this](TCustomVexlo& S, PHookInfo I) { VexloCustomHook(S, I); });
    FVexlo->SetOnProgress([this](TCustomVexlo& S, PProgressInfo I) { VexloProgress(S, I); });
    // The inner lambda captures the notice by reference, so it relies on CallInMainThread
    // returning only after the handler has run. The hook and progress callbacks above are not
    // moved to another thread here.
    FVexlo->SetOnTerminate([this](TCustomVexlo& S, const TTerminateInfo& I) {
        // Notices of a threaded batch come from the component's notice thread.
        CallInMainThread([&] { VexloTerminate(S, I); });
    });
    BindLogger();
    FormCreate();
}

// Covers a window destroyed without having been closed. FormCloseQuery comes first because it
// needs the component that FormDestroy frees; after a normal close it merely repeats its steps.
TfrmMain::~TfrmMain() {
    FormCloseQuery();
    FormDestroy();
}

void TfrmMain::buildForm() {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFixedSize(800, 500);
    QFont tahoma = font();

    // Created first, so the siblings made after it are stacked above the background.
    Pic_Mainbg = Make<QLabel>(this, "Pic_Mainbg", 0, 0, 800, 500);
    // Its clicks belong to the window (commit the editor, drag).
    Pic_Mainbg->setAttribute(Qt::WA_TransparentForMouseEvents);

    lblTitle = Make<QLabel>(this, "lblTitle", 27, 4, 300, 14);
    QFont bold = tahoma;
    bold.setBold(true);
    lblTitle->setFont(bold);
    lblTitle->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    lblTitle->installEventFilter(this);

    // Both sit at 0, 0 until FormCreate moves them to the right edge.
    XGraphicMin = MakeButton(this, "XGraphicMin", 0, 0, 22, 21, false);
    XGraphicClose = MakeButton(this, "XGraphicClose", 0, 0, 22, 21, false);

    btnAdd = MakeButton(this, "btnAdd", 1, 21, 78, 69, true);
    btnAdd->setCursor(Qt::PointingHandCursor);
    btnRemove = MakeButton(this, "btnRemove", 81, 21, 80, 69, true);
    btnClear = MakeButton(this, "btnClear", 161, 21, 80, 69, true);
    btnOptions = MakeButton(this, "btnOptions", 241, 21, 80, 69, false);
    btnHelp = MakeButton(this, "btnHelp", 321, 21, 80, 69, false);
    btnStart = MakeButton(this, "btnStart", 400, 100, 42, 42, true);
    btnStop = MakeButton(this, "btnStop", 460, 100, 42, 42, true);
    btnPause = MakeButton(this, "btnPause", 520, 100, 42, 42, true);
    btnUp = MakeButton(this, "btnUp", 580, 100, 42, 42, true);
    btnDown = MakeButton(this, "btnDown", 640, 100, 42, 42, true);
    btnLocation = MakeButton(this, "btnLocation", 700, 100, 42, 42, true);
    // These act on rows, and the list starts empty. Add, Options, Help and Location stay usable
    // without any row.
    for (TXGraphic* b : {btnRemove, btnClear, btnStart, btnStop, btnPause, btnUp, btnDown})
        b->setEnabled(false);

    lvFiles = Make<TListViewEx>(this, "lvFiles", 24, 145, 754, 314);
    lvFiles->setFont(tahoma);
    const char* captions[] = {"Input",           "Total Time",  "File Size", "Output",
                              "Output Duration", "Output Size", "Status",    "Settings"};
    // The widths add up to 750, which fits the list's 754 pixels without horizontal scrolling.
    const int widths[] = {120, 68, 76, 156, 90, 80, 80, 80};
    lvFiles->setColumnCount(8);
    for (int i = 0; i < 8; ++i) {
        lvFiles->setHorizontalHeaderItem(i, new QTableWidgetItem(QLatin1String(captions[i])));
        lvFiles->setColumnWidth(i, widths[i]);
    }
    lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    // Without tracking, Qt reports moves only while a mouse button is held, and the hand pointer
    // could not follow the mouse.
    lvFiles->viewport()->setMouseTracking(true);
    // A table's mouse and drop events arrive at its viewport, so the filter has to sit there and
    // not on lvFiles itself.
    lvFiles->viewport()->installEventFilter(this);

    // Lies over the list, one pixel inside it on each side (25 against 24, 752 against 754), so
    // the list's edge stays visible around the start picture.
    Panel_Gettingstarted = Make<QWidget>(this, "Panel_Gettingstarted", 25, 146, 752, 312);
    imgStartPanel = Make<QLabel>(Panel_Gettingstarted, "imgStartPanel", 0, 0, 752, 312);
    imgStartPanel->installEventFilter(this);

    // A child of the window and not of the list, so its position has to be converted from cell
    // coordinates each time it opens, as lvFilesClick does.
    pnlLVEdit = Make<QWidget>(this, "pnlLVEdit", 0, 0, 100, 20);
    pnlLVEdit->setAutoFillBackground(true);
    pnlLVEdit->setStyleSheet(
        QStringLiteral("#pnlLVEdit { border: 1px solid black; background: palette(base); }"));
    edtLVEdit = Make<QLineEdit>(pnlLVEdit, "edtLVEdit", 0, 0, 94, 20);
    edtLVEdit->setFrame(false);
    pnlLVEdit->hide();

    lblCPU = Make<QLabel>(this, "lblCPU", 730, 467, 70, 14);
    lblCPU->setStyleSheet(QStringLiteral("color: #00FF00; background: transparent;"));

    // Ends at 370 + 353 = 723, seven pixels before lblCPU at 730; a wider box would run into the
    // CPU meter.
    chkShutDown = Make<QCheckBox>(this, "chkShutDown", 370, 464, 353, 17);
    chkShutDown->setText(QStringLiteral(" Automatically shutdown the computer when conversion finished"));
    chkShutDown->setStyleSheet(QStringLiteral("color: grey; background: #D9E6F9;"));
    {
        // The form's width was measured for a narrower face: the condensed cut keeps the text whole.
        QFont narrow = chkShutDown->font();
        narrow.setStretch(QFont::SemiCondensed);
        chkShutDown->setFont(narrow);
    }

    imgHeader = QImage(QStringLiteral(":/forms/imgHeader.png"));

    mmoLog = Make<QPlainTextEdit>(this, "mmoLog", 0, 0, 100, 100);
    mmoLog->setReadOnly(true);
    // Stays hidden at the window's corner and would cover the title if shown at this place and
    // size.
    mmoLog->hide();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    mnuAdd = PopupMenu1->addAction(QStringLiteral("Add"));
    mnuAdd->setEnabled(false);
    mnuRemove = PopupMenu1->addAction(QStringLiteral("Remove"));
    mnuClear = PopupMenu1->addAction(QStringLiteral("Clear"));
    PopupMenu1->addSeparator();
    mnuPlay = PopupMenu1->addAction(QStringLiteral("Play Output"));
    mnuOpenFolder = PopupMenu1->addAction(QStringLiteral("Open Folder"));

    tmrCPU = new QTimer(this);
    tmrCPU->setObjectName(QStringLiteral("tmrCPU"));
    tmrCPU->setInterval(1000);

    // Events
    connect(XGraphicClose, &TXGraphic::clicked, this, [this] { close(); });
    connect(XGraphicMin, &TXGraphic::clicked, this, [this] { showMinimized(); });
    connect(btnAdd, &TXGraphic::clicked, this, [this] { btnAddClick(); });
    connect(btnRemove, &TXGraphic::clicked, this, [this] { btnRemoveClick(); });
    connect(btnClear, &TXGraphic::clicked, this, [this] { btnClearClick(); });
    connect(btnOptions, &TXGraphic::clicked, this, [this] { btnOptionsClick(); });
    connect(btnHelp, &TXGraphic::clicked, this, [this] { btnHelpClick(); });
    connect(btnStart, &TXGraphic::clicked, this, [this] { btnStartClick(); });
    connect(btnStop, &TXGraphic::clicked, this, [this] { btnStopClick(); });
    connect(btnPause, &TXGraphic::clicked, this, [this] { btnPauseClick(); });
    connect(btnUp, &TXGraphic::clicked, this, [this] { btnUpClick(); });
    connect(btnDown, &TXGraphic::clicked, this, [this] { btnDownClick(); });
    connect(btnLocation, &TXGraphic::clicked, this, [this] { btnLocationClick(); });
    connect(mnuAdd, &QAction::triggered, this, [this] { btnAddClick(); });
    connect(mnuRemove, &QAction::triggered, this, [this] { btnRemoveClick(); });
    connect(mnuClear, &QAction::triggered, this, [this] { btnClearClick(); });
    connect(mnuPlay, &QAction::triggered, this, [this] { mnuPlayClick(); });
    connect(mnuOpenFolder, &QAction::triggered, this, [this] { mnuOpenFolderClick(); });
    // The menu states are refreshed before the menu appears. The point is in viewport coordinates,
    // hence the mapping through the viewport.
    connect(lvFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        PopupMenu1Popup();
        PopupMenu1->popup(lvFiles->viewport()->mapToGlobal(p));
    });
    // textEdited is emitted for the user's typing but not for setText, so the handler can put back
    // cleaned text without calling itself.
    connect(edtLVEdit, &QLineEdit::textEdited, this, [this] { edtLVEditChange(); });
    connect(edtLVEdit, &QLineEdit::returnPressed, this, [this] { CommitOutputNameEdit(); });
    mmoLog->viewport()->installEventFilter(this); // mmoLogDblClick
    connect(tmrCPU, &QTimer::timeout, this, [this] {
        CPUTimerTick(*lblCPU, *tmrCPU,
                     [this](const QString& text) { FServices.messageBox(this, TMsgIcon::Error, text); });
    });
}

// Second half of the set-up, run once the widgets exist. It loads the skin pictures from the
// program's folder, whereas the button and header pictures come from the built-in resources.
void TfrmMain::FormCreate() {
    QImage picture;
    const QString skin = GetAppFolder() + QStringLiteral("skin/default_trx/");
    LoadPictureFromFile(picture, skin + QStringLiteral("main_bg_trx.png"), -1, -1, 0xFFFFFF, false);
    Pic_Mainbg->setPixmap(QPixmap::fromImage(picture));
    LoadPictureFromFile(picture, skin + QStringLiteral("qe_trx.png"), -1, -1, 0xFFFFFF, false);
    imgStartPanel->setPixmap(QPixmap::fromImage(picture));

    setAcceptDrops(true);
    edtLVEdit->setFont(lvFiles->font());
    lvFiles->OnDropFile = [this](TListViewEx*, const QString& name) { DropFile(name); };
    // The editor panel does not move with the cells. Scrolling or resizing a column would leave it
    // over the wrong cell, so both commit and hide it.
    lvFiles->OnScroll = [this](QObject*) { CommitOutputNameEdit(); };
    lvFiles->OnBeginColumnResize = [this](TListViewEx*, int, int) { CommitOutputNameEdit(); };
    FSkinHeader = std::make_unique<TSkinHeader>(lvFiles);
    FSkinHeader->SetBitmap(imgHeader);
    tmrCPU->start();
    CenterWindowOver(this, nullptr);
    lblTitle->setText(QStringLiteral("Morvelant Trexavo ") +
                      GetFileVersionString(QCoreApplication::applicationFilePath()));
    // With a width of 800 and buttons of 22, close lands at 778 and minimise at 756. Minimise is
    // placed relative to close, so close has to move first.
    XGraphicClose->move(width() - XGraphicClose->width(), 0);
    XGraphicMin->move(XGraphicClose->x() - XGraphicMin->width(), 0);
    QApplication::setApplicationName(QStringLiteral("Morvelant Trexavo"));
    setWindowTitle(QStringLiteral("Morvelant Trexavo"));
}

// Can run more than once, from closeEvent and again from the destructor; the null test covers a
// call after FormDestroy has released the component.
void TfrmMain::FormCloseQuery() {
    if (!FVexlo)
        return;
    // The handlers come off before the stop, so that notices raised by stopping do not reach a
    // window that is closing.
    FVexlo->SetOnCustomHook(nullptr);
    FVexlo->SetOnProgress(nullptr);
    FVexlo->SetOnTerminate(nullptr);
    FVexlo->StopTask(true);
}

// Releases things in order of dependence: timer and logger first, so neither calls into a
// half-dismantled window, then the rows, the tasks and finally the component. The flag is set
// before the work starts, so a second call does nothing.
void TfrmMain::FormDestroy() {
    if (FDestroyed)
        return;
    FDestroyed = true;
    tmrCPU->stop();
    if (FFLogger)
        FFLogger->SetOnLog(nullptr);
    try {
        btnClearClick();
    } catch (const std::exception& E) {
        // Closing must go on; the rows' objects are freed below regardless.
        qWarning("%s", E.what());
    }
    // Handles the rows still present if clearing threw or left some behind. The objects are looked
    // up by row number, so this must come before setRowCount(0).
    for (int r = 0; r < lvFiles->rowCount(); ++r)
        FreeRowObjects(r);
    lvFiles->setRowCount(0);
    if (FVexlo->TasksCount() > 0)
        FVexlo->ClearTasks();
    // The skin header was built on lvFiles, so it goes while the list still exists; the list is a
    // child widget and lives until the base destructor.
    FSkinHeader.reset();
    FVexlo.reset();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    FormCloseQuery();
    event->accept();
}

// Clicking the bare window counts as leaving the name editor, so the typed name is committed
// before a drag starts.
void TfrmMain::mousePressEvent(QMouseEvent* event) {
    CommitOutputNameEdit();
    if (event->button() == Qt::LeftButton)
        DragWindow(this, event->globalPosition().toPoint());
}

// Handles events of child widgets that have no subclass of their own here. Returning true keeps
// the event from the widget; mouse moves and releases on the list fall through to the end, so the
// table still does its own selection handling.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lblTitle && event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton)
            DragWindow(this, me->globalPosition().toPoint());
        return true;
    }
    if (watched == imgStartPanel && event->type() == QEvent::MouseButtonRelease) {
        const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
        // The start picture has a single hot area, the 36 by 36 pixel square from (206, 62) to
        // (241, 97). Releases elsewhere on the picture are swallowed without effect.
        if (p.x() >= 206 && p.x() < 242 && p.y() >= 62 && p.y() < 98)
            btnAddClick();
        return true;
    }
    if (watched == mmoLog->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        mmoLogDblClick();
        return true;
    }
    if (watched == lvFiles->viewport()) {
        // While a batch runs nothing can be added: the source is told so before the drop.
        if ((event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove ||
             event->type() == QEvent::Drop) &&
            !btnAdd->isEnabled()) {
            event->ignore();
            return true;
        }
        if (event->type() == QEvent::MouseMove) {
            lvFilesMouseMove();
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            int row, col;
            QRect rect;
            lvFiles->cellAt(static_cast<QMouseEvent*>(event)->position().toPoint(), row, col, rect);
            lvFilesClick(row, col, rect);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::mmoLogDblClick() {
    mmoLog->clear();
}

// Accepts anything carrying URLs, because the kind of URL is not checked until the drop. A web
// link is therefore accepted while hovering and refused in dropEvent.
void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && btnAdd->isEnabled())
        AcceptDropAsCopy(event);
    else
        event->ignore();
}

void TfrmMain::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls() && btnAdd->isEnabled())
        AcceptDropAsCopy(event);
    else
        event->ignore();
}

void TfrmMain::dropEvent(QDropEvent* event) {
    if (!btnAdd->isEnabled()) {
        event->ignore();
        return;
    }
    // Takes the first local file and stops there: dropping a web link with a.mp4 and b.mp4 adds
    // a.mp4. If no URL is local, the loop runs out and the drop is refused.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            if (AcceptDropAsCopy(event))
                DropFile(url.toLocalFile());
            return;
        }
    }
    event->ignore();
}

// Common end of drops on the window and on the list. It repeats the btnAdd test since the list's
// OnDropFile calls it directly. Row -1 stands for no existing row, as rows count from 0.
void TfrmMain::DropFile(const QString& FileName) {
    CommitOutputNameEdit();
    if (!btnAdd->isEnabled() || FileName.isEmpty() || QFileInfo(FileName).isDir())
        return;
    AddFileOrEditOptions(FileName, -1);
}

bool TfrmMain::IsSupportedFileType(const QString& FileName) const {
    const QString ext = ExtOf(FileName);
    // The filter lists its patterns in capitals, so the extension is raised to match: "clip.mp4"
    // is looked up as ".MP4".
    return !ext.isEmpty() && OpenDialogFilter.contains(ext.toUpper());
}

// Called from the constructor and again before a file is added by button, which makes this window
// the logger's receiver once more. Does nothing without a logger.
void TfrmMain::BindLogger() {
    if (FFLogger)
        FFLogger->SetOnLog([this](const void* S, uint32_t T, TLogLevel L, const std::string& M) {
            FFLoggerLog(S, T, L, M);
        });
}

void TfrmMain::btnAddClick() {
    CommitOutputNameEdit();
    if (!btnAdd->isEnabled())
        return;
    const QString name = FServices.openFileName(this, QString(), QString(), OpenDialogFilter);
    if (name.isEmpty())
        return;
    BindLogger();
    AddFileOrEditOptions(name, -1);
}

void TfrmMain::btnOptionsClick() {
    // A dialog handed in through SetGeneralOptionForm is reused and not freed here; otherwise a
    // temporary one lives for the length of this call.
    if (FGeneralOption) {
        FServices.runModal(*FGeneralOption);
        return;
    }
    TFrmGeneralOption dialog(FServices, this);
    FServices.runModal(dialog);
}

void TfrmMain::btnHelpClick() {
    ShellOpen(FServices, PageAddress(HelpPageAddress), this);
}

// The pointer is a hand over the Settings cell of an editable row.
void TfrmMain::lvFilesMouseMove() {
    if (FConverting) {
        lvFiles->viewport()->unsetCursor();
        return;
    }
    int row, col;
    QRect rect;
    lvFiles->GetCellAtCursor(row, col, rect);
    if (row >= 0 && col == 6 && IsItemEditable(row))
        lvFiles->viewport()->setCursor(Qt::PointingHandCursor);
    else
        lvFiles->viewport()->unsetCursor();
}

// While the editor is open, a click in the list just commits it, so opening another cell takes a
// second click. During a conversion clicks do nothing but reset the pointer.
void TfrmMain::lvFilesClick(int Row, int Col, const QRect& CellRect) {
    if (FConverting) {
        lvFiles->viewport()->unsetCursor();
        return;
    }
    if (pnlLVEdit->isVisible()) {
        CommitOutputNameEdit();
        return;
    }
    if (Row < 0 || !IsItemEditable(Row))
        return;
    if (Col == OutputSubItem) {
        const QRect r = lvFiles->cellRectInWidget(CellRect);
        // Adds the list's position to the cell's and shifts by 2 pixels: a cell at (264, 40) in
        // the list at (24, 145) puts the panel at (290, 187).
        pnlLVEdit->setGeometry(lvFiles->x() + r.x() + 2, lvFiles->y() + r.y() + 2, CellRect.width(),
                               CellRect.height());
        edtLVEdit->setGeometry(0, 0, pnlLVEdit->width() - 6, pnlLVEdit->height());
        // The extension is left out so it cannot be altered here; CommitOutputNameEdit takes it
        // from the cell and adds it back.
        edtLVEdit->setText(WithoutExt(CellText(Row, OutputSubItem)));
        FEditItem = Row;
        pnlLVEdit->show();
        pnlLVEdit->raise();
        edtLVEdit->setFocus();
    } else if (Col == 6) {
        EditItemOptions(Row);
    }
}

// Strips characters that file names may not contain, including both slashes, so typed text cannot
// point into another folder.
void TfrmMain::edtLVEditChange() {
    static const QString bad = QStringLiteral("/\\:*?\"><|");
    QString text = edtLVEdit->text();
    QString clean;
    for (QChar c : text)
        if (!bad.contains(c))
            clean += c;
    if (clean != text) {
        // Moves the cursor back by the number of characters removed: "?" pasted after "ab" in
        // "abc" leaves the cursor at 3, and 3 - (4 - 3) = 2 returns it to its place.
        const int pos = edtLVEdit->cursorPosition() - (text.size() - clean.size());
        edtLVEdit->setText(clean);
        edtLVEdit->setCursorPosition(std::max(0, pos));
    }
}

// Ends in-place editing and renames the reserved output. It is harmless when no editor is open, so
// callers invoke it without checking. FEditItem keeps its old value afterwards; the panel's
// visibility tells whether it still counts.
void TfrmMain::CommitOutputNameEdit() {
    if (!pnlLVEdit->isVisible() || FEditItem < 0 || FEditItem >= lvFiles->rowCount()) {
        pnlLVEdit->hide();
        return;
    }
    const int row = FEditItem;
    const QString shown = CellText(row, OutputSubItem);
    const QString typed = edtLVEdit->text();
    TCotainerIOOptions* c = Container(row);
    // An empty name would make a hidden file of the extension alone.
    if (typed == WithoutExt(shown) || typed.isEmpty() || !c) {
        pnlLVEdit->hide();
        return;
    }
    const QString old = c->OutputFileName;
    const QString ext = ExtOf(shown);
    // The new name stays in the old output's folder. Typing "song" for "/out/clip.mp4" gives the
    // base "/out/song" and the extension ".mp4".
    const QString base = QFileInfo(old).path() + QLatin1Char('/') + typed;
    // The new name is reserved before the old file is removed, so an exception here leaves the old
    // file and the row's record untouched.
    const QString name = ReserveRenamedOutputFile(base, ext);
    // If the reservation returns the old name, removing it would delete the file that is to be
    // kept.
    if (name != old)
        QFile::remove(old);
    // Shows the name that the reservation returned, not the typed text.
    SetCell(row, OutputSubItem, QFileInfo(name).fileName());
    pnlLVEdit->hide();
    lvFiles->viewport()->update();
    c->OutputFileName = name;
}

// Exchanges the cell items themselves, so whatever is attached to them moves along with the text.
// The component's tasks are not reordered here. Equal or out-of-range rows are ignored.
void TfrmMain::SwapListItems(int A, int B) {
    if (A == B || A < 0 || B < 0 || A >= lvFiles->rowCount() || B >= lvFiles->rowCount())
        return;
    lvFiles->setUpdatesEnabled(false);
    for (int col = 0; col < lvFiles->columnCount(); ++col) {
        // takeItem hands over ownership. Both items must be out before either is set, because
        // setItem deletes an item still occupying the cell.
        QTableWidgetItem* a = lvFiles->takeItem(A, col);
        QTableWidgetItem* b = lvFiles->takeItem(B, col);
        lvFiles->setItem(A, col, b);
        lvFiles->setItem(B, col, a);
    }
    lvFiles->setUpdatesEnabled(true);
}

// The commit comes first because FEditItem is a row number and would name the neighbour after the
// swap. A row of 0 or -1 (top, or no current row) has nowhere to go.
void TfrmMain::btnUpClick() {
    CommitOutputNameEdit();
    const int row = lvFiles->currentRow();
    if (lvFiles->rowCount() < 2 || row <= 0)
        return;
    SwapListItems(row, row - 1);
    lvFiles->selectRow(row - 1);
}

void TfrmMain::btnDownClick() {
    CommitOutputNameEdit();
    const int row = lvFiles->currentRow();
    if (lvFiles->rowCount() < 2 || row < 0 || row >= lvFiles->rowCount() - 1)
        return;
    SwapListItems(row, row + 1);
    // The selection follows the moved row, so repeated clicks carry the same file further down.
    lvFiles->selectRow(row + 1);
}

// The table can keep a current row that is no longer selected, so the first cell's selection is
// tested too. Empty means either no selected row or a row without a record.
QString TfrmMain::SelectedOutput() const {
    const int row = lvFiles->currentRow();
    if (row < 0 || !lvFiles->item(row, 0) || !lvFiles->item(row, 0)->isSelected())
        return QString();
    TCotainerIOOptions* c = Container(row);
    return c ? c->OutputFileName : QString();
}

void TfrmMain::btnLocationClick() {
    CommitOutputNameEdit();
    QString path = SelectedOutput();
    // SelectedOutput returns empty in two cases, told apart here: with nothing selected the
    // general output folder is opened, while a selected row without an output path ends at the
    // next test.
    if (path.isEmpty() && (lvFiles->currentRow() < 0 || !lvFiles->item(lvFiles->currentRow(), 0) ||
                           !lvFiles->item(lvFiles->currentRow(), 0)->isSelected()))
        path = GetValidOutputFolder(OutputFolder);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).isFile())
        ShowInFileManager(path);
    else
        ShellOpen(FServices, path, this);
}

void TfrmMain::mnuOpenFolderClick() {
    const QString path = SelectedOutput();
    if (!path.isEmpty() && QFileInfo(path).isFile())
        ShowInFileManager(path);
}

void TfrmMain::mnuPlayClick() {
    const QString path = SelectedOutput();
    if (!path.isEmpty())
        ShellOpen(FServices, path, this);
}

void TfrmMain::ShowInFileManager(const QString& file) {
    // The answer may come after the window is gone.
    QPointer<TfrmMain> self(this);
    const QString folder = QFileInfo(file).absolutePath();
    // The callback may outlast this call, so it holds the folder by value and reaches the services
    // through the guarded pointer.
    FServices.showInFileManager(file, [self, folder] {
        if (self)
            self->FServices.messageBox(self, TMsgIcon::Warning, CouldNotOpenText(folder));
    });
}

// The menu mirrors the picture buttons each time it opens, so button states need no second
// bookkeeping elsewhere.
void TfrmMain::PopupMenu1Popup() {
    CommitOutputNameEdit();
    mnuAdd->setEnabled(btnAdd->isEnabled());
    mnuRemove->setEnabled(btnRemove->isEnabled());
    mnuClear->setEnabled(btnClear->isEnabled());
    mnuOpenFolder->setEnabled(lvFiles->rowCount() > 0);
    const int row = lvFiles->currentRow();
    // Play needs a selected output and a status containing "Completed". Without a selection the
    // first test fails, and the status of row -1 is not read.
    mnuPlay->setEnabled(!SelectedOutput().isEmpty() &&
                        CellText(row, StatusSubItem).contains(QStringLiteral("Completed")));
}

} // namespace trx
