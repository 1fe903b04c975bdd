// The program's application object in a running event loop: exceptions of event handlers go to
// OnException and the loop goes on; conversion threads' hand-overs are served through the wake-up.
#include "app/AppRuntime.h"
#include "engine/Vexlo.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace trx;

namespace {

TApplication& App() {
    auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance());
    if (!app)
        throw std::logic_error("the test main makes no TApplication");
    return *app;
}

// Runs loop until it quits, or fails the test after TimeoutMs.
int RunLoop(QEventLoop& loop, int TimeoutMs) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        ADD_FAILURE() << "the event loop was not ended within " << TimeoutMs << " ms";
        loop.exit(1);
    });
    guard.start(TimeoutMs);
    return loop.exec();
}

class Thrower : public QObject {
public:
    static constexpr QEvent::Type StdError = QEvent::Type(QEvent::User + 1);
    static constexpr QEvent::Type Other = QEvent::Type(QEvent::User + 2);
    bool event(QEvent* e) override {
        if (e->type() == StdError)
            throw std::runtime_error("Disk full");
        if (e->type() == Other)
            throw 42;
        return QObject::event(e);
    }
};

} // namespace

TEST(Application, ExceptionsOfEventHandlersReachOnExceptionAndTheLoopGoesOn) {
    TApplication& app = App();
    QStringList seen;
    app.OnException = [&](const std::exception* E) {
        seen << (E ? QString::fromUtf8(E->what()) : QStringLiteral("(not a std::exception)"));
    };
    Thrower thrower;
    QEventLoop loop;
    bool after = false;
    // Posted events and queued calls are delivered in this order, each through notify.
    QCoreApplication::postEvent(&thrower, new QEvent(Thrower::StdError));
    QMetaObject::invokeMethod(
        &thrower, [] { throw std::logic_error("Cannot AddTask while working."); }, Qt::QueuedConnection);
    QCoreApplication::postEvent(&thrower, new QEvent(Thrower::Other));
    QMetaObject::invokeMethod(
        &loop,
        [&] {
            after = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    EXPECT_EQ(RunLoop(loop, 20000), 0);
    app.OnException = nullptr;
    EXPECT_TRUE(after);
    EXPECT_EQ(seen, (QStringList{"Disk full", "Cannot AddTask while working.", "(not a std::exception)"}));
}

// A threaded batch whose handlers change nothing but record where they ran: the progress notices
// are handed over by the conversion thread, the terminate notices by the notice thread (as the
// main window does it). Nothing but the event loop serves them; the test never drains the queue.
TEST(Application, ConversionThreadsHandOversAreServedByTheRunningLoop) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    InstallMainThreadWakeUp();
    const QString out = dir.path() + "/out.avi";
    QEventLoop loop;
    int progress = 0, offMain = 0;
    std::vector<TTerminateInfo> notices;
    {
        TVexlo vexlo;
        ASSERT_TRUE(vexlo.LoadAVLib(QStringLiteral(TRX_STAGE_DIR "/LibAV").toStdU16String()))
            << vexlo.LastErrMsg;
        vexlo.SetProgressInterval(100);
        vexlo.SetOnProgress([&](TCustomVexlo&, PProgressInfo) {
            ++progress;
            offMain += !IsMainThread();
        });
        vexlo.SetOnTerminate([&](TCustomVexlo&, const TTerminateInfo& info) {
            CallInMainThread([&] {
                offMain += !IsMainThread();
                notices.push_back(info);
                if (info.TaskIndex < 0)
                    loop.quit();
            });
        });
        const int task = vexlo.AddTask(QStringLiteral(TRX_FIXTURES_DIR "/av.mp4").toStdU16String());
        ASSERT_EQ(task, 0) << vexlo.LastErrMsg;
        TOutputOptions options;
        options.ExtOptions = "vcodec=mpeg4\nacodec=mp2\nab=64k";
        ASSERT_TRUE(vexlo.SetOutputFile(task, out.toStdU16String(), &options)) << vexlo.LastErrMsg;
        vexlo.StartTask(1);
        EXPECT_EQ(RunLoop(loop, 120000), 0);
        vexlo.StopTask(true);
    }
    SetMainThreadWakeUp(nullptr);
    EXPECT_GE(progress, 1);
    EXPECT_EQ(offMain, 0);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].TaskIndex, 0);
    EXPECT_TRUE(notices[0].Finished) << notices[0].ExceptionMsg;
    EXPECT_EQ(notices[1].TaskIndex, -1);
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out});
    ASSERT_TRUE(probe.waitForFinished(20000));
    EXPECT_NEAR(probe.readAllStandardOutput().trimmed().toDouble(), 2.0, 0.2);
}
