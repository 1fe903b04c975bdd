// The main window's custom-hook demonstration: a caption with the picture's number and time drawn
// onto every picture of an output that asks for the custom hook.

#include "app/MainFrm.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>

namespace trx {

namespace {

// "hh:mm:ss.mmm" of a time in microseconds; empty for none.
QString TimeCaption(int64_t Us) {
    if (Us < 0)
        return QString();
    const int64_t Ms = Us / 1000;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(Ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(Ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(Ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(Ms % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace

void TfrmMain::VexloCustomHook(TCustomVexlo& /*Sender*/, PHookInfo AHookInfo) {
    if (!AHookInfo || !AHookInfo->Bitmap || AHookInfo->Bitmap->Empty())
        return;
    TBitmap& Bitmap = *AHookInfo->Bitmap;
    // The bitmap's own rows: what is painted here is what the engine writes back.
    QImage Frame(Bitmap.Bits(), Bitmap.Width(), Bitmap.Height(), Bitmap.Stride(), QImage::Format_BGR888);
    QString Caption = QStringLiteral("Frame %1").arg(AHookInfo->FrameNumber);
    const QString Time = TimeCaption(AHookInfo->PTS);
    if (!Time.isEmpty())
        Caption += QStringLiteral("  ") + Time;

    QPainter Painter(&Frame);
    // A family of its own rather than the application's font, which belongs to the main thread.
    QFont Font(QStringLiteral("DejaVu Sans"));
    Font.setStyleHint(QFont::SansSerif);
    Font.setPixelSize(std::clamp(Frame.height() / 12, 9, 48));
    Painter.setFont(Font);
    const int Margin = 3;
    const QFontMetrics Metrics = Painter.fontMetrics();
    const QRect Band(0, 0, std::min(Frame.width(), Metrics.horizontalAdvance(Caption) + 2 * Margin),
                     std::min(Frame.height(), Metrics.height() + 2 * Margin));
    // A dark band keeps the caption readable on light pictures.
    Painter.fillRect(Band, QColor(0, 0, 0, 170));
    // Qt 6 renders text on any thread onto a QImage.
    Painter.setPen(Qt::white);
    Painter.drawText(Band.adjusted(Margin, Margin, -Margin, -Margin), Qt::AlignLeft | Qt::AlignVCenter,
                     Caption);
    Painter.end();
    AHookInfo->Update = true;
}

} // namespace trx
