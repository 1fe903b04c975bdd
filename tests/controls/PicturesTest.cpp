// Every picture the build makes exists at the size its window or control expects.
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <gtest/gtest.h>

namespace {

struct Expected {
    const char* path; // relative to the staged bin/, or ":/forms/..." for a form picture
    int width;
    int height;
};

const char* const kStates3[] = {"normal", "over", "click"};

QString locate(const QString& path) {
    return path.startsWith(':') ? path : QStringLiteral(TRX_STAGE_DIR "/") + path;
}

void expectPicture(const QString& path, int width, int height) {
    QImageReader reader(locate(path));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << qPrintable(path) << ": " << qPrintable(reader.errorString());
    EXPECT_EQ(image.size(), QSize(width, height)) << qPrintable(path);
}

} // namespace

TEST(Pictures, ControlPicturesExistAtTheirSizes) {
    const Expected single[] = {
        {"skin/icon/profile_bg.png", 69, 66},
        {"skin/icon/profile_arrow.png", 8, 13},
        {":/forms/imgSBSkin.png", 204, 17},
        {":/forms/imgHeader.png", 120, 18},
    };
    for (const auto& e : single)
        expectPicture(e.path, e.width, e.height);
    for (const char* button : {"XGraphicMin", "XGraphicClose"})
        for (const char* state : kStates3)
            expectPicture(QStringLiteral(":/forms/%1_%2.png").arg(button, state), 22, 21);
}

TEST(Pictures, ArrowIsOnOpaqueWhite) {
    const QImage arrow(locate("skin/icon/profile_arrow.png"));
    ASSERT_FALSE(arrow.isNull());
    EXPECT_FALSE(arrow.hasAlphaChannel());
    EXPECT_EQ(arrow.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(arrow.pixel(7, 12), qRgb(255, 255, 255));
}
