// Paints a list's column header from a small skin: a stretched cell per column, a one-pixel separator,
// the caption, and the space right of the last column; all columns show the pressed cell while the
// left button is held on the header.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>

class QHeaderView;
class QTableView;
class QPainter;

class TSkinHeader : public QObject {
    Q_OBJECT
public:
    // Cells of the 120 x 18 skin.
    static constexpr QRect NormalCell{31, 0, 28, 18};
    static constexpr QRect PressedCell{0, 0, 30, 18};

    explicit TSkinHeader(QTableView* ListView);
    ~TSkinHeader() override; // the header paints itself again

    // Keeps a copy; a null image paints only the captions.
    void SetBitmap(const QImage& bitmap);
    bool Pressed() const { return FPressed; }
    // The space right of the last column, from the last painting.
    QRect Remainder() const { return FRemainder; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paint(QPainter& painter);

    QPointer<QTableView> FListView;
    QPointer<QHeaderView> FHeader;
    QPointer<QWidget> FViewport;
    const QObject* FViewportId = nullptr; // identity only: may be mid-destruction when compared
    QImage FBitmap;
    bool FPressed = false;
    QRect FRemainder;
};
