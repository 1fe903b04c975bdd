/*
 * Keeps a bounded position beside free text. Reading prefers the number in the edit and falls back
 * to the stored position; stepping starts from that reading, then stores and writes the result.
 */
#include "app/UpDownEdit.h"

#include "platform/IniFile.h"

#include <QLineEdit>
#include <algorithm>

namespace trx {

TUpDownEdit::TUpDownEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    // The text is read only by the owner; nothing is interpreted while it is typed.
    setKeyboardTracking(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setValue(0);
}

// A reversed range shrinks to min: (5, 2) becomes 5..5. The text is not rewritten here.
void TUpDownEdit::setRange(int min, int max) {
    FMin = min;
    FMax = std::max(min, max);
    FPosition = std::clamp(FPosition, FMin, FMax);
}

int TUpDownEdit::value() const {
    int32_t typed = 0;
    if (ParseIniInteger(lineEdit()->text().toStdString(), typed))
        return std::clamp<int>(typed, FMin, FMax);
    return FPosition;
}

void TUpDownEdit::setValue(int v) {
    FPosition = std::clamp(v, FMin, FMax);
    lineEdit()->setText(QString::number(FPosition));
}

void TUpDownEdit::stepBy(int steps) {
    // 64 bits keep a large step from overflowing before the clamp.
    const int64_t next = int64_t(value()) + int64_t(steps) * FStep;
    setValue(int(std::clamp<int64_t>(next, FMin, FMax)));
    // Raised after the text is written, so a handler reads the new value.
    emit clicked();
}

QAbstractSpinBox::StepEnabled TUpDownEdit::stepEnabled() const {
    const int v = value();
    StepEnabled e = StepNone;
    if (v < FMax)
        e |= StepUpEnabled;
    if (v > FMin)
        e |= StepDownEnabled;
    return e;
}

} // namespace trx
