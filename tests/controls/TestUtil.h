// Small helpers shared by the controls' tests.
#pragma once

#include <QColor>
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

// Keeps a grabbed picture in the build tree, so a person can look at what a control draws.
inline QImage keepGrab(const QImage& image, const QString& name) {
    const QString dir = QStringLiteral(TRX_BINARY_DIR "/test-pictures/controls");
    QDir().mkpath(dir);
    image.save(dir + '/' + name + QStringLiteral(".png"));
    return image;
}

inline QImage grabAndKeep(QWidget& widget, const QString& name) {
    return keepGrab(widget.grab().toImage().convertToFormat(QImage::Format_RGB32), name);
}

inline QImage solidImage(int w, int h, QColor color, QImage::Format format = QImage::Format_RGB32) {
    QImage image(w, h, format);
    image.fill(color);
    return image;
}

inline QColor pixelAt(const QImage& image, int x, int y) {
    return QColor(image.pixel(x, y));
}
