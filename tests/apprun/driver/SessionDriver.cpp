// A test driver preloaded into the built program (LD_PRELOAD): once the application object exists
// it plays a script of user steps through the window system's event path (QTest on the QWindows,
// inside the program's own modal loops) and tells the test by a file when it has got where the
// script says. The program itself knows nothing of it.
//
// TRX_DRIVE holds the steps, one a line:
//   click NAME           left click in the middle of the visible, enabled widget NAME
//   clickcell NAME R C   left click in the middle of cell R, C of the table NAME
//   menu NAME TEXT       left click on the action TEXT of the open menu NAME
//   type NAME TEXT       the characters of TEXT typed into the widget NAME, which has the focus
//   key KEY              Return, Escape or Tab pressed in the focus window
//   keywhile KEY NAME    KEY pressed in the window NAME every 300 ms while it is open (a completion
//                        list may take the first Return, as it does from the user)
//   wait NAME            until a widget NAME (object name or class name) is the active modal window
//   waitcell NAME RE     until a cell of the table NAME matches the regular expression RE
//   reveal NAME          shows a widget the program keeps hidden (a panel no user can reach)
//   ready                writes "ready" to the file TRX_DRIVE_READY; from then on every window that
//                        is hidden is noted in the file TRX_DRIVE_LOG, one a line: its object name
//                        (else its class name), and for a dialog its result (0 rejected, 1 accepted)
// A step that cannot be done within 60 s writes "failed: STEP" there instead, and the script stops.
// When TRX_DRIVE_BOXES names a file, the text of every message box shown is added to it, one box
// a line (line breaks as "\n").
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

struct TDriver {
    QStringList Steps;
    int Next = 0;
    QElapsedTimer Since;
    QElapsedTimer Pace; // between repeated keys
    bool Busy = false;  // a step's action is under way (it may sit in a modal loop of its own)
};

TDriver* GDriver = nullptr;

// Notes the windows hidden from now on, in their order.
class THideLog : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Hide || !watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!w->isWindow())
            return false;
        QString line =
            w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
        if (auto* d = qobject_cast<QDialog*>(w))
            line += ' ' + QString::number(d->result());
        QFile f(qEnvironmentVariable("TRX_DRIVE_LOG"));
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.write(line.toUtf8() + "\n");
        return false;
    }
};

// Notes every message box shown, from the start.
class TBoxLog : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = event->type() == QEvent::Show && !event->spontaneous()
                        ? qobject_cast<QMessageBox*>(watched)
                        : nullptr;
        if (!box)
            return false;
        QFile f(qEnvironmentVariable("TRX_DRIVE_BOXES"));
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.write(QString(box->text()).replace('\n', QStringLiteral("\\n")).toUtf8() + "\n");
        return false;
    }
};

void Tell(const QString& text) {
    QFile f(qEnvironmentVariable("TRX_DRIVE_READY"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text.toUtf8() + "\n");
}

QWidget* Find(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (top->objectName() == name || top->inherits(name.toLatin1().constData()))
            return top;
        for (QWidget* w : top->findChildren<QWidget*>(name))
            if (w->isVisibleTo(top))
                return w;
    }
    return nullptr;
}

void ClickAt(QWidget* w, const QPoint& local) {
    QWidget* top = w->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, w->mapTo(top, local));
}

Qt::Key KeyOf(const QString& name) {
    return name == "Escape" ? Qt::Key_Escape : name == "Tab" ? Qt::Key_Tab : Qt::Key_Return;
}

// The step's action, or false while the program is not there yet.
bool Try(const QString& step, std::function<void()>& action) {
    const QString verb = step.section(' ', 0, 0);
    const QString arg = step.section(' ', 1, 1);
    const QString rest = step.section(' ', 1);
    if (verb == "click") {
        QWidget* w = Find(arg);
        if (!w || !w->isEnabled() || !w->window()->windowHandle() ||
            !w->window()->windowHandle()->isExposed())
            return false;
        action = [w] { ClickAt(w, w->rect().center()); };
        return true;
    }
    if (verb == "clickcell") {
        auto* t = qobject_cast<QTableWidget*>(Find(arg));
        const int row = step.section(' ', 2, 2).toInt(), col = step.section(' ', 3, 3).toInt();
        if (!t || row >= t->rowCount() || col >= t->columnCount() || !t->window()->windowHandle())
            return false;
        action = [t, row, col] {
            ClickAt(t->viewport(), t->visualRect(t->model()->index(row, col)).center());
        };
        return true;
    }
    if (verb == "menu") {
        auto* m = qobject_cast<QMenu*>(Find(arg));
        if (!m || !m->windowHandle())
            return false;
        const QString text = step.section(' ', 2);
        for (QAction* a : m->actions())
            if (a->text() == text && a->isEnabled()) {
                action = [m, a] { ClickAt(m, m->actionGeometry(a).center()); };
                return true;
            }
        return false;
    }
    if (verb == "type") {
        // Into the window of the widget, once it has the focus (a click on it gives it). Done once
        // a line edit reads the text: a completion list that pops up while typing may swallow a
        // key, and then the whole text is typed again over the old.
        QWidget* w = Find(arg);
        const QString text = step.section(' ', 2);
        if (auto* e = qobject_cast<QLineEdit*>(w); e && e->text() == text)
            return true;
        if (!w || QApplication::focusWidget() != w || !w->window()->windowHandle() ||
            GDriver->Pace.elapsed() < 500)
            return false;
        GDriver->Pace.restart();
        QTimer::singleShot(0, QCoreApplication::instance(),
                           [win = w->window()->windowHandle(), text, edit = qobject_cast<QLineEdit*>(w)] {
                               if (edit)
                                   QTest::keyClick(win, Qt::Key_A, Qt::ControlModifier);
                               for (QChar c : text)
                                   QTest::keyClick(win, c.toLatin1());
                           });
        return !qobject_cast<QLineEdit*>(w);
    }
    if (verb == "key") {
        QWindow* win = QGuiApplication::focusWindow();
        if (!win)
            return false;
        action = [win, key = KeyOf(arg)] { QTest::keyClick(win, key); };
        return true;
    }
    if (verb == "keywhile") {
        QWidget* w = Find(step.section(' ', 2, 2));
        if (!w)
            return true; // gone: done
        // To that window: a completion list that was open has the focus window of the offscreen
        // platform even after it has gone.
        QWindow* win = w->window()->windowHandle();
        if (win && GDriver->Pace.elapsed() > 300) {
            GDriver->Pace.restart();
            QTimer::singleShot(0, QCoreApplication::instance(),
                               [win, key = KeyOf(arg)] { QTest::keyClick(win, key); });
        }
        return false;
    }
    if (verb == "wait") {
        QWidget* w = Find(arg);
        return w && QApplication::activeModalWidget() == w->window() && w->window()->windowHandle() &&
               w->window()->windowHandle()->isExposed();
    }
    if (verb == "waitcell") {
        auto* t = qobject_cast<QTableWidget*>(Find(arg));
        const QRegularExpression pattern(step.section(' ', 2));
        if (!t)
            return false;
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c)
                if (t->item(r, c) && pattern.match(t->item(r, c)->text()).hasMatch())
                    return true;
        return false;
    }
    if (verb == "reveal") {
        QWidget* w = Find(arg);
        if (!w) {
            // Hidden widgets are not found by Find: look among the children of visible windows.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible())
                    if (QWidget* c = top->findChild<QWidget*>(arg))
                        w = c;
        }
        if (!w)
            return false;
        action = [w] {
            w->show();
            w->raise();
        };
        return true;
    }
    if (verb == "ready") {
        action = [] {
            QCoreApplication::instance()->installEventFilter(new THideLog(QCoreApplication::instance()));
            Tell("ready");
        };
        return true;
    }
    Tell("failed: unknown step " + step);
    GDriver->Next = int(GDriver->Steps.size());
    return false;
}

void Poll() {
    TDriver& d = *GDriver;
    if (d.Busy || d.Next >= d.Steps.size())
        return;
    const QString step = d.Steps[d.Next];
    std::function<void()> action;
    if (!Try(step, action)) {
        if (d.Since.elapsed() > 60000) {
            QString seen;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible())
                    seen += QStringLiteral(" [%1 %2 \"%3\"%4]")
                                .arg(QString::fromLatin1(top->metaObject()->className()), top->objectName(),
                                     top->windowTitle(),
                                     QApplication::activeModalWidget() == top ? QStringLiteral(" modal")
                                                                              : QString());
            for (QWidget* top : QApplication::topLevelWidgets())
                for (auto* t : top->findChildren<QTableWidget*>())
                    for (int r = 0; r < t->rowCount(); ++r)
                        for (int c = 0; c < t->columnCount(); ++c)
                            if (t->item(r, c))
                                seen += QStringLiteral(" cell %1,%2 \"%3\"")
                                            .arg(r)
                                            .arg(c)
                                            .arg(t->item(r, c)->text());
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                seen += " says \"" + box->text() + "\"";
            if (QWidget* m = QApplication::activeModalWidget())
                for (auto* e : m->findChildren<QLineEdit*>())
                    if (e->isVisible())
                        seen += " edit " + e->objectName() + " \"" + e->text() + "\"";
            if (QWindow* fw = QGuiApplication::focusWindow())
                seen += " focuswindow " + fw->objectName() + " " + fw->title();
            if (QWidget* f = QApplication::focusWidget()) {
                seen += " focus " + f->objectName();
                if (auto* e = qobject_cast<QLineEdit*>(f))
                    seen += " \"" + e->text() + "\"";
            }
            Tell("failed: " + step + "; windows:" + seen);
            d.Next = int(d.Steps.size());
        }
        return;
    }
    ++d.Next;
    d.Since.restart();
    if (action) {
        // Run from a timer of its own: an action that opens a modal loop leaves the polling free
        // to go on inside that loop.
        d.Busy = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [action] {
            GDriver->Busy = false;
            action();
        });
    }
}

void Start() {
    const QString script = qEnvironmentVariable("TRX_DRIVE");
    if (script.isEmpty())
        return;
    GDriver = new TDriver;
    for (const QString& line : script.split('\n'))
        if (!line.trimmed().isEmpty())
            GDriver->Steps << line.trimmed();
    if (!qEnvironmentVariableIsEmpty("TRX_DRIVE_BOXES"))
        QCoreApplication::instance()->installEventFilter(new TBoxLog(QCoreApplication::instance()));
    GDriver->Since.start();
    GDriver->Pace.start();
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [] { Poll(); });
    timer->start(20);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
