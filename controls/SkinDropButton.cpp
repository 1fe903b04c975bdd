#include "controls/SkinDropButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

TSkinDropButton::TSkinDropButton(QPushButton* button) : SkinPainterBase(button), FButton(button) {}

int TSkinDropButton::chooseState(int asked) const {
    const int state = SkinPainterBase::chooseState(asked);
    return state != psDisabled && FPressed ? psPressed : state;
}

void TSkinDropButton::windowPosChanged() {
    // Shown or moved, the button looks as the pointer makes it: hovered only with the pointer on it.
    FOutside = !FButton || !FButton->underMouse();
    Paint(FOutside ? psNormal : psHover);
}

bool TSkinDropButton::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool press = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
    if (watched == FControlId && (press || type == QEvent::MouseButtonRelease) && FButton &&
        FButton->isEnabled() && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // The button handles the event first (a release emits clicked() and runs its handler);
        // only then does the skin change rows.
        QPointer<TSkinDropButton> self(this);
        QPointer<QPushButton> button(FButton);
        static_cast<QObject*>(button.data())->event(event);
        if (self && button) {
            FPressed = press;
            Paint(press ? psPressed : psNormal);
        }
        return true;
    }
    return SkinPainterBase::eventFilter(watched, event);
}

void TSkinDropButton::paintContent(QPainter& painter, int) {
    if (!FButton)
        return;
    const QRect area(13, 5, FButton->width() - 13, FButton->height() - 5);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, FButton->text());
}
