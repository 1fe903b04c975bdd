// Test main of the application layer: one offscreen 800x800 screen at 96 dpi and the program's
// own look, so geometry and text widths are those of a real start.
#include <QApplication>
#include <QFontInfo>
#include <QStyle>
#include <QStyleFactory>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Until the controls' look routine is shared: Fusion, DejaVu Sans 11 px, standard palette.
void ApplyLook(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(app.style()->standardPalette());
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(11);
    app.setFont(f);
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QT_SCALE_FACTOR");
    unsetenv("QT_STYLE_OVERRIDE");
    unsetenv("QT_FONT_DPI");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvelant Trexavo"));
    ApplyLook(app);
    const QString family = QFontInfo(QApplication::font()).family();
    if (family != QStringLiteral("DejaVu Sans")) {
        std::fprintf(stderr, "The look needs the font DejaVu Sans, got \"%s\" (install fonts-dejavu-core).\n",
                     qUtf8Printable(family));
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
