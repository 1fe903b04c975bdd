#pragma once
// Everything the converter asks of the desktop outside its own windows: shutting the computer
// down, opening files, folders and web pages, the file manager, standard dialogs and modal runs.
// main() builds the real implementation and hands it down by reference; tests hand a fake. No
// global, so no test can reach the real shutdown, file manager or browser.

#include <QString>
#include <QUrl>
#include <functional>

class QDialog;
class QWidget;

namespace trx {

enum class TMsgIcon { Information, Warning, Error };

class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Powers the computer off. False with the reason when the system refuses or cannot be asked.
    virtual bool powerOff(QString& reason) = 0;
    // Opens a file or folder with its default program. False when nothing could be started.
    virtual bool openWithDefault(const QString& path) = 0;
    // Shows the file selected in the file manager, or at least its folder. Returns at once;
    // failed runs later on the main thread (at once when it is known at once) when neither the file
    // manager nor the folder's default program could be started.
    virtual void showInFileManager(const QString& file, std::function<void()> failed) = 0;
    virtual bool openWebPage(const QUrl& url) = 0;
    // A message box with OK, titled with the application name.
    virtual void messageBox(QWidget* owner, TMsgIcon icon, const QString& text) = 0;
    // The same titled with caption. Stand-ins without a caption of their own show the plain box.
    virtual void captionedMessageBox(QWidget* owner, TMsgIcon icon, const QString& caption,
                                     const QString& text) {
        (void)caption;
        messageBox(owner, icon, text);
    }
    // The chosen folder without a trailing '/', or "" when cancelled.
    virtual QString browseForFolder(QWidget* owner, const QString& title, const QString& start) = 0;
    // The chosen existing file, or "" when cancelled. Filters match without regard to case.
    virtual QString openFileName(QWidget* owner, const QString& title, const QString& dir,
                                 const QString& filter) = 0;
    // The typed text, or "" when cancelled.
    virtual QString inputText(QWidget* owner, const QString& caption, const QString& prompt,
                              const QString& proposal) = 0;
    // Runs a dialog modally; QDialog::Accepted stands for mrOk.
    virtual int runModal(QDialog& dialog) = 0;
};

} // namespace trx
