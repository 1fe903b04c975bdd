#pragma once
// The program's frame: the process-wide state of the modules brought up in a fixed order, the
// windows made in theirs, and everything taken down again in the reverse order.

#include "app/DesktopServices.h"

#include <QApplication>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>

class QDialog;
class QIcon;
class QTimer;

namespace trx {

class TfrmMain;

// The application object: every exception that reaches the event loop goes to OnException
// instead of ending the program.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    std::function<void(const std::exception*)> OnException;
};

// Installs the main-thread wake-up: a queued call on the application object serves the calls
// that conversion threads hand over.
void InstallMainThreadWakeUp();

// The window icon in its four sizes, from the form pictures; every window shows it.
QIcon ApplicationIcon();

class AppRuntime {
public:
    // Module start-up, then the main window, the general options dialog and the profile menu.
    // Throws what a module's start-up throws.
    explicit AppRuntime(DesktopServices& services);
    ~AppRuntime();
    AppRuntime(const AppRuntime&) = delete;
    AppRuntime& operator=(const AppRuntime&) = delete;

    TfrmMain& MainForm() { return *FMain; }
    // Shows the main window and runs the event loop until it has closed.
    int Exec();
    // The session is ending: every open dialog is cancelled, the topmost first, each only after
    // the one above it has returned to its caller; once no modal loop is left, the main window
    // closes as its close button does. Returns at once; the rest runs from the event loop.
    void EndSession();

private:
    // The general options dialog and the profile menu, after the main window.
    void MakeDialogs();
    // A message for the user, shown from the event loop over the window then in front (not inside
    // whatever action caused it); messages queued together share one box.
    void QueueNotice(const QString& text);
    void ShowNotices();

    DesktopServices& FServices;
    QStringList FNotices;
    std::unique_ptr<TfrmMain> FMain;
    std::unique_ptr<QDialog> FGeneralOption;
    std::unique_ptr<QWidget> FListMenu;
    std::unique_ptr<QTimer> FSessionEnd; // looks again while dialogs return to their callers
};

} // namespace trx
