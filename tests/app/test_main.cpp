// Test main of the application layer: one offscreen 800x800 screen at 96 dpi and the program's
// own look, so geometry and text widths are those of a real start.
#include "controls/Look.h"

#include <QApplication>
#include <QFontInfo>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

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
