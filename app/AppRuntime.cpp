#include "app/AppRuntime.h"
#include "app/ProfileMenu.h"

#include "app/GeneralOptionsFrm.h"
#include "app/KeptFiles.h"
#include "app/MCommonFun.h"
#include "app/MCpuUsage.h"
#include "app/MSetting.h"
#include "app/MainFrm.h"
#include "app/PreviewWindow.h"
#include "app/SystemColorResolver.h"
#include "engine/FFmpegLogger.h"
#include "platform/MainThread.h"

#include <QDialog>
#include <QEvent>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>

namespace trx {

namespace {
// How often the session's end looks again while dialogs are returning to their callers.
constexpr int kEndSessionPollMs = 10;
} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& E) {
        if (OnException)
            OnException(&E);
        else
            std::fprintf(stderr, "%s\n", E.what());
    } catch (...) {
        if (OnException)
            OnException(nullptr);
    }
    return false;
}

namespace {

// Serves the workers' wake-ups on the main thread. A plain posted event, unlike a queued
// invocation, makes Qt keep no per-thread data for the posting worker: a worker that ends as the
// program exits leaves nothing of Qt's behind.
class TWakeFilter : public QObject {
public:
    static QEvent::Type Type() {
        static const auto T = static_cast<QEvent::Type>(QEvent::registerEventType());
        return T;
    }
    bool eventFilter(QObject* Watched, QEvent* E) override {
        if (E->type() != Type())
            return QObject::eventFilter(Watched, E);
        CheckSynchronize();
        return true;
    }
};

} // namespace

void InstallMainThreadWakeUp() {
    static QPointer<TWakeFilter> Installed; // touched on the main thread only
    QCoreApplication* App = QCoreApplication::instance();
    if (App && !Installed) {
        Installed = new TWakeFilter;
        Installed->setParent(App); // goes with the application object
        App->installEventFilter(Installed);
    }
    const QEvent::Type Type = TWakeFilter::Type();
    SetMainThreadWakeUp([Type] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QCoreApplication::postEvent(app, new QEvent(Type));
    });
}

QIcon ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/forms/windowicon_%1.png").arg(size), QSize(size, size));
    return icon;
}

AppRuntime::AppRuntime(DesktopServices& services) : FServices(services) {
    // Modules, in their order: the logger, the settings, the first CPU sample. The libraries
    // load when the first file is added.
    GetFFLogger();
    // An installation the user cannot write still runs on what it can read; the notice says what
    // will not be kept.
    const std::vector<TKeptFolder> readOnly = CheckKeptFolders(GetAppFolder());
    LoadSettings();
    InitCPUUsage();
    InstallMainThreadWakeUp();
    InstallPreviewWindows();
    InstallSystemColorResolver();
    QApplication::setApplicationName(QStringLiteral("Morvelant Trexavo"));
    QApplication::setWindowIcon(ApplicationIcon());

    FMain = std::make_unique<TfrmMain>(services, DefaultOptionDialogKit());
    SetWriteFailureReport([this](const QString& text) { QueueNotice(text); });
    if (!readOnly.empty())
        QueueNotice(ReadOnlyNotice(readOnly));
    try {
        MakeDialogs();
    } catch (...) {
        SetWriteFailureReport(nullptr);
        throw;
    }
    if (auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance()))
        app->OnException = [this](const std::exception* E) {
            if (FMain)
                FMain->AppException(E);
        };
}

void AppRuntime::MakeDialogs() {
    auto generalOption = std::make_unique<TFrmGeneralOption>(FServices, FMain.get());
    generalOption->SetMainForm(FMain.get());
    FGeneralOption = std::move(generalOption);
    FMain->SetGeneralOptionForm(FGeneralOption.get());
    // The profile menu loads the built-in catalogue while it is made; every options dialog shows it.
    FListMenu = std::make_unique<TListMenu>();
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Qt's pooled threads, by the name Qt gives them, not yet gone from the process.
bool PoolThreadsRemain() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("Thread (pooled)", 0) == 0) {
            found = true;
            break;
        }
    }
    closedir(tasks);
    return found;
}
#endif

// waitForDone returns once a pooled thread says it has finished, before the thread has let go of
// its own Qt data. The leak check at exit does not see that data, so it waits for those threads to
// be gone (a few milliseconds at most).
void WaitForPoolThreadsToExit() {
#if defined(__SANITIZE_ADDRESS__)
    for (int i = 0; i < 200 && PoolThreadsRemain(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
#endif
}

} // namespace

AppRuntime::~AppRuntime() {
    FSessionEnd.reset();
    SetWriteFailureReport(nullptr);
    if (auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance()))
        app->OnException = nullptr;
    FListMenu.reset();
    FMain->SetGeneralOptionForm(nullptr);
    FGeneralOption.reset();
    FMain.reset();
    RemovePreviewWindows();
    SetMainThreadWakeUp(nullptr);
    ReleaseCPUData();
    // Qt scales large pictures on its shared pool; its threads are let go here, while the
    // application object still exists, not in the race of the program's exit.
    QThreadPool::globalInstance()->waitForDone();
    WaitForPoolThreadsToExit();
}

void AppRuntime::EndSession() {
    if (!FMain)
        return;
    QWidget* main = FMain.get();
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        // A dialog that refuses to go is taken away all the same: the session will not wait.
        if (modal->isVisible())
            modal->hide();
    }
    // The main window goes only from the main loop: a dialog's loop still on the stack returns to
    // its caller first, which then finds its windows as they were.
    if (QApplication::activeModalWidget() || QThread::currentThread()->loopLevel() > 1) {
        if (!FSessionEnd) {
            FSessionEnd = std::make_unique<QTimer>();
            FSessionEnd->setSingleShot(true);
            FSessionEnd->setInterval(kEndSessionPollMs);
            QObject::connect(FSessionEnd.get(), &QTimer::timeout, [this] { EndSession(); });
        }
        FSessionEnd->start();
        return;
    }
    main->close();
}

void AppRuntime::QueueNotice(const QString& text) {
    FNotices << text;
    if (FNotices.size() == 1)
        QTimer::singleShot(0, FMain.get(), [this] { ShowNotices(); });
}

void AppRuntime::ShowNotices() {
    const QString text = FNotices.join(QStringLiteral("\n\n"));
    FNotices.clear();
    QWidget* owner = QApplication::activeModalWidget();
    FServices.messageBox(owner ? owner : FMain.get(), TMsgIcon::Warning, text);
}

int AppRuntime::Exec() {
    FMain->show();
    return QApplication::exec();
}

} // namespace trx
