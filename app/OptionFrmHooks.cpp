// The "Output Options" dialog's hidden panel: the video-hook choices with their enabling rules and
// "vhook" option lines, the filter boxes, crop and pad, the norm and the time-stamp choice; and the
// small handlers of the hidden audio and video boxes.

#include "app/FormControls.h"
#include "app/OptionFrm.h"
#include "engine/AVProbe.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <dlfcn.h>
#include <map>
#include <string>

namespace trx {

namespace {

// Makes a control with Make and gives it its text in whichever way its type takes one. A QGroupBox
// has a title, buttons, labels and edits have setText, and a plain QWidget such as pnlHook has
// neither, so for it the text is silently dropped. For a QLineEdit the text is the initial content
// of the box.
template <class W>
W* Place(QWidget* parent, const char* name, int x, int y, int w, int h, const QString& text = {}) {
    W* c = Make<W>(parent, name, x, y, w, h);
    if constexpr (std::is_same_v<W, QGroupBox>)
        c->setTitle(text);
    else if constexpr (requires { c->setText(text); })
        c->setText(text);
    return c;
}

const QString kHookText = QStringLiteral("Vexlo");

// Whether a library of the system (by its soname) is there for a module of folder: beside the module
// (modules find those through their run path) or where the dynamic loader looks. Asked once a run.
bool LibraryFound(const QString& folder, const char* soname) {
    // This test comes before the cache and is repeated on each call, so a library copied into the
    // hook folder while the program runs is noticed at the next update.
    if (QFileInfo(folder + QString::fromLatin1(soname)).isFile())
        return true;
    // Holds the loader's answers by soname, failures included. A library the loader did not find
    // stays "not found" until the program is started again, and the costly load is tried once per
    // name.
    static std::map<std::string, bool> found;
    auto it = found.find(soname);
    if (it != found.end())
        return it->second;
    // RTLD_NOLOAD gives a handle only if the library is already in the process and loads nothing.
    // Only when that fails is it really loaded, with RTLD_LOCAL so that its symbols do not become
    // visible to libraries loaded later.
    void* lib = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (!lib)
        lib = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    // Either successful dlopen took a reference, also the one with RTLD_NOLOAD, so it is given
    // back here; only the yes or no is kept.
    if (lib)
        dlclose(lib);
    return found[soname] = lib != nullptr;
}

// A disabled box keeps its tick, so the tick alone does not say that a hook is wanted and usable.
// Both are needed before a dependent control is enabled or an option line is written.
bool Ready(const QCheckBox* box) {
    return box->isEnabled() && box->isChecked();
}

// One option line: "vhook=" and the parts joined by sep, ended by CR LF.
std::string HookLine(const QStringList& parts, const QString& sep) {
    // With the parts "a.so", "-m", "1" and a blank as sep this gives "vhook=a.so -m 1" and the
    // line end. As each line carries its own end, the callers can append one after another to
    // ExtOptions.
    return (QStringLiteral("vhook=") + parts.join(sep) + QStringLiteral("\r\n")).toStdString();
}

// "|" when a blank occurs in any of the texts (the engine then splits at "|" only), else " ".
QString SeparatorFor(std::initializer_list<QString> texts) {
    // Callers pass only the parts that vary, the paths and the user's text, because the fixed
    // arguments contain no blanks. A new fixed argument with a blank in it would have to be passed
    // here too. A hook folder such as "/opt/my app/vhook/" is enough to switch the whole line to
    // "|".
    for (const QString& t : texts)
        if (t.contains(u' '))
            return QStringLiteral("|");
    return QStringLiteral(" ");
}

// The edit's trimmed text, written back; an empty one becomes the program's name.
QString HookText(QLineEdit* edit) {
    // Trimming removes outer blanks only; those between words stay, which is why the callers hand
    // the result to SeparatorFor. A text of nothing but blanks counts as empty.
    QString text = edit->text().trimmed();
    if (text.isEmpty())
        text = kHookText;
    edit->setText(text);
    return text;
}

} // namespace

// Creates the controls, then sets their starting states, and connects the handlers last. The
// setChecked calls on the way therefore reach no handler while some of the control pointers are
// still null. chkVideo and chkAudio are not made here and must exist before this runs, since they
// are connected at the end.
void TfrmOption::buildHookPanel() {
    // Below the client area: none of these is in view; their values still count.
    grpHide = Place<QGroupBox>(this, "grpHide", 11, 760, 518, 344,
                               QStringLiteral("grpHide --these component can hide"));

    grpVideoHook = Place<QGroupBox>(grpHide, "grpVideoHook", 8, 16, 502, 190, QStringLiteral("Video Hook"));
    rdoExternalHook =
        Place<QRadioButton>(grpVideoHook, "rdoExternalHook", 8, 16, 486, 17,
                            QStringLiteral("External Standard Hook (please read code of option unit)"));
    // One of the two must start ticked: UpdateHookControls enables the hook boxes only while this
    // one is.
    rdoExternalHook->setChecked(true);
    // The panel is also the parent that groups the radio buttons. Radio buttons exclude one
    // another only among children of the same parent, so rdoStandardHook, rdoBeforeHook and
    // rdoPTSs form one choice and rdoExternalHook and rdoCustomHook another. Moving one to a
    // different parent would change the grouping.
    pnlHook = Place<QWidget>(grpVideoHook, "pnlHook", 8, 36, 486, 128);
    chkImlib2Img = Place<QCheckBox>(pnlHook, "chkImlib2Img", 4, 4, 110, 17, QStringLiteral("Imlib2 - Image"));
    chkImgDancing = Place<QCheckBox>(pnlHook, "chkImgDancing", 120, 4, 80, 17, QStringLiteral("Dancing"));
    chkImlib2Txt = Place<QCheckBox>(pnlHook, "chkImlib2Txt", 4, 28, 110, 17, QStringLiteral("Imlib2 - Text"));
    edtImlib2Txt = Place<QLineEdit>(pnlHook, "edtImlib2Txt", 120, 26, 100, 21);
    chkTxtScrolling =
        Place<QCheckBox>(pnlHook, "chkTxtScrolling", 226, 28, 80, 17, QStringLiteral("Scrolling"));
    chkWaterMark = Place<QCheckBox>(pnlHook, "chkWaterMark", 4, 52, 110, 17, QStringLiteral("WaterMark"));
    chkWaterMarkMode =
        Place<QCheckBox>(pnlHook, "chkWaterMarkMode", 120, 52, 80, 17, QStringLiteral("Mode 0/1"));
    chkQuenbyHookImg =
        Place<QCheckBox>(pnlHook, "chkQuenbyHookImg", 312, 4, 170, 17, QStringLiteral("DemoHook - Image"));
    chkQuenbyHookTxt =
        Place<QCheckBox>(pnlHook, "chkQuenbyHookTxt", 312, 28, 120, 17, QStringLiteral("DemoHook - Text"));
    edtQuenbyHookTxt = Place<QLineEdit>(pnlHook, "edtQuenbyHookTxt", 312, 50, 170, 21);
    rdoStandardHook = Place<QRadioButton>(pnlHook, "rdoStandardHook", 4, 80, 150, 17,
                                          QStringLiteral("Standard Hook Behavior"));
    rdoStandardHook->setChecked(true);
    rdoBeforeHook = Place<QRadioButton>(pnlHook, "rdoBeforeHook", 160, 80, 160, 17,
                                        QStringLiteral("Enable BeforeHook Event"));
    rdoPTSs = Place<QRadioButton>(pnlHook, "rdoPTSs", 4, 104, 100, 17, QStringLiteral("PTS Periods"));
    edtPTSs = Place<QLineEdit>(pnlHook, "edtPTSs", 110, 102, 200, 21, QStringLiteral("0-5000,10000-15000"));
    btnPTSs = Place<QPushButton>(pnlHook, "btnPTSs", 316, 102, 21, 21, QStringLiteral("?"));
    rdoCustomHook =
        Place<QRadioButton>(grpVideoHook, "rdoCustomHook", 8, 166, 486, 17,
                            QStringLiteral("Internal Custom Hook (please read code of main unit)"));
    // The form's states; the rules below set them again whenever the dialog is shown.
    for (QWidget* w : std::initializer_list<QWidget*>{chkImgDancing, chkTxtScrolling, chkWaterMarkMode,
                                                      edtQuenbyHookTxt, edtPTSs})
        w->setEnabled(false);

    grpVideoFilter =
        Place<QGroupBox>(grpHide, "grpVideoFilter", 8, 212, 250, 90, QStringLiteral("Video Filter"));
    chkVertFlip =
        Place<QCheckBox>(grpVideoFilter, "chkVertFlip", 8, 16, 110, 17, QStringLiteral("Vertically Flip"));
    chkHoriFlip = Place<QCheckBox>(grpVideoFilter, "chkHoriFlip", 124, 16, 120, 17,
                                   QStringLiteral("Horizontally Flip"));
    chkNegate = Place<QCheckBox>(grpVideoFilter, "chkNegate", 8, 38, 70, 17, QStringLiteral("Negate"));
    chkScale = Place<QCheckBox>(grpVideoFilter, "chkScale", 124, 38, 56, 17, QStringLiteral("Scale"));
    edtScale = Place<QLineEdit>(grpVideoFilter, "edtScale", 182, 36, 60, 21, QStringLiteral("320:240"));
    chkRotate = Place<QCheckBox>(grpVideoFilter, "chkRotate", 8, 62, 60, 17, QStringLiteral("Rotate"));
    edtRotate = Place<QLineEdit>(grpVideoFilter, "edtRotate", 70, 60, 48, 21, QStringLiteral("45"));
    chkSetPTS = Place<QCheckBox>(grpVideoFilter, "chkSetPTS", 124, 62, 56, 17, QStringLiteral("SetPTS"));
    edtSetPTS = Place<QLineEdit>(grpVideoFilter, "edtSetPTS", 182, 60, 60, 21, QStringLiteral("0.5*PTS"));
    // Matches the unticked boxes beside them. The handlers run only when a box changes, so the
    // starting state has to be set by hand.
    for (QLineEdit* e : {edtScale, edtRotate, edtSetPTS})
        e->setEnabled(false);

    grpPadCrop = Place<QGroupBox>(grpHide, "grpPadCrop", 264, 212, 246, 90, QStringLiteral("Crop and Pad"));
    const char* sides[] = {"Top", "Bottom", "Left", "Right"};
    const char* labels[] = {"lblTop", "lblBottom", "lblLeft", "lblRight"};
    const char* crops[] = {"edtCropTop", "edtCropBottom", "edtCropLeft", "edtCropRight"};
    const char* pads[] = {"edtPadTop", "edtPadBottom", "edtPadLeft", "edtPadRight"};
    // Addresses of the member pointers, so that the loop can store each new edit in its named
    // field. All these arrays run in the same order, top, bottom, left, right; reordering one
    // alone would put a field under the wrong label.
    QLineEdit** cropEdits[] = {&edtCropTop, &edtCropBottom, &edtCropLeft, &edtCropRight};
    QLineEdit** padEdits[] = {&edtPadTop, &edtPadBottom, &edtPadLeft, &edtPadRight};
    chkCrop = Place<QCheckBox>(grpPadCrop, "chkCrop", 8, 38, 50, 17, QStringLiteral("Crop"));
    chkPad = Place<QCheckBox>(grpPadCrop, "chkPad", 8, 62, 50, 17, QStringLiteral("Pad"));
    for (int i = 0; i < 4; ++i) {
        // The columns start at 60, 105, 150 and 195. The last label, 42 wide, ends at 237, inside
        // the group's width of 246.
        const int x = 60 + i * 45;
        Place<QLabel>(grpPadCrop, labels[i], x, 18, 42, 13, QString::fromLatin1(sides[i]));
        *cropEdits[i] = Place<QLineEdit>(grpPadCrop, crops[i], x, 36, 40, 21, QStringLiteral("0"));
        *padEdits[i] = Place<QLineEdit>(grpPadCrop, pads[i], x, 60, 40, 21, QStringLiteral("0"));
        (*cropEdits[i])->setEnabled(false);
        (*padEdits[i])->setEnabled(false);
    }

    grpNorm = Place<QGroupBox>(grpHide, "grpNorm", 8, 306, 250, 34, QStringLiteral("Norm(VCD/SVCD/DVD)"));
    rdoNormAuto = Place<QRadioButton>(grpNorm, "rdoNormAuto", 8, 14, 60, 17, QStringLiteral("Auto"));
    rdoNormPAL = Place<QRadioButton>(grpNorm, "rdoNormPAL", 80, 14, 60, 17, QStringLiteral("PAL"));
    rdoNormNTSC = Place<QRadioButton>(grpNorm, "rdoNormNTSC", 152, 14, 60, 17, QStringLiteral("NTSC"));
    // The three norm buttons share grpNorm and so exclude one another; ticking this one makes sure
    // that a norm is chosen from the start.
    rdoNormAuto->setChecked(true);
    chkCopyTimestamp = Place<QCheckBox>(grpHide, "chkCopyTimestamp", 264, 318, 246, 17,
                                        QStringLiteral("Copy Timestamp (decoding rm/rmvb maybe need this)"));

    // Handlers follow every change of a box, also one made by code, as the boxes' clicks did.
    for (QCheckBox* c : {chkImlib2Img, chkImlib2Txt, chkWaterMark, chkQuenbyHookImg, chkQuenbyHookTxt})
        connect(c, &QCheckBox::toggled, this, &TfrmOption::DoUpdateHook);
    // Moving the choice from one button to another toggles both, so the handler runs twice. That
    // does no harm, as it works everything out anew from the current states.
    for (QRadioButton* r : {rdoExternalHook, rdoCustomHook, rdoStandardHook, rdoBeforeHook, rdoPTSs})
        connect(r, &QRadioButton::toggled, this, &TfrmOption::DoUpdateHook);
    connect(btnPTSs, &QPushButton::clicked, this, &TfrmOption::btnPTSsClick);
    connect(chkCrop, &QCheckBox::toggled, this, &TfrmOption::chkCropClick);
    connect(chkPad, &QCheckBox::toggled, this, &TfrmOption::chkPadClick);
    connect(chkRotate, &QCheckBox::toggled, this, &TfrmOption::chkRotateClick);
    connect(chkScale, &QCheckBox::toggled, this, &TfrmOption::chkScaleClick);
    connect(chkSetPTS, &QCheckBox::toggled, this, &TfrmOption::chkSetPTSClick);
    connect(chkVideo, &QCheckBox::toggled, this, &TfrmOption::chkVideoClick);
    connect(chkAudio, &QCheckBox::toggled, this, &TfrmOption::chkAudioClick);

    // Out of view, so Tab must not reach them: a key would then tick a flip or a crop unseen.
    for (QWidget* w : grpHide->findChildren<QWidget*>())
        w->setFocusPolicy(Qt::NoFocus);
}

// Works from the top down, and the order matters: first the five hook boxes by mode and installed
// modules, then the controls that depend on them through Ready, which reads the enabled states
// just set. It changes enabled states only and never a tick, so it does not set off the toggled
// signals that call it, and the user's ticks survive a switch to the custom hook and back.
void TfrmOption::UpdateHookControls() {
    const QString folder = HookFolder();
    const bool external = rdoExternalHook->isChecked();
    // Looks at the disk on each call, so a module added or removed shows at the next update. In
    // custom mode the external test comes first and the disk is not asked.
    auto installed = [&](const char* module) {
        return QFileInfo(folder + QString::fromLatin1(module)).isFile();
    };
    // The imlib2 module needs Imlib2 and FreeType, which on Linux come with the system rather than
    // with the module: it counts as installed when it is in the hook folder and the dynamic loader
    // (or the module's run path, the hook folder) finds both libraries.
    chkImlib2Img->setEnabled(external && installed("imlib2.so") && LibraryFound(folder, "libImlib2.so.1") &&
                             LibraryFound(folder, "libfreetype.so.6"));
    // Picture and text are drawn by the same module, so they share one answer; the two QuenbyHook
    // boxes do likewise.
    chkImlib2Txt->setEnabled(chkImlib2Img->isEnabled());
    chkWaterMark->setEnabled(external && installed("watermark.so"));
    chkQuenbyHookImg->setEnabled(external && installed("QuenbyHook.so"));
    chkQuenbyHookTxt->setEnabled(chkQuenbyHookImg->isEnabled());

    chkImgDancing->setEnabled(Ready(chkImlib2Img));
    edtImlib2Txt->setEnabled(Ready(chkImlib2Txt));
    chkTxtScrolling->setEnabled(Ready(chkImlib2Txt));
    chkWaterMarkMode->setEnabled(Ready(chkWaterMark));
    edtQuenbyHookTxt->setEnabled(Ready(chkQuenbyHookTxt));

    // When a hook runs is a question only if at least one hook is both usable and ticked. With
    // none, all three buttons are disabled but keep their choice.
    rdoStandardHook->setEnabled(Ready(chkImlib2Img) || Ready(chkImlib2Txt) || Ready(chkWaterMark) ||
                                Ready(chkQuenbyHookImg) || Ready(chkQuenbyHookTxt));
    rdoBeforeHook->setEnabled(rdoStandardHook->isEnabled());
    rdoPTSs->setEnabled(rdoStandardHook->isEnabled());
    // rdoPTSs can be ticked and disabled at once, so both are tested, as in Ready.
    edtPTSs->setEnabled(rdoPTSs->isEnabled() && rdoPTSs->isChecked());
}

// Appends one line for each usable ticked hook, in a fixed order, to whatever ExtOptions already
// holds. It does not look for the modules itself but trusts the enabled states left by the last
// UpdateHookControls.
void TfrmOption::AppendHookOptions(TOutputOptions& o) {
    if (!rdoExternalHook->isChecked())
        return;
    const QString folder = HookFolder();
    if (Ready(chkImlib2Img)) {
        const QString module = folder + QStringLiteral("imlib2.so"),
                      picture = folder + QStringLiteral("imlib2.jpg");
        const bool dancing = chkImgDancing->isChecked();
        // The factor 0.5+0.5*sin(...) runs between 0 and 1, so the dancing picture sweeps from 0
        // to W-w across and from 0 to H-h down. A sweep there and back takes 94 steps of N across
        // (N/47*PI reaches 2*PI) and 194 down, so the path repeats only after 9118. Without
        // dancing the picture rests at the far end of both ranges.
        o.ExtOptions +=
            HookLine({module, "-i", picture, "-x",
                      dancing ? QStringLiteral("(W-w)*(0.5+0.5*sin(N/47*PI))") : QStringLiteral("W-w"), "-y",
                      dancing ? QStringLiteral("(H-h)*(0.5+0.5*cos(N/97*PI))") : QStringLiteral("H-h")},
                     SeparatorFor({module, picture}));
    }
    // The scrolling text starts at H-25, as the cosine is 1 at N = 0, reaches 0 at N = 97 and is
    // back at 194. For an H of 240 that is from 215 up to 0. Otherwise it stands at 10.
    if (Ready(chkImlib2Txt)) {
        const QString module = folder + QStringLiteral("imlib2.so");
        const QString text = HookText(edtImlib2Txt);
        // A blank in the text would split it into stray arguments, which the module refuses.
        o.ExtOptions +=
            HookLine({module, "-R", "255", "-G", "255", "-B", "255", "-F", "Tahoma.ttf/16", "-t", text, "-x",
                      "10", "-y",
                      chkTxtScrolling->isChecked() ? QStringLiteral("(H-25)*(0.5+0.50*cos(N/97*PI))")
                                                   : QStringLiteral("10")},
                     SeparatorFor({module, text}));
    }
    if (Ready(chkWaterMark)) {
        const QString module = folder + QStringLiteral("watermark.so");
        const QString picture = folder + QStringLiteral("watermark.gif");
        o.ExtOptions += HookLine({module, "-f", picture, "-m", chkWaterMarkMode->isChecked() ? "1" : "0"},
                                 SeparatorFor({module, picture}));
    }
    if (Ready(chkQuenbyHookImg)) {
        const QString module = folder + QStringLiteral("QuenbyHook.so");
        const QString picture = folder + QStringLiteral("QuenbyHook.bmp");
        // Assumed when the picture is absent or its size cannot be read, so that a position can
        // still be worked out.
        QSize size(64, 64);
        if (QFileInfo(picture).isFile()) {
            // Asks the reader for the size alone; the picture itself is not needed here. An
            // invalid size means that it could not be told.
            const QSize read = QImageReader(picture).size();
            if (read.isValid())
                size = read;
        }
        TVideoStreamInfo v;
        if (Probe)
            Probe->GetVideoStreamInfo(PreviewStream, v);
        // The position is worked out here as plain numbers, unlike the expressions in the imlib2
        // lines. It puts the picture in the bottom right corner, 10 pixels from both edges: a
        // 64x64 picture on 640x480 video goes to 566, 406.
        o.ExtOptions += HookLine({module, "-i", picture, "-mc", "FFFFFF", "-ix",
                                  QString::number(v.Width - size.width() - 10), "-iy",
                                  QString::number(v.Height - size.height() - 10)},
                                 SeparatorFor({module, picture}));
    }
    if (Ready(chkQuenbyHookTxt)) {
        const QString module = folder + QStringLiteral("QuenbyHook.so");
        // Fetched before the line is built, because the cleaned text is both an argument and what
        // decides the separator.
        const QString text = HookText(edtQuenbyHookTxt);
        o.ExtOptions += HookLine({module, "-t", text, "-tx", "10", "-ty", "10", "-fc", "FFFFFF", "-fn",
                                  "Tahoma", "-fs", "16", "-fst", "BU"},
                                 SeparatorFor({module, text}));
    }
}

// The periods are in milliseconds, as in the starting text of edtPTSs, where 0-5000 means the
// first five seconds.
void TfrmOption::btnPTSsClick() {
    FServices.captionedMessageBox(
        this, TMsgIcon::Information, QStringLiteral("Video Hook PTS Periods"),
        QStringLiteral("Enable Video Hook only in special periods, empty means whole duration enabled.\r\n"
                       "format: [<pts1>-<pts2>[,pts3-pts4[,...]]]\r\n"
                       "example: to process video hook only in pts periods 0-5,10-15 (seconds)\r\n"
                       "         PTS Periosd(millisecond!!!) -> \"0-5000,10000-15000\""));
}

// Only the enabled state follows the tick. The numbers stay in the boxes, so ticking again brings
// back the former values; the pad, rotate, scale and SetPTS handlers work the same way.
void TfrmOption::chkCropClick() {
    for (QLineEdit* e : {edtCropTop, edtCropBottom, edtCropLeft, edtCropRight})
        e->setEnabled(chkCrop->isChecked());
}

void TfrmOption::chkPadClick() {
    for (QLineEdit* e : {edtPadTop, edtPadBottom, edtPadLeft, edtPadRight})
        e->setEnabled(chkPad->isChecked());
}

void TfrmOption::chkRotateClick() {
    edtRotate->setEnabled(chkRotate->isChecked());
}

void TfrmOption::chkScaleClick() {
    edtScale->setEnabled(chkScale->isChecked());
}

void TfrmOption::chkSetPTSClick() {
    edtSetPTS->setEnabled(chkSetPTS->isChecked());
}

// Looks at the tick alone, not at the loaded profile. The choices in the boxes are kept while they
// are disabled.
void TfrmOption::chkVideoClick() {
    for (QComboBox* c : {cboVideoFrameSize, cboVideoBitRate, cboFrameRate, cboAspectRatio, cboVideoCodec})
        c->setEnabled(chkVideo->isChecked());
}

// The sound counterpart of chkVideoClick; the volume box follows the tick as well.
void TfrmOption::chkAudioClick() {
    for (QComboBox* c :
         {cboAudioChannels, cboAudioBitRate, cboAudioSampleRate, cboAudioVolume, cboAudioCodec})
        c->setEnabled(chkAudio->isChecked());
}

} // namespace trx
