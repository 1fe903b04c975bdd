// The GIF writer of the picture generator, checked by Qt's own GIF reader.
#include "../../tools/picgen/GifWriter.cpp"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>

TEST(GifWriter, ReadsBackExactlyWithAFullCodeTable) {
    // Noise of 200 colours overflows the 4096-code table many times.
    std::mt19937 random(7);
    QImage image(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Red equals i, so the 200 colours are all different, yet they fit into the 256
            // entries of a GIF palette. That is why an exact match can be asked for.
            const int i = int(random() % 200);
            image.setPixel(x, y, qRgb(i, 255 - i, (i * 7) % 256));
        }
    QTemporaryDir dir;
    const QString path = dir.filePath("noise.gif");
    ASSERT_TRUE(WriteGif(image, path));
    // Converted so that both sides of the comparison have the same format, whatever the reader
    // returns.
    const QImage back = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(back.size(), image.size());
    EXPECT_EQ(back, image);

    // Two colours and one: the smallest code sizes.
    for (int colours : {1, 2}) {
        QImage small(5, 3, QImage::Format_RGB32);
        small.fill(Qt::red);
        // One blue pixel adds the second colour; otherwise the image stays plain red.
        if (colours == 2)
            small.setPixel(2, 1, qRgb(0, 0, 255));
        ASSERT_TRUE(WriteGif(small, path));
        EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGB32), small) << colours;
    }
}

// Red follows x and green follows y, so all 64 * 64 = 4096 pixels differ in colour and a palette
// of 256 cannot hold them.
TEST(GifWriter, MoreThan256ColoursAreReducedNotLost) {
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 4, (x + y) * 2));
    QTemporaryDir dir;
    const QString path = dir.filePath("ramp.gif");
    ASSERT_TRUE(WriteGif(image, path));
    const QImage back = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(back.size(), image.size());
    // Steps of 9 from 0 to 63 sample 8 by 8 points, including the corners.
    for (int y = 0; y < 64; y += 9)
        for (int x = 0; x < 64; x += 9) {
            EXPECT_NEAR(qRed(back.pixel(x, y)), qRed(image.pixel(x, y)), 40);
            EXPECT_NEAR(qBlue(back.pixel(x, y)), qBlue(image.pixel(x, y)), 90);
        }
    // A null image is refused with false.
    EXPECT_FALSE(WriteGif(QImage(), path));
}
