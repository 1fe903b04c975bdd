/*
 * Adds a held-down flag to the shared skin states and draws the picture and text of item 0 over
 * the frame the base class has painted.
 */
#include "controls/SkinComboBox.h"

#include "controls/GDIPlus.h"

#include <QComboBox>
#include <QPainter>

TSkinCombo::TSkinCombo(QComboBox* combo) : SkinPainterBase(combo), FCombo(combo) {}

int TSkinCombo::chooseState(int asked) const {
    const int state = SkinPainterBase::chooseState(asked);
    // A disabled combo box keeps its disabled look even while FDown is set; otherwise FDown wins
    // over hover and normal.
    return state != psDisabled && FDown ? psPressed : state;
}

void TSkinCombo::paintContent(QPainter& painter, int) {
    if (!FCombo || FCombo->count() == 0)
        return;
    const QImage picture = FCombo->itemData(0, Qt::UserRole).value<QImage>();
    QPoint at(17, 4);
    if (!picture.isNull()) {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRect(3, 5, 16, 16), ColorKeyed(picture, qRgb(255, 255, 255)));
        painter.restore();
        at = QPoint(21, 5);
    }
    const QRect area(at.x(), at.y(), FCombo->width() - at.x(), FCombo->height() - at.y());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, FCombo->itemText(0));
}
