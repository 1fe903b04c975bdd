#pragma once
// The per-file "Output Options" dialog: the profile box that opens the profile menu, the output
// folder, the ten choice boxes of the loaded profile, the media information of the input, and the
// two option records a conversion is made of.

#include "app/DesktopServices.h"
#include "app/Messages.h"
#include "app/OptionFrmProfile.h"
#include "engine/FFmpegTask.h"

#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QPoint>
#include <QStringList>
#include <array>
#include <memory>

class QCheckBox;
class QFrame;
class QSlider;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class TSkinCombo;
class TSkinDropButton;

namespace trx {

class TAVProbe;
class TTrimBar;

// Events the profile menu sends to the profile box, synchronously, in this order: chosen (the
// selected-profile variables and the box's two items are set; load it), then closed.
inline constexpr QEvent::Type OptionProfileChosenEvent = WM_PROFILECHOSEN;
inline constexpr QEvent::Type OptionProfileMenuClosedEvent = WM_PROFILEMENUCLOSED;

// What the dialog needs of the profile menu: shown (not modally) under the box it fills, its lists
// reloaded after the user profiles or the recent list changed, and its height for placing the
// dialog so that the menu fits above the taskbar.
class IOptionProfileMenu {
public:
    virtual ~IOptionProfileMenu() = default;
    virtual void ShowFor(QComboBox* target, const QPoint& globalTopLeft) = 0;
    virtual void RefreshUserAndRecent() = 0;
    virtual int MenuHeight() const = 0;
};

// The profile box: a button that opens the profile menu, never its own list (also not by keys).
class TOptionProfileCombo : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    std::function<void()> OnDropDown;
    void showPopup() override {
        if (OnDropDown)
            OnDropDown();
    }
};

// The text of the output folder box that stands for the input file's own folder.
inline const QString SameAsInputText = QStringLiteral("<same as input>");

// Names of the channel counts 0, 1 and 2; the norm of each norm choice.
extern const QStringList ChannelNames;
inline constexpr std::array<int, 3> NormIndexTable = {0, 1, 2};

// Leading-digit value: blanks, a sign, then decimal digits ("$" or "0x": hexadecimal) up to the
// first other character; 0 when no digit follows. Saturates at the int32 limits.
int LeadingValue(const QString& text);
// The whole text as such an integer (leading blanks allowed), else def.
int IntegerOrDefault(const QString& text, int def);

class TfrmOption : public QDialog, public TfrmOptionProfile {
    Q_OBJECT
public:
    explicit TfrmOption(DesktopServices& services, QWidget* parent = nullptr);
    ~TfrmOption() override;

    // The menu the profile box opens; not owned. Without one the box only shows its pressed look.
    void SetProfileMenu(IOptionProfileMenu* menu) { FMenu = menu; }

    // Gives the dialog the input's probe (kept, not owned) and reads its media information.
    void InitMediaInfo(TAVProbe& probe);
    // The records of one conversion, after OK. GetOutputOptions reserves the output file by
    // creating it empty. Both throw std::runtime_error when the dialog was given no probe.
    TOutputOptions GetOutputOptions();
    TInputOptions GetInputOptions();

    // The program folder with a trailing '/'.
    QString GetAppDir() const { return ProgramFolder(); }
    // The newest profile of recent.xml, loaded as if picked in the menu; none when the list is empty.
    void LoadRecentProfile();

    // Handlers, public so the owner and tests can drive them as the controls do.
    void cboProfileDropDown();
    void btnOutPathClick();
    void btnOpenPathClick();
    void btnSaveProfileClick();
    void mnuSaveProfileClick();
    void mnuRenameProfileClick();
    void mnuDeleteProfileClick();
    void mmoAVFileInfoDblClick();
    // The preview and trim panel (OptionFrmTrim.cpp).
    void SetupTrimBar();
    void ShowPreviewFrame();
    void trcPreviewChange() { ShowPreviewFrame(); }
    // Shows the picture at its own size in a modal window; nothing without a picture.
    void imgPreviewClick();
    void FullSizePictureClick(QWidget* sender);
    void btnStartTimeClick();
    void btnEndTimeClick();
    void FormHide();
    int64_t GetClipStart();
    int64_t GetClipDuration();
    int TrimThumbLeft() const;
    int TrimThumbRight() const;
    // Mouse events of the bar and of the end marker, before their own handling.
    void TrimBarWndProc(QEvent* event);
    void TrimEndMarkerWndProc(QEvent* event);
    // The CD-ROM check of OK: false (the user told, Browse started) when the output cannot go there.
    bool FormCloseQuery();
    // The largest top the dialog may have so that the menu under the profile box stays above the
    // taskbar, but never above the screen's top; INT_MAX without a menu.
    int MaxTopForMenu() const;
    // Where the menu opens: under the box, or above it when there is no room below, or else as
    // low as the screen holds it whole.
    QPoint MenuPlace() const;
    // Whether an output of this extension (with its dot, in lower case) is audio only.
    static bool AudioOnlyExtension(const QString& ext);
    // The video boxes take no choice for an audio-only output: disabled while such a profile is loaded.
    void UpdateVideoBoxes();

    // The hook panel: which hook boxes can be used (their modules are installed in the hook
    // folder) and the controls that follow a ticked box. DoUpdateHook is the boxes' click handler.
    void UpdateHookControls();
    void DoUpdateHook() { UpdateHookControls(); }
    // The program folder's "vhook/".
    QString HookFolder() const { return GetAppDir() + QStringLiteral("vhook/"); }
    void btnPTSsClick();
    void chkCropClick();
    void chkPadClick();
    void chkRotateClick();
    void chkScaleClick();
    void chkSetPTSClick();
    void chkVideoClick();
    void chkAudioClick();
    // Draws nothing and is not attached: the profile box is painted by its skin.
    void cboProfileDrawItem(int /*Index*/, const QRect& /*Rect*/) {}

    // The form's controls, named as the form names them.
    QLabel* imgBackground = nullptr;
    QGroupBox* grpProfile = nullptr;
    QLabel* Label1 = nullptr;
    TOptionProfileCombo* cboProfile = nullptr;
    QPushButton* btnSaveProfile = nullptr;
    QLabel* lblOutPath = nullptr;
    QLineEdit* edtOutPath = nullptr;
    QPushButton* btnOutPath = nullptr;
    QPushButton* btnOpenPath = nullptr;
    QGroupBox* grpAudioVideo = nullptr;
    QComboBox* cboVideoFrameSize = nullptr;
    QComboBox* cboVideoBitRate = nullptr;
    QComboBox* cboFrameRate = nullptr;
    QComboBox* cboAspectRatio = nullptr;
    QComboBox* cboVideoCodec = nullptr;
    QComboBox* cboAudioChannels = nullptr;
    QComboBox* cboAudioBitRate = nullptr;
    QComboBox* cboAudioSampleRate = nullptr;
    QComboBox* cboAudioVolume = nullptr;
    QComboBox* cboAudioCodec = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    // Held by the form, not shown.
    QComboBox* cboExtensionName = nullptr;
    QComboBox* cboNormType = nullptr;
    QCheckBox* chkVideo = nullptr;
    QCheckBox* chkAudio = nullptr;
    QGroupBox* grpCutClip = nullptr;
    QCheckBox* chkCutClip = nullptr;
    QLabel *imgPreview = nullptr, *lblPTS = nullptr;
    TTrimBar* trcPreview = nullptr;
    QFrame* pnlTrackBar = nullptr;
    QSlider* trcPreviewHelper = nullptr;
    QLabel *Label2 = nullptr, *lblStartTime = nullptr, *Label3 = nullptr, *lblEndTime = nullptr;
    QPushButton *btnStartTime = nullptr, *btnEndTime = nullptr;
    QLineEdit *edtStartTime = nullptr, *edtEndTime = nullptr;
    QGroupBox* grpMediaInfo = nullptr;
    QLabel *lblVSZ = nullptr, *lblVFR = nullptr, *lblVBR = nullptr;
    QLabel *lblASR = nullptr, *lblABR = nullptr, *lblACH = nullptr, *lblDuration = nullptr;
    QPlainTextEdit* mmoAVFileInfo = nullptr;
    // The hook and filter panel (app/OptionFrmHooks.cpp), below the client area.
    QGroupBox* grpHide = nullptr;
    QGroupBox* grpVideoHook = nullptr;
    QRadioButton *rdoExternalHook = nullptr, *rdoCustomHook = nullptr;
    QWidget* pnlHook = nullptr;
    QCheckBox *chkImlib2Img = nullptr, *chkImgDancing = nullptr;
    QCheckBox *chkImlib2Txt = nullptr, *chkTxtScrolling = nullptr;
    QLineEdit* edtImlib2Txt = nullptr;
    QCheckBox *chkWaterMark = nullptr, *chkWaterMarkMode = nullptr;
    QCheckBox *chkQuenbyHookImg = nullptr, *chkQuenbyHookTxt = nullptr;
    QLineEdit* edtQuenbyHookTxt = nullptr;
    QRadioButton *rdoStandardHook = nullptr, *rdoBeforeHook = nullptr, *rdoPTSs = nullptr;
    QLineEdit* edtPTSs = nullptr;
    QPushButton* btnPTSs = nullptr;
    QGroupBox* grpVideoFilter = nullptr;
    QCheckBox *chkVertFlip = nullptr, *chkHoriFlip = nullptr, *chkNegate = nullptr;
    QCheckBox *chkScale = nullptr, *chkRotate = nullptr, *chkSetPTS = nullptr;
    QLineEdit *edtScale = nullptr, *edtRotate = nullptr, *edtSetPTS = nullptr;
    QGroupBox* grpPadCrop = nullptr;
    QCheckBox *chkCrop = nullptr, *chkPad = nullptr;
    QLineEdit *edtCropTop = nullptr, *edtCropBottom = nullptr, *edtCropLeft = nullptr,
              *edtCropRight = nullptr;
    QLineEdit *edtPadTop = nullptr, *edtPadBottom = nullptr, *edtPadLeft = nullptr, *edtPadRight = nullptr;
    QGroupBox* grpNorm = nullptr;
    QRadioButton *rdoNormAuto = nullptr, *rdoNormPAL = nullptr, *rdoNormNTSC = nullptr;
    QCheckBox* chkCopyTimestamp = nullptr;
    QImage imgComboSkin;
    QMenu* popmnuProfileSave = nullptr;
    QAction *mnuSaveProfile = nullptr, *mnuRenameProfile = nullptr, *mnuDeleteProfile = nullptr;

    TSkinCombo* FSkinCombo = nullptr;           // owned by the dialog (a child QObject)
    TSkinDropButton* FSkinDropButton = nullptr; // the same

    TAVProbe* Probe = nullptr;
    QImage PreviewBitmap;
    int PreviewStream = -1;
    int AudioStream = -1;
    QString ProfilePath;
    int SourceVideoKbps = 0;
    bool TrimUpdating = false;
    int64_t TrimStep = 1; // microseconds per trim unit
    int TrimThumbMaxLeft = 0, TrimThumbMaxRight = 0;
    int TrimUnitsPerPixel = 0;
    bool EndMarkerDragging = false;
    QPoint TrimLastPoint, TrimCurPoint; // the dialog's client coordinates

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

public:
    void done(int result) override;

private:
    void buildForm();
    void buildHiddenControls();
    void buildTrimPanel();
    void FormCreate();
    void Report(const std::exception& e);
    // The input's file name, "" without a probe.
    QString InputFileName() const;
    // The folder outputs go to with a trailing '/': the box's folder or the input's folder.
    QString OutputFolderOf() const;
    void SetAudioOptions(TOutputOptions& o);
    void SetVideoOptions(TOutputOptions& o);
    void SetFormatOptions(TOutputOptions& o, const QString& ext);
    void buildHookPanel();
    // The "vhook" lines of the ticked hooks, appended to o.ExtOptions.
    void AppendHookOptions(TOutputOptions& o);
    // Whether the trim selection applies (the preview and trim bar sets it up).
    bool ClipCondition() const;

    DesktopServices& FServices;
    IOptionProfileMenu* FMenu = nullptr;
    bool FClamping = false;
};

} // namespace trx
