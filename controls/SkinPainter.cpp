/*
 * Intercepts the control's paint events and draws the skin frame, then lets the subclass add its
 * content. Pointer, focus and geometry events go through Paint, which stores the chosen state in
 * FForced and repaints at once; paintNow uses that state for a single painting. Repaints from
 * elsewhere find FForced empty and take normal or hover from FOutside.
 */
#include "controls/SkinPainter.h"

#include "controls/Colors.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QWidget>

void renderSkinFrame(QPainter& painter, const QImage& skin, int state, QSize size) {
    if (skin.isNull() || state < psNormal || state > psPressed)
        return;
    // The rows lie hover, normal, pressed from the top, so psNormal (0) reads from y 22 and
    // psHover (1) from y 0.
    const int row = state == psHover ? 0 : state == psNormal ? 22 : 44;
    const int w = size.width();
    const int h = size.height();
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(0, 0, 23, h), skin, QRect(0, row, 23, 22));
    // The middle runs to the right edge and beyond; the right cap then covers its end.
    painter.drawImage(QRect(23, 0, w, h), skin, QRect(23, row, 23, 22));
    painter.drawImage(QRect(w - 23, 0, 23, h), skin, QRect(46, row, 23, 22));
    painter.restore();
}

SkinPainterBase::SkinPainterBase(QWidget* control) : FControl(control) {
    if (!control)
        return;
    // A control that starts away from the pointer looks normal, not hovered.
    FOutside = !control->underMouse();
    FControlId = control;
    control->installEventFilter(this);
    control->update();
}

SkinPainterBase::~SkinPainterBase() {
    if (FControl) {
        FControl->removeEventFilter(this);
        FControl->update();
    }
}

void SkinPainterBase::SetSkinPicture(const QImage& skin) {
    FSkin = skin;
    if (FControl)
        FControl->update();
}

int SkinPainterBase::chooseState(int asked) const {
    return FControl && !FControl->isEnabled() ? psDisabled : asked;
}

void SkinPainterBase::Paint(int state) {
    // A hidden control gets no paint event, so a state stored for it would linger in FForced until
    // it is next shown.
    if (!FControl || !FControl->isVisible())
        return;
    FForced = chooseState(state);
    // repaint() delivers the paint event before it returns; with update() a following Paint call
    // could replace the state before it was seen.
    FControl->repaint();
}

void SkinPainterBase::paintNow() {
    const int state = FForced ? *FForced : chooseState(FOutside ? psNormal : psHover);
    FForced.reset();
    FLastState = state;
    // State and count are recorded even without a skin, when nothing is drawn.
    ++FPaintCount;
    if (FSkin.isNull())
        return;
    QPainter painter(FControl);
    if (state == psDisabled) {
        // No frame: the text alone on a clean background, never over what was painted before.
        painter.fillRect(FControl->rect(), FControl->palette().color(QPalette::Window));
    } else {
        renderSkinFrame(painter, FSkin, state, FControl->size());
    }
    painter.setFont(QGuiApplication::font()); // the default font, not the control's
    painter.setPen(colorFromTColor(clWindowText, FControl->palette()));
    paintContent(painter, state);
}

bool SkinPainterBase::eventFilter(QObject* watched, QEvent* event) {
    if (watched != FControlId)
        return false;
    switch (event->type()) {
    case QEvent::Paint:
        paintNow();
        // Reported as handled, or the control would paint itself over the skin.
        return true;
    case QEvent::FocusIn:
        Paint(psPressed);
        break;
    case QEvent::FocusOut:
        Paint(psNormal);
        break;
    case QEvent::Enter:
        if (FOutside) {
            Paint(psHover);
            FOutside = false;
        }
        break;
    case QEvent::Leave:
        Paint(psNormal);
        FOutside = true;
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        windowPosChanged();
        break;
    default:
        break;
    }
    return false;
}
