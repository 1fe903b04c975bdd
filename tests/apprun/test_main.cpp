// Test main of the program frame: the program's own application object (every exception of an
// event handler goes to its OnException) on one offscreen 800x800 screen at 96 dpi, with the look.
#include "app/AppRuntime.h"
#include "controls/Look.h"
#include "platform/MainThread.h"

#include <QFontInfo>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QT_SCALE_FACTOR");
    unsetenv("QT_STYLE_OVERRIDE");
    unsetenv("QT_FONT_DPI");
    trx::InitMainThread();
    trx::TApplication app(argc, argv);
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
