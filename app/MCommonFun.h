#pragma once
// Free-standing helpers of the converter's windows: folders, unique names, centring and dragging
// of windows, the program's version, durations as text, colour replacement, and the calls that
// reach the desktop (always through the DesktopServices they are given).

#include "app/DesktopServices.h"
#include "controls/Colors.h"

#include <QImage>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

class QWindow;

class QAbstractScrollArea;
class QScrollBar;
class QWidget;

namespace trx {

// Whether a horizontal scroll bar can still scroll left and right; both false without a bar.
void GetHorzScrollState(const QScrollBar* bar, bool& CanLeft, bool& CanRight);
void GetHorzScrollState(const QAbstractScrollArea* area, bool& CanLeft, bool& CanRight);

// The user's video folder, without a trailing '/'; not created here. Throws
// "Could not find MyDocuments folder location." when the desktop names none.
QString GetMyVideosFolder();

// FileName with "-N" before the extension, the first such name that does not exist. With an empty
// Ext the extension of FileName is used; a name already ending in "-<digit>" counts on from there.
QString MakeUniqueFileName(const QString& FileName, const QString& Ext);

// Output names of a new conversion: base + "_(new)" + ext, or when that exists base + "_(new_N)" +
// ext for the first free N. The name is reserved by creating the file empty, create-new only, so
// two dialogs never get the same name; a failure to create for another reason (a read-only
// folder) leaves the name as computed, for the engine to report when it opens the output.
QString ReserveNewOutputFile(const QString& base, const QString& ext);
// The name of a renamed output: base + ext while free, else base cut before an earlier
// "_(new_" and numbered from 1 as above; reserved the same way. Only the file-name part of base
// is searched for "_(new_", so a folder whose name holds it stays whole.
QString ReserveRenamedOutputFile(const QString& base, const QString& ext);

// The input box: the typed text, or "" when cancelled.
QString InputQueryText(DesktopServices& services, QWidget* owner, const QString& Caption,
                       const QString& Prompt, const QString& Default);

// The program folder with a trailing '/'.
QString GetAppFolder();
// Tests point the program folder elsewhere; an empty text restores the executable's folder.
void SetAppFolderForTests(const QString& folder);
// Tests replace the desktop's video location; nullopt restores it.
void SetMoviesLocationForTests(std::optional<QString> location);

// An existing folder with a trailing '/': Folder itself, else the video folder (created one level
// when missing), else the program folder.
QString GetValidOutputFolder(const QString& Folder);

// A page constant as something ShellOpen can open: addresses with a scheme stay as they are,
// other names are files under the program folder.
QString PageAddress(const QString& address);

// Centre Wnd over RefWnd, or over its screen when RefWnd is null; over the screen's work area.
void CenterWindowOver(QWidget* Wnd, QWidget* RefWnd);
void CenterWindowInWorkArea(QWidget* Wnd);

// The chosen folder without a trailing '/', or "" when cancelled. Qt's dialogs centre themselves
// over their owner, so Center only documents the caller's wish.
QString BrowseForFolder(DesktopServices& services, QWidget* Owner, const QString& Title, uint32_t Flags,
                        bool Center, const QString& start = QString());

// Moves the window with the mouse as if its caption were held, from a press at globalPress, once
// the pointer moves with the button held (a click moves nothing). The window manager does it where
// it can; otherwise the window follows the mouse until release.
void DragWindow(QWidget* Wnd, const QPoint& globalPress);
// Tests stand in for the window manager's move (true: it took the move); empty restores it.
void SetSystemMoveForTests(std::function<bool(QWindow*)> move);

// Opens a file, folder or web address (a text with a scheme such as "https:"). When the desktop has
// nothing that opens it, says so in a message box owned by Owner.
bool ShellOpen(DesktopServices& services, const QString& Target, QWidget* Owner = nullptr);
// The text of that message box: Could not open "<target>".
QString CouldNotOpenText(const QString& Target);

// Whether a path lies on a CD-ROM-like volume, where outputs cannot go: an optical file system
// ("iso9660", "udf") or any read-only mount. The nearest existing folder of path is asked.
bool IsCDROMVolume(const QByteArray& fileSystemType, bool readOnly);
bool IsOnCDROM(const QString& path);

// The first three characters of the program's version ("3.0" for 3.0.0.0). The version is
// compiled in, so FileName only names whose version is asked for.
QString GetFileVersionString(const QString& FileName);

// Shuts the computer down for Flags with shut-down or power-off set (1 or 8 in the low byte).
// A refusal is logged and shown, since the batch is over and the user may be away.
bool ShutdownWindows(DesktopServices& services, uint32_t Flags);

// Hours, minutes and seconds with at least two digits each, joined by Sep. Negative durations
// mean nothing on screen and show as zero.
QString SecondsToTimeStr(int Seconds, const QString& Sep);

// Every pixel whose colour is exactly OldColor gets NewColor; alpha is kept.
void ReplaceBitmapColor(QImage& Bitmap, TColor OldColor, TColor NewColor);

} // namespace trx
