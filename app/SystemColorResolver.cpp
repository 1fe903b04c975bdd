/*
 * Answers the engine's colour queries with the controls' palette mapping, repacked with red in the
 * low byte.
 */
#include "app/SystemColorResolver.h"

#include "controls/Colors.h"
#include "engine/SystemColors.h"

#include <QGuiApplication>

namespace trx {

int32_t SystemColorFromPalette(int32_t Index) {
    if (!QCoreApplication::instance())
        return 0;
    // Only the low byte counts: 15 gives clBtnFace.
    const QColor C = colorFromTColor(clSystemColor | TColor(Index & 0xFF), QGuiApplication::palette());
    return int32_t(C.red() | (C.green() << 8) | (C.blue() << 16));
}

void InstallSystemColorResolver() {
    SetSystemColorResolver(SystemColorFromPalette);
}

} // namespace trx
