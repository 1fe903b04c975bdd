/*
 * Exercises a scroll bar skin: first the plain geometry from computeLayout, then a TCoolSB
 * attached to a real QListWidget. The fixture's OnPaint callback records the parts it is asked to
 * paint and fills each with a colour, so tests can compare order, rectangles and pixels. Painting
 * is set off by grabbing the bar, and mouse events sent to that same bar show that hit testing
 * agrees with the picture. The later tests attach, detach and destroy in different orders to see
 * that styles and the corner widget are put back.
 */
#include "controls/CoolSB.h"
#include "TestUtil.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A stretch along the bar with an exclusive end, so neighbouring parts share a number: {0, 17} is
// followed by a span that starts at 17.
struct Span {
    int from, to;
};
// Uses y plus height because QRect::bottom() is one less than the exclusive end. It reads the
// vertical axis only, so it does not suit a horizontal layout.
Span along(const QRect& r) {
    return {r.y(), r.y() + r.height()};
}
bool operator==(Span a, Span b) {
    return a.from == b.from && a.to == b.to;
}
// Lets gtest print a failed comparison as 17..24 instead of raw bytes.
std::ostream& operator<<(std::ostream& os, Span s) {
    return os << s.from << ".." << s.to;
}

// The arguments of one OnPaint call, copied so that they can be checked after painting has ended.
struct Call {
    int bar;
    QRect rect;
    TSBOnPaintPartConstants part;
    bool pressed;
};

// A list with a vertical bar only, of a known size, skinned by a recording painter.
class CoolSBHost : public ::testing::Test {
protected:
    // Declared before sb and so destroyed after it: the bars still exist when sb goes and gives
    // them their styles back.
    QListWidget list;
    TCoolSB sb;
    std::vector<Call> calls;

    void SetUp() override {
        list.setFrameShape(QFrame::NoFrame);
        list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        for (int i = 0; i < 100; ++i)
            list.addItem(QStringLiteral("item %1").arg(i));
        list.resize(150, 200);
        // Set before Attach and show, so the recorder is in place for the very first paint.
        sb.OnPaint = [this](TCoolSB*, QPainter& dc, int bar, const QRect& r, TSBOnPaintPartConstants part,
                            bool pressed) {
            calls.push_back({bar, r, part, pressed});
            // Indexed by the enum value of the part, so the order matters: the pixel check below
            // expects the bottom arrow to be green.
            static const QColor colours[] = {Qt::red,     Qt::green,  Qt::blue, Qt::cyan,
                                             Qt::magenta, Qt::yellow, Qt::gray};
            dc.fillRect(r, pressed ? QColor(Qt::black) : colours[part]);
        };
        ASSERT_TRUE(sb.Attach(&list, true));
        list.show();
        // Handles the pending show and layout events, after which the bar has its final size and
        // range.
        QApplication::processEvents();
    }

    QScrollBar* bar() { return list.verticalScrollBar(); }

    // Paints the bar once and returns the calls made for it.
    std::vector<Call> paint(const char* keep = nullptr) {
        // Drops calls left from showing the list or from earlier repaints, so the result holds
        // this grab alone. It is returned as a copy because the next paint clears the member.
        calls.clear();
        const QImage img = bar()->grab().toImage();
        if (keep)
            keepGrab(img, keep);
        return calls;
    }

    // Repaints and takes the flag from the new calls, so the answer is the press state of this
    // moment. A part that was not painted fails the test; the false after it is only there to
    // return something.
    bool pressedOf(TSBOnPaintPartConstants part) {
        for (const Call& c : paint())
            if (c.part == part)
                return c.pressed;
        ADD_FAILURE() << "part " << part << " not painted";
        return false;
    }

    // Sends one raw event, so a test decides the exact sequence itself. The buttons argument is
    // the state after the event: left while held, none on release.
    void send(QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, p, bar()->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(bar(), &e);
    }
};

} // namespace

// Two arrows of 17 take 34 pixels. At 42 the 8 left over are enough for page areas; at 41 the 7
// left over become a null track. At 34 the arrows meet and there is neither. Below that both
// arrows shrink alike: 33 gives 16 each, and the odd pixel goes to the null track.
TEST(CoolSBGeometry, ArrowsAndMiddleByLength) {
    const struct {
        int length;
        Span arrow1, arrow2;
        bool pages, null;
        Span nullTrack;
    } cases[] = {
        {100, {0, 17}, {83, 100}, true, false, {0, 0}}, {42, {0, 17}, {25, 42}, true, false, {0, 0}},
        {41, {0, 17}, {24, 41}, false, true, {17, 24}}, {35, {0, 17}, {18, 35}, false, true, {17, 18}},
        {34, {0, 17}, {17, 34}, false, false, {0, 0}},  {33, {0, 16}, {17, 33}, false, true, {16, 17}},
        {1, {0, 0}, {1, 1}, false, true, {0, 1}},
    };
    for (const auto& c : cases) {
        const SBLayout l = computeLayout(c.length, 17, 17, 0, 90, 10, 0);
        EXPECT_EQ(along(l.Arrow1), c.arrow1) << c.length;
        EXPECT_EQ(along(l.Arrow2), c.arrow2) << c.length;
        // Only the length of an arrow shrinks; across the bar it keeps the full 17 even when its
        // length is 0.
        EXPECT_EQ(l.Arrow1.width(), 17) << c.length;
        EXPECT_EQ(l.HasPageAreas, c.pages) << c.length;
        EXPECT_EQ(l.HasNullTrack, c.null) << c.length;
        // The {0, 0} in the other rows is a filler and is not compared.
        if (c.null) {
            EXPECT_EQ(along(l.NullTrack), c.nullTrack) << c.length;
        }
    }
    // The same sums run along x: the second arrow starts at 60 - 17 = 43.
    const SBLayout h = computeLayout(60, 17, 17, 0, 90, 10, 0, Qt::Horizontal);
    EXPECT_EQ(h.Arrow2, QRect(43, 0, 17, 17));
}

// The expected length is page * track / (max - min + page), rounded and at least 8: 10 * 200 / 100
// = 20, while 10 * 200 / 1000 = 2 becomes 8. The position is 17 + (pos - min) * (track - thumb) /
// (max - min). For the range 1 to 10 the thumb is 2000 / 19 = 105, and position 10 gives 17 + 95 =
// 112, so it ends at 217 with the track.
TEST(CoolSBGeometry, ThumbOnATrackOf200) {
    const int L = 200 + 2 * 17;
    const struct {
        int min, max, page, pos;
        int thumbLen, thumbPos;
    } cases[] = {
        {0, 90, 10, 0, 20, 17},    // 100 items, 10 visible
        {0, 990, 10, 0, 8, 17},    // 1000 items: the minimum, not 2
        {0, 90, 10, 90, 20, 197},  // at the end: the thumb ends where the track ends
        {0, 90, 10, 45, 20, 107},  // 17 + 45 * 180 / 90
        {0, 20, 10, 0, 67, 17},    // 66.7 rounds up
        {5, 5, 10, 5, 0, 17},      // no range: no thumb
        {1, 10, 10, 10, 105, 112}, // a minimum above 0 still reaches the end
    };
    for (const auto& c : cases) {
        const SBLayout l = computeLayout(L, 17, 17, c.min, c.max, c.page, c.pos);
        EXPECT_EQ(l.TrackLength, 200);
        EXPECT_EQ(l.ThumbLen, c.thumbLen) << c.max;
        EXPECT_EQ(l.ThumbPos, c.thumbPos) << c.max << " pos " << c.pos;
        // Page area, thumb and page area must tile the track from 17 to 217 without a gap or an
        // overlap.
        if (l.ThumbLen) {
            EXPECT_EQ(along(l.Page1), (Span{17, c.thumbPos}));
            EXPECT_EQ(along(l.Thumb), (Span{c.thumbPos, c.thumbPos + c.thumbLen}));
            EXPECT_EQ(along(l.Page2), (Span{c.thumbPos + c.thumbLen, 217}));
        }
    }
    // A zero divisor gives 0 instead of a crash, and halves round away from zero: -7.5 becomes -8
    // and 7.5 becomes 8.
    EXPECT_EQ(MulDiv(10, 200, 0), 0);
    EXPECT_EQ(MulDiv(-5, 3, 2), -8);
    EXPECT_EQ(MulDiv(5, 3, 2), 8);
}

TEST_F(CoolSBHost, PaintsEveryPartInOrderThroughTheEvent) {
    EXPECT_EQ(bar()->width(), 17);
    EXPECT_EQ(bar()->height(), 200);
    const auto c = paint("coolsb_custom");
    // An ASSERT, because the loop below indexes five calls and would read past a shorter vector.
    ASSERT_EQ(c.size(), 5u);
    // The thumb comes last, after both track parts.
    const TSBOnPaintPartConstants order[] = {ppTLButton, ppBRButton, ppTLTrack, ppBRTrack, ppThumb};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(c[i].part, order[i]);
        // Bar 1 is the vertical one and 0 the horizontal one; the corner reports -1 in the grip
        // test.
        EXPECT_EQ(c[i].bar, 1);
        EXPECT_FALSE(c[i].pressed);
    }
    const SBLayout l = sb.BarLayout(1);
    EXPECT_EQ(c[0].rect, QRect(0, 0, 17, 17));
    EXPECT_EQ(c[1].rect, QRect(0, 183, 17, 17));
    EXPECT_EQ(c[4].rect, l.Thumb);
    EXPECT_TRUE(sb.IsBarVisible(1));
    EXPECT_FALSE(sb.IsBarVisible(0)); // no horizontal range

    // What is painted is what the bar hit-tests: a press on the painted bottom arrow steps down.
    const QImage img = bar()->grab().toImage();
    // The bottom arrow covers 183 to 200, so y = 190 lies inside it.
    EXPECT_EQ(pixelAt(img, 8, 190), QColor(Qt::green));
    QTest::mouseClick(bar(), Qt::LeftButton, {}, QPoint(8, 190));
    EXPECT_EQ(bar()->value(), 1);

    // Without custom drawing the base look paints, still on the same geometry.
    sb.SetCustomDraw(false);
    // No recorded call shows that the callback is bypassed, while the click below must still find
    // the arrow at the same place.
    EXPECT_TRUE(paint("coolsb_base_look").empty());
    QTest::mouseClick(bar(), Qt::LeftButton, {}, QPoint(8, 190));
    EXPECT_EQ(bar()->value(), 2);
}

TEST_F(CoolSBHost, PressedLookFollowsThePointer) {
    bar()->setValue(5);
    const QPoint up(8, 8), away(8, 100);
    QTest::mousePress(bar(), Qt::LeftButton, {}, up);
    // The press itself steps, from 5 to 4, without waiting for the release.
    EXPECT_EQ(bar()->value(), 4);
    EXPECT_TRUE(pressedOf(ppTLButton));
    paint("coolsb_up_pressed");
    // The button stays down while the pointer leaves, so the arrow has to look released although
    // the press is not over.
    send(QEvent::MouseMove, away, Qt::LeftButton);
    EXPECT_FALSE(pressedOf(ppTLButton));
    send(QEvent::MouseMove, up, Qt::LeftButton);
    EXPECT_TRUE(pressedOf(ppTLButton));
    EXPECT_EQ(bar()->value(), 3); // back on the arrow, it steps again
    QTest::mouseRelease(bar(), Qt::LeftButton, {}, up);
    EXPECT_FALSE(pressedOf(ppTLButton));
    // Releasing ends the pressed look but adds no step.
    EXPECT_EQ(bar()->value(), 3);
}

TEST_F(CoolSBHost, DoubleClickOnAPageAreaIsTwoPresses) {
    const int page = bar()->pageStep();
    // The point must lie below the thumb for both clicks, or the second one would hit the thumb
    // instead of the page area.
    const QPoint below(8, 150);
    // A real double click: press, release, press, double-click, release.
    send(QEvent::MouseButtonPress, below, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, below, Qt::NoButton);
    send(QEvent::MouseButtonPress, below, Qt::LeftButton);
    send(QEvent::MouseButtonDblClick, below, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, below, Qt::NoButton);
    // Three button-down events move by two pages only: the second press and the double-click event
    // belong to one click and must count once.
    EXPECT_EQ(bar()->value(), 2 * page);
}

TEST_F(CoolSBHost, DisabledHostShowsNoBarAndNoPress) {
    list.setEnabled(false);
    // A disabled host makes the bar count as not visible, even though it still has a range.
    EXPECT_FALSE(sb.IsBarVisible(1));
    QTest::mousePress(bar(), Qt::LeftButton, {}, QPoint(8, 8));
    for (const Call& c : paint())
        EXPECT_FALSE(c.pressed) << c.part;
}

TEST_F(CoolSBHost, ShortBarPaintsNullTrackAndNoRangeNoThumb) {
    // A height of 38 leaves 38 - 34 = 4 pixels between the arrows, too few for page areas, so the
    // null track fills 17 to 21.
    list.resize(150, 38);
    QApplication::processEvents();
    ASSERT_EQ(bar()->height(), 38);
    auto c = paint();
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[2].part, ppNullTrack);
    EXPECT_EQ(c[2].rect, QRect(0, 17, 17, 4));

    list.resize(150, 200);
    // Two rows fit into 200 pixels, which leaves the bar no range. takeItem passes ownership to
    // the caller, so each item is deleted here.
    while (list.count() > 2)
        delete list.takeItem(0);
    QApplication::processEvents();
    c = paint();
    for (const Call& call : c)
        EXPECT_NE(call.part, ppThumb);
    EXPECT_FALSE(sb.IsBarVisible(1));
}

TEST_F(CoolSBHost, SecondAttachRefusedDetachRestoresTheStyle) {
    QListWidget other;
    // Kept to show that a refused Attach leaves the other list untouched.
    QStyle* before = other.verticalScrollBar()->style();
    EXPECT_FALSE(sb.Attach(&other, true));
    EXPECT_EQ(other.verticalScrollBar()->style(), before);

    EXPECT_NE(bar()->style(), QApplication::style());
    EXPECT_TRUE(sb.Detach());
    // Nothing is attached any more, so a second Detach reports false.
    EXPECT_FALSE(sb.Detach());
    EXPECT_EQ(bar()->style(), QApplication::style());
    EXPECT_EQ(list.horizontalScrollBar()->style(), QApplication::style());
    calls.clear();
    bar()->grab();
    EXPECT_TRUE(calls.empty());

    // The local list dies while still attached, before the fixture's sb does; the lifetime test
    // below covers that order.
    EXPECT_TRUE(sb.Attach(&other, false)); // free again
}

TEST(CoolSBLifetime, HostFreedFirstOrPainterFreedAttached) {
    {
        TCoolSB sb;
        auto* host = new QListWidget;
        ASSERT_TRUE(sb.Attach(host, true));
        delete host;
        QListWidget next;
        EXPECT_TRUE(sb.Attach(&next, true)); // the dead host no longer counts
    }
    QListWidget host;
    // A style set on one bar before Attach tells restoring the earlier style apart from falling
    // back to the application's: the vertical bar must get this one back, the horizontal one the
    // default.
    QStyle* own = QStyleFactory::create(QStringLiteral("Fusion"));
    host.verticalScrollBar()->setStyle(own);
    {
        TCoolSB sb;
        ASSERT_TRUE(sb.Attach(&host, true));
    } // freed without Detach: the bars get their styles back
    EXPECT_EQ(host.verticalScrollBar()->style(), own);
    EXPECT_EQ(host.horizontalScrollBar()->style(), QApplication::style());
    // Painting once more proves that the restored styles work after the skin is gone.
    host.show();
    host.grab();
    // setStyle takes no ownership, so the test frees the style itself, after taking it off the
    // bar, which lives on to the end of the scope.
    host.verticalScrollBar()->setStyle(nullptr);
    delete own;
}

TEST(CoolSBGrip, FillsTheCornerOnlyWhileBothBarsShow) {
    QListWidget list;
    list.setFrameShape(QFrame::NoFrame);
    // Rows of 60 wide letters exceed the width of 150, so both bars are needed and a corner
    // appears between them.
    for (int i = 0; i < 100; ++i)
        list.addItem(QString(60, QChar('w')));
    list.resize(150, 200);
    TCoolSB sb;
    std::vector<TSBOnPaintPartConstants> gripParts;
    sb.OnPaint = [&](TCoolSB*, QPainter& dc, int bar, const QRect& r, TSBOnPaintPartConstants part, bool) {
        if (bar == -1) {
            gripParts.push_back(part);
            dc.fillRect(r, Qt::magenta);
        }
    };
    ASSERT_TRUE(sb.Attach(&list, true));
    list.show();
    QApplication::processEvents();
    ASSERT_TRUE(list.horizontalScrollBar()->isVisible());
    ASSERT_NE(list.cornerWidget(), nullptr);
    // The vertical bar gives up the height of the horizontal one.
    EXPECT_EQ(list.verticalScrollBar()->height(), 200 - 17);
    const QImage img = grabAndKeep(list, "coolsb_grip");
    // The corner covers 133 to 150 across and 183 to 200 down, so this point lies inside it.
    EXPECT_EQ(pixelAt(img, 145, 195), QColor(Qt::magenta));
    ASSERT_FALSE(gripParts.empty());
    EXPECT_EQ(gripParts.back(), ppSizer);

    // Only a vertical bar left: no corner, the bar runs the whole height.
    for (int i = 0; i < list.count(); ++i)
        list.item(i)->setText(QStringLiteral("w"));
    // Lays the rows out again with their short texts, so the horizontal range vanishes; the event
    // passes after it let the bar hide and the corner go.
    list.doItemsLayout();
    QApplication::processEvents();
    QApplication::processEvents();
    ASSERT_FALSE(list.horizontalScrollBar()->isVisibleTo(&list));
    EXPECT_EQ(list.cornerWidget(), nullptr);
    EXPECT_EQ(list.verticalScrollBar()->height(), 200);
    EXPECT_TRUE(sb.Detach());
    EXPECT_EQ(list.cornerWidget(), nullptr);
}
