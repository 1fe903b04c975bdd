// The engine's system colours come from the application's palette.
#include "app/SystemColorResolver.h"
#include "controls/Colors.h"
#include "engine/SystemColors.h"

#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

namespace trx {
namespace {

TEST(SystemColorResolver, SystemColoursAreTheRolesOfTheCurrentPalette) {
    const QPalette Saved = QGuiApplication::palette();
    QPalette P = Saved;
    P.setColor(QPalette::Button, QColor(0x12, 0x34, 0x56));
    P.setColor(QPalette::Highlight, QColor(0xAB, 0xCD, 0xEF));
    // The palette belongs to the whole application, so the saved one is put back at the end.
    QGuiApplication::setPalette(P);
    InstallSystemColorResolver();
    // Red is the lowest byte here: QColor(0x12, 0x34, 0x56) has red 0x12, green 0x34 and blue
    // 0x56, which gives 0x563412.
    EXPECT_EQ(ColorToRGB(int32_t(clBtnFace)), 0x563412) << "button face: the Button role, $00BBGGRR";
    EXPECT_EQ(ColorToRGB(int32_t(clHighlight)), 0xEFCDAB);
    EXPECT_EQ(ColorToRGB(0x010203), 0x010203) << "an RGB value stays as it is";
    // The checks above are EXPECTs, so a failed one still reaches this clean-up.
    SetSystemColorResolver(nullptr);
    QGuiApplication::setPalette(Saved);
}

} // namespace
} // namespace trx
