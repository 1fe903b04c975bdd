// The preview window: its size from the first frame, the frame's pixels painted from its own copy,
// title and window kind, dragging by any point, closing; and a real conversion previewed in it.
#include "app/PreviewWindow.h"

#include "AppTestEnv.h"
#include "FakeDesktopServices.h"
#include "QtPrinters.h"
#include "app/AppRuntime.h"
#include "engine/Vexlo.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

using namespace trx;
namespace fs = std::filesystem;

namespace {

// Left half (R, G, B) = (255, 0, 0), right half (0, 0, 255); an odd size, so rows are padded.
TBitmap TwoColours(int W, int H) {
    TBitmap B(W, H);
    for (int Y = 0; Y < H; ++Y) {
        uint8_t* Row = B.ScanLine(Y);
        for (int X = 0; X < W; ++X) {
            const bool Left = X < W / 2;
            Row[3 * X + 0] = Left ? 0 : 255; // blue
            Row[3 * X + 1] = 0;
            Row[3 * X + 2] = Left ? 255 : 0; // red
        }
    }
    return B;
}

QColor Pixel(const QImage& I, int X, int Y) {
    return I.pixelColor(X, Y);
}

void SendMouse(QWidget& W, QEvent::Type Type, QPoint Global, Qt::MouseButton Button,
               Qt::MouseButtons Buttons) {
    QMouseEvent E(Type, QPointF(W.mapFromGlobal(Global)), QPointF(Global), Button, Buttons, Qt::NoModifier);
    QApplication::sendEvent(&W, &E);
}

std::vector<TPreviewWindow*> PreviewWindows() {
    std::vector<TPreviewWindow*> Found;
    for (QWidget* W : QApplication::topLevelWidgets())
        if (auto* P = qobject_cast<TPreviewWindow*>(W))
            Found.push_back(P);
    return Found;
}

} // namespace

TEST(PreviewWindow, FirstFrameSetsTheSizeAndItsCopyIsPainted) {
    TPreviewWindow W;
    {
        TBitmap Frame = TwoColours(65, 49);
        ASSERT_TRUE(W.Show(Frame, 1, 3723004000LL, "01:02:03.004"));
        Frame.Fill(0, 255, 0); // the engine reuses its bitmap: the window must keep its own copy
    }
    EXPECT_TRUE(W.isVisible());
    EXPECT_EQ(W.size(), QSize(65, 49));
    EXPECT_EQ(W.windowTitle(), "01:02:03.004");
    EXPECT_TRUE(W.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(W.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const QPoint ScreenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    EXPECT_LE((W.geometry().center() - ScreenCentre).manhattanLength(), 2);

    QImage Shot = W.grab().toImage();
    ASSERT_EQ(Shot.size(), QSize(65, 49));
    for (QPoint P : {QPoint(0, 0), QPoint(31, 48), QPoint(0, 48)})
        EXPECT_EQ(Pixel(Shot, P.x(), P.y()), QColor(255, 0, 0)) << P.x() << "," << P.y();
    for (QPoint P : {QPoint(32, 0), QPoint(64, 0), QPoint(64, 48)})
        EXPECT_EQ(Pixel(Shot, P.x(), P.y()), QColor(0, 0, 255)) << P.x() << "," << P.y();

    // A bigger frame later: the window keeps its size and shows the frame's top-left part.
    TBitmap Big(200, 150);
    Big.Fill(0, 200, 0);
    ASSERT_TRUE(W.Show(Big, 2, AV_NOPTS_VALUE, "N/A"));
    EXPECT_EQ(W.size(), QSize(65, 49));
    EXPECT_EQ(W.windowTitle(), "N/A");
    Shot = W.grab().toImage();
    EXPECT_EQ(Pixel(Shot, 0, 0), QColor(0, 200, 0));
    EXPECT_EQ(Pixel(Shot, 64, 48), QColor(0, 200, 0));
}

TEST(PreviewWindow, DraggingAnyPointMovesTheWindow) {
    TPreviewWindow W;
    TBitmap Frame = TwoColours(80, 60);
    ASSERT_TRUE(W.Show(Frame, 1, 0, "00:00:00.000"));
    const QPoint Start = W.pos();
    const QPoint Grip = W.mapToGlobal(QPoint(50, 40)); // inside the picture, not on a title bar
    SendMouse(W, QEvent::MouseButtonPress, Grip, Qt::LeftButton, Qt::LeftButton);
    SendMouse(W, QEvent::MouseMove, Grip + QPoint(10, 5), Qt::NoButton, Qt::LeftButton);
    SendMouse(W, QEvent::MouseMove, Grip + QPoint(-30, 20), Qt::NoButton, Qt::LeftButton);
    SendMouse(W, QEvent::MouseButtonRelease, Grip + QPoint(-30, 20), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(W.pos(), Start + QPoint(-30, 20));
    // After the release the mouse moves alone.
    SendMouse(W, QEvent::MouseMove, W.mapToGlobal(QPoint(5, 5)) + QPoint(40, 40), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(W.pos(), Start + QPoint(-30, 20));
    EXPECT_EQ(W.size(), QSize(80, 60));
}

TEST(PreviewWindow, ClosedWindowDrawsNothingAndRefusesFrames) {
    TPreviewWindow W;
    TBitmap Frame = TwoColours(40, 30);
    ASSERT_TRUE(W.Show(Frame, 1, 0, "00:00:00.000"));
    ASSERT_TRUE(W.close());
    EXPECT_FALSE(W.isVisible());
    EXPECT_TRUE(W.Closed());
    Frame.Fill(0, 255, 0);
    EXPECT_FALSE(W.Show(Frame, 2, 40000, "00:00:00.040"));
    EXPECT_FALSE(W.isVisible());
    EXPECT_EQ(W.windowTitle(), "00:00:00.000");
    const QImage Shot = W.grab().toImage();
    EXPECT_NE(Pixel(Shot, 0, 0), QColor(255, 0, 0));
    EXPECT_NE(Pixel(Shot, 0, 0), QColor(0, 255, 0));
}

class PreviewWindowRuntime : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        for (const char* entry : {"LibAV", "skin"})
            ASSERT_TRUE(QFile::link(QStringLiteral(TRX_STAGE_DIR "/") + entry, appFolder() + entry));
        InitMainThread();
    }
    FakeDesktopServices Services;
};

TEST_F(PreviewWindowRuntime, StartUpGivesThePreviewerThisWindowUntilShutDown) {
    TBitmap Frame = TwoColours(48, 36);
    {
        AppRuntime Runtime(Services);
        TPreviewer P;
        ASSERT_TRUE(P.Preview(Frame, 1, 1500000));
        const std::vector<TPreviewWindow*> Found = PreviewWindows();
        ASSERT_EQ(Found.size(), 1u);
        EXPECT_TRUE(Found[0]->isVisible());
        EXPECT_EQ(Found[0]->size(), QSize(48, 36));
        EXPECT_EQ(Found[0]->windowTitle(), "00:00:01.500");
        // The user closes it: the previewer learns it at its next frame.
        Found[0]->close();
        EXPECT_FALSE(P.Preview(Frame, 2, 1540000));
    }
    EXPECT_TRUE(PreviewWindows().empty()); // gone with the previewer
    // After shut-down no window is made.
    TPreviewer Late;
    EXPECT_FALSE(Late.Preview(Frame, 1, 0));
    EXPECT_TRUE(PreviewWindows().empty());
}

namespace {

// The real window, counting what a conversion shows it and checking each frame is what it paints.
struct TShownLog {
    int Frames = 0;
    int Windows = 0;
    int Mismatches = 0;
    bool OffMainThread = false;
    QSize Size;
    QStringList Captions;
    int Colours = 0; // distinct colours of the first frame's picture
};

class TCheckedWindow : public TPreviewWindow {
public:
    explicit TCheckedWindow(TShownLog& L) : FLog(L) { ++FLog.Windows; }
    bool Show(const TBitmap& Bitmap, int32_t FrameNumber, int64_t PTS, const std::string& Caption) override {
        const bool Shown = TPreviewWindow::Show(Bitmap, FrameNumber, PTS, Caption);
        FLog.OffMainThread |= !IsMainThread();
        ++FLog.Frames;
        FLog.Size = size();
        FLog.Captions << windowTitle();
        if (FLog.Frames % 25 == 1) { // every 25th frame's picture against its grab
            const QImage Shot = grab().toImage();
            QSet<QRgb> Seen;
            for (int Y = 0; Y < Bitmap.Height(); Y += 7)
                for (int X = 0; X < Bitmap.Width(); X += 7) {
                    const uint8_t* Px = Bitmap.ScanLine(Y) + 3 * X;
                    Seen.insert(qRgb(Px[2], Px[1], Px[0]));
                    if (Pixel(Shot, X, Y) != QColor(Px[2], Px[1], Px[0]))
                        ++FLog.Mismatches;
                }
            if (FLog.Frames == 1)
                FLog.Colours = int(Seen.size());
        }
        return Shown;
    }

private:
    TShownLog& FLog;
};

} // namespace

TEST(PreviewWindow, ConversionWithPreviewShowsItsFramesInTheWindow) {
    InitMainThread();
    const fs::path Dir = fs::temp_directory_path() / ("trx_preview_win_" + std::to_string(getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    TShownLog Log;
    SetPreviewWindowFactory(
        [&Log]() -> std::unique_ptr<IPreviewWindow> { return std::make_unique<TCheckedWindow>(Log); });
    {
        TVexlo V;
        ASSERT_TRUE(V.LoadAVLib(Utf8ToWide(TRX_STAGE_DIR "/LibAV"))) << V.LastErrMsg;
        V.SetPreview(true);
        std::mutex Lock;
        std::vector<TTerminateInfo> Notices;
        V.SetOnTerminate([&](TCustomVexlo&, const TTerminateInfo& T) {
            std::lock_guard<std::mutex> G(Lock);
            Notices.push_back(T);
        });
        const int I = V.AddTask(Utf8ToWide(TRX_FIXTURES_DIR "/av.mp4")); // 160x120, 50 frames
        ASSERT_GE(I, 0) << V.LastErrMsg;
        V.Task(I)->FPreviewInterval = 0; // every frame, so the count does not hang on the clock
        TOutputOptions Out;
        Out.ExtOptions = "vcodec=mpeg4\nacodec=mp2";
        ASSERT_TRUE(V.SetOutputFile(I, Utf8ToWide((Dir / "out.avi").string()), &Out)) << V.LastErrMsg;
        V.StartTask(1);
        ASSERT_TRUE(WaitWithDrain([&] { return V.AllDone(); }, 120000));
        V.StopTask(true);
        ASSERT_TRUE(WaitWithDrain(
            [&] {
                std::lock_guard<std::mutex> G(Lock);
                return Notices.size() == 2;
            },
            20000));
        EXPECT_TRUE(Notices[0].Finished) << Notices[0].ExceptionMsg;
    }
    CheckSynchronize(); // the window goes on the main thread after the run's clean-up
    SetPreviewWindowFactory(nullptr);
    fs::remove_all(Dir);

    EXPECT_EQ(Log.Windows, 1);
    EXPECT_GE(Log.Frames, 45);
    EXPECT_LE(Log.Frames, 50);
    EXPECT_FALSE(Log.OffMainThread);
    EXPECT_EQ(Log.Size, QSize(160, 120));
    EXPECT_EQ(Log.Mismatches, 0);
    EXPECT_GT(Log.Colours, 8); // a real picture, not a blank one
    ASSERT_FALSE(Log.Captions.isEmpty());
    EXPECT_EQ(Log.Captions.front(), "00:00:00.000");
    static const QRegularExpression Time(R"(^00:00:0[01]\.\d\d\d$)");
    for (const QString& C : Log.Captions)
        EXPECT_TRUE(Time.match(C).hasMatch()) << C.toStdString();
    EXPECT_LT(Log.Captions.front(), Log.Captions.back());
    EXPECT_TRUE(PreviewWindows().empty());
}
