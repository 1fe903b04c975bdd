/*
 * Turns a packed colour into a QColor, either through a palette role or by unpacking its bytes.
 */
#include "controls/Colors.h"

#include <QGuiApplication>

QColor colorFromTColor(TColor color, const QPalette& palette) {
    // All eight high bits must be set; with fewer, the colour counts as plain and its high byte is
    // ignored.
    if ((color & clSystemColor) == clSystemColor) {
        switch (color) {
        case clWindow:
            return palette.color(QPalette::Base);
        case clWindowText:
            return palette.color(QPalette::Text);
        case clHighlight:
            return palette.color(QPalette::Highlight);
        case clHighlightText:
            return palette.color(QPalette::HighlightedText);
        case clBtnFace:
            return palette.color(QPalette::Button);
        case clBtnShadow:
            return palette.color(QPalette::Dark);
        default:
            // A system colour no form uses: the window background is the least surprising.
            return palette.color(QPalette::Window);
        }
    }
    // Red is the lowest byte: clMenuBack, 0x00F9F5F1, gives red F1, green F5, blue F9.
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

QColor colorFromTColor(TColor color) {
    return colorFromTColor(color, QGuiApplication::palette());
}
