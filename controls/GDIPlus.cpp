/*
 * Decodes a picture file and paints it onto an opaque canvas, stretched to the box or fitted by
 * aspect ratio. LoadPictureFromFile hands over to LoadBitmapFromFile, which settles the canvas
 * size, fills the background and calls DrawImageScaled, and that takes its target rectangle from
 * ScaledImageRect. Failure travels up as a null image. ColorKeyed stands apart from this path and
 * makes one colour of an image transparent.
 */
#include "controls/GDIPlus.h"

#include <QImageReader>
#include <QPainter>
#include <cmath>

QImage ColorKeyed(const QImage& image, QRgb key) {
    // The cast to QRgb below relies on this format's 32 bits per pixel; the caller's image stays
    // as it was.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((row[x] & 0xFFFFFFu) == (key & 0xFFFFFFu))
                row[x] = 0;
    }
    return out;
}

QRect ScaledImageRect(QSize pictureSize, int Width, int Height, bool KeepAspect) {
    if (!KeepAspect || pictureSize.isEmpty() || Width <= 0 || Height <= 0)
        return QRect(0, 0, Width, Height);
    // A 200 x 100 picture in a 100 x 100 box has ratio 2 against 1, so the width stays 100, the
    // height becomes 50 and the result is (0, 25, 100, 50).
    const double pictureRatio = double(pictureSize.width()) / double(pictureSize.height());
    const double boxRatio = double(Width) / double(Height);
    int w = Width;
    int h = Height;
    // Ties go to the even neighbour, as the picture sizes always have.
    if (boxRatio < pictureRatio)
        h = int(std::nearbyint(Width / pictureRatio));
    else
        w = int(std::nearbyint(pictureRatio * Height));
    return QRect((Width - w) / 2, (Height - h) / 2, w, h);
}

void DrawImageScaled(const QImage& Image, QPainter& DC, int Width, int Height, bool KeepAspect) {
    if (Image.isNull())
        return;
    DC.save();
    DC.setRenderHint(QPainter::SmoothPixmapTransform, true);
    DC.drawImage(ScaledImageRect(Image.size(), Width, Height, KeepAspect), Image);
    DC.restore();
}

QImage LoadBitmapFromFile(const QString& FileName, int Width, int Height, TColor BackColor, bool KeepAspect) {
    QImageReader reader(FileName);
    // Orientation metadata is ignored, so the size used below is the one stored in the file.
    reader.setAutoTransform(false);
    const QImage picture = reader.read();
    if (picture.isNull())
        return {};
    if (Width == -1 || Height == -1) {
        Width = picture.width();
        Height = picture.height();
    }
    if (Width <= 0 || Height <= 0)
        return {};
    QImage canvas(Width, Height, QImage::Format_RGB32);
    if (canvas.isNull())
        return {};
    canvas.fill(colorFromTColor(BackColor));
    QPainter painter(&canvas);
    DrawImageScaled(picture, painter, Width, Height, KeepAspect);
    // The painter has to let go of the canvas before the image is returned.
    painter.end();
    return canvas;
}

void LoadPictureFromFile(QImage& Picture, const QString& FileName, int Width, int Height, TColor BackColor,
                         bool KeepAspect) {
    Picture = LoadBitmapFromFile(FileName, Width, Height, BackColor, KeepAspect);
}
