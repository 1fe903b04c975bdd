/*
 * Carries out desktop actions through D-Bus, QDesktopServices and Qt's modal dialogs, behind the
 * DesktopServices interface. Powering off blocks on two system-bus calls, while showing a file
 * sends one session-bus call and handles its reply later from the event loop. Files, web pages and
 * the file manager's fallback all go through one opener, which logs a failure and returns it for
 * the caller to act on. The object holds no state of its own, so its methods can be called in any
 * order.
 */
#include "app/LinuxDesktopServices.h"

#include "app/DesktopRequests.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace trx {

namespace {

bool OpenUrl(const QUrl& url) {
    const bool ok = QDesktopServices::openUrl(url);
    if (!ok)
        qWarning("Could not open \"%s\".", qUtf8Printable(url.toString()));
    return ok;
}

class LinuxDesktopServices final : public DesktopServices {
public:
    // Asks for permission first, so that a refusal gives a reason naming the answer and no
    // power-off request is sent. Each of the two calls can hold the caller for up to
    // kDesktopCallTimeoutMs.
    bool powerOff(QString& reason) override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            reason = bus.lastError().message().isEmpty() ? QStringLiteral("the system bus cannot be reached")
                                                         : bus.lastError().message();
            return false;
        }
        const QDBusMessage can = bus.call(CanPowerOffRequest(), QDBus::Block, kDesktopCallTimeoutMs);
        if (!DesktopReplyOk(can, reason))
            return false;
        // value(0) yields an invalid variant for a reply without arguments, so the answer is then
        // empty text rather than an out-of-range access.
        const QString answer = can.arguments().value(0).toString();
        if (!CanPowerOffAllows(answer)) {
            reason = QStringLiteral("the system does not allow it (%1)").arg(answer);
            return false;
        }
        return DesktopReplyOk(bus.call(PowerOffRequest(), QDBus::Block, kDesktopCallTimeoutMs), reason);
    }

    // fromLocalFile keeps characters such as '#' and '?' as part of the file name; parsed as a URL
    // they would start a fragment or a query.
    bool openWithDefault(const QString& path) override { return OpenUrl(QUrl::fromLocalFile(path)); }

    // failed runs only when the fallback could not be opened either. It may run before this method
    // returns (no session bus) or later from the event loop, so whatever it captures must live
    // that long. An empty failed is allowed.
    void showInFileManager(const QString& file, std::function<void()> failed) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QUrl fallback = ShowItemsFallback(file);
        if (!bus.isConnected()) {
            if (!OpenUrl(fallback) && failed)
                failed();
            return;
        }
        // Asynchronous: without a file manager the call would otherwise block the window.
        auto* watcher =
            new QDBusPendingCallWatcher(bus.asyncCall(ShowItemsRequest(file), kDesktopCallTimeoutMs), qApp);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp,
                         [fallback, failed](QDBusPendingCallWatcher* w) {
                             // The tests run left to right, so the fallback opens only after an
                             // error reply. The watcher is still emitting its signal here, hence
                             // deleteLater instead of delete.
                             if (w->isError() && !OpenUrl(fallback) && failed)
                                 failed();
                             w->deleteLater();
                         });
    }

    bool openWebPage(const QUrl& url) override { return OpenUrl(url); }

    void messageBox(QWidget* owner, TMsgIcon icon, const QString& text) override {
        captionedMessageBox(owner, icon, QApplication::applicationName(), text);
    }

    void captionedMessageBox(QWidget* owner, TMsgIcon icon, const QString& caption,
                             const QString& text) override {
        const QMessageBox::Icon i = icon == TMsgIcon::Error     ? QMessageBox::Critical
                                    : icon == TMsgIcon::Warning ? QMessageBox::Warning
                                                                : QMessageBox::Information;
        // Texts keep the program's CR LF line ends; a label breaks lines at LF only.
        QString shown = text;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QMessageBox box(i, caption, shown, QMessageBox::Ok, owner);
        box.exec();
    }

    QString browseForFolder(QWidget* owner, const QString& title, const QString& start) override {
        QString dir = QFileDialog::getExistingDirectory(
            owner, title, start, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        // The size test keeps the root "/" whole, and a cancelled dialog's empty text skips the
        // loop.
        while (dir.size() > 1 && dir.endsWith('/'))
            dir.chop(1);
        return dir;
    }

    QString openFileName(QWidget* owner, const QString& title, const QString& dir,
                         const QString& filter) override {
        // Qt's own dialog matches the filters without regard to case, as the users expect.
        return QFileDialog::getOpenFileName(owner, title, dir, filter, nullptr,
                                            QFileDialog::DontUseNativeDialog);
    }

    QString inputText(QWidget* owner, const QString& caption, const QString& prompt,
                      const QString& proposal) override {
        bool ok = false;
        const QString text = QInputDialog::getText(owner, caption, prompt, QLineEdit::Normal, proposal, &ok);
        return ok ? text : QString();
    }

    int runModal(QDialog& dialog) override { return dialog.exec(); }
};

} // namespace

std::unique_ptr<DesktopServices> CreateLinuxDesktopServices() {
    return std::make_unique<LinuxDesktopServices>();
}

} // namespace trx
