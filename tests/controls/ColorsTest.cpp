/*
 * Checks how TColor values become QColor, as plain bytes or as palette roles, and which look the
 * running application carries. The tests share no fixture but read the global QApplication, so it
 * must exist with the look already applied.
 */
#include "controls/Colors.h"
#include "controls/Look.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <clocale>
#include <cstring>
#include <gtest/gtest.h>

TEST(Colors, TColorBytesAreRedGreenBlueFromTheLow) {
    const QPalette palette = QApplication::palette();
    // The lowest byte is red: 0x00F9F5F1 read from the right gives F1, F5, F9.
    EXPECT_EQ(colorFromTColor(0x00F9F5F1u, palette), QColor(0xF1, 0xF5, 0xF9));
    EXPECT_EQ(colorFromTColor(0x00D6A529u, palette), QColor(41, 165, 214));
    EXPECT_EQ(colorFromTColor(0x00FAD7B8u, palette), QColor(184, 215, 250));
    EXPECT_EQ(colorFromTColor(clWhite, palette), QColor(255, 255, 255));
}

TEST(Colors, SystemColoursAreRolesOfThePalette) {
    QPalette palette;
    const struct {
        TColor color;
        QPalette::ColorRole role;
    } cases[] = {{clBtnFace, QPalette::Button},
                 {clHighlight, QPalette::Highlight},
                 {clHighlightText, QPalette::HighlightedText},
                 {clWindowText, QPalette::Text},
                 {clWindow, QPalette::Base},
                 {clBtnShadow, QPalette::Dark}};
    // Gives each role its own red value, 30, 50, 70 and so on, so a constant mapped to the wrong
    // role cannot match by chance.
    int shade = 10;
    for (const auto& c : cases)
        palette.setColor(c.role, QColor(shade += 20, 7, 9));
    for (const auto& c : cases)
        EXPECT_EQ(colorFromTColor(c.color, palette), palette.color(c.role)) << std::hex << c.color;
}

TEST(Look, PinsStyleFontPaletteAndLocale) {
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    EXPECT_EQ(QApplication::font().pixelSize(), 11);
    const QFontMetrics fm(QApplication::font());
    EXPECT_EQ(fm.height(), 13);
    EXPECT_EQ(fm.ascent(), 10);
    EXPECT_EQ(QApplication::palette(), QApplication::style()->standardPalette());
    // On Unix QApplication takes the locale from the environment; the numeric part must be C
    // again, or printf and strtod could use a decimal comma.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}
