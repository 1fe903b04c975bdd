/*
 * Swaps the shown picture as the mouse and the enabled state change, and tells the owner through
 * callbacks and signals. Picture changes go through SetPicture, which schedules a repaint, so
 * paintEvent just draws FPicture. While latched, entering and leaving are ignored altogether, but
 * presses, releases and clicks are still signalled without changing the picture.
 */
#include "controls/XGraphic.h"

#include <QMouseEvent>
#include <QPainter>

TXGraphic::TXGraphic(QWidget* parent) : QWidget(parent) {
    setGeometry(0, 0, 23, 23);
}

void TXGraphic::SetPictureNormal(const QImage& picture) {
    FPictureNormal = picture;
    SetPicture(picture);
}

void TXGraphic::SetPicture(const QImage& picture) {
    FPicture = picture;
    update();
}

void TXGraphic::SetStretch(bool value) {
    FStretch = value;
    update();
}

void TXGraphic::SetChecked(bool value) {
    if (value == FChecked)
        return;
    FChecked = value;
    // Unlatching leaves the click picture on show until a later mouse or enabled-state change
    // replaces it.
    if (FChecked && isEnabled())
        SetPicture(FPictureClick);
}

void TXGraphic::paintEvent(QPaintEvent*) {
    if (FPicture.isNull())
        return;
    QPainter painter(this);
    if (FStretch)
        painter.drawImage(rect(), FPicture);
    else
        painter.drawImage(0, 0, FPicture);
}

void TXGraphic::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (FChecked)
        return;
    if (OnMouseEnter)
        OnMouseEnter();
    emit mouseEnter();
    // Asked after the callback and the signal, so a handler that disables the control also stops
    // the hover picture.
    if (isEnabled())
        SetPicture(FPictureOver);
}

void TXGraphic::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (FChecked)
        return;
    if (OnMouseLeave)
        OnMouseLeave();
    emit mouseLeave();
    if (isEnabled())
        SetPicture(FPictureNormal);
}

void TXGraphic::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    // Taken here: a press on a button must not reach the window behind it (which would move).
    event->accept();
    emit pressed();
    if (!FChecked && isEnabled())
        SetPicture(FPictureClick);
}

void TXGraphic::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    event->accept();
    emit released();
    if (!FChecked && isEnabled())
        SetPicture(FPictureOver);
    // A click is a left release over the control, latched or not.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void TXGraphic::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The latch is not asked here, so this change replaces the click picture of a checked control
    // too.
    if (event->type() == QEvent::EnabledChange)
        SetPicture(isEnabled() ? FPictureNormal : FPictureDisabled);
}
