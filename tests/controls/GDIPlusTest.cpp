/*
 * Checks picture loading and scaled drawing with small images that the tests make themselves. The
 * fixture tests write files into a temporary folder, load them through LoadBitmapFromFile or
 * LoadPictureFromFile and compare sizes and pixels. The scaling test needs no files and draws
 * straight onto a canvas. Colours are compared exactly where nothing is lost, and with a tolerance
 * where blending rounds or JPEG compresses.
 */
#include "controls/GDIPlus.h"
#include "TestUtil.h"

#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The rectangle covered by pixels that differ from the canvas colour.
QRect paintedRect(const QImage& image, QRgb background) {
    // Starts as a null rectangle, which a union ignores, so the result is the bounding box of the
    // changed pixels and stays null if there are none. The alpha byte is masked off and does not
    // count as a difference.
    QRect r;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFFu) != (background & 0xFFFFFFu))
                r |= QRect(x, y, 1, 1);
    return r;
}

class GDIPlus : public ::testing::Test {
protected:
    // Each test has its own fixture and so its own folder, deleted at the end; names such as
    // ok.png can be used again.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
};

} // namespace

TEST_F(GDIPlus, TransparentPartsShowTheBackColourExactly) {
    QImage alpha(4, 2, QImage::Format_ARGB32);
    alpha.fill(qRgba(200, 40, 10, 255));
    // Fully transparent but still carrying the picture's colour, so a loader that ignored alpha
    // would show (200, 40, 10) here.
    alpha.setPixel(0, 0, qRgba(200, 40, 10, 0));
    alpha.setPixel(1, 1, qRgba(0, 0, 0, 0));
    alpha.setPixel(2, 0, qRgba(200, 40, 10, 128));
    ASSERT_TRUE(alpha.save(path("alpha.png")));

    const QImage img = LoadBitmapFromFile(path("alpha.png"), -1, -1, clMenuBack, false);
    ASSERT_FALSE(img.isNull());
    keepGrab(img, "gdiplus_alpha");
    EXPECT_EQ(img.size(), QSize(4, 2));
    // The result has no alpha channel, so the blending must already be done inside the loader.
    EXPECT_EQ(img.format(), QImage::Format_RGB32);
    EXPECT_EQ(pixelAt(img, 0, 0), QColor(0xF1, 0xF5, 0xF9));
    EXPECT_EQ(pixelAt(img, 1, 1), QColor(0xF1, 0xF5, 0xF9));
    EXPECT_EQ(pixelAt(img, 3, 1), QColor(200, 40, 10));
    const QColor half = pixelAt(img, 2, 0);
    // Alpha 128 mixes 128 parts of picture with 127 parts of back colour: red is (200 * 128 + 241
    // * 127) / 255 = 220. The checks allow one step either way for rounding.
    const QColor want((200 * 128 + 0xF1 * 127) / 255, (40 * 128 + 0xF5 * 127) / 255,
                      (10 * 128 + 0xF9 * 127) / 255);
    EXPECT_NEAR(half.red(), want.red(), 1);
    EXPECT_NEAR(half.green(), want.green(), 1);
    EXPECT_NEAR(half.blue(), want.blue(), 1);
}

TEST_F(GDIPlus, JpegBmpAndNonAsciiNamesLoad) {
    // The umlaut shows that the path reaches the file system without losing characters outside
    // ASCII.
    ASSERT_TRUE(solidImage(8, 8, QColor(30, 120, 200)).save(path("bild-ä.png")));
    ASSERT_TRUE(
        solidImage(5, 3, QColor(10, 200, 30)).convertToFormat(QImage::Format_RGB888).save(path("p.bmp")));
    const QImage png = LoadBitmapFromFile(path("bild-ä.png"), -1, -1, clWhite, false);
    EXPECT_EQ(png.size(), QSize(8, 8));
    EXPECT_EQ(pixelAt(png, 4, 4), QColor(30, 120, 200));
    const QImage bmp = LoadBitmapFromFile(path("p.bmp"), -1, -1, clWhite, false);
    EXPECT_EQ(bmp.size(), QSize(5, 3));
    EXPECT_EQ(pixelAt(bmp, 2, 1), QColor(10, 200, 30));

    if (!QImageWriter::supportedImageFormats().contains("jpeg"))
        GTEST_SKIP() << "no JPEG writer";
    // JPEG does not keep colours exactly. A single colour at quality 100 stays close, so a
    // difference of up to 4 is accepted.
    ASSERT_TRUE(solidImage(8, 8, QColor(180, 60, 90)).save(path("p.jpg"), "JPEG", 100));
    const QImage jpg = LoadBitmapFromFile(path("p.jpg"), -1, -1, clWhite, false);
    ASSERT_EQ(jpg.size(), QSize(8, 8));
    const QColor c = pixelAt(jpg, 4, 4);
    EXPECT_NEAR(c.red(), 180, 4);
    EXPECT_NEAR(c.green(), 60, 4);
    EXPECT_NEAR(c.blue(), 90, 4);
}

TEST_F(GDIPlus, FailuresGiveNoPictureAndEmptyTheHolder) {
    QFile corrupt(path("corrupt.png"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    // Begins with the genuine PNG signature, so the file is recognised as PNG and fails only while
    // it is decoded.
    corrupt.write("\x89PNG\r\n\x1a\ngarbage that is no chunk at all");
    corrupt.close();
    ASSERT_TRUE(solidImage(6, 4, Qt::red).save(path("ok.png")));

    EXPECT_TRUE(LoadBitmapFromFile(path("missing.png"), -1, -1, clWhite, false).isNull());
    EXPECT_TRUE(LoadBitmapFromFile(path("corrupt.png"), -1, -1, clWhite, false).isNull());
    // A size of 0 or below -1 cannot be rendered.
    EXPECT_TRUE(LoadBitmapFromFile(path("ok.png"), 0, 10, clWhite, false).isNull());
    EXPECT_TRUE(LoadBitmapFromFile(path("ok.png"), 10, -2, clWhite, false).isNull());

    // Starts with a picture in the holder, so a failed load has to clear it and may not leave the
    // old one standing.
    QImage holder = solidImage(3, 3, Qt::blue);
    LoadPictureFromFile(holder, path("corrupt.png"), -1, -1, clWhite, false);
    EXPECT_TRUE(holder.isNull());
    LoadPictureFromFile(holder, path("ok.png"), -1, -1, clWhite, false);
    EXPECT_EQ(holder.size(), QSize(6, 4));
}

TEST_F(GDIPlus, MinusOneForEitherSideMeansTheOwnSize) {
    ASSERT_TRUE(solidImage(6, 4, Qt::red).save(path("ok.png")));
    // One -1 is enough to switch scaling off, and the 50 given for the other side is ignored.
    EXPECT_EQ(LoadBitmapFromFile(path("ok.png"), -1, 50, clWhite, false).size(), QSize(6, 4));
    EXPECT_EQ(LoadBitmapFromFile(path("ok.png"), 50, -1, clWhite, false).size(), QSize(6, 4));
    EXPECT_EQ(LoadBitmapFromFile(path("ok.png"), 12, 8, clWhite, false).size(), QSize(12, 8));
}

TEST(GDIPlusScaling, AspectFitCentresWithTiesToEven) {
    // The smaller of the two ratios sets the scale, and the space left over is halved: 100x100 in
    // a 60x40 box becomes 40x40 at x = (60 - 40) / 2 = 10. A 4x1 picture in 10x10 would be 2.5
    // high; the tie goes to the even 2, and its top is (10 - 2) / 2 = 4.
    const struct {
        QSize picture;
        QSize box;
        QRect drawn;
    } cases[] = {
        {{200, 100}, {100, 100}, {0, 25, 100, 50}},
        {{100, 200}, {100, 100}, {25, 0, 50, 100}},
        {{4, 1}, {10, 10}, {0, 4, 10, 2}}, // 2.5 rounds to 2
        {{100, 100}, {60, 40}, {10, 0, 40, 40}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScaledImageRect(c.picture, c.box.width(), c.box.height(), true), c.drawn)
            << c.picture.width();
        QImage canvas = solidImage(c.box.width(), c.box.height(), Qt::white);
        QPainter painter(&canvas);
        DrawImageScaled(solidImage(c.picture.width(), c.picture.height(), Qt::red), painter, c.box.width(),
                        c.box.height(), true);
        // Painting has to be finished before the pixels of the canvas are read.
        painter.end();
        // Measures the real pixels as well, so the drawing must match the computed rectangle and
        // may not bleed past it.
        EXPECT_EQ(paintedRect(canvas, qRgb(255, 255, 255)), c.drawn) << c.picture.width();
        EXPECT_EQ(pixelAt(canvas, c.drawn.center().x(), c.drawn.center().y()), QColor(Qt::red));
    }
    // Without aspect fitting the picture fills the box.
    QImage canvas = solidImage(30, 10, Qt::white);
    QPainter painter(&canvas);
    // The square picture is stretched to 30x10, leaving no margin.
    DrawImageScaled(solidImage(4, 4, Qt::red), painter, 30, 10, false);
    painter.end();
    EXPECT_EQ(paintedRect(canvas, qRgb(255, 255, 255)), QRect(0, 0, 30, 10));
}
