// Colours as the forms and skins give them: TColor is $00BBGGRR, or a system colour with the high byte
// set, which resolves to a role of the palette the look routine pins.
#pragma once

#include <QColor>
#include <QPalette>
#include <cstdint>

using TColor = uint32_t;

inline constexpr TColor clSystemColor = 0xFF000000u;
inline constexpr TColor clWindow = clSystemColor | 5u;
inline constexpr TColor clWindowText = clSystemColor | 8u;
inline constexpr TColor clHighlight = clSystemColor | 13u;
inline constexpr TColor clHighlightText = clSystemColor | 14u;
inline constexpr TColor clBtnFace = clSystemColor | 15u;
inline constexpr TColor clBtnShadow = clSystemColor | 16u;
inline constexpr TColor clWhite = 0x00FFFFFFu;
inline constexpr TColor clBlack = 0x00000000u;

// The background of the profile menu's lists and pictures.
inline constexpr TColor clMenuBack = 0x00F9F5F1u;

QColor colorFromTColor(TColor color, const QPalette& palette);
// Same, with the application's palette.
QColor colorFromTColor(TColor color);
