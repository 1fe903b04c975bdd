// What the combo-box and drop-button skins share: an event filter that paints the control from a
// three-slice skin in one of its rows, the state machine of hover, focus and press, and the frame.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <optional>

class QPainter;
class QWidget;

// Paint states and the skin rows they use: 0 normal (row 22), 1 hover (row 0), 2 pressed (row 44),
// 3 disabled (no frame).
enum { psNormal = 0, psHover = 1, psPressed = 2, psDisabled = 3 };

// The frame of a skin of 69 x 66 (rows of 22, slices of 23) on a control of `size`.
void renderSkinFrame(QPainter& painter, const QImage& skin, int state, QSize size);

class SkinPainterBase : public QObject {
    Q_OBJECT
public:
    ~SkinPainterBase() override; // the control paints itself again

    // The skin picture, shared by the caller's controls; nothing is painted without one.
    void SetSkinPicture(const QImage& skin);
    const QImage& SkinPicture() const { return FSkin; }

    // Paints the control now in the state chosen from `state` (nothing when it is hidden).
    void Paint(int state);
    bool Outside() const { return FOutside; }
    // The state of the last painting, -1 before the first; and how many paintings there were.
    int LastPaintState() const { return FLastState; }
    int PaintCount() const { return FPaintCount; }

    // Qt reports the pointer leaving by itself; kept for callers that ask for it.
    static void TrackMouseLeave(QWidget*) {}

protected:
    explicit SkinPainterBase(QWidget* control);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The state actually painted for an asked one.
    virtual int chooseState(int asked) const;
    virtual void paintContent(QPainter& painter, int state) = 0;
    // The control was moved, resized or shown.
    virtual void windowPosChanged() { Paint(psHover); }

    QWidget* control() const { return FControl; }
    // Identity of the control, for comparing watched objects that may be mid-destruction.
    const QObject* FControlId = nullptr;
    bool FOutside = true;

private:
    void paintNow();

    QPointer<QWidget> FControl;
    QImage FSkin;
    std::optional<int> FForced;
    int FLastState = -1;
    int FPaintCount = 0;
};
