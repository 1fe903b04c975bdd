// Loading picture files onto an opaque canvas of a chosen colour, at their own size or scaled.
#pragma once

#include "controls/Colors.h"

#include <QImage>
#include <QRect>
#include <QString>

class QPainter;

// Nothing to start or stop: QImage needs no set-up. Kept so start-up reads as it always did.
inline uint32_t GdiPlusStart() {
    return 1;
}
inline void GdiPlusStop(uint32_t) {}

// Renders FileName onto a Width x Height RGB32 canvas filled with BackColor. Width or Height -1: both
// become the picture's own size. A file that cannot be decoded, or a size of 0 or below -1, gives a
// null image.
QImage LoadBitmapFromFile(const QString& FileName, int Width, int Height, TColor BackColor, bool KeepAspect);

// The same rendering into Picture; on failure Picture is emptied.
void LoadPictureFromFile(QImage& Picture, const QString& FileName, int Width, int Height, TColor BackColor,
                         bool KeepAspect);

// An ARGB32 copy of image in which pixels of exactly the key colour (alpha ignored) are transparent;
// draw it unsmoothed so no fringe of the key blends in.
QImage ColorKeyed(const QImage& image, QRgb key);

// Where DrawImageScaled puts a picture of pictureSize in the box (0, 0, Width, Height).
QRect ScaledImageRect(QSize pictureSize, int Width, int Height, bool KeepAspect);

// Draws Image into (0, 0, Width, Height) of DC, smoothly scaled, aspect-fitted and centred on request.
void DrawImageScaled(const QImage& Image, QPainter& DC, int Width, int Height, bool KeepAspect);
