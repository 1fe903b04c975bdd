// A picture that acts as a button: it shows one of four pictures by mouse and enabled state, and a
// latch (Checked) that makes it ignore the mouse.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

using TMyEventA = std::function<void()>;

class TXGraphic : public QWidget {
    Q_OBJECT
public:
    explicit TXGraphic(QWidget* parent = nullptr);

    TMyEventA OnMouseEnter;
    TMyEventA OnMouseLeave;

    const QImage& PictureOver() const { return FPictureOver; }
    const QImage& PictureClick() const { return FPictureClick; }
    const QImage& PictureDisabled() const { return FPictureDisabled; }
    const QImage& PictureNormal() const { return FPictureNormal; }
    void SetPictureOver(const QImage& picture) { FPictureOver = picture; }
    void SetPictureClick(const QImage& picture) { FPictureClick = picture; }
    void SetPictureDisabled(const QImage& picture) { FPictureDisabled = picture; }
    // Also becomes the shown picture.
    void SetPictureNormal(const QImage& picture);

    bool Checked() const { return FChecked; }
    void SetChecked(bool value);

    // The picture on show now (a copy of one of the four, or what SetPicture gave).
    const QImage& Picture() const { return FPicture; }
    void SetPicture(const QImage& picture);

    // Fill the control with the picture instead of drawing it at its own size.
    bool Stretch() const { return FStretch; }
    void SetStretch(bool value);

signals:
    void mouseEnter();
    void mouseLeave();
    void pressed();
    void released();
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QImage FPictureOver;
    QImage FPictureClick;
    QImage FPictureDisabled;
    QImage FPictureNormal;
    QImage FPicture;
    bool FChecked = false;
    bool FStretch = false;
};
