#pragma once
// An edit with up-down arrows beside it. The arrows (and the arrow keys and the wheel) step a
// position kept within a range and write it into the edit; the edit itself takes any text, which
// its owner reads and converts, so a typed value is neither corrected nor bounded.

#include <QAbstractSpinBox>

namespace trx {

class TUpDownEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit TUpDownEdit(QWidget* parent = nullptr);

    void setRange(int min, int max);
    int minimum() const { return FMin; }
    int maximum() const { return FMax; }
    void setSingleStep(int step) { FStep = step; }
    // The position: the edit's number when it holds one (kept within the range), otherwise the
    // last position set or stepped to.
    int value() const;
    // Sets the position (kept within the range) and writes it into the edit; no click is raised.
    void setValue(int v);

    void stepBy(int steps) override;

signals:
    // The user stepped the position.
    void clicked();

protected:
    StepEnabled stepEnabled() const override;

private:
    int FMin = 0;
    int FMax = 100;
    int FStep = 1;
    int FPosition = 0;
};

} // namespace trx
