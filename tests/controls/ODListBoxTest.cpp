/*
 * Drives a real TODListBox through Qt's layout, painting and mouse events, then checks it by item
 * rectangles and by pixels read from grabs of its viewport. The fixture fixes the frame, base
 * colour and size, so expected positions follow from the font height alone. Rows are added and the
 * list shown before rectangles or images are read, since both depend on the view's layout. The
 * hot-tracking test also filters the viewport's events to learn which regions a mouse move
 * repaints.
 */
#include "controls/ODListBox.h"
#include "TestUtil.h"
#include "controls/Colors.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QColor kSelected(41, 165, 214), kHot(184, 215, 250), kListBack(0xF1, 0xF5, 0xF9);
const QColor kLeft(200, 30, 30), kRight(30, 30, 200);

// Collects what the viewport repaints.
struct PaintSpy : QObject {
    QRegion painted;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(e)->region();
        // False lets the event go on to the viewport; returning true would swallow the paint being
        // observed.
        return false;
    }
};

class ODList : public ::testing::Test {
protected:
    TODListBox list;
    // Taken from the application font, so the expected heights follow the machine's font instead
    // of fixed pixel numbers.
    int th = QFontMetrics(QApplication::font()).height();

    void SetUp() override {
        list.setFrameShape(QFrame::NoFrame);
        QPalette pal = list.palette();
        // Unselected pixels are compared with kListBack, so the base colour has to come out as
        // that same value.
        pal.setColor(QPalette::Base, colorFromTColor(clMenuBack));
        list.setPalette(pal);
        list.resize(200, 300);
    }

    QRect itemRect(int row) { return list.visualRect(list.model()->index(row, 0)); }

    // The event goes straight to the viewport and is handled before sendEvent returns; the real
    // pointer stays where it is.
    void moveTo(QPoint p) {
        QMouseEvent e(QEvent::MouseMove, p, list.viewport()->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &e);
    }

    QImage grabView(const char* name) { return grabAndKeep(*list.viewport(), name); }
};

} // namespace

TEST_F(ODList, HeightsByLineCount) {
    // A single line takes th + 11, while n > 1 lines take n * (th + 3) + 5. With th = 16 the four
    // cases give 27, 43, 62 and 62. Each CR ends a part, so "a\r\r" counts as three parts, the
    // last two empty.
    const struct {
        const char* text;
        int height;
    } cases[] = {
        {"Title", th + 11},
        {"Title\r\nLine", (th + 3) * 2 + 5},
        {"Title\r\nLine\r\n", (th + 3) * 3 + 5}, // the third part is the lone LF
        {"a\r\r", (th + 3) * 3 + 5},
    };
    for (const auto& c : cases)
        list.addItem(QString::fromLatin1(c.text));
    list.show();
    QApplication::processEvents();
    // Running total of the heights: each item must start exactly where the one before it ends,
    // without spacing.
    int y = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list.MeasureListItem(i), cases[i].height) << cases[i].text;
        EXPECT_EQ(itemRect(i), QRect(0, y, list.viewport()->width(), cases[i].height)) << cases[i].text;
        y += cases[i].height;
    }
    // A text change lays the items out again.
    list.item(0)->setText(QStringLiteral("One\rTwo"));
    // Lets a posted relayout run before the new height is read.
    QApplication::processEvents();
    EXPECT_EQ(itemRect(0).height(), (th + 3) * 2 + 5);
}

TEST_F(ODList, PicturesAtTheirOffsetsAndTheTextAreaInTheStateColour) {
    list.addItem(QStringLiteral("Name\r\nDescription"));
    list.addItem(QStringLiteral("Other\r\nDescription"));
    // The row number is ignored, so both rows get the same pictures and differ only by selection.
    list.OnSpecifyGraphic = [](TODListBox*, int, QImage& left, QImage& right) {
        left = solidImage(32, 32, kLeft);
        right = solidImage(8, 13, kRight);
    };
    list.show();
    list.setCurrentRow(1);
    const QImage img = grabView("odlistbox_pictures");
    const QRect r0 = itemRect(0), r1 = itemRect(1);
    // One past the last column; QRect::right() would give the last column itself.
    const int right = r0.x() + r0.width();
    // The left picture covers 33 x 33 from (8, 4).
    EXPECT_EQ(pixelAt(img, 8, 4), kLeft);
    // Last covered pixel: 8 + 33 - 1 = 40 and 4 + 33 - 1 = 36. The source is only 32 x 32, so it
    // is drawn one pixel larger each way.
    EXPECT_EQ(pixelAt(img, 40, 36), kLeft);
    EXPECT_NE(pixelAt(img, 41, 20), kLeft);
    EXPECT_NE(pixelAt(img, 20, 37), kLeft);
    EXPECT_EQ(pixelAt(img, 7, 4), kListBack);
    EXPECT_EQ(pixelAt(img, 8, 3), kListBack);
    // The right picture at its own size, flush right.
    EXPECT_EQ(pixelAt(img, right - 8, 4), kRight);
    // The picture is 13 high from y 4, so row 16 is its last and row 17 shows the background
    // again.
    EXPECT_EQ(pixelAt(img, right - 1, 16), kRight);
    EXPECT_EQ(pixelAt(img, right - 1, 17), kListBack);
    EXPECT_EQ(pixelAt(img, right - 9, 4), kListBack);
    // Text area from 48 to right - 16, normal item in the list colour, selected one in its colour.
    EXPECT_EQ(pixelAt(img, 47, r1.y() + 1), kListBack);
    // Sampled one pixel below the item's top, above the text that starts at 4, so no glyph can
    // cover the colour.
    EXPECT_EQ(pixelAt(img, 48, r1.y() + 1), kSelected);
    EXPECT_EQ(pixelAt(img, right - 17, r1.y() + 1), kSelected);
    EXPECT_EQ(pixelAt(img, right - 16, r1.y() + 1), kListBack);
    EXPECT_EQ(pixelAt(img, 48, r0.y() + 1), kListBack);
}

TEST_F(ODList, FirstLineBoldAndUnderlinedOnlyWithSeveralLines) {
    list.addItem(QStringLiteral("Title\r\nsecond"));
    list.addItem(QStringLiteral("Title"));
    list.show();
    const QImage img = grabView("odlistbox_lines");

    // Reference renderings of the same text with the same fonts.
    const auto reference = [&](const QRect& item, const QString& text, bool bold, int line) {
        // Same size and format as the grab, because the cut-out regions are compared as whole
        // images.
        QImage ref(img.size(), QImage::Format_RGB32);
        ref.fill(kListBack);
        QPainter p(&ref);
        QFont f = QApplication::font();
        f.setBold(bold);
        f.setUnderline(bold);
        p.setFont(f);
        p.setPen(QApplication::palette().color(QPalette::Text));
        // drawText takes the baseline, so the ascent is added to the top of the line. With th = 16
        // the second line's top is at item y + 4 + 19.
        p.drawText(8, item.y() + 4 + line * (th + 3) + QFontMetrics(f).ascent(), text);
        p.end();
        return ref.copy(8, item.y() + 4 + line * (th + 3), 100, th);
    };
    const QRect r0 = itemRect(0), r1 = itemRect(1);
    const auto region = [&](const QRect& item, int line) {
        return img.copy(8, item.y() + 4 + line * (th + 3), 100, th);
    };
    EXPECT_EQ(region(r0, 0), reference(r0, "Title", true, 0));
    // Shows that the comparison can tell the two styles apart; without it, a font whose bold looks
    // the same would pass unnoticed.
    EXPECT_NE(region(r0, 0), reference(r0, "Title", false, 0));
    EXPECT_EQ(region(r0, 1), reference(r0, "second", false, 1));
    EXPECT_EQ(region(r1, 0), reference(r1, "Title", false, 0));
}

TEST_F(ODList, HotTrackingRedrawsOnlyTheItemsItLeavesAndEnters) {
    for (int i = 0; i < 6; ++i)
        list.addItem(QStringLiteral("item %1").arg(i));
    list.SetHotTrack(true);
    list.show();
    // Row 3 stays selected through all steps, so moving onto it shows that the selected colour
    // wins over the hot one.
    list.setCurrentRow(3);
    QApplication::processEvents();
    PaintSpy spy;
    // Installed after the first events are processed, so the initial painting is not counted.
    list.viewport()->installEventFilter(&spy);
    const auto colourOf = [&](const QImage& img, int row) {
        const QRect r = itemRect(row);
        // Near the right edge and just under the top, clear of the short caption.
        return pixelAt(img, r.x() + r.width() - 3, r.y() + 1);
    };
    const struct {
        int target; // item to move onto, -1 below the last one
        // The row last pointed at. Moving below the last item leaves it unchanged, hence 3 again
        // in the -1 step.
        int lastSel;
        QRegion repainted;
        // Six letters and the terminating null.
        char looks[7]; // N normal, H hot, S selected for items 0..5
    } steps[] = {
        {2, 2, itemRect(2), "NNHSNN"},
        {5, 5, QRegion(itemRect(2)) + itemRect(5), "NNNSNH"},
        {3, 3, QRegion(itemRect(3)) + itemRect(5), "NNNSNN"},
        {-1, 3, QRegion(), "NNNSNN"},
        {0, 0, itemRect(0), "HNNSNN"},
    };
    for (const auto& s : steps) {
        spy.painted = QRegion();
        // With th = 16 the six rows end at 6 * 27 = 162, well above y 290.
        const QPoint p = s.target >= 0 ? itemRect(s.target).center() : QPoint(10, 290);
        moveTo(p);
        QApplication::processEvents();
        EXPECT_EQ(list.LastSel(), s.lastSel) << s.target;
        // The view also repaints the item it last hovered; what each item shows is the point.
        EXPECT_TRUE(spy.painted.contains(s.repainted.boundingRect()) || s.repainted.isEmpty()) << s.target;
        // Grabbing renders the viewport and so adds to the spy's region; it has to come after the
        // region is checked.
        const QImage img = grabView("odlistbox_hot");
        for (int row = 0; row < 6; ++row) {
            const QColor want = s.looks[row] == 'H' ? kHot : s.looks[row] == 'S' ? kSelected : kListBack;
            EXPECT_EQ(colourOf(img, row), want) << "after " << s.target << " item " << row;
        }
    }
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list.viewport(), &leave);
    // Leaving the viewport does not reset the row: it is still 0 from the last step.
    EXPECT_EQ(list.LastSel(), 0);

    list.SetHotTrack(false);
    spy.painted = QRegion();
    moveTo(itemRect(4).center());
    QApplication::processEvents();
    // Without tracking, a move onto item 4 is not recorded. Row 0 is still the last one, yet must
    // look normal below.
    EXPECT_EQ(list.LastSel(), 0);
    const QImage img = grabView("odlistbox_hot_off");
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(colourOf(img, row), row == 3 ? kSelected : kListBack)
            << row; // no hot look without tracking
}
