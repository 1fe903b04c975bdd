/*
 * Gives the windows their helpers for paths, window placement, desktop calls and small
 * conversions. Most are independent functions; the state they share is three test overrides, for
 * the program folder, the video location and the system move. Folder lookups build on each other:
 * an output folder falls back to the video folder and then to the program folder, which also
 * anchors relative page names. Output names are claimed by creating the file, so finding a free
 * name and taking it are one step. A window drag outlives its call as a self-deleting event
 * filter.
 */
#include "app/MCommonFun.h"

#include "Version.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QWidget>
#include <QWindow>
#include <stdexcept>

namespace trx {

namespace {

// Empty means no override here, whereas the video location needs an optional: an empty text there
// is a real override that makes GetMyVideosFolder throw.
QString gAppFolderOverride;
std::optional<QString> gMoviesOverride;

QString WithSlash(const QString& s) {
    return s.endsWith('/') ? s : s + '/';
}

// The result is still null when the application has no screen at all, so callers test it before
// use.
QScreen* ScreenOf(QWidget* w) {
    QScreen* s = w ? w->screen() : nullptr;
    return s ? s : QGuiApplication::primaryScreen();
}

// Places Wnd's frame at the centre of area; integer halves as the original arithmetic had them,
// plus the area's own origin, so secondary screens and top or left panels come out right.
void CenterIn(QWidget* Wnd, const QRect& area) {
    // The frame's size is used because move() places the frame, not the client area. For an area
    // at x 1920, 1280 wide, and a frame 401 wide, x becomes 1920 + 640 - 200 = 2360.
    const QRect frame = Wnd->frameGeometry();
    Wnd->move(area.x() + area.width() / 2 - frame.width() / 2,
              area.y() + area.height() / 2 - frame.height() / 2);
}

// Follows the mouse with the window from a press until the button is released, for platforms
// whose window manager cannot move the window itself. Watches the application's events, since
// whichever child took the press gets the moves.
std::function<bool(QWindow*)> gSystemMoveForTests;

bool SystemMove(QWindow* window) {
    return gSystemMoveForTests ? gSystemMoveForTests(window) : window->startSystemMove();
}

// A press held on the window: nothing happens until the pointer moves with the left button down.
// Then the window manager moves the window where it can (asked at once on the press, it would go on
// following the pointer after a quick click under some window managers); otherwise the window
// follows the pointer until the release.
class WindowDragger : public QObject {
public:
    // The window is the parent, so a dragger still waiting goes away with it. Press and window
    // position are both recorded now, as every later move is computed from them.
    WindowDragger(QWidget* wnd, const QPoint& press)
        : QObject(wnd), FWnd(wnd), FPress(press), FStart(wnd->pos()) {
        qApp->installEventFilter(this);
    }
    ~WindowDragger() override { qApp->removeEventFilter(this); }

protected:
    // It returns false on every path, so the widgets still get their mouse events while the drag
    // goes on.
    bool eventFilter(QObject*, QEvent* e) override {
        if (FDone)
            return false;
        if (e->type() == QEvent::MouseMove) {
            auto* me = static_cast<QMouseEvent*>(e);
            // A move without the left button means the release was not seen here; ending now keeps
            // the window from sticking to the pointer.
            if (!(me->buttons() & Qt::LeftButton)) {
                finish();
                return false;
            }
            const QPoint at = me->globalPosition().toPoint();
            if (FPending) {
                // A move event at the press position is not a drag yet, so the dragger goes on
                // waiting.
                if (at == FPress)
                    return false;
                // Cleared before the attempt, so the window manager is asked once per drag; if it
                // declines, this and later moves position the window directly.
                FPending = false;
                QWindow* h = FWnd ? FWnd->windowHandle() : nullptr;
                if (h && SystemMove(h)) {
                    finish();
                    return false;
                }
            }
            // Offsets are taken from the start, not from the last event, so errors cannot add up.
            // With the press at (100,100), the window at (40,30) and the pointer at (115,90), the
            // window goes to (55,20).
            if (FWnd)
                FWnd->move(FStart + (at - FPress));
        } else if (e->type() == QEvent::MouseButtonRelease) {
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
                finish();
        }
        return false;
    }

private:
    // deleteLater takes effect only back in the event loop; until then FDone makes the filter
    // ignore further events.
    void finish() {
        FDone = true;
        deleteLater();
    }

    QPointer<QWidget> FWnd;
    QPoint FPress;
    QPoint FStart;
    bool FPending = true;
    bool FDone = false;
};

} // namespace

void GetHorzScrollState(const QScrollBar* bar, bool& CanLeft, bool& CanRight) {
    CanLeft = CanRight = false;
    // isVisibleTo asks whether the bar would show if its window did, so a window that is not shown
    // yet still gets a useful answer.
    if (!bar || !bar->isVisibleTo(bar->window()) || bar->maximum() <= bar->minimum())
        return;
    CanLeft = bar->value() > bar->minimum();
    CanRight = bar->value() < bar->maximum();
}

void GetHorzScrollState(const QAbstractScrollArea* area, bool& CanLeft, bool& CanRight) {
    GetHorzScrollState(area ? area->horizontalScrollBar() : nullptr, CanLeft, CanRight);
}

QString GetMyVideosFolder() {
    QString s =
        gMoviesOverride ? *gMoviesOverride : QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (s.isEmpty())
        throw std::runtime_error("Could not find MyDocuments folder location.");
    while (s.size() > 1 && s.endsWith('/'))
        s.chop(1);
    return s;
}

// "/v/clip.avi" with an empty Ext splits into "/v/clip" and ".avi" and gives "/v/clip-1.avi".
// "/v/clip-3.avi" is tried as it stands first, then "/v/clip-4.avi". The file is not created, so
// another process can still take the name before the caller does.
QString MakeUniqueFileName(const QString& FileName, const QString& Ext) {
    QString base = FileName, ext = Ext;
    if (ext.isEmpty()) {
        // The extension is searched in the last path element only, so dotted folders do not count.
        const qsizetype slash = FileName.lastIndexOf('/');
        const qsizetype dot = FileName.lastIndexOf('.');
        if (dot > slash) {
            ext = FileName.mid(dot);
            base = FileName.left(dot);
        }
    }
    int n = -1;
    const bool hasLast = !base.isEmpty();
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give a wrong
    // number, hence the ASCII limit.
    if (hasLast && base.back().isDigit() && base.back().unicode() < 128)
        n = base.back().unicode() - '0';
    // A missing character before the last one (one-character or empty base) is not a '-'.
    const bool prevIsDash = base.size() >= 2 && base[base.size() - 2] == '-';
    if (!prevIsDash) {
        base += '-';
        n = 1;
    } else {
        base.chop(1);
    }
    QString candidate = base + QString::number(n) + ext;
    while (QFileInfo::exists(candidate)) {
        ++n;
        candidate = base + QString::number(n) + ext;
    }
    return candidate;
}

namespace {
// Creates name empty when it does not exist yet; false only when a file of that name is there.
bool Reserve(const QString& name) {
    QFile f(name);
    // NewOnly makes the check and the creation one operation, so of two callers racing for a name
    // only one succeeds.
    if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return true;
    // True here means that creation failed for some other reason, such as a folder that cannot be
    // written; answering false would keep ReserveNumbered looping forever. A dangling link does
    // not "exist" to QFileInfo yet occupies the name, so it is tested separately.
    return !QFileInfo::exists(name) && !QFileInfo(name).isSymLink();
}

QString ReserveNumbered(const QString& base, const QString& ext) {
    for (int n = 1;; ++n) {
        const QString name = base + QStringLiteral("_(new_") + QString::number(n) + QLatin1Char(')') + ext;
        if (Reserve(name))
            return name;
    }
}
} // namespace

QString ReserveNewOutputFile(const QString& base, const QString& ext) {
    const QString plain = base + QStringLiteral("_(new)") + ext;
    return Reserve(plain) ? plain : ReserveNumbered(base, ext);
}

QString ReserveRenamedOutputFile(const QString& base, const QString& ext) {
    if (Reserve(base + ext))
        return base + ext;
    // If "/v/a_(new_2).avi" is taken, the base is cut to "/v/a" and numbering restarts, giving
    // "/v/a_(new_1).avi" if free. Without the cut the suffixes would pile up.
    QString b = base;
    const qsizetype nameStart = b.lastIndexOf('/') + 1;
    if (const qsizetype at = b.indexOf(QStringLiteral("_(new_"), nameStart); at >= 0)
        b.truncate(at);
    return ReserveNumbered(b, ext);
}

QString InputQueryText(DesktopServices& services, QWidget* owner, const QString& Caption,
                       const QString& Prompt, const QString& Default) {
    return services.inputText(owner, Caption, Prompt, Default);
}

QString GetAppFolder() {
    if (!gAppFolderOverride.isEmpty())
        return WithSlash(gAppFolderOverride);
    return WithSlash(QCoreApplication::applicationDirPath());
}

void SetAppFolderForTests(const QString& folder) {
    gAppFolderOverride = folder;
}

void SetMoviesLocationForTests(std::optional<QString> location) {
    gMoviesOverride = std::move(location);
}

// Surrounding blanks and control characters are dropped first, so " /v/out/ " is tested as
// "/v/out" and returned as "/v/out/". GetMyVideosFolder is asked only when that is no folder, and
// its exception then reaches the caller.
QString GetValidOutputFolder(const QString& Folder) {
    qsizetype b = 0, e = Folder.size();
    while (b < e && Folder[b].unicode() <= ' ')
        ++b;
    while (e > b && Folder[e - 1].unicode() <= ' ')
        --e;
    QString s = Folder.mid(b, e - b);
    if (s.endsWith('/'))
        s.chop(1);
    if (!QFileInfo(s).isDir()) {
        s = GetMyVideosFolder();
        if (!QFileInfo(s).isDir())
            QDir().mkdir(s); // one level; a failure shows as the fallback below
    }
    if (!QFileInfo(s).isDir())
        s = GetAppFolder();
    return WithSlash(s);
}

QString PageAddress(const QString& address) {
    // At least two characters must precede the colon, so a single letter as in "C:" does not count
    // as a scheme. ShellOpen uses the same pattern, so both agree on what is an address.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    if (scheme.match(address).hasMatch() || address.startsWith('/'))
        return address;
    return GetAppFolder() + address;
}

void CenterWindowOver(QWidget* Wnd, QWidget* RefWnd) {
    if (!Wnd)
        return;
    if (RefWnd)
        CenterIn(Wnd, RefWnd->frameGeometry());
    else if (QScreen* s = ScreenOf(Wnd))
        CenterIn(Wnd, s->geometry());
}

void CenterWindowInWorkArea(QWidget* Wnd) {
    if (!Wnd)
        return;
    if (QScreen* s = ScreenOf(Wnd))
        CenterIn(Wnd, s->availableGeometry());
}

QString BrowseForFolder(DesktopServices& services, QWidget* Owner, const QString& Title, uint32_t /*Flags*/,
                        bool /*Center*/, const QString& start) {
    QString path = services.browseForFolder(Owner, Title, start);
    // Trimmed here as well, so the result does not depend on how the given services object ends
    // its paths.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

void DragWindow(QWidget* Wnd, const QPoint& globalPress) {
    if (!Wnd)
        return;
    // No pointer is kept: the dragger belongs to the top-level window and deletes itself when the
    // drag ends.
    new WindowDragger(Wnd->window(), globalPress);
}

void SetSystemMoveForTests(std::function<bool(QWindow*)> move) {
    gSystemMoveForTests = std::move(move);
}

QString CouldNotOpenText(const QString& Target) {
    return QStringLiteral("Could not open \"%1\".").arg(Target);
}

bool ShellOpen(DesktopServices& services, const QString& Target, QWidget* Owner) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    const bool ok = scheme.match(Target).hasMatch() ? services.openWebPage(QUrl(Target))
                                                    : services.openWithDefault(Target);
    if (!ok) {
        qWarning("%s", qUtf8Printable(CouldNotOpenText(Target)));
        services.messageBox(Owner, TMsgIcon::Warning, CouldNotOpenText(Target));
    }
    return ok;
}

bool IsCDROMVolume(const QByteArray& fileSystemType, bool readOnly) {
    return readOnly || fileSystemType == "iso9660" || fileSystemType == "udf";
}

bool IsOnCDROM(const QString& path) {
    QFileInfo fi(path);
    QString p = fi.absoluteFilePath();
    // An output path may not exist yet, so this climbs to the nearest existing parent; stopping at
    // "/" guarantees an end.
    while (!QFileInfo::exists(p) && p != QLatin1String("/"))
        p = QFileInfo(p).absolutePath();
    const QStorageInfo volume(p);
    return volume.isValid() && IsCDROMVolume(volume.fileSystemType(), volume.isReadOnly());
}

QString GetFileVersionString(const QString& /*FileName*/) {
    return QStringLiteral(TRX_VERSION_STRING).left(3);
}

bool ShutdownWindows(DesktopServices& services, uint32_t Flags) {
    constexpr uint32_t EWX_SHUTDOWN = 1, EWX_POWEROFF = 8;
    QString reason;
    bool ok = false;
    // Either bit leads to the same power-off, and higher bits are masked out: 12 contains 8 and is
    // accepted, while 2 or 256 is refused without a call to the desktop.
    if (Flags & 0xFF & (EWX_SHUTDOWN | EWX_POWEROFF))
        ok = services.powerOff(reason);
    else
        reason = QStringLiteral("only shutting down is supported");
    if (!ok) {
        qWarning("The computer could not be shut down: %s", qUtf8Printable(reason));
        services.messageBox(nullptr, TMsgIcon::Warning,
                            QStringLiteral("The computer could not be shut down: ") + reason);
    }
    return ok;
}

// 3725 seconds with ":" gives "01:02:05". Hours are not wrapped into days, so 360000 gives
// "100:00:00".
QString SecondsToTimeStr(int Seconds, const QString& Sep) {
    if (Seconds < 0)
        Seconds = 0;
    const int h = Seconds / 3600;
    const int m = (Seconds - h * 3600) / 60;
    const int s = Seconds - h * 3600 - m * 60;
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(h) + Sep + two(m) + Sep + two(s);
}

void ReplaceBitmapColor(QImage& Bitmap, TColor OldColor, TColor NewColor) {
    auto rgbOf = [](TColor c) { return colorFromTColor(c).rgb() & 0xFFFFFF; };
    const QRgb oldRgb = rgbOf(OldColor), newRgb = rgbOf(NewColor);
    if (Bitmap.isNull())
        return;
    // In these formats setPixel takes a palette index instead of a colour, so the image is first
    // converted to 32 bits, with alpha if it had any.
    if (Bitmap.format() == QImage::Format_Indexed8 || Bitmap.format() == QImage::Format_Mono ||
        Bitmap.format() == QImage::Format_MonoLSB)
        Bitmap.convertTo(Bitmap.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int x = 0; x < Bitmap.width(); ++x)
        for (int y = 0; y < Bitmap.height(); ++y) {
            const QRgb p = Bitmap.pixel(x, y);
            if ((p & 0xFFFFFF) == oldRgb)
                Bitmap.setPixel(x, y, (p & 0xFF000000u) | newRgb);
        }
}

} // namespace trx
