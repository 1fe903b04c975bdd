#pragma once
// Widget tests run on one pinned headless screen (offscreen, 800x800 at 96 dpi) with the program's
// own look, so geometry and text widths are those of a real start.

#include <QApplication>
#include <QFontInfo>
#include <cstdio>
#include <cstdlib>

namespace trx::test {

// Before the application object is made: nothing from the environment may scale or restyle.
inline void PinHeadlessScreen() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("QT_SCALE_FACTOR");
    unsetenv("QT_STYLE_OVERRIDE");
    unsetenv("QT_FONT_DPI");
}

// After the look is applied: false, with the reason on stderr, when its font is not installed.
inline bool LookFontPresent() {
    const QString family = QFontInfo(QApplication::font()).family();
    if (family == QStringLiteral("DejaVu Sans"))
        return true;
    std::fprintf(stderr, "The look needs the font DejaVu Sans, got \"%s\" (install fonts-dejavu-core).\n",
                 qUtf8Printable(family));
    return false;
}

} // namespace trx::test
