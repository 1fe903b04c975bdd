// The preview and trim panel of the "Output Options" dialog: one picture of the input at the trim
// position, the trim bar with its start mark and end marker, and the clip start and length taken
// from them.

#include "app/OptionFrmTrim.h"
#include "app/FormControls.h"

#include "app/OptionFrm.h"
#include "engine/AVProbe.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace trx {

// Both parts are cut, not rounded: 2040999 gives 2 and 2040 % 1000 = 40, which the precision pads
// to "2.040".
QString FormatMicroseconds(int64_t Time) {
    return QString::asprintf("%lld.%.3lld", static_cast<long long>(Time / 1000000),
                             static_cast<long long>((Time / 1000) % 1000));
}

// Drops the fraction and splits the whole seconds: "3725.900" gives 3725, so 1 hour, 125 / 60 = 2
// minutes and 5 seconds, "1: 2:5". Text that is no number counts as 0.
QString FormatSecondsHMS(const QString& Text) {
    const qsizetype dot = Text.indexOf(u'.');
    const long long s = (dot < 0 ? Text : Text.left(dot)).toLongLong();
    return QString::asprintf("%lld:%2lld:%lld", s / 3600, (s % 3600) / 60, s % 60);
}

QRect FitRect(const QRect& Source, const QRect& Dest) {
    const double sw = Source.width(), sh = Source.height();
    const double dw = Dest.width(), dh = Dest.height();
    // A source without area has no aspect ratio, and its height would be a divisor below.
    if (sw <= 0 || sh <= 0)
        return Dest;
    // rint rounds halves to even in the default rounding mode.
    if (sw / dw >= sh / dh) {
        // The source is wider in shape than Dest, so the full width is used. 1920x1080 in 220x145
        // needs 123.75 rows; half of the remaining 21.25 rounds to 11, which leaves a height of
        // 123.
        const int d = int(std::rint((dh - sh * dw / sw) / 2));
        return QRect(Dest.left(), Dest.top() + d, Dest.width(), Dest.height() - 2 * d);
    }
    // The source is taller in shape, so the full height is used. 640x480 in 220x145 needs 193.33
    // columns; the margin is 13 on both sides and the width 194.
    const int d = int(std::rint((dw - sw * dh / sh) / 2));
    return QRect(Dest.left() + d, Dest.top(), Dest.width() - 2 * d, Dest.height());
}

void DrawBitmapFitted(QPaintDevice& Canvas, const QImage& Bitmap) {
    if (Bitmap.width() == 0 || Bitmap.height() == 0)
        return;
    QPainter p(&Canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(FitRect(Bitmap.rect(), QRect(0, 0, Canvas.width(), Canvas.height())), Bitmap);
}

// Start is settled first because End is compared with the corrected value: 5 s to 3 s of a 4 s
// file becomes 0 to 3 s. With a Duration of 0 both end up 0.
void ClampClipRange(int64_t& Start, int64_t& End, int64_t Duration) {
    if (Start < 0 || Start >= Duration)
        Start = 0;
    if (End <= Start || End > Duration)
        End = Duration;
}

// ---------------------------------------------------------------------------------------------
// TTrimBar

TTrimBar::TTrimBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setTickPosition(QSlider::TicksAbove);
    setPageStep(0); // a click beside the thumb does not move it
    setRange(0, 10);
}

// The value is stored unchecked; paintEvent limits it to the bar's range for drawing, and
// ClipRange limits the times derived from it.
void TTrimBar::SetSelStart(int Value) {
    FSelStart = Value;
    update();
}

void TTrimBar::SetSelEnd(int Value) {
    FSelEnd = Value;
    update();
}

void TTrimBar::SetSliderVisible(bool Visible) {
    FSliderVisible = Visible;
    update();
}

// The style computes this from the slider's present value, so SetupTrimBar can set a value and
// measure the thumb straight afterwards.
QRect TTrimBar::ThumbRect() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
}

// Paints in layers: groove and ticks, then the selection, then the thumb, so that the thumb covers
// the band.
void TTrimBar::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
    p.drawComplexControl(QStyle::CC_Slider, opt);

    // The selection as a band in the groove, below the thumb.
    const int lo = std::clamp(std::min(FSelStart, FSelEnd), minimum(), maximum());
    const int hi = std::clamp(std::max(FSelStart, FSelEnd), minimum(), maximum());
    if (hi > lo) {
        const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
        const int thumb = ThumbRect().width();
        // The thumb's centre travels the groove's width less one thumb width; a groove narrower
        // than the thumb gives 0.
        const int span = std::max(0, groove.width() - thumb);
        // Half a thumb is added so that the band's ends lie under the thumb's centre. With a
        // groove of 211 pixels and a thumb of 11, the value 50 of 100 lies at 5 + 100 pixels from
        // the groove's left.
        const int x0 =
            groove.left() + thumb / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), lo, span);
        const int x1 =
            groove.left() + thumb / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), hi, span);
        // Both end pixels belong to the band, hence the + 1.
        const QRect band(x0, groove.center().y() - 1, x1 - x0 + 1, 3);
        p.fillRect(band, palette().color(QPalette::Highlight));
    }

    if (FSliderVisible) {
        opt.subControls = QStyle::SC_SliderHandle;
        p.drawComplexControl(QStyle::CC_Slider, opt);
    }
}

// ---------------------------------------------------------------------------------------------
// The panel's controls

namespace {

// A picture that reports a left click (press and release on it).
class TClickPicture : public QLabel {
public:
    using QLabel::QLabel;
    // May stay empty; a click then does nothing more than QLabel does.
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        QLabel::mouseReleaseEvent(e);
        // A release outside the picture cancels the click, as with a button.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && OnClick)
            OnClick();
    }
};

// Hands the mouse events of the trim bar and of the end marker to the dialog before the controls
// see them; never swallows one. Other events (also those of the controls' destruction, when the
// dialog is gone already) are not looked at.
class TTrimMouseFilter : public QObject {
public:
    // The dialog is also the filter's QObject parent and so deletes it. The two controls are kept
    // for comparing addresses and are not owned.
    TTrimMouseFilter(TfrmOption* owner, QObject* bar, QObject* marker)
        : QObject(owner), FOwner(owner), FBar(bar), FMarker(marker) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type t = event->type();
        if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease && t != QEvent::MouseMove)
            return false;
        if (watched == FBar)
            FOwner->TrimBarWndProc(event);
        else if (watched == FMarker)
            FOwner->TrimEndMarkerWndProc(event);
        // The control handles the event after the dialog has, so the dialog's handlers see the
        // thumb as it was before this event.
        return false;
    }

private:
    TfrmOption* FOwner;
    QObject* FBar;
    QObject* FMarker;
};

// The field cannot be typed into; its text comes from the panel's code, and its background takes
// the palette's button colour.
QLineEdit* PlaceTimeEdit(QWidget* parent, const char* name, int x, int y) {
    QLineEdit* e = Make<QLineEdit>(parent, name, x, y, 65, 21);
    e->setReadOnly(true);
    QPalette pal = e->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    e->setPalette(pal);
    return e;
}

// Converts bar units to time text; the product is formed in 64 bits because long files pass the
// range of int. 3000 units of 1000 microseconds give "3.000".
QString TimeText(int64_t units, int64_t step) {
    return FormatMicroseconds(units * step);
}

QImage ToImage(const TBitmap& b) {
    if (b.Empty())
        return QImage();
    // This QImage constructor only refers to the bitmap's memory. The copy gives the result its
    // own pixels, so it stays valid after b is gone.
    return QImage(b.Bits(), b.Width(), b.Height(), b.Stride(), QImage::Format_BGR888).copy();
}

QPoint MousePoint(QWidget* from, QWidget* to, QEvent* event) {
    return from->mapTo(to, static_cast<QMouseEvent*>(event)->position().toPoint());
}

// The event must be a mouse event already, as the cast is not checked; both handlers look at the
// event type first.
bool IsLeftButton(QEvent* event) {
    return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
}

// The selection in microseconds, cut to the file's duration.
std::pair<int64_t, int64_t> ClipRange(const TTrimBar& bar, int64_t step, TAVProbe* probe) {
    int64_t start = int64_t(bar.SelStart()) * step;
    int64_t end = int64_t(bar.SelEnd()) * step;
    TFileStreamInfo fi;
    if (probe)
        probe->GetFileStreamInfo(fi);
    // An unset selection of 0 to 0 comes out as the whole file, because an end not above the start
    // becomes the duration.
    ClampClipRange(start, end, fi.Duration);
    return {start, end};
}

} // namespace

// Builds the controls first and connects them last, so that no handler runs while a control it
// uses is still missing. The bar and the marker's frame share the group box as parent, which lets
// their x positions be compared directly.
void TfrmOption::buildTrimPanel() {
    // Hidden, as the form has it; its controls still work (a preview picture, the clip records).
    grpCutClip = Make<QGroupBox>(this, "grpCutClip", 11, 84, 518, 245);
    grpCutClip->setTitle(QStringLiteral("Preview and Trim"));

    auto* preview = Make<TClickPicture>(grpCutClip, "imgPreview", 14, 18, 220, 145);
    preview->OnClick = [this] { imgPreviewClick(); };
    preview->setToolTip(QStringLiteral("Click to view current picture in actual size"));
    imgPreview = preview;
    lblPTS = MakeLabel(grpCutClip, "lblPTS", 248, 29, 180, QStringLiteral("PTS: "));

    trcPreview = Make<TTrimBar>(grpCutClip, "trcPreview", 16, 167, 222, 34);
    pnlTrackBar = Make<QFrame>(grpCutClip, "pnlTrackBar", 200, 179, 9, 16);
    // The marker is a slider of 23 by 33 pixels inside a frame of 9 by 16, which clips it to a
    // small cut-out. Moving the frame is what moves the marker.
    trcPreviewHelper = Make<QSlider>(pnlTrackBar, "trcPreviewHelper", -7, -13, 23, 33);
    trcPreviewHelper->setOrientation(Qt::Horizontal);
    trcPreviewHelper->setCursor(Qt::PointingHandCursor);
    // Every move over the marker counts, not only drags.
    trcPreviewHelper->setMouseTracking(true);

    Label2 = MakeLabel(grpCutClip, "Label2", 20, 202, 56, QStringLiteral("Start Time:"));
    lblStartTime = MakeLabel(grpCutClip, "lblStartTime", 77, 202, 60, QString());
    Label3 = MakeLabel(grpCutClip, "Label3", 142, 201, 50, QStringLiteral("End Time:"));
    lblEndTime = MakeLabel(grpCutClip, "lblEndTime", 194, 203, 60, QString());
    btnStartTime = Make<QPushButton>(grpCutClip, "btnStartTime", 248, 48, 65, 25);
    btnStartTime->setText(QStringLiteral("Set Start"));
    btnEndTime = Make<QPushButton>(grpCutClip, "btnEndTime", 248, 106, 65, 25);
    btnEndTime->setText(QStringLiteral("Set End"));
    edtStartTime = PlaceTimeEdit(grpCutClip, "edtStartTime", 248, 79);
    edtEndTime = PlaceTimeEdit(grpCutClip, "edtEndTime", 248, 137);
    chkCutClip = Make<QCheckBox>(grpCutClip, "chkCutClip", 22, 221, 97, 17);
    chkCutClip->setText(QStringLiteral("Cut Clip"));
    // Stays disabled until btnStartTimeClick or btnEndTimeClick finds the selection's end above
    // its start.
    chkCutClip->setEnabled(false);
    grpCutClip->hide();

    auto* filter = new TTrimMouseFilter(this, trcPreview, trcPreviewHelper);
    trcPreview->installEventFilter(filter);
    trcPreviewHelper->installEventFilter(filter);
    connect(trcPreview, &QSlider::valueChanged, this, [this] { trcPreviewChange(); });
    connect(btnStartTime, &QPushButton::clicked, this, &TfrmOption::btnStartTimeClick);
    connect(btnEndTime, &QPushButton::clicked, this, &TfrmOption::btnEndTimeClick);
}

// Counted from the bar's own left edge; add trcPreview->x() before comparing it with the marker's
// position.
int TfrmOption::TrimThumbLeft() const {
    return trcPreview->ThumbRect().left();
}

int TfrmOption::TrimThumbRight() const {
    // The edge past the thumb's last pixel, as a window rectangle has it.
    const QRect r = trcPreview->ThumbRect();
    return r.left() + r.width();
}

// Fits the bar to the open file. The thumb is put at the maximum and then at 0 to measure its
// travel, from which the units per pixel and the marker's right limit follow.
void TfrmOption::SetupTrimBar() {
    const bool still = Probe && Probe->GetFormatName() == "image2";
    trcPreview->SetSliderVisible(!still);
    // ShowPreviewFrame returns at once while this is set, so the value changes made for measuring
    // decode no picture. Each way out of this method must clear it again.
    TrimUpdating = true;
    trcPreview->SetSelStart(0);
    trcPreview->SetSelEnd(0);
    edtStartTime->setText(QStringLiteral("N/A"));
    edtEndTime->setText(QStringLiteral("N/A"));
    if (still || !Probe) {
        trcPreview->setRange(0, 0);
        TrimUpdating = false;
        return;
    }
    TFileStreamInfo fi;
    Probe->GetFileStreamInfo(fi);
    // Finds the smallest power of ten, from 10 up, that keeps the bar below 32768 units. 60 s is
    // 60000000 microseconds: steps of 10, 100 and 1000 leave too many units, 10000 leaves 6000.
    int64_t max = 0;
    TrimStep = 1;
    do {
        TrimStep *= 10;
        max = fi.Duration / TrimStep;
    } while (max >= 32768);
    // A negative duration leaves the loop at once and would otherwise give a negative maximum.
    max = std::max<int64_t>(max, 0);
    const int units = int(max);

    // Aims at about one tick per 10 pixels: a bar 222 wide gives 21 parts, so 6000 units get a
    // tick at intervals of 285. A very narrow bar gives 0, which must not be divided by.
    const int divisor = (trcPreview->width() - 12) / 10;
    trcPreview->setTickInterval(divisor > 0 ? units / divisor : 0);
    trcPreview->setMinimum(0);
    trcPreview->setMaximum(units);
    // The step grows with the range: 6000 units get 100, which at 10000 microseconds a unit is one
    // second.
    const int lineSize = units > 10000 ? 1000 : units > 1000 ? 100 : units > 100 ? 10 : 1;

    trcPreview->setValue(trcPreview->maximum());
    trcPreview->SetSelEnd(trcPreview->value());
    // These limits hold for the thumb at the maximum, so they must be read before the value goes
    // back to 0.
    TrimThumbMaxRight = TrimThumbRight();
    TrimThumbMaxLeft = TrimThumbLeft();
    pnlTrackBar->move(trcPreview->x() + TrimThumbMaxLeft, pnlTrackBar->y());

    trcPreview->setSingleStep(lineSize);
    trcPreview->setValue(0);
    trcPreview->SetSelStart(trcPreview->value());
    // Pixels between the thumb's two end positions. 6000 units over 200 pixels make 30 units per
    // pixel, in whole numbers; without travel there is nothing to divide by and the old factor
    // stays.
    const int travel = TrimThumbMaxLeft - TrimThumbLeft();
    if (travel > 0)
        TrimUnitsPerPixel = trcPreview->maximum() / travel;

    // The same formula as in TrimEndMarkerWndProc, so the first text agrees with what a move over
    // the marker shows.
    lblEndTime->setText(FormatSecondsHMS(
        TimeText(int64_t(pnlTrackBar->x() - trcPreview->x() - 5) * TrimUnitsPerPixel, TrimStep)));
    TrimUpdating = false;
}

// Seeks to the thumb's time, decodes one frame and paints it fitted into the preview. If no frame
// can be decoded, the last picture stays while the PTS text still follows the thumb.
void TfrmOption::ShowPreviewFrame() {
    if (TrimUpdating)
        return;
    if (Probe && Probe->VideoStreamCount >= 1) {
        int64_t time = int64_t(trcPreview->value()) * TrimStep;
        // The units drop the remainder of the duration, so the last position takes the exact end:
        // 60004321 microseconds at a step of 10000 is 6000 units, which alone would mean 60000000.
        if (trcPreview->value() == trcPreview->maximum()) {
            TFileStreamInfo fi;
            Probe->GetFileStreamInfo(fi);
            time = fi.Duration;
        }
        // A file that cannot be sought (a still picture) stays where it is.
        Probe->Seek(0, time);
        if (Probe->DecodeNextFrame(PreviewStream)) {
            TBitmap bitmap;
            Probe->PictureToBitmap(bitmap);
            // Kept in full size for imgPreviewClick; the label gets just the fitted picture.
            PreviewBitmap = ToImage(bitmap);
            // Painting goes onto the picture already shown, so the sky blue beside a fitted frame
            // has to be filled in once, before the first one.
            QPixmap canvas = imgPreview->pixmap();
            if (canvas.isNull()) {
                canvas = QPixmap(imgPreview->size());
                canvas.fill(QColor::fromRgb(PreviewSkyBlue));
            }
            DrawBitmapFitted(canvas, PreviewBitmap);
            imgPreview->setPixmap(canvas);
        }
    }
    lblPTS->setText(QStringLiteral("PTS: ") + TimeText(trcPreview->value(), TrimStep));
}

void TfrmOption::imgPreviewClick() {
    if (PreviewBitmap.width() == 0 || PreviewBitmap.height() == 0)
        return;
    // The window and its child controls live until this method returns, so runModal has to last as
    // long as the window is open.
    QDialog w(this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    w.setObjectName(QStringLiteral("frmFullSizePicture"));
    w.setWindowTitle(QStringLiteral("%1x%2 PTS: %3")
                         .arg(PreviewBitmap.width())
                         .arg(PreviewBitmap.height())
                         .arg(TimeText(trcPreview->value(), TrimStep)));
    w.setFixedSize(PreviewBitmap.size());
    // Enter and Esc close the window through a button of no size.
    auto* closer = new QPushButton(&w);
    closer->setObjectName(QStringLiteral("btnClose"));
    closer->setGeometry(0, 0, 0, 0);
    closer->setDefault(true);
    connect(closer, &QPushButton::clicked, &w, &QDialog::reject);
    auto* picture = new TClickPicture(&w);
    picture->setObjectName(QStringLiteral("imgPicture"));
    picture->setGeometry(0, 0, PreviewBitmap.width(), PreviewBitmap.height());
    picture->setPixmap(QPixmap::fromImage(PreviewBitmap));
    picture->OnClick = [this, picture] { FullSizePictureClick(picture); };
    // The screen's own origin counts: on a screen starting at x 1920 and 1920 wide, a window 640
    // wide goes to 1920 + 640 = 2560.
    if (const QScreen* s = screen()) {
        const QRect all = s->geometry();
        w.move(all.left() + (all.width() - w.width()) / 2, all.top() + (all.height() - w.height()) / 2);
    }
    FServices.runModal(w);
}

// Closes the window the picture lies in. The isWindow test keeps a picture placed in an inner
// panel from closing that panel.
void TfrmOption::FullSizePictureClick(QWidget* sender) {
    QWidget* form = sender ? sender->parentWidget() : nullptr;
    if (form && form->isWindow())
        form->close();
}

// Takes the thumb's position as the clip's start and decides anew whether a clip can be cut: a
// start of 300 with an end of 200 disables the check box.
void TfrmOption::btnStartTimeClick() {
    trcPreview->SetSelStart(trcPreview->value());
    edtStartTime->setText(TimeText(trcPreview->value(), TrimStep));
    chkCutClip->setEnabled(trcPreview->SelEnd() >= 1 && trcPreview->SelEnd() > trcPreview->SelStart());
}

void TfrmOption::btnEndTimeClick() {
    trcPreview->SetSelEnd(trcPreview->value());
    edtEndTime->setText(TimeText(trcPreview->value(), TrimStep));
    chkCutClip->setEnabled(trcPreview->SelEnd() >= 1 && trcPreview->SelEnd() > trcPreview->SelStart());
}

// Runs on a left press and a left release, before the bar handles them. It holds the thumb left of
// the end marker and makes its position the start mark, so the start follows the thumb without
// "Set Start" being clicked.
void TfrmOption::TrimBarWndProc(QEvent* event) {
    if ((event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) ||
        !IsLeftButton(event))
        return;
    const int barLeft = trcPreview->x();
    const int markerLeft = pnlTrackBar->x();
    // The thumb cannot pass the end marker.
    if (barLeft + TrimThumbRight() >= markerLeft)
        trcPreview->setValue((markerLeft - barLeft - 16) * TrimUnitsPerPixel);
    lblStartTime->setText(FormatSecondsHMS(TimeText(trcPreview->value(), TrimStep)));
    trcPreview->SetSelStart(trcPreview->value());
}

// Moves the end marker with a left drag and derives the selection's end from its position. The
// marker stays between the thumb's right edge and the right edge the thumb has at the maximum.
void TfrmOption::TrimEndMarkerWndProc(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (IsLeftButton(event)) {
            EndMarkerDragging = true;
            // Kept in the dialog's coordinates, because the marker itself moves during the drag
            // and its own coordinates move with it.
            TrimLastPoint = MousePoint(trcPreviewHelper, this, event);
        }
        return;
    case QEvent::MouseButtonRelease:
        if (IsLeftButton(event))
            EndMarkerDragging = false;
        return;
    case QEvent::MouseMove:
        break;
    default:
        return;
    }
    // Stays 0 for a move without a drag; the end is then set again from where the marker stands.
    int dx = 0;
    if (EndMarkerDragging) {
        TrimCurPoint = MousePoint(trcPreviewHelper, this, event);
        dx = TrimCurPoint.x() - TrimLastPoint.x();
        // The next dx is thus the distance since this move, not since the press.
        TrimLastPoint = TrimCurPoint;
    }
    const int barLeft = trcPreview->x();
    int left = pnlTrackBar->x();
    if (dx >= 1) {
        left += dx;
        // With the bar at 16, a TrimThumbMaxRight of 220 and a frame 9 wide, the marker stops at
        // 16 + 220 - 9 = 227.
        if (left + pnlTrackBar->width() >= barLeft + TrimThumbMaxRight)
            left = barLeft + TrimThumbMaxRight - pnlTrackBar->width();
    } else if (dx < 0) {
        // Not left of the thumb's right edge.
        left = std::max(left + dx, barLeft + TrimThumbRight());
    }
    pnlTrackBar->move(left, pnlTrackBar->y());
    // A marker at 200 with the bar at 16 gives 179 pixels; at 30 units per pixel that is 5370, and
    // at a step of 10000 the text is "0: 0:53".
    const int end = (left - barLeft - 5) * TrimUnitsPerPixel;
    lblEndTime->setText(FormatSecondsHMS(TimeText(end, TrimStep)));
    trcPreview->SetSelEnd(end);
}

void TfrmOption::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A spontaneous hide comes from the window system, for example when the window is minimised;
    // the bar must keep its position then.
    if (!event->spontaneous())
        FormHide();
}

void TfrmOption::FormHide() {
    // No picture is decoded for the position change this brings.
    TrimUpdating = true;
    // A maximum of 0 also pulls the thumb to 0. The selection and TrimStep are left alone, so
    // GetClipStart and GetClipDuration still give the chosen clip after the dialog is hidden.
    trcPreview->setMaximum(0);
    TrimUpdating = false;
}

int64_t TfrmOption::GetClipStart() {
    return ClipRange(*trcPreview, TrimStep, Probe).first;
}

// Uses the same cut range as GetClipStart, so the two fit together. Neither asks ClipCondition
// whether a clip is wanted at all.
int64_t TfrmOption::GetClipDuration() {
    const auto [start, end] = ClipRange(*trcPreview, TrimStep, Probe);
    return end - start;
}

// The check box can be disabled while still checked, so both states are tested along with the
// selection itself.
bool TfrmOption::ClipCondition() const {
    return chkCutClip->isEnabled() && chkCutClip->isChecked() && trcPreview->SelEnd() >= 1 &&
           trcPreview->SelEnd() > trcPreview->SelStart();
}

} // namespace trx
