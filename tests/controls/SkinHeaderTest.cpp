#include "controls/SkinHeader.h"
#include "TestUtil.h"
#include "controls/Colors.h"
#include "controls/ListViewEx.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QColor kA(200, 40, 40), kMarker(255, 0, 255), kB(40, 160, 60), kC(250, 220, 0);

// Pressed cell A (x 0-29), marker x 30, normal cell B (x 31-58), the unused rest C.
QImage headerSkin() {
    QImage skin(120, 18, QImage::Format_RGB32);
    QPainter p(&skin);
    p.fillRect(0, 0, 30, 18, kA);
    p.fillRect(30, 0, 1, 18, kMarker);
    p.fillRect(31, 0, 28, 18, kB);
    p.fillRect(59, 0, 61, 18, kC);
    return skin;
}

class SkinHeaderList : public ::testing::Test {
protected:
    TListViewEx list;
    QColor face;

    void SetUp() override {
        list.setColumnCount(3);
        list.setHorizontalHeaderLabels({"", "", ""});
        list.setRowCount(2);
        list.setColumnWidth(0, 120);
        list.setColumnWidth(1, 68);
        list.setColumnWidth(2, 76);
        list.resize(400, 200);
        list.show();
        face = colorFromTColor(clBtnFace, list.horizontalHeader()->palette());
    }
    QWidget* viewport() { return list.horizontalHeader()->viewport(); }
    QImage grab(const char* name) { return grabAndKeep(*viewport(), name); }

    // One letter per pixel column of row y: A, B, C, M, F (button face) or ? for anything else.
    std::string columns(const QImage& img, int y) {
        std::string s;
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = pixelAt(img, x, y);
            s += c == kA ? 'A' : c == kB ? 'B' : c == kC ? 'C' : c == kMarker ? 'M' : c == face ? 'F' : '?';
        }
        return s;
    }
    static std::string run(char c, int n) { return std::string(size_t(n), c); }
};

} // namespace

TEST_F(SkinHeaderList, NormalCellsSeparatorsAndRemainder) {
    TSkinHeader skin(&list);
    skin.SetBitmap(headerSkin());
    const QImage img = grab("skinheader_normal");
    const int w = viewport()->width();
    ASSERT_EQ(img.size(), QSize(w, 18));
    // Column 0 from x 0, separator at 120, later cells one pixel in, separators at 188 and 264, the
    // header's own background at 265, the remainder from 266.
    const std::string want =
        run('B', 120) + "F" + run('B', 67) + "F" + run('B', 75) + "FF" + run('B', w - 266);
    for (int y : {1, 9, 16})
        EXPECT_EQ(columns(img, y), want) << y;
    EXPECT_EQ(skin.Remainder(), QRect(266, 0, w - 266, 18));
}

TEST_F(SkinHeaderList, HoldingTheButtonPressesEveryColumnButNotTheRemainder) {
    TSkinHeader skin(&list);
    skin.SetBitmap(headerSkin());
    QTest::mousePress(viewport(), Qt::LeftButton, {}, QPoint(150, 9));
    EXPECT_TRUE(skin.Pressed());
    const int w = viewport()->width();
    const std::string pressed = run('A', 264) + "FF" + run('B', w - 266);
    EXPECT_EQ(columns(grab("skinheader_pressed"), 9), pressed);
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, QPoint(150, 9));
    EXPECT_FALSE(skin.Pressed());
    EXPECT_EQ(columns(grab("skinheader_released"), 9)[130], 'B');
}

TEST_F(SkinHeaderList, CaptionsOnlyWithoutBitmapAndAtTenPixels) {
    list.setHorizontalHeaderLabels({"Input", "Total Time", "File Size"});
    TSkinHeader skin(&list);
    QImage img = grab("skinheader_no_bitmap");
    EXPECT_EQ(columns(img, 1), run('F', img.width()));
    EXPECT_EQ(columns(img, 16), run('F', img.width()));
    // The first inked pixel column of each caption is at its left + 10 (smoothing may reach one
    // pixel to the left) or just after.
    for (int left : {0, 120, 188}) {
        int first = -1;
        for (int x = left; x < left + 40 && first < 0; ++x)
            for (int y = 0; y < 18; ++y)
                if (pixelAt(img, x, y) != face) {
                    first = x;
                    break;
                }
        EXPECT_GE(first, left + 9) << left;
        EXPECT_LE(first, left + 12) << left;
    }
    skin.SetBitmap(headerSkin());
    img = grab("skinheader_captions");
    EXPECT_EQ(columns(img, 1).substr(0, 10), run('B', 10));
}

TEST_F(SkinHeaderList, ACaptionTooWideForTheFontKeepsInsideItsCell) {
    // "Output Duration" in the main window's 90-pixel column: the look's face is wider than the
    // one the widths were made for, so the caption is drawn condensed and stays in its cell.
    list.setHorizontalHeaderLabels({"Output Duration", "", ""});
    list.setColumnWidth(0, 90);
    TSkinHeader skin(&list);
    const QImage img = grab("skinheader_wide_caption");
    int inked = 0;
    for (int x = 0; x < 90; ++x)
        for (int y = 0; y < 18; ++y)
            inked += pixelAt(img, x, y) != face;
    EXPECT_GT(inked, 0);
    for (int x = 91; x < 158; ++x)
        for (int y = 0; y < 18; ++y)
            ASSERT_EQ(pixelAt(img, x, y), face) << x << "," << y;
}

TEST_F(SkinHeaderList, FreedSkinGivesTheHeaderItsOwnLook) {
    {
        TSkinHeader skin(&list);
        skin.SetBitmap(headerSkin());
        EXPECT_EQ(columns(grab("skinheader_before_free"), 9)[50], 'B');
    }
    const std::string own = columns(grab("skinheader_after_free"), 9);
    EXPECT_EQ(own.find_first_of("ABCM"), std::string::npos);

    // Freed after its list: nothing left to touch.
    auto* doomed = new TListViewEx;
    TSkinHeader late(doomed);
    delete doomed;
}

TEST(SkinHeaderEmpty, RemainderCoversTheWholeWidthWithoutColumns) {
    TListViewEx list;
    list.resize(300, 100);
    list.show();
    TSkinHeader skin(&list);
    skin.SetBitmap(headerSkin());
    const QImage img = grabAndKeep(*list.horizontalHeader()->viewport(), "skinheader_empty");
    EXPECT_EQ(skin.Remainder().left(), 0);
    EXPECT_EQ(pixelAt(img, 0, 5), kB);
    EXPECT_EQ(pixelAt(img, img.width() - 1, 5), kB);
}
