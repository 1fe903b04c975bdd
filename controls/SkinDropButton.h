// Paints a push button from the three-slice skin with its caption. A press shows the pressed row
// after the button has handled it, so the click handler runs while the button still looks pressed.
#pragma once

#include "controls/SkinPainter.h"

class QPushButton;

class TSkinDropButton : public SkinPainterBase {
    Q_OBJECT
public:
    explicit TSkinDropButton(QPushButton* button);

    bool Pressed() const { return FPressed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    int chooseState(int asked) const override;
    void paintContent(QPainter& painter, int state) override;
    void windowPosChanged() override;

private:
    QPointer<QPushButton> FButton;
    bool FPressed = false;
};
