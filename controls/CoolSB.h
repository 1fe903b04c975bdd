// Skinned scroll bars: a proxy style on a scroll area's two bars paints every bar part through an
// event (or in the base look) and answers the bar's hit tests from the same geometry, so what is
// shown is always what a press acts on.
#pragma once

#include <QPointer>
#include <QProxyStyle>
#include <QRect>
#include <functional>
#include <memory>

class QAbstractScrollArea;
class QPainter;
class QScrollBar;
class QStyleOptionSlider;

enum TSBOnPaintPartConstants { ppTLButton, ppBRButton, ppTLTrack, ppBRTrack, ppNullTrack, ppThumb, ppSizer };

class TCoolSB;

// Sender, painter of the bar (or grip) being painted, bar id (0 horizontal, 1 vertical, -1 the grip),
// the part's rectangle in that widget's coordinates, the part and whether it is held down.
using TOnPaintSB = std::function<void(TCoolSB* Sender, QPainter& DC, int ScrollBarID, const QRect& Rect,
                                      TSBOnPaintPartConstants Part, bool Pressed)>;

// The parts of one bar. Lengths run along the bar; rectangles span its whole thickness.
struct SBLayout {
    QRect Arrow1, Arrow2, Page1, Page2, Thumb, NullTrack;
    bool HasPageAreas = false;
    bool HasNullTrack = false;
    int TrackStart = 0;
    int TrackLength = 0;
    int ThumbPos = 0;
    int ThumbLen = 0; // 0: no thumb
};

// 64-bit a * b / c, rounded half away from zero; 0 for a zero divisor.
int MulDiv(int a, int b, int c);

// The geometry of a bar of `length` x `thickness` with arrows of `arrow` pixels, for the range of
// a QScrollBar (minimum, maximum, pageStep, sliderPosition).
SBLayout computeLayout(int length, int thickness, int arrow, int min, int max, int page, int pos,
                       Qt::Orientation orientation = Qt::Vertical);

class TCoolSB : public QObject {
    Q_OBJECT
public:
    TCoolSB();
    ~TCoolSB() override; // detaches when still attached

    // Takes over the look of Host's scroll bars. False when already attached or Host is no scroll area.
    bool Attach(QAbstractScrollArea* Host, bool CustomDraw);
    // Gives the bars their previous style back. False when nothing was attached.
    bool Detach();

    bool CustomDraw() const { return FCustomDraw; }
    void SetCustomDraw(bool value);
    TOnPaintSB OnPaint;
    void SetOnPaint(TOnPaintSB handler) { OnPaint = std::move(handler); }

    // The host is enabled and that bar (0 horizontal, 1 vertical) has a thumb.
    bool IsBarVisible(int bar) const;
    void DoPaint(QPainter& DC, int ScrollBarID, const QRect& Rect, TSBOnPaintPartConstants Part,
                 bool Pressed);
    void InvalidateBars();

    // The geometry the bar is painted with now.
    SBLayout BarLayout(int bar) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Style;
    class Grip;
    friend class Style;
    friend class Grip;

    QScrollBar* bar(int id) const;
    void paintBar(const QStyleOptionSlider& option, QPainter& painter, const QWidget* widget);

    void updateGrip();

    QPointer<QAbstractScrollArea> FHost;
    QPointer<QScrollBar> FBars[2];
    // For recognising the watched objects only; never dereferenced (they may be mid-destruction).
    const QObject* FHostId = nullptr;
    const QObject* FBarIds[2] = {nullptr, nullptr};
    QPointer<QStyle> FPreviousStyles[2];
    bool FHadOwnStyle[2] = {false, false};
    QPointer<QWidget> FGrip;
    std::unique_ptr<Style> FStyle;
    bool FCustomDraw = false;
};
