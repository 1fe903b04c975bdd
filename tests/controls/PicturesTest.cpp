// Every picture the build makes exists at the size its window or control expects.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <gtest/gtest.h>

namespace {

struct Expected {
    const char* path; // relative to the staged bin/, or ":/forms/..." for a form picture
    int width;
    int height;
};

// The order matters: a button with n states uses the first n names, so 2 means normal and over,
// and 3 adds click. A count above 4 would read past the array.
const char* const kStates[] = {"normal", "over", "click", "disabled"};

// Every state picture of a button of `count` states.
void expectStates(const QString& base, int count, int width, int height);

// Resource paths start with a colon and pass unchanged. Others are put under the staged directory,
// so "vhook/imlib2.jpg" becomes TRX_STAGE_DIR "/vhook/imlib2.jpg".
QString locate(const QString& path) {
    return path.startsWith(':') ? path : QStringLiteral(TRX_STAGE_DIR "/") + path;
}

void expectPicture(const QString& path, int width, int height) {
    // A reader is used instead of loading a QImage directly because it can tell why decoding
    // failed.
    QImageReader reader(locate(path));
    const QImage image = reader.read();
    // A fatal assertion leaves only this function, so the caller's loop still goes on to the
    // remaining pictures.
    ASSERT_FALSE(image.isNull()) << qPrintable(path) << ": " << qPrintable(reader.errorString());
    EXPECT_EQ(image.size(), QSize(width, height)) << qPrintable(path);
}

// Builds one resource name per state, for example "btnAdd" with i = 0 gives
// ":/forms/btnAdd_normal.png".
void expectStates(const QString& base, int count, int width, int height) {
    for (int i = 0; i < count; ++i)
        expectPicture(QStringLiteral(":/forms/%1_%2.png").arg(base, kStates[i]), width, height);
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
    // Three states: these two have no disabled picture in the list.
    for (const char* button : {"XGraphicMin", "XGraphicClose"})
        expectStates(button, 3, 22, 21);
}

TEST(Pictures, WindowPicturesExistAtTheirSizes) {
    const Expected single[] = {
        {"skin/default_trx/main_bg_trx.png", 800, 500},
        {"skin/default_trx/qe_trx.png", 752, 312},
        {"vhook/imlib2.jpg", 64, 64},
        {"vhook/watermark.gif", 64, 64},
        {"vhook/QuenbyHook.bmp", 64, 64},
        {":/forms/Setting_bg.png", 542, 288},
        {":/forms/Options_bg.png", 537, 385},
        {":/forms/windowicon_16.png", 16, 16},
        {":/forms/windowicon_32.png", 32, 32},
        {":/forms/windowicon_48.png", 48, 48},
        {":/forms/windowicon_256.png", 256, 256},
    };
    for (const auto& e : single)
        expectPicture(e.path, e.width, e.height);
    expectStates("btnAdd", 4, 78, 69);
    for (const char* b : {"btnRemove", "btnClear"})
        expectStates(b, 4, 80, 69);
    for (const char* b : {"btnOptions", "btnHelp"})
        expectStates(b, 3, 80, 69);
    for (const char* b : {"btnStart", "btnStop", "btnPause", "btnUp", "btnDown", "btnLocation"})
        expectStates(b, 4, 42, 42);
    // Only normal and over are expected here.
    for (const char* b : {"imgTop", "imgBottom"})
        expectStates(b, 2, 358, 17);
}

// The catalogue's icons: 21 groups at 16 x 16 and 64 profiles at 32 x 32, on a transparent
// background, without a pure white pixel (white is the colour key where icons are drawn keyed).
TEST(Pictures, IconsOfTheCatalogue) {
    const QDir icons(QStringLiteral(TRX_STAGE_DIR "/skin/icon"));
    const struct {
        const char* pattern;
        int count;
        int size;
    } kinds[] = {{"group_*.png", 21, 16}, {"profile_*.png", 64, 32}};
    for (const auto& k : kinds) {
        QStringList names = icons.entryList({k.pattern}, QDir::Files);
        // Both names match "profile_*.png" but are control pictures of other sizes; left in, they
        // would upset the count and the size check.
        names.removeAll("profile_bg.png");
        names.removeAll("profile_arrow.png");
        EXPECT_EQ(names.size(), k.count) << k.pattern;
        for (const QString& n : names) {
            // One common format with alpha, so the pixel tests below work alike for every file.
            const QImage img = QImage(icons.filePath(n)).convertToFormat(QImage::Format_ARGB32);
            // Unreadable files give a null image of size 0 x 0 and stop the whole test here,
            // before any pixel is read.
            ASSERT_EQ(img.size(), QSize(k.size, k.size)) << qPrintable(n);
            EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << qPrintable(n);
            int white = 0;
            // The mask drops alpha before comparing with white, and alpha is tested separately. A
            // half-transparent 0x80FFFFFF counts, a fully transparent 0x00FFFFFF does not.
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    white += (img.pixel(x, y) & 0xFFFFFFu) == 0xFFFFFFu && qAlpha(img.pixel(x, y)) > 0;
            EXPECT_EQ(white, 0) << qPrintable(n);
        }
    }
    // The counts above say nothing about names, so a few are checked one by one.
    for (const char* n : {"group_recent.png", "group_all.png", "group_user.png", "profile_wmv.png",
                          "profile_nexus_one.png", "profile_hdmpeg2.png", "profile_zune.png"})
        EXPECT_TRUE(icons.exists(n)) << n;
}

// The formats we write ourselves read back as written.
TEST(Pictures, GifAndBmpReadBack) {
    const QImage gif(locate("vhook/watermark.gif"));
    ASSERT_FALSE(gif.isNull());
    EXPECT_EQ(QColor(gif.pixel(1, 1)), QColor(0x80, 0x80, 0x80)); // the watermark's neutral grey, exact
    EXPECT_EQ(QColor(gif.pixel(32, 21)), QColor(255, 255, 255));  // its mark
    // Read as raw bytes because a decoded image reports the depth it has in memory, not the one
    // stored in the file.
    QFile bmp(locate("vhook/QuenbyHook.bmp"));
    ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
    // The 14-byte file header plus the first 16 bytes of the info header, just enough to include
    // the bit depth at offsets 28 and 29.
    const QByteArray header = bmp.read(30);
    ASSERT_EQ(header.size(), 30);
    EXPECT_EQ(header.left(2), QByteArray("BM"));
    // Low byte of a little-endian 16-bit field. The cast to uchar keeps values above 127 from
    // turning negative.
    EXPECT_EQ(int(uchar(header[28])), 24); // bits per pixel
}

TEST(Pictures, ArrowIsOnOpaqueWhite) {
    const QImage arrow(locate("skin/icon/profile_arrow.png"));
    ASSERT_FALSE(arrow.isNull());
    EXPECT_FALSE(arrow.hasAlphaChannel());
    EXPECT_EQ(arrow.pixel(0, 0), qRgb(255, 255, 255));
    // The last pixel of the 8 x 13 picture, opposite the corner checked before.
    EXPECT_EQ(arrow.pixel(7, 12), qRgb(255, 255, 255));
}
