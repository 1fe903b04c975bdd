// Qt reads GIF but cannot write it; the few GIF pictures we ship are written here.
#pragma once

#include <QImage>
#include <QString>

// Writes image as a single-frame GIF89a. Up to 256 distinct colours are kept exactly; more are
// reduced to a 3-3-2 palette. Transparency is dropped (the pictures are opaque). False on a write error.
bool WriteGif(const QImage& image, const QString& fileName);
