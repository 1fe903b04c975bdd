// Paints a combo box from the three-slice skin with the picture and text of its item 0. The picture is
// a QImage in item 0's Qt::UserRole; its pure white pixels let the skin show through.
#pragma once

#include "controls/SkinPainter.h"

class QComboBox;

class TSkinCombo : public SkinPainterBase {
    Q_OBJECT
public:
    explicit TSkinCombo(QComboBox* combo);

    bool Down() const { return FDown; }
    // Nothing is repainted; the caller updates the combo box.
    void SetDown(bool value) { FDown = value; }

protected:
    int chooseState(int asked) const override;
    void paintContent(QPainter& painter, int state) override;

private:
    QPointer<QComboBox> FCombo;
    bool FDown = false;
};
