#pragma once
// The session's request to end the program (SIGTERM, as at logout) reaches the main thread from
// the event loop; main() then ends the session (AppRuntime::EndSession): the open dialogs are
// cancelled, then the main window closes the way its close button does, so conversions are
// stopped and the shutdown runs in its order.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace trx {

class TQuitSignal : public QObject {
    Q_OBJECT
public:
    // Catches SIGTERM from now on; OnQuit runs on the main thread from the event loop. A signal
    // that comes before the loop runs waits for it. Only one may exist.
    explicit TQuitSignal(std::function<void()> OnQuit, QObject* parent = nullptr);
    // The default action comes back.
    ~TQuitSignal() override;

private:
    void Received();
    std::function<void()> FOnQuit;
    QSocketNotifier* FNotifier = nullptr;
};

} // namespace trx
