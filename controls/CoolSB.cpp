/*
 * Replaces the geometry and, on request, the drawing of a scroll area's two bars. Attach puts one
 * shared proxy style on both bars and filters their events and the host's; Qt then asks that style
 * for part rectangles, hit tests and painting. These all come from computeLayout, so what is
 * drawn, what is clicked and what BarLayout reports agree. With custom drawing on, paintBar passes
 * each part to OnPaint; otherwise the Fusion base style draws. Detach returns the former styles
 * before the shared one is destroyed.
 */
#include "controls/CoolSB.h"

#include "controls/Colors.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cstdlib>

namespace {
// Arrow size and bar thickness: the system's scroll-bar metric at 96 dpi, and the skin's cell size.
constexpr int kArrow = 17;
// Also the least track that gets page areas: with two arrows a bar needs 2 * 17 + 8 = 42 pixels.
constexpr int kMinThumb = 8;
} // namespace

// Computes a * b / c, rounding halves away from zero: (7, 1, 2) gives (7 + 1) / 2 = 4 and (-7, 1,
// 2) gives -4. The product is held in 64 bits, and a zero divisor gives 0.
int MulDiv(int a, int b, int c) {
    if (c == 0)
        return 0;
    const int64_t p = int64_t(a) * int64_t(b);
    const bool negative = (p < 0) != (c < 0);
    const uint64_t ap = uint64_t(std::llabs(p));
    const uint64_t ac = uint64_t(std::llabs(int64_t(c)));
    const int64_t q = int64_t((ap + ac / 2) / ac);
    return int(negative ? -q : q);
}

// Chooses among three shapes by length. With arrows of 17, a bar of 42 or more gets full arrows
// and page areas, one of 34 or less gets two half arrows, and from 35 to 41 the gap of 1 to 7
// pixels between full arrows becomes a null track.
SBLayout computeLayout(int length, int thickness, int arrow, int min, int max, int page, int pos,
                       Qt::Orientation orientation) {
    const auto span = [&](int from, int to) {
        // Spans include from and exclude to, so neighbouring parts share a boundary without
        // overlapping; a reversed span becomes empty.
        const int n = std::max(0, to - from);
        return orientation == Qt::Vertical ? QRect(0, from, thickness, n) : QRect(from, 0, n, thickness);
    };
    SBLayout l;
    const int L = std::max(0, length);
    int arrow1End = 0;
    int arrow2Start = 0;
    if (L >= 2 * arrow + kMinThumb) {
        l.HasPageAreas = true;
        arrow1End = arrow;
        arrow2Start = L - arrow;
    } else if (L <= 2 * arrow) {
        // Two half arrows, with the odd pixel between them as a null track.
        arrow1End = L / 2;
        // For a length of 33 the arrows take pixels 0 to 15 and 17 to 32, and pixel 16 is the null
        // track.
        arrow2Start = L / 2 + L % 2;
        if (L % 2 == 1) {
            l.HasNullTrack = true;
            l.NullTrack = span(L / 2, L / 2 + 1);
        }
    } else {
        arrow1End = arrow;
        arrow2Start = L - arrow;
        l.HasNullTrack = true;
        l.NullTrack = span(arrow, L - arrow);
    }
    l.Arrow1 = span(0, arrow1End);
    l.Arrow2 = span(arrow2Start, L);
    l.TrackStart = arrow1End;
    l.TrackLength = arrow2Start - arrow1End;

    // In scroll-information terms nMax = max + page - 1, so "no thumb" is max <= min and the thumb's
    // travel divides by max - min, which is never zero here.
    if (max <= min) {
        l.ThumbLen = 0;
        l.ThumbPos = l.TrackStart;
    } else {
        // Example: length 134 leaves a track of 100 from 17. With min 0, max 90, page 10 and pos
        // 45, the range is 100, the thumb 10 long and its start 17 + 45 = 62. At pos 90 it starts
        // at 107 and ends at 117, exactly where the second arrow begins.
        const int range = max - min + page;
        l.ThumbLen = std::max(MulDiv(page, l.TrackLength, range), kMinThumb);
        l.ThumbPos = l.TrackStart + MulDiv(pos - min, l.TrackLength - l.ThumbLen, max - min);
    }
    // On a shorter bar ThumbLen can be non-zero while Thumb stays empty: it then tells that the
    // range scrolls, not that a thumb is drawn. With ThumbLen 0, Page1 is empty and Page2 covers
    // the whole track.
    if (l.HasPageAreas) {
        l.Page1 = span(arrow1End, l.ThumbPos);
        l.Page2 = span(l.ThumbPos + l.ThumbLen, arrow2Start);
        l.Thumb = span(l.ThumbPos, l.ThumbPos + l.ThumbLen);
    }
    return l;
}

namespace {

SBLayout layoutOf(const QStyleOptionSlider& o) {
    const bool vertical = o.orientation == Qt::Vertical;
    const int length = vertical ? o.rect.height() : o.rect.width();
    const int thickness = vertical ? o.rect.width() : o.rect.height();
    // The slider position rather than the value places the thumb, so it follows a drag even when
    // tracking is off.
    return computeLayout(length, thickness, kArrow, o.minimum, o.maximum, o.pageStep, o.sliderPosition,
                         o.orientation);
}

} // namespace

// Keeps a raw pointer to the TCoolSB that owns it; Detach takes the style off the bars before
// releasing it.
class TCoolSB::Style : public QProxyStyle {
public:
    explicit Style(TCoolSB* owner)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), owner_(owner) {}

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        // The scroll area reserves this much room for a bar, so the thickness equals the arrow
        // length and full arrows are square.
        if (metric == PM_ScrollBarExtent)
            return kArrow;
        if (metric == PM_ScrollBarSliderMin)
            return kMinThumb;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        // A page click pages, whatever the desktop theme prefers.
        if (hint == SH_ScrollBar_LeftClickAbsolutePosition ||
            hint == SH_ScrollBar_MiddleClickAbsolutePosition)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        const auto* o = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !o)
            return QProxyStyle::subControlRect(control, option, sub, widget);
        const SBLayout l = layoutOf(*o);
        QRect r;
        switch (sub) {
        case SC_ScrollBarSubLine:
            r = l.Arrow1;
            break;
        case SC_ScrollBarAddLine:
            r = l.Arrow2;
            break;
        case SC_ScrollBarSubPage:
            r = l.Page1;
            break;
        case SC_ScrollBarAddPage:
            r = l.Page2;
            break;
        case SC_ScrollBarSlider:
            r = l.ThumbLen > 0 ? l.Thumb : QRect();
            break;
        case SC_ScrollBarGroove:
            // QScrollBar converts a drag into a value from the groove and slider rectangles, so
            // the groove must be just the track between the arrows for the thumb to keep up with
            // the pointer.
            r = o->orientation == Qt::Vertical ? QRect(0, l.TrackStart, o->rect.width(), l.TrackLength)
                                               : QRect(l.TrackStart, 0, l.TrackLength, o->rect.height());
            break;
        default:
            break;
        }
        // The layout counts from the bar's own corner, while the option's rectangle may start
        // elsewhere; the hit test subtracts the same offset.
        return r.isNull() ? r : r.translated(o->rect.topLeft());
    }

    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     const QPoint& pt, const QWidget* widget) const override {
        const auto* o = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !o)
            return QProxyStyle::hitTestComplexControl(control, option, pt, widget);
        const SBLayout l = layoutOf(*o);
        const QPoint p = pt - o->rect.topLeft();
        const std::pair<QRect, SubControl> parts[] = {
            {l.Arrow1, SC_ScrollBarSubLine},
            {l.Arrow2, SC_ScrollBarAddLine},
            {l.Page1, SC_ScrollBarSubPage},
            {l.Page2, SC_ScrollBarAddPage},
            {l.ThumbLen > 0 ? l.Thumb : QRect(), SC_ScrollBarSlider}};
        for (const auto& [rect, sc] : parts)
            if (rect.contains(p))
                return sc;
        // The null track lands here, since it belongs to no control.
        return SC_None;
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* o = qstyleoption_cast<const QStyleOptionSlider*>(option);
        // The base style is not called in this case, so a part that OnPaint leaves alone stays
        // undrawn.
        if (control == CC_ScrollBar && o && owner_ && owner_->FCustomDraw) {
            owner_->paintBar(*o, *painter, widget);
            return;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

private:
    TCoolSB* owner_;
};

// The corner between the two bars.
class TCoolSB::Grip : public QWidget {
public:
    Grip(TCoolSB* owner, QWidget* parent) : QWidget(parent), owner_(owner) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Id -1 stands for the corner, which belongs to neither bar.
        if (owner_ && owner_->FCustomDraw)
            owner_->DoPaint(painter, -1, rect(), ppSizer, false);
        else
            painter.fillRect(rect(), colorFromTColor(clBtnFace, palette()));
    }

private:
    QPointer<TCoolSB> owner_;
};

TCoolSB::TCoolSB() = default;

TCoolSB::~TCoolSB() {
    // A widget does not own the style set on it, so the bars must let go of it before FStyle is
    // destroyed.
    Detach();
}

// 0 is the horizontal bar and 1 the vertical one; another id gives null.
QScrollBar* TCoolSB::bar(int id) const {
    return (id == 0 || id == 1) ? FBars[id].data() : nullptr;
}

// FStyle marks the attached state. While the host lives, a second Attach is refused, even for the
// same host; Detach must come first.
bool TCoolSB::Attach(QAbstractScrollArea* Host, bool CustomDraw) {
    if (FStyle && FHost)
        return false;
    if (FStyle)
        Detach(); // the previous host is gone; forget it
    if (!Host)
        return false;
    FHost = Host;
    FCustomDraw = CustomDraw;
    FStyle = std::make_unique<Style>(this);
    FBars[0] = Host->horizontalScrollBar();
    FBars[1] = Host->verticalScrollBar();
    for (int i = 0; i < 2; ++i) {
        // Without a style of its own, style() returns the inherited one. The flag lets Detach
        // restore that case with a null style, so the bar goes on following the application's
        // style.
        FHadOwnStyle[i] = FBars[i]->testAttribute(Qt::WA_SetStyle);
        FPreviousStyles[i] = FBars[i]->style();
        FBars[i]->setStyle(FStyle.get());
        FBars[i]->installEventFilter(this);
    }
    // These plain addresses are only compared in eventFilter, never followed.
    FHostId = Host;
    FBarIds[0] = FBars[0];
    FBarIds[1] = FBars[1];
    Host->installEventFilter(this);
    updateGrip();
    // Sent rather than posted, so the area has laid out its bars with the new thickness before
    // Attach returns.
    QEvent relayout(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(Host, &relayout);
    InvalidateBars();
    return true;
}

// Undoes Attach and copes with a host or bars that are already gone. FStyle is released last,
// because until the loop has run the bars still point at it. Returns false when nothing is
// attached.
bool TCoolSB::Detach() {
    if (!FStyle)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (FBars[i])
            FBars[i]->removeEventFilter(this);
        // A style that someone else has set since Attach is left in place. If the earlier own
        // style has been destroyed, its pointer is null and the bar falls back to the inherited
        // one.
        if (FBars[i] && FBars[i]->style() == FStyle.get())
            FBars[i]->setStyle(FHadOwnStyle[i] ? FPreviousStyles[i].data() : nullptr);
        FBars[i] = nullptr;
        FPreviousStyles[i] = nullptr;
    }
    if (FHost) {
        FHost->removeEventFilter(this);
        // Taken out before the delete below, so the area keeps no pointer to a dead widget; a
        // foreign corner widget stays.
        if (FGrip && FHost->cornerWidget() == FGrip)
            FHost->setCornerWidget(nullptr);
        QEvent relayout(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(FHost, &relayout);
    }
    delete FGrip.data();
    FHost = nullptr;
    FHostId = FBarIds[0] = FBarIds[1] = nullptr;
    FStyle.reset();
    return true;
}

void TCoolSB::SetCustomDraw(bool value) {
    if (value == FCustomDraw)
        return;
    // The style stays installed either way and the geometry does not change, so a repaint is
    // enough.
    FCustomDraw = value;
    InvalidateBars();
}

// Judged by an enabled host and a range that scrolls, not by whether the bar widget is shown.
bool TCoolSB::IsBarVisible(int id) const {
    const QScrollBar* b = bar(id);
    return FHost && FHost->isEnabled() && b && BarLayout(id).ThumbLen > 0;
}

SBLayout TCoolSB::BarLayout(int id) const {
    const QScrollBar* b = bar(id);
    if (!b)
        return {};
    // Filled by hand from the bar's public state, since QScrollBar's own option set-up is
    // protected. The result counts from the bar's top-left corner.
    QStyleOptionSlider o;
    o.initFrom(b);
    o.rect = b->rect();
    o.orientation = b->orientation();
    o.minimum = b->minimum();
    o.maximum = b->maximum();
    o.pageStep = b->pageStep();
    o.sliderPosition = b->sliderPosition();
    return layoutOf(o);
}

void TCoolSB::DoPaint(QPainter& DC, int ScrollBarID, const QRect& Rect, TSBOnPaintPartConstants Part,
                      bool Pressed) {
    if (OnPaint)
        OnPaint(this, DC, ScrollBarID, Rect, Part, Pressed);
}

void TCoolSB::InvalidateBars() {
    for (auto& b : FBars)
        if (b)
            b->update();
    if (FGrip)
        FGrip->update();
}

// Draws arrows, then pages and thumb, or the null track, moving each part from layout to widget
// coordinates. At most the parts named in activeSubControls are shown pressed.
void TCoolSB::paintBar(const QStyleOptionSlider& o, QPainter& painter, const QWidget*) {
    const int id = o.orientation == Qt::Horizontal ? 0 : 1;
    const SBLayout l = layoutOf(o);
    // A press shows only on an enabled host whose bar has a thumb, and only while the pointer is on
    // the held part (the bar clears Sunken when it strays).
    const bool canPress = FHost && FHost->isEnabled() && l.ThumbLen >= 1 && (o.state & QStyle::State_Sunken);
    const auto pressed = [&](QStyle::SubControl sc) { return canPress && (o.activeSubControls & sc); };
    const QPoint at = o.rect.topLeft();
    DoPaint(painter, id, l.Arrow1.translated(at), ppTLButton, pressed(QStyle::SC_ScrollBarSubLine));
    DoPaint(painter, id, l.Arrow2.translated(at), ppBRButton, pressed(QStyle::SC_ScrollBarAddLine));
    if (l.HasPageAreas) {
        DoPaint(painter, id, l.Page1.translated(at), ppTLTrack, pressed(QStyle::SC_ScrollBarSubPage));
        DoPaint(painter, id, l.Page2.translated(at), ppBRTrack, pressed(QStyle::SC_ScrollBarAddPage));
        if (l.ThumbLen != 0)
            DoPaint(painter, id, l.Thumb.translated(at), ppThumb, pressed(QStyle::SC_ScrollBarSlider));
    }
    if (l.HasNullTrack)
        DoPaint(painter, id, l.NullTrack.translated(at), ppNullTrack, false);
}

// The grip fills the corner only while both bars show: a corner widget makes the scroll area
// shorten a lone bar too.
void TCoolSB::updateGrip() {
    if (!FHost || !FBars[0] || !FBars[1])
        return;
    // isVisibleTo ignores whether the host itself is on screen, so the answer is right before the
    // window is first shown.
    const bool both = FBars[0]->isVisibleTo(FHost) && FBars[1]->isVisibleTo(FHost);
    // A corner widget set by others is neither replaced nor removed. The grip is kept when taken
    // out and used again later.
    QWidget* corner = FHost->cornerWidget();
    if (both && !corner) {
        if (!FGrip)
            FGrip = new Grip(this, FHost);
        FHost->setCornerWidget(FGrip);
    } else if (!both && FGrip && corner == FGrip) {
        FHost->setCornerWidget(nullptr);
    }
}

bool TCoolSB::eventFilter(QObject* watched, QEvent* event) {
    const bool isBar = watched == FBarIds[0] || watched == FBarIds[1];
    switch (event->type()) {
    case QEvent::EnabledChange:
        // The pressed look depends on the host being enabled, so the bars are redrawn when that
        // changes.
        if (watched == FHostId)
            InvalidateBars();
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        // The area shows and hides its bars while it lays itself out; decide once it is done.
        if (isBar)
            QMetaObject::invokeMethod(this, &TCoolSB::updateGrip, Qt::QueuedConnection);
        break;
    case QEvent::MouseButtonDblClick:
        // The second click of a double click already arrives as a press; its double-click event
        // would act as a third press.
        if (isBar)
            return true;
        break;
    default:
        break;
    }
    return false;
}
