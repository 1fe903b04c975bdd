/*
 * Lets the user choose a profile, an output folder and the audio and video settings for one source
 * file. The constructor builds the controls and then restores the last recent profile;
 * InitMediaInfo has to follow before the dialog is shown, as it supplies the probe that names the
 * source. A chosen profile arrives as an event sent to the profile box, where eventFilter loads it
 * and adjusts the video boxes. OK ends in done, which keeps the dialog open until FormCloseQuery
 * agrees. The save menu's handlers turn the results of profile file work into messages.
 */
#include "app/OptionFrm.h"
#include "app/FormControls.h"

#include "app/KeptFiles.h"
#include "app/MCommonFun.h"
#include "app/MSetting.h"
#include "app/OptionFrmTrim.h"
#include "app/ProfileFiles.h"
#include "app/XmlDocument.h"
#include "controls/GDIPlus.h"
#include "controls/SkinComboBox.h"
#include "controls/SkinDropButton.h"
#include "engine/AVProbe.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <climits>
#include <stdexcept>

namespace trx {

// The position is the channel count, 1 for Mono and 2 for Stereo: InitMediaInfo indexes the list
// with the source's count, and the Audio Channel box shows the same entries. Reordering it would
// mislabel sources.
const QStringList ChannelNames = {QStringLiteral("Auto"), QStringLiteral("Mono"), QStringLiteral("Stereo")};

namespace {

// A drop-down list (no typing) with the form's own items, the first selected.
QComboBox* MakeChoice(QWidget* parent, const char* name, int x, int y, const QStringList& items) {
    QComboBox* c = Make<QComboBox>(parent, name, x, y, 145, 21);
    c->setEditable(false);
    c->addItems(items);
    c->setCurrentIndex(0);
    return c;
}

// Each entry is the size, then " - " and a name, with the automatic choice first because
// MakeChoice selects index 0. The size alone does not identify an entry: 852x480 is listed as both
// wvga and hd480.
const QStringList kFormSizes = {
    "Auto - Original",    "128x96 - sqcif",     "176x144 - qcif",     "352x288 - cif",
    "704x576 - 4cif",     "160x120 - qqvga",    "320x240 - qvga",     "640x480 - vga",
    "800x600 - svga",     "1024x768 - xga",     "1600x1200 - uxga",   "2048x1536 - qxga",
    "1280x1024 - sxga",   "2560x2048 - qsxga",  "5120x4096 - hsxga",  "852x480 - wvga",
    "1366x768 - wxga",    "1600x1024 - wsxga",  "1920x1200 - wuxga",  "2560x1600 - woxga",
    "3200x2048 - wqsxga", "3840x2400 - wquxga", "6400x4096 - whsxga", "7680x4800 - whuxga",
    "320x200 - cga",      "640x350 - ega",      "852x480 - hd480",    "1280x720 - hd720",
    "1920x1080 - hd1080"};

// Ends a folder with exactly one added slash if it has none: "/out" becomes "/out/". An empty
// folder stays empty, since a lone slash would mean the root.
QString WithSlash(QString folder) {
    if (!folder.isEmpty() && !folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

} // namespace

// buildForm must run first, because FormCreate fills and hooks up the controls it makes.
TfrmOption::TfrmOption(DesktopServices& services, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      TfrmOptionProfile(GetAppFolder()), FServices(services) {
    buildForm();
    FormCreate();
}

TfrmOption::~TfrmOption() = default;

// Lays out the dialog in fixed pixels; coordinates of controls inside a group count from that
// group's corner. Qt's parent ownership deletes the controls with the dialog.
void TfrmOption::buildForm() {
    setObjectName(QStringLiteral("frmOption"));
    setWindowTitle(QStringLiteral("Output Options"));
    setFixedSize(542, 288);
    // The program's look gives every window its font (11 px), as the form's 8 points were.

    imgBackground = Make<QLabel>(this, "imgBackground", 0, 0, 542, 288);
    imgBackground->setPixmap(QPixmap(QStringLiteral(":/forms/Setting_bg.png")));
    // Kept at the bottom of the stacking order, so the picture does not cover the controls.
    imgBackground->lower();

    grpProfile = Make<QGroupBox>(this, "grpProfile", 10, 3, 518, 76);
    Label1 = MakeLabel(grpProfile, "Label1", 8, 15, 36, QStringLiteral("Profile:"));
    cboProfile = Make<TOptionProfileCombo>(grpProfile, "cboProfile", 46, 11, 355, 24);
    // Without focus the box takes no keys. Its items are not choices to step through:
    // LoadRecentProfile puts the profile's name in the first and its path in the second.
    cboProfile->setFocusPolicy(Qt::NoFocus);
    cboProfile->setEditable(false);
    btnSaveProfile = Make<QPushButton>(grpProfile, "btnSaveProfile", 408, 11, 102, 24);
    btnSaveProfile->setText(QStringLiteral("Save As..."));
    lblOutPath = MakeLabel(grpProfile, "lblOutPath", 6, 48, 38, QStringLiteral("Output:"));
    edtOutPath = Make<QLineEdit>(grpProfile, "edtOutPath", 46, 44, 355, 21);
    // Typing is ruled out, so a new folder comes through Browse, which turns down CD-ROM folders.
    edtOutPath->setReadOnly(true);
    btnOutPath = Make<QPushButton>(grpProfile, "btnOutPath", 408, 43, 49, 25);
    btnOutPath->setText(QStringLiteral("Browse"));
    btnOpenPath = Make<QPushButton>(grpProfile, "btnOpenPath", 464, 42, 47, 25);
    btnOpenPath->setText(QStringLiteral("Open"));

    grpAudioVideo = Make<QGroupBox>(this, "grpAudioVideo", 11, 84, 518, 167);
    // The tops of the five rows, left column for video and right for audio. Labels sit 4 pixels
    // lower to line up with the text in the boxes: the first video box is at 18, its label at 22.
    const int vTop[] = {18, 47, 76, 106, 136};
    const int aTop[] = {16, 46, 76, 106, 136};
    MakeLabel(grpAudioVideo, "lblVideoSize", 25, vTop[0] + 4, 70, QStringLiteral("Video Size:"));
    cboVideoFrameSize = MakeChoice(grpAudioVideo, "cboVideoFrameSize", 96, vTop[0], kFormSizes);
    MakeLabel(grpAudioVideo, "lblVideoBitrate", 25, vTop[1] + 4, 70, QStringLiteral("Video Bitrate:"));
    cboVideoBitRate = MakeChoice(grpAudioVideo, "cboVideoBitRate", 96, vTop[1], {"200"});
    MakeLabel(grpAudioVideo, "lblFrameRate", 25, vTop[2] + 4, 70, QStringLiteral("Frame Rate:"));
    cboFrameRate = MakeChoice(grpAudioVideo, "cboFrameRate", 96, vTop[2], {"Auto", "10", "15", "25", "30"});
    MakeLabel(grpAudioVideo, "lblAspectRatio", 25, vTop[3] + 4, 70, QStringLiteral("Aspect Ratio:"));
    cboAspectRatio =
        MakeChoice(grpAudioVideo, "cboAspectRatio", 96, vTop[3], {"Auto", "4:3", "16:9", "37:20", "47:20"});
    MakeLabel(grpAudioVideo, "lblVideoCodec", 25, vTop[4] + 4, 70, QStringLiteral("Video Codec:"));
    cboVideoCodec = MakeChoice(grpAudioVideo, "cboVideoCodec", 96, vTop[4], {"Auto", "DivX", "XviD", "X264"});
    MakeLabel(grpAudioVideo, "lblAudioChannel", 268, aTop[0] + 4, 84, QStringLiteral("Audio Channel:"));
    cboAudioChannels = MakeChoice(grpAudioVideo, "cboAudioChannels", 354, aTop[0], ChannelNames);
    MakeLabel(grpAudioVideo, "lblAudioBitrate", 268, aTop[1] + 4, 84, QStringLiteral("Audio Bitrate:"));
    cboAudioBitRate = MakeChoice(grpAudioVideo, "cboAudioBitRate", 354, aTop[1], {"64", "20"});
    MakeLabel(grpAudioVideo, "lblSampleRate", 268, aTop[2] + 4, 84, QStringLiteral("Sample Rate:"));
    cboAudioSampleRate = MakeChoice(grpAudioVideo, "cboAudioSampleRate", 354, aTop[2],
                                    {"Auto", "8000", "11025", "22050", "44100"});
    MakeLabel(grpAudioVideo, "lblAudioVolume", 268, aTop[3] + 4, 84, QStringLiteral("Audio Volume:"));
    cboAudioVolume = MakeChoice(grpAudioVideo, "cboAudioVolume", 354, aTop[3], {"256"});
    MakeLabel(grpAudioVideo, "lblAudioCodec", 268, aTop[4] + 4, 84, QStringLiteral("Audio Codec:"));
    cboAudioCodec =
        MakeChoice(grpAudioVideo, "cboAudioCodec", 354, aTop[4], {"Auto", "AAC", "AC3", "FLAC", "MP3"});

    btnOk = Make<QPushButton>(this, "btnOk", 343, 256, 75, 25);
    btnOk->setText(QStringLiteral("OK"));
    // Enter triggers OK, which still has to pass the check in done.
    btnOk->setDefault(true);
    btnCancel = Make<QPushButton>(this, "btnCancel", 450, 256, 75, 24);
    btnCancel->setText(QStringLiteral("Cancel"));

    // Has to precede the Controls list, which includes cboExtensionName and cboNormType made
    // there; earlier, their pointers would not be set.
    buildHiddenControls();

    Controls = {cboProfile,     cboExtensionName, cboVideoFrameSize, cboVideoBitRate, cboFrameRate,
                cboAspectRatio, cboVideoCodec,    cboAudioChannels,  cboAudioBitRate, cboAudioSampleRate,
                cboAudioVolume, cboAudioCodec,    cboNormType};

    popmnuProfileSave = new QMenu(this);
    popmnuProfileSave->setObjectName(QStringLiteral("popmnuProfileSave"));
    mnuSaveProfile = popmnuProfileSave->addAction(QStringLiteral("Save..."));
    mnuRenameProfile = popmnuProfileSave->addAction(QStringLiteral("Rename"));
    mnuDeleteProfile = popmnuProfileSave->addAction(QStringLiteral("Delete"));

    // Neither button closes the dialog directly: accept and reject both lead to done, which can
    // refuse an accept.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnOutPath, &QPushButton::clicked, this, &TfrmOption::btnOutPathClick);
    connect(btnOpenPath, &QPushButton::clicked, this, &TfrmOption::btnOpenPathClick);
    connect(btnSaveProfile, &QPushButton::clicked, this, &TfrmOption::btnSaveProfileClick);
    connect(mnuSaveProfile, &QAction::triggered, this, &TfrmOption::mnuSaveProfileClick);
    connect(mnuRenameProfile, &QAction::triggered, this, &TfrmOption::mnuRenameProfileClick);
    connect(mnuDeleteProfile, &QAction::triggered, this, &TfrmOption::mnuDeleteProfileClick);
    // The box's own request to drop down opens the profile menu, the same as a left click handled
    // in eventFilter.
    cboProfile->OnDropDown = [this] { cboProfileDropDown(); };
}

// Creates controls that are not shown but still carry state: UpdateVideoBoxes, for one, reads the
// container from cboExtensionName. They must exist even though nobody sees them.
void TfrmOption::buildHiddenControls() {
    cboExtensionName = Make<QComboBox>(this, "cboExtensionName", 0, 0, 145, 21);
    cboExtensionName->hide();
    cboNormType = Make<QComboBox>(this, "cboNormType", 0, 0, 145, 21);
    cboNormType->hide();
    chkVideo = Make<QCheckBox>(this, "chkVideo", 0, 0, 97, 17);
    chkVideo->setText(QStringLiteral("Disable Video"));
    chkVideo->setChecked(true);
    chkVideo->hide();
    chkAudio = Make<QCheckBox>(this, "chkAudio", 0, 0, 97, 17);
    chkAudio->setText(QStringLiteral("Disable Audio"));
    chkAudio->setChecked(true);
    chkAudio->hide();

    buildTrimPanel();

    grpMediaInfo = Make<QGroupBox>(this, "grpMediaInfo", 11, 84, 518, 167);
    grpMediaInfo->setTitle(QStringLiteral("Soure Media File Info"));
    // Pointers to the label members, parallel to names; the loop bound of 7 has to match both
    // arrays. Lines are 20 pixels apart, so the third label is at 16 + 2 * 20 = 56.
    QLabel** infos[] = {&lblVSZ, &lblVFR, &lblVBR, &lblASR, &lblABR, &lblACH, &lblDuration};
    const char* names[] = {"lblVSZ", "lblVFR", "lblVBR", "lblASR", "lblABR", "lblACH", "lblDuration"};
    for (int i = 0; i < 7; ++i)
        *infos[i] = Make<QLabel>(grpMediaInfo, names[i], 8, 16 + i * 20, 200, 13);
    mmoAVFileInfo = Make<QPlainTextEdit>(grpMediaInfo, "mmoAVFileInfo", 220, 16, 290, 140);
    mmoAVFileInfo->setReadOnly(true);
    mmoAVFileInfo->hide();
    // A text edit receives its mouse events on the viewport, so the filter goes there; eventFilter
    // compares against the same object.
    mmoAVFileInfo->viewport()->installEventFilter(this);
    grpMediaInfo->hide();

    buildHookPanel();
}

// Shows an exception as an error box. Handlers call it in their catch blocks so that nothing is
// thrown on into Qt's event handling. Text ending in a letter or digit gets a full stop.
void TfrmOption::Report(const std::exception& e) {
    QString msg = QString::fromUtf8(e.what());
    if (!msg.isEmpty() && msg.back() > '.')
        msg += '.';
    FServices.messageBox(this, TMsgIcon::Error, msg);
}

// Sets the starting state, skins the profile controls and loads the last recent profile. The steps
// share one try block, so a failure skips those after it while the dialog still opens.
void TfrmOption::FormCreate() {
    // Each step as far as it goes: a failing one is reported and the dialog keeps what was done.
    try {
        TargetProfile.clear();
        FileFormat.clear();
        DisableVideo = false;
        imgComboSkin = LoadBitmapFromFile(GetAppDir() + QStringLiteral("skin/icon/profile_bg.png"), -1, -1,
                                          clWhite, false);
        FSkinDropButton = new TSkinDropButton(btnSaveProfile);
        // Makes the dialog the owner, which deletes the helper with itself; the same goes for
        // FSkinCombo below.
        FSkinDropButton->setParent(this);
        FSkinDropButton->SetSkinPicture(imgComboSkin);
        FSkinCombo = new TSkinCombo(cboProfile);
        FSkinCombo->setParent(this);
        FSkinCombo->SetSkinPicture(imgComboSkin);
        // After the skin's filter, so that ours sees the box's events first.
        cboProfile->installEventFilter(this);
        edtImlib2Txt->setText(QStringLiteral("Vexlo"));
        edtQuenbyHookTxt->setText(QStringLiteral("Vexlo"));
        // The marker text goes in first, so it remains in place if GetValidOutputFolder throws.
        edtOutPath->setText(SameAsInputText);
        edtOutPath->setText(GetValidOutputFolder(OutputFolder));
        PreviewBitmap = QImage();
        // FMenu is tested at each call and not once here, because the dialog may have no menu.
        OnProfileListsChanged = [this] {
            if (FMenu)
                FMenu->RefreshUserAndRecent();
        };
        LoadRecentProfile();
    } catch (const std::exception& e) {
        Report(e);
    }
}

// Restores the last entry of the recent list as the current profile. With no entries it returns
// early and the profile box stays as it was.
void TfrmOption::LoadRecentProfile() {
    pugi::xml_document recent;
    // A missing list is an empty one: the dialog opens without a profile.
    LoadListFile(recent, ProfilesFolder(GetAppDir()) + RecentListFile);
    // Walking the children to the end leaves the last one in this variable; an empty node tests as
    // false.
    pugi::xml_node last;
    for (pugi::xml_node p : XmlRoot(recent).children("profile"))
        last = p;
    if (!last)
        return;
    const TProfileEntry e = ReadProfileEntry(last);
    // The selection fields and ProfilePath are set before the event below, so the profile load it
    // triggers finds them ready.
    SelectedProfileName = e.profilename;
    SelectedDescribeName = e.describename;
    SelectedProfileImage = e.profileimage;
    SelectedProfileFile = e.profilefile;
    ProfilePath = ProfileDocumentPath(GetAppDir(), SelectedProfileFile);
    cboProfile->clear();
    cboProfile->addItem(SelectedProfileName);
    cboProfile->setItemData(0,
                            LoadBitmapFromFile(GetAppDir() + QStringLiteral("skin/icon/group_recent.png"), -1,
                                               -1, clWhite, false),
                            Qt::UserRole);
    cboProfile->addItem(ProfilePath);
    // Takes the same route as a pick from the menu: eventFilter loads the profile and updates the
    // video boxes. sendEvent delivers before it returns, so an event on the stack is enough, but
    // the filter must already be installed.
    QEvent chosen(OptionProfileChosenEvent);
    QCoreApplication::sendEvent(cboProfile, &chosen);
}

// Watches two objects: the profile box, whose mouse clicks are replaced by the profile menu, and
// the viewport of the file info text, where a double click hides the text. Returning true swallows
// an event; false passes it on.
bool TfrmOption::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cboProfile) {
        switch (int(event->type())) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return true; // the box never drops its own list
        case QEvent::MouseButtonRelease:
            // The menu opens on release, and only for the left button; releases of other buttons
            // are swallowed without effect.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                cboProfileDropDown();
            return true;
        // Loading may throw, and that must not leave an event filter, so it is caught here. The
        // video boxes are updated even after a failed load, to match whatever the dialog now
        // holds. Returning false lets the box handle the event too.
        case OptionProfileChosenEvent:
            FSkinCombo->SetDown(false);
            try {
                LoadProfile();
            } catch (const std::exception& e) {
                Report(e);
            }
            UpdateVideoBoxes();
            cboProfile->update();
            return false;
        // Arrives when the menu closes, with or without a pick, and undoes the pressed look set by
        // cboProfileDropDown.
        case OptionProfileMenuClosedEvent:
            FSkinCombo->SetDown(false);
            cboProfile->update();
            return false;
        default:
            return false;
        }
    }
    if (mmoAVFileInfo && watched == mmoAVFileInfo->viewport() && event->type() == QEvent::MouseButtonDblClick)
        mmoAVFileInfoDblClick();
    return QDialog::eventFilter(watched, event);
}

// Enables the five video boxes only if video is wanted and the container can hold it. An extension
// "MP3" is tested as ".mp3". Has to run after each profile load, because the container may have
// changed; the audio boxes are left alone.
void TfrmOption::UpdateVideoBoxes() {
    const QString ext = QStringLiteral(".") + cboExtensionName->currentText().toLower();
    const bool video = !DisableVideo && !AudioOnlyExtension(ext);
    for (QComboBox* box : {cboVideoFrameSize, cboVideoBitRate, cboFrameRate, cboAspectRatio, cboVideoCodec})
        box->setEnabled(video);
}

void TfrmOption::cboProfileDropDown() {
    FSkinCombo->SetDown(true);
    // repaint draws at once, where update would wait for the event loop, so the pressed look is
    // visible before the menu opens.
    cboProfile->repaint();
    if (FMenu)
        FMenu->ShowFor(cboProfile, MenuPlace());
}

// Finds the top left corner for the menu in screen coordinates: below the box if it fits,
// otherwise above it, otherwise as low as possible. With a usable area from 0 to 1040, a 24 pixel
// box ending at 800 and a menu 300 high, 1100 is too low, so the menu starts at 776 - 300 = 476.
QPoint TfrmOption::MenuPlace() const {
    const QPoint under = cboProfile->mapToGlobal(QPoint(0, cboProfile->height()));
    const QScreen* screen = this->screen();
    if (!FMenu || !screen)
        return under;
    const QRect usable = screen->availableGeometry();
    const int height = FMenu->MenuHeight();
    // QRect's bottom is the last row inside the area, one less than top plus height, hence the +
    // 1.
    if (under.y() + height <= usable.bottom() + 1)
        return under;
    const int above = cboProfile->mapToGlobal(QPoint(0, 0)).y() - height;
    if (above >= usable.top())
        return {under.x(), above};
    // Room on neither side: as low as the screen lets the whole menu be.
    return {under.x(), std::max(usable.top(), usable.bottom() + 1 - height)};
}

// Gives the lowest position the window's top may take if the menu is to fit under the box; INT_MAX
// means no limit. With a screen 1080 high, a 40 pixel taskbar, a 400 pixel menu and the box ending
// 70 below the frame's top, it is 1080 - 40 - 400 - 70 - 88 = 482.
int TfrmOption::MaxTopForMenu() const {
    if (!FMenu)
        return INT_MAX;
    const QScreen* screen = this->screen();
    if (!screen)
        return INT_MAX;
    const QRect all = screen->geometry();
    // Measures only space reserved at the bottom edge; a bar at the top or a side gives 0.
    const int taskbar = std::max(0, all.bottom() - screen->availableGeometry().bottom());
    const int boxBottom = cboProfile->mapToGlobal(QPoint(0, cboProfile->height())).y();
    const int fitting =
        all.height() - taskbar - FMenu->MenuHeight() - (boxBottom - frameGeometry().top()) - 88;
    // A screen too low for that would push the title bar above its top, out of reach; the
    // menu then finds its own room (MenuPlace).
    return std::max(fitting, screen->availableGeometry().top());
}

// Pushes the window back up when it is moved below the limit: with a limit of 482, a frame top of
// 600 is moved up by 118.
void TfrmOption::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    if (FClamping)
        return;
    const int maxTop = MaxTopForMenu();
    if (frameGeometry().top() > maxTop) {
        // move can raise another move event at once; the flag makes that nested call return
        // instead of clamping again.
        FClamping = true;
        move(x(), y() - (frameGeometry().top() - maxTop));
        FClamping = false;
    }
}

// Runs at each showing, so a dialog reopened to edit a row is centred anew.
void TfrmOption::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CenterWindowOver(this, nullptr); // the centre of the desktop
    UpdateHookControls();
}

// Asks the probe each time instead of keeping a copy, so the answer follows the file the probe
// holds. Before InitMediaInfo it is empty.
QString TfrmOption::InputFileName() const {
    return Probe ? QString::fromStdU16String(Probe->GetFileName()) : QString();
}

// Turns the edit's content into a real folder ending in a slash. The marker for "same as input"
// becomes the source's folder: for "/videos/a.avi" that is "/videos/".
QString TfrmOption::OutputFolderOf() const {
    const QString text = edtOutPath->text();
    if (text == SameAsInputText)
        return WithSlash(QFileInfo(InputFileName()).absolutePath());
    return WithSlash(text);
}

// Lets the user pick the output folder. Cancelling, or choosing a CD-ROM folder, leaves the
// present setting unchanged. The marker text is no path, so it is replaced by the source's folder
// before the picker opens.
void TfrmOption::btnOutPathClick() {
    QString start = edtOutPath->text();
    if (start == SameAsInputText)
        start = QFileInfo(InputFileName()).absolutePath();
    // The picker starts nowhere in particular when the start is no folder.
    if (!QFileInfo(start).isDir())
        start.clear();
    else
        start = QFileInfo(start).absoluteFilePath();
    const QString chosen = FServices.browseForFolder(this, QStringLiteral("Select Output Folder"), start);
    if (chosen.isEmpty())
        return;
    if (IsOnCDROM(chosen)) {
        FServices.messageBox(this, TMsgIcon::Information,
                             QStringLiteral("Output folder cannot be located in CD-ROM."));
        return;
    }
    edtOutPath->setText(WithSlash(chosen));
}

void TfrmOption::btnOpenPathClick() {
    ShellOpen(FServices, OutputFolderOf(), this);
}

// Decides whether OK may close the dialog, and tells the user why if not.
bool TfrmOption::FormCloseQuery() {
    // Without a profile there is no container to write: the output could only abort.
    if (!HasProfile()) {
        FServices.messageBox(this, TMsgIcon::Information, QStringLiteral("Please select a profile first."));
        return false;
    }
    // With the marker set, output would land beside the source, so the source's own path is
    // tested.
    const QString folder = edtOutPath->text() == SameAsInputText ? InputFileName() : edtOutPath->text();
    if (!IsOnCDROM(folder))
        return true;
    FServices.messageBox(this, TMsgIcon::Information,
                         QStringLiteral("Input folder is located in CD-ROM, please select output folder."));
    // Offers the folder choice straight away, yet still returns false: the user confirms the new
    // folder by pressing OK again.
    btnOutPathClick();
    return false;
}

// QDialog sends both accept and reject through here. Returning without calling the base keeps the
// dialog open; a cancel skips the check and always gets through.
void TfrmOption::done(int result) {
    if (result == QDialog::Accepted && !FormCloseQuery())
        return;
    QDialog::done(result);
}

void TfrmOption::mmoAVFileInfoDblClick() {
    mmoAVFileInfo->hide();
}

// Ties the dialog to a source and shows its data. Only the probe's address is kept, so the probe
// object must live as long as the dialog uses it.
void TfrmOption::InitMediaInfo(TAVProbe& probe) {
    PreviewBitmap = QImage();
    // A plain colour replaces any earlier picture, so the preview is not left showing another
    // source.
    QPixmap blank(imgPreview->size());
    blank.fill(QColor::fromRgb(PreviewSkyBlue));
    imgPreview->setPixmap(blank);
    // The probe and stream numbers are set before the trim bar and preview are prepared for this
    // source.
    Probe = &probe;
    PreviewStream = probe.FirstVideoStream;
    AudioStream = probe.FirstAudioStream;
    SetupTrimBar();
    ShowPreviewFrame();
    TVideoStreamInfo v;
    TAudioStreamInfo a;
    TFileStreamInfo fi;
    probe.GetFirstVideoStreamInfo(v);
    probe.GetFirstAudioStreamInfo(a);
    probe.GetFileStreamInfo(fi);
    lblVSZ->setText(QStringLiteral("%1x%2").arg(v.Width).arg(v.Height));
    lblVFR->setText(QString::number(v.FrameRateNum));
    // Whole kilobits by integer division, so 1500999 gives 1500; kept in a member as well as
    // shown.
    SourceVideoKbps = v.BitRate / 1000;
    lblVBR->setText(QStringLiteral("%1 Kbps").arg(SourceVideoKbps));
    lblASR->setText(QStringLiteral("%1 Hz").arg(a.SampleRate));
    lblABR->setText(QStringLiteral("%1 Kbps").arg(a.BitRate / 1000));
    // Counts without a name (none, or surround sound) show as the number.
    lblACH->setText(a.Channels >= 0 && a.Channels < ChannelNames.size() ? ChannelNames[a.Channels]
                                                                        : QString::number(a.Channels));
    lblDuration->setText(QString::number(fi.Duration));
}

void TfrmOption::btnSaveProfileClick() {
    // Tells the profile box that the pointer has left it before the menu pops up at the cursor.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(cboProfile, &leave);
    popmnuProfileSave->popup(QCursor::pos());
}

// Saves a copy of a built-in profile under a new name; for a user profile it does nothing. An
// empty proposal or a blank answer ends it quietly.
void TfrmOption::mnuSaveProfileClick() {
    if (!IsBuiltinProfile)
        return;
    try {
        const QString proposal = SaveAsProposal();
        if (proposal.isEmpty())
            return;
        // Said before the name is asked for: it could not be saved whatever the name.
        if (const QString folder = UserProfilesFolder(GetAppDir()); !FolderWritable(folder)) {
            FServices.messageBox(this, TMsgIcon::Warning,
                                 QStringLiteral("User profiles cannot be saved: the folder \"%1\" cannot be "
                                                "written.")
                                     .arg(QDir::toNativeSeparators(folder)));
            return;
        }
        // The proposal is the text the input starts with; a cancelled query is treated like a
        // blank one.
        const QString typed =
            InputQueryText(FServices, this, QStringLiteral("Profile SaveAs"),
                           QStringLiteral("Please input a file name for new profile:"), proposal);
        if (typed.trimmed().isEmpty())
            return;
        const TProfileFileOutcome r = SaveProfileAs(typed);
        if (r.Result == TProfileFileResult::Exists)
            // Refused rather than written over: the message box can only tell, not ask.
            FServices.messageBox(this, TMsgIcon::Warning,
                                 QStringLiteral("A user profile named \"%1\" exists already.")
                                     .arg(ProfileFileNameOf(typed.trimmed())));
        else if (r.Result == TProfileFileResult::BadName || r.Result == TProfileFileResult::Failed)
            FServices.messageBox(this, TMsgIcon::Warning, r.Message);
    } catch (const std::exception& e) {
        Report(e);
    }
}

// The counterpart of saving: works only on a user profile that has a file, since built-in ones
// keep their names.
void TfrmOption::mnuRenameProfileClick() {
    if (IsBuiltinProfile || SelectedProfileFile.isEmpty())
        return;
    try {
        const QString proposal = RenameProposal();
        if (proposal.isEmpty())
            return;
        const QString typed =
            InputQueryText(FServices, this, QStringLiteral("Profile ReName"),
                           QStringLiteral("Please input a New file name for profile:"), proposal);
        if (typed.trimmed().isEmpty())
            return;
        const TProfileFileOutcome r = RenameProfile(typed);
        if (r.Result == TProfileFileResult::BadName || r.Result == TProfileFileResult::Failed)
            FServices.messageBox(this, TMsgIcon::Warning, r.Message);
    } catch (const std::exception& e) {
        Report(e);
    }
}

// Speaks up only when the deletion failed; other outcomes pass without a message.
void TfrmOption::mnuDeleteProfileClick() {
    try {
        const TProfileFileOutcome r = DeleteProfile();
        if (r.Result == TProfileFileResult::Failed)
            FServices.messageBox(this, TMsgIcon::Warning, r.Message);
    } catch (const std::exception& e) {
        Report(e);
    }
}

} // namespace trx
