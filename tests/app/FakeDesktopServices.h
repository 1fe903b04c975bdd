#pragma once
// Stand-in for the desktop: records every call, answers from replies the test scripted, and fails
// the test on a call nobody scripted or on a scripted reply nobody asked for.

#include "QtPrinters.h"
#include "app/DesktopServices.h"

#include <QDialog>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace trx {

class FakeDesktopServices : public DesktopServices {
public:
    struct Call {
        QString method;
        QStringList args;
    };
    struct Reply {
        bool ok = true;                     // powerOff, openWithDefault, openWebPage
        QString text;                       // folder, file name, typed text; refusal reason of powerOff
        std::function<int(QDialog&)> modal; // drives the dialog given to runModal
    };

    ~FakeDesktopServices() override {
        for (const auto& [method, replies] : FReplies)
            if (!replies.empty())
                ADD_FAILURE() << replies.size() << " scripted " << method.toStdString()
                              << " reply(ies) never asked for";
    }

    // One answer to the next call of method: allowed and successful (void methods need no more),
    // a success or failure with a text (powerOff's reason), a text (dialogs), a modal driver.
    void script(const QString& method) { push(method, true, {}, {}); }
    void scriptResult(const QString& method, bool ok, const QString& text = {}) {
        push(method, ok, text, {});
    }
    void scriptText(const QString& method, const QString& text) { push(method, true, text, {}); }
    void scriptModal(std::function<int(QDialog&)> f) { push("runModal", true, {}, std::move(f)); }

    std::vector<Call> calls;
    int count(const QString& method) const {
        int n = 0;
        for (const Call& c : calls)
            n += c.method == method;
        return n;
    }
    const Call* last(const QString& method) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->method == method)
                return &*it;
        return nullptr;
    }

    bool powerOff(QString& reason) override {
        Reply r = take("powerOff", QStringList());
        if (!r.ok)
            reason = r.text;
        return r.ok;
    }
    bool openWithDefault(const QString& path) override { return take("openWithDefault", {path}).ok; }
    // A reply scripted as failed reports the failure at once.
    void showInFileManager(const QString& file, std::function<void()> failed) override {
        if (!take("showInFileManager", {file}).ok && failed)
            failed();
    }
    bool openWebPage(const QUrl& url) override { return take("openWebPage", {url.toString()}).ok; }
    void messageBox(QWidget* owner, TMsgIcon icon, const QString& text) override {
        take("messageBox", {ownerName(owner), QString::number(int(icon)), text});
    }
    // Recorded as a messageBox call with the caption as a fourth argument.
    void captionedMessageBox(QWidget* owner, TMsgIcon icon, const QString& caption,
                             const QString& text) override {
        take("messageBox", {ownerName(owner), QString::number(int(icon)), text, caption});
    }
    QString browseForFolder(QWidget* owner, const QString& title, const QString& start) override {
        return take("browseForFolder", {ownerName(owner), title, start}).text;
    }
    QString openFileName(QWidget* owner, const QString& title, const QString& dir,
                         const QString& filter) override {
        return take("openFileName", {ownerName(owner), title, dir, filter}).text;
    }
    QString inputText(QWidget* owner, const QString& caption, const QString& prompt,
                      const QString& proposal) override {
        return take("inputText", {ownerName(owner), caption, prompt, proposal}).text;
    }
    int runModal(QDialog& dialog) override {
        Reply r = take("runModal", {dialog.objectName()});
        return r.modal ? r.modal(dialog) : QDialog::Rejected;
    }

private:
    void push(const QString& method, bool ok, const QString& text, std::function<int(QDialog&)> modal) {
        Reply r;
        r.ok = ok;
        r.text = text;
        r.modal = std::move(modal);
        FReplies[method].push_back(std::move(r));
    }

    static QString ownerName(QWidget* w) { return w ? w->objectName() : QString(); }

    Reply take(const QString& method, QStringList args) {
        calls.push_back({method, args});
        auto& q = FReplies[method];
        if (q.empty()) {
            ADD_FAILURE() << "unscripted call " << method.toStdString() << "("
                          << args.join(", ").toStdString() << ")";
            Reply none;
            none.ok = false;
            return none;
        }
        Reply r = std::move(q.front());
        q.pop_front();
        return r;
    }

    std::map<QString, std::deque<Reply>> FReplies;
};

} // namespace trx
