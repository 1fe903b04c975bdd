// The preview window of a conversion: a small tool window that stays on top, as large as the first
// frame it shows, titled with the frame's time and dragged by any point inside it. Closing it ends
// the window preview of its conversion. The engine makes, uses and destroys it on the main thread.
#pragma once

#include "engine/Previewer.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

namespace trx {

class TPreviewWindow : public QWidget, public IPreviewWindow {
    Q_OBJECT
public:
    TPreviewWindow();
    ~TPreviewWindow() override;

    // The first frame fixes the client size, centres the window on the screen and shows it; every
    // frame is copied (the engine's bitmap lives only during the call) and painted at (0, 0).
    bool Show(const TBitmap& Bitmap, int32_t FrameNumber, int64_t PTS, const std::string& Caption) override;

    bool Closed() const { return FClosed; }
    const QImage& Frame() const { return FFrame; }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    QImage FFrame;
    bool FSized = false;
    bool FClosed = false;
    bool FDragging = false;
    QPoint FDragOffset; // the press point's distance from the window's top-left corner
};

// Start-up: every conversion's window preview becomes a TPreviewWindow.
void InstallPreviewWindows();
// Window previews show nothing from now on (at shut-down, before the windows can no longer exist).
void RemovePreviewWindows();

} // namespace trx
