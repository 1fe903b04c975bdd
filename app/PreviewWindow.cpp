/*
 * Shows a conversion's frames in a tool window that the engine feeds through Show. Show copies the
 * pixels into FFrame and requests a repaint, and paintEvent later draws that copy. Closing sets
 * FClosed for good: from then on Show returns false and paints nothing, which tells the caller
 * that the preview has ended. The factory set by InstallPreviewWindows is how the engine gets
 * these windows.
 */
#include "app/PreviewWindow.h"

#include "platform/Bitmap.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cstring>

namespace trx {

TPreviewWindow::TPreviewWindow()
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
    // Closing only hides it: the engine removes it with its previewer. It never keeps the program open.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
}

TPreviewWindow::~TPreviewWindow() = default;

bool TPreviewWindow::Show(const TBitmap& Bitmap, int32_t, int64_t, const std::string& Caption) {
    if (FClosed)
        return false;
    if (!Bitmap.Empty()) {
        const int W = Bitmap.Width();
        const int H = Bitmap.Height();
        // The buffer is reused while the frame size stays the same.
        if (FFrame.width() != W || FFrame.height() != H)
            FFrame = QImage(W, H, QImage::Format_BGR888);
        // The two images may pad their rows differently, so the shorter row length bounds the
        // copy.
        const int Row = std::min<qsizetype>(Bitmap.Stride(), FFrame.bytesPerLine());
        for (int Y = 0; Y < H; ++Y)
            std::memcpy(FFrame.scanLine(Y), Bitmap.ScanLine(Y), size_t(Row));
        // Set before the first show. An empty bitmap leaves FSized false, so the first frame with
        // pixels still decides the size.
        if (!FSized)
            setFixedSize(W, H);
    }
    setWindowTitle(QString::fromStdString(Caption));
    if (!isVisible())
        show();
    if (!FSized && !Bitmap.Empty()) {
        // Centred with its frame, known once the window is shown.
        FSized = true;
        if (const QScreen* S = QGuiApplication::primaryScreen()) {
            QRect Frame = frameGeometry();
            Frame.moveCenter(S->availableGeometry().center());
            move(Frame.topLeft());
        }
    }
    update();
    return true;
}

void TPreviewWindow::paintEvent(QPaintEvent*) {
    if (FClosed || FFrame.isNull())
        return;
    QPainter P(this);
    P.drawImage(0, 0, FFrame);
}

void TPreviewWindow::closeEvent(QCloseEvent* Event) {
    FClosed = true;
    FDragging = false;
    FFrame = QImage();
    Event->accept();
}

void TPreviewWindow::mousePressEvent(QMouseEvent* Event) {
    if (Event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(Event);
        return;
    }
    // A press anywhere moves the window as its title bar would; where the window system cannot do
    // that (offscreen, some compositors), the window follows the mouse itself.
    if (QWindow* Handle = windowHandle(); Handle && Handle->startSystemMove()) {
        FDragging = false;
    } else {
        FDragging = true;
        // Subtracting this offset in mouseMoveEvent keeps the pressed point under the mouse
        // instead of jumping the corner there.
        FDragOffset = Event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    Event->accept();
}

void TPreviewWindow::mouseMoveEvent(QMouseEvent* Event) {
    // The button state is checked too, so a drag whose release never arrived does not go on.
    if (!FDragging || !(Event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(Event);
        return;
    }
    move(Event->globalPosition().toPoint() - FDragOffset);
    Event->accept();
}

void TPreviewWindow::mouseReleaseEvent(QMouseEvent* Event) {
    if (Event->button() == Qt::LeftButton)
        FDragging = false;
    QWidget::mouseReleaseEvent(Event);
}

void InstallPreviewWindows() {
    SetPreviewWindowFactory(
        []() -> std::unique_ptr<IPreviewWindow> { return std::make_unique<TPreviewWindow>(); });
}

void RemovePreviewWindows() {
    SetPreviewWindowFactory(nullptr);
}

} // namespace trx
