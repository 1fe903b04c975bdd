// A user at the keyboard and the mouse, for the end-to-end test of the built program. Loaded into
// the program with LD_PRELOAD, it registers a start-up routine of the application object and then
// acts only as a user does: pointer moves, clicks and keys handed to the windows through the
// platform's event path (QTest on the QWindow, never on a widget), so modal runs block it exactly
// as they block a user. Widgets are only looked at: to find where to point and what is shown.
//
// The run is given by the environment:
//   TRX_DRIVE_FILES   the files to add, one per line; each line "path<TAB>how<TAB>group<TAB>profile"
//                     where how is "mouse" or "keys": the last pick of that file's dialog
//   TRX_DRIVE_FIRST   "group<TAB>profile" picked with the mouse before each file's last pick
//   TRX_DRIVE_RESULT  the file the driver writes: one line per row, "status<TAB>output<TAB>profile",
//                     or a line "FAIL<TAB>step<TAB>reason" (the program is then ended at once)
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <deque>
#include <functional>

namespace {

QString Env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

void WriteResult(const QString& text) {
    QFile f(Env("TRX_DRIVE_RESULT"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text.toUtf8());
}

// What is on the screen, for a failure's report.
QString Screen() {
    QStringList shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            shown << QStringLiteral("%1 %2%3%4")
                         .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(),
                              w->windowHandle() && w->windowHandle()->isActive() ? QStringLiteral(" active")
                                                                                 : QString(),
                              w == QApplication::activeModalWidget() ? QStringLiteral(" modal") : QString());
    return shown.join(QStringLiteral("; "));
}

[[noreturn]] void Fail(const QString& step, const QString& reason) {
    WriteResult(QStringLiteral("FAIL\t%1\t%2 (on the screen: %3)\n").arg(step, reason, Screen()));
    std::_Exit(3);
}

QWidget* TopLevel(const char* objectName) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(objectName) && w->isVisible())
            return w;
    return nullptr;
}

template <class T> T* Child(QWidget* parent, const char* objectName) {
    return parent ? parent->findChild<T*>(QLatin1String(objectName)) : nullptr;
}

QWidget* ModalDialog(const char* className) {
    QWidget* w = QApplication::activeModalWidget();
    return w && w->inherits(className) && w->isVisible() ? w : nullptr;
}

bool Active(QWidget* w) {
    return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isActive();
}

// The platform's pointer and keys, on the window that holds the widget.
QWindow* WindowOf(QWidget* w) {
    return w->window()->windowHandle();
}
void Hover(QWidget* w, QPoint p) {
    QTest::mouseMove(WindowOf(w), w->mapTo(w->window(), p));
}
void Click(QWidget* w, QPoint p) {
    Hover(w, p);
    QTest::mouseClick(WindowOf(w), Qt::LeftButton, {}, w->mapTo(w->window(), p));
}
void Click(QWidget* w) {
    Click(w, w->rect().center());
}
void Key(QWidget* w, Qt::Key k) {
    QTest::keyClick(WindowOf(w), k);
}
// The whole text in one key event, as an input method commits it: typed letter by letter, the
// file dialog's completion list would take keys of its own on the way.
void Type(QWidget* w, const QString& text) {
    QTest::sendKeyEvent(QTest::Click, WindowOf(w), Qt::Key_unknown, text, Qt::NoModifier);
}

int RowOf(QListWidget* list, const QString& firstLine) {
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text().section(QStringLiteral("\r\n"), 0, 0) == firstLine)
            return i;
    return -1;
}

// Steps, each waiting until what it needs is on the screen. A step that opens a modal run returns
// only when that run ends: the steps after it are started from inside the run.
class Driver : public QObject {
public:
    struct Step {
        QString name;
        std::function<bool()> ready;
        std::function<void()> act;
        bool opensModal = false;
        int timeoutMs = 30000;
        std::function<QString()> detail = {}; // what was seen instead, for a failure's report
    };

    void add(Step s) { FSteps.push_back(std::move(s)); }
    void start() { schedule(0); }

private:
    void schedule(int ms) {
        QTimer::singleShot(ms, this, [this] { poll(); });
    }
    void poll() {
        if (FSteps.empty())
            return;
        Step& s = FSteps.front();
        if (!FWaiting.isValid())
            FWaiting.start();
        if (!s.ready()) {
            if (FWaiting.elapsed() > s.timeoutMs)
                Fail(s.name, QStringLiteral("not ready within %1 ms%2")
                                 .arg(s.timeoutMs)
                                 .arg(s.detail ? QStringLiteral(": ") + s.detail() : QString()));
            schedule(20);
            return;
        }
        Step now = std::move(s);
        FSteps.pop_front();
        FWaiting.invalidate();
        if (now.opensModal)
            schedule(0);
        now.act();
        if (!now.opensModal)
            schedule(0);
    }

    std::deque<Step> FSteps;
    QElapsedTimer FWaiting;
};

struct FileRun {
    QString path, how, group, profile;
};

QString FocusReport() {
    QWidget* f = QApplication::focusWidget();
    QWindow* w = QGuiApplication::focusWindow();
    QWidget* a = QApplication::activeWindow();
    return QStringLiteral("the focus is on %1, focus window %2, active window %3")
        .arg(f ? f->objectName() + " in " + f->window()->objectName() : "nothing",
             w ? w->objectName() + "/" + w->title() : "none", a ? a->objectName() : "none");
}

QWidget* Menu() {
    return TopLevel("TListMenu");
}
QWidget* OptionsDialog() {
    QWidget* d = ModalDialog("QDialog");
    return d && d->objectName() == QLatin1String("frmOption") ? d : nullptr;
}
QListWidget* GroupList(const QString& group) {
    auto* left = Child<QListWidget>(Menu(), "LeftMenu");
    if (!left)
        return nullptr;
    for (int i = 0; i < left->count(); ++i)
        if (left->item(i)->text() == group)
            return Child<QListWidget>(Menu(), QStringLiteral("GroupList%1").arg(i).toLatin1().constData());
    return nullptr;
}

void AddPick(Driver& d, const QString& tag, const QString& how, const QString& group,
             const QString& profile) {
    d.add({tag + ": open the menu", [] { return Active(OptionsDialog()); },
           [] { Click(Child<QComboBox>(OptionsDialog(), "cboProfile")); }});
    // Over another group first, so the pointer's arrival at this one always counts as a move.
    d.add({tag + ": hover the group", [] { return Active(Menu()); },
           [group] {
               auto* left = Child<QListWidget>(Menu(), "LeftMenu");
               int row = -1;
               for (int i = 0; i < left->count(); ++i)
                   if (left->item(i)->text() == group)
                       row = i;
               if (row < 0)
                   Fail("hover the group", "no group " + group);
               for (int r : {row == 0 ? 1 : 0, row})
                   Hover(left->viewport(), left->visualItemRect(left->item(r)).center());
           }});
    if (how == QLatin1String("mouse")) {
        d.add({tag + ": click the profile",
               [group] {
                   QListWidget* list = GroupList(group);
                   return list && list->isVisible() && Menu()->focusWidget() == list;
               },
               [group, profile] {
                   QListWidget* list = GroupList(group);
                   const int row = RowOf(list, profile);
                   if (row < 0)
                       Fail("click the profile", "no profile " + profile + " in " + group);
                   list->scrollToItem(list->item(row));
                   Click(list->viewport(), list->visualItemRect(list->item(row)).center());
               }});
    } else {
        d.add({tag + ": move with the arrow keys",
               [group] {
                   QListWidget* list = GroupList(group);
                   return list && list->isVisible() && Menu()->focusWidget() == list;
               },
               [group, profile] {
                   QListWidget* list = GroupList(group);
                   const int row = RowOf(list, profile);
                   if (row < 0)
                       Fail("move with the arrow keys", "no profile " + profile + " in " + group);
                   const int from = list->currentRow() < 0 ? 0 : list->currentRow();
                   for (int i = from; i < row; ++i)
                       Key(list, Qt::Key_Down);
                   for (int i = from; i > row; --i)
                       Key(list, Qt::Key_Up);
               },
               false, 30000, FocusReport});
        d.add({tag + ": Enter picks",
               [group, profile] {
                   QListWidget* list = GroupList(group);
                   return list && list->currentRow() == RowOf(list, profile);
               },
               [group] { Key(GroupList(group), Qt::Key_Return); }});
    }
    d.add({tag + ": the dialog shows the profile",
           [profile] {
               QWidget* dialog = OptionsDialog();
               auto* box = Child<QComboBox>(dialog, "cboProfile");
               return box && box->itemText(0) == profile && !Menu() && Active(dialog);
           },
           [] {}});
}

void Build(Driver& d) {
    QList<FileRun> files;
    for (const QString& line : Env("TRX_DRIVE_FILES").split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(u'\t');
        if (f.size() != 4)
            Fail("set-up", "bad TRX_DRIVE_FILES line: " + line);
        files.push_back({f[0], f[1], f[2], f[3]});
    }
    const QStringList first = Env("TRX_DRIVE_FIRST").split(u'\t');
    auto main = [] { return TopLevel("frmMain"); };
    auto rows = [main] {
        auto* list = Child<QTableWidget>(main(), "lvFiles");
        return list ? list->rowCount() : -1;
    };
    int n = 0;
    for (const FileRun& f : files) {
        const QString tag = QFileInfo(f.path).fileName();
        d.add({tag + ": Add",
               [main, rows, n] {
                   QWidget* add = Child<QWidget>(main(), "btnAdd");
                   return main() && !QApplication::activeModalWidget() && add && add->isEnabled() &&
                          rows() == n;
               },
               [main] { Click(Child<QWidget>(main(), "btnAdd")); }, true});
        d.add({tag + ": type the name", [] { return Active(ModalDialog("QFileDialog")); },
               [f] {
                   auto* edit = Child<QLineEdit>(ModalDialog("QFileDialog"), "fileNameEdit");
                   if (!edit)
                       Fail("type the name", "the file dialog has no name box");
                   Type(edit, f.path);
               }});
        d.add({tag + ": Enter opens it",
               [f] {
                   auto* edit = Child<QLineEdit>(ModalDialog("QFileDialog"), "fileNameEdit");
                   // Once the folder is read the dialog selects the typed file there, and shows its name.
                   return edit && (edit->text() == f.path || edit->text() == QFileInfo(f.path).fileName());
               },
               [] {}, false, 10000,
               [] {
                   auto* edit = Child<QLineEdit>(ModalDialog("QFileDialog"), "fileNameEdit");
                   return edit ? QStringLiteral("the name box holds \"%1\"").arg(edit->text()) : QString();
               }});
        // A completion list open under the name takes the first Enter.
        QElapsedTimer sinceEnter;
        d.add({tag + ": the file dialog closes",
               [sinceEnter]() mutable {
                   QWidget* files = ModalDialog("QFileDialog");
                   if (!files)
                       return true;
                   if (!sinceEnter.isValid() || sinceEnter.elapsed() > 700) {
                       Key(files, Qt::Key_Return);
                       sinceEnter.restart();
                   }
                   return false;
               },
               [] {}, false, 10000});
        if (first.size() == 2)
            AddPick(d, tag + " first", QStringLiteral("mouse"), first[0], first[1]);
        AddPick(d, tag + " last", f.how, f.group, f.profile);
        d.add({tag + ": OK", [] { return Active(OptionsDialog()); },
               [] { Click(Child<QWidget>(OptionsDialog(), "btnOk")); }});
        ++n;
    }
    d.add({"Start",
           [main, rows, n] {
               QWidget* start = Child<QWidget>(main(), "btnStart");
               return main() && !QApplication::activeModalWidget() && rows() == n && start &&
                      start->isEnabled();
           },
           [main] { Click(Child<QWidget>(main(), "btnStart")); }});
    auto status = [main](int r) {
        auto* list = Child<QTableWidget>(main(), "lvFiles");
        QTableWidgetItem* item = list ? list->item(r, 6) : nullptr;
        return item ? item->text() : QString();
    };
    d.add({"every row ends",
           [status, n] {
               for (int r = 0; r < n; ++r)
                   if (status(r) != QLatin1String("Completed") && status(r) != QLatin1String("Aborted"))
                       return false;
               return true;
           },
           [main, status, files, n] {
               auto* list = Child<QTableWidget>(main(), "lvFiles");
               QString text;
               for (int r = 0; r < n; ++r)
                   text += QStringLiteral("%1\t%2\t%3\n")
                               .arg(status(r), list->item(r, 3) ? list->item(r, 3)->text() : QString(),
                                    files[r].profile);
               WriteResult(text);
               Click(Child<QWidget>(main(), "XGraphicClose"));
           },
           false, 240000});
}

void StartDriver() {
    auto* d = new Driver;
    d->setParent(QCoreApplication::instance());
    Build(*d);
    d->start();
}

void Register() {
    if (qEnvironmentVariableIsEmpty("TRX_DRIVE_RESULT"))
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { StartDriver(); }, Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Register)
