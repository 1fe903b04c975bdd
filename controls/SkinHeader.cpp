#include "controls/SkinHeader.h"

#include "controls/Colors.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QTableView>

TSkinHeader::TSkinHeader(QTableView* ListView) : FListView(ListView) {
    if (!ListView)
        return;
    FHeader = ListView->horizontalHeader();
    FViewport = FHeader->viewport();
    FViewportId = FViewport;
    FViewport->installEventFilter(this);
    FViewport->update();
}

TSkinHeader::~TSkinHeader() {
    if (FViewport) {
        FViewport->removeEventFilter(this);
        FViewport->update();
    }
}

void TSkinHeader::SetBitmap(const QImage& bitmap) {
    FBitmap = bitmap;
    if (FViewport)
        FViewport->update();
}

bool TSkinHeader::eventFilter(QObject* watched, QEvent* event) {
    if (watched != FViewportId)
        return false;
    // Only painting and presses touch the header and list, which are alive when those arrive.
    if (event->type() != QEvent::Paint && event->type() != QEvent::MouseButtonPress &&
        event->type() != QEvent::MouseButtonRelease)
        return false;
    if (!FHeader || !FListView)
        return false;
    switch (event->type()) {
    case QEvent::Paint: {
        QPainter painter(FViewport);
        paint(painter);
        return true; // the header's own painting would cover ours
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            FPressed = event->type() == QEvent::MouseButtonPress;
            FViewport->update();
        }
        return false; // resizing and clicks go on
    default:
        return false;
    }
}

void TSkinHeader::paint(QPainter& painter) {
    const int count = FHeader->count();
    const int height = FViewport->height();
    const bool skinned = !FBitmap.isNull();
    const QFont font = FListView->font();
    const QFontMetrics fm(font);
    const int fontHeight = font.pixelSize() > 0 ? font.pixelSize() : fm.height();
    const QColor separator = colorFromTColor(clBtnFace, FHeader->palette());
    int lastRight = -2; // with no column the remainder covers the whole width
    for (int i = 0; i < count; ++i) {
        const int left = FHeader->sectionViewportPosition(i);
        const int width = FHeader->sectionSize(i);
        const int right = left + width; // exclusive
        if (skinned) {
            if (FPressed)
                painter.drawImage(QRect(left, 0, width, height), FBitmap, PressedCell);
            else if (i == 0)
                painter.drawImage(QRect(left, 0, width, height), FBitmap, NormalCell);
            else
                painter.drawImage(QRect(left + 1, 0, width - 1, height), FBitmap, NormalCell);
            painter.setPen(separator);
            painter.drawLine(right, 0, right, height - 1);
        }
        const QString caption =
            FListView->model() ? FListView->model()->headerData(i, Qt::Horizontal).toString() : QString();
        // The captions' cells were measured for a narrower face: a caption too wide for its cell
        // takes the condensed cut of the font (same height) instead of losing its end.
        QFont captionFont = font;
        if (fm.horizontalAdvance(caption) > width - 10)
            captionFont.setStretch(QFont::SemiCondensed);
        painter.setFont(captionFont);
        painter.setPen(colorFromTColor(clWindowText, FHeader->palette()));
        painter.drawText(left + 10, (height - fontHeight) / 2 + fm.ascent(), caption);
        lastRight = right;
    }
    FRemainder = QRect(lastRight + 2, 0, std::max(0, FViewport->width() - (lastRight + 2)), height);
    if (skinned && !FRemainder.isEmpty())
        painter.drawImage(FRemainder, FBitmap, NormalCell);
}
