// The conversion queue of the main window: rows and their tasks, Start, Pause, Stop, Remove and
// Clear, the component's progress and terminate notices, the log and stray exceptions.
#include "app/MainFrm.h"

#include "app/MCommonFun.h"
#include "app/MConstants.h"
#include "app/MSetting.h"
#include "controls/ListViewEx.h"
#include "controls/XGraphic.h"
#include "engine/AVProbe.h"
#include "engine/FFmpeg.h"
#include "platform/WideString.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>

namespace trx {

namespace {

// The length is passed along with the pointer, so a name is copied whole even if it contains a
// zero character.
std::u16string Wide(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

QString FromWide(const std::u16string& s) {
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}

// Divides as double to keep the fraction: 1572864 bytes give "1.50MB".
QString SizeMB(int64_t bytes) {
    return QString::asprintf("%.2f", double(bytes) / 1024 / 1024) + QStringLiteral("MB");
}

} // namespace

// Col counts from the column after the caption: -1 is table column 0 and 0 is table column 1,
// hence the + 1 here and in SetCell. A cell that was never written reads as an empty string.
QString TfrmMain::CellText(int Row, int Col) const {
    const QTableWidgetItem* item = lvFiles->item(Row, Col + 1);
    return item ? item->text() : QString();
}

// Creates the cell at its first write and from then on changes only its text, so data stored in an
// item, such as the row's object pointer in column 0, survives a new caption. The table owns the
// items it is given.
void TfrmMain::SetCell(int Row, int Col, const QString& Text) {
    QTableWidgetItem* item = lvFiles->item(Row, Col + 1);
    if (!item) {
        item = new QTableWidgetItem();
        lvFiles->setItem(Row, Col + 1, item);
    }
    item->setText(Text);
}

// The pointer to a row's objects is stored as an integer in the UserRole data of the item in
// column 0. A row without that item, or one whose data was cleared by FreeRowObjects, yields
// nullptr, so callers must test the result.
TfrmMain::TRowObjects* TfrmMain::RowObjects(int Row) const {
    const QTableWidgetItem* item = lvFiles->item(Row, 0);
    return item ? reinterpret_cast<TRowObjects*>(item->data(Qt::UserRole).value<quintptr>()) : nullptr;
}

// Ends the life of a row's objects; the table knows nothing of them and would only drop the stored
// number. A second call on the same row finds no pointer and does nothing.
void TfrmMain::FreeRowObjects(int Row) {
    QTableWidgetItem* item = lvFiles->item(Row, 0);
    if (!item)
        return;
    TRowObjects* o = RowObjects(Row);
    // Cleared before the deletes, so that a lookup made while the dialog is being destroyed finds
    // no objects instead of dying ones.
    item->setData(Qt::UserRole, QVariant());
    if (!o)
        return;
    // The dialog is held by a raw pointer and needs its own delete; State and Container are unique
    // pointers and go with the object.
    delete o->Dialog;
    delete o;
}

// The row keeps ownership: the result is valid until FreeRowObjects runs for that row.
TCotainerIOOptions* TfrmMain::Container(int Row) const {
    TRowObjects* o = RowObjects(Row);
    return o ? o->Container.get() : nullptr;
}

int TfrmMain::GetItemTaskIndex(int Row) const {
    TCotainerIOOptions* c = Container(Row);
    return c ? c->TaskIndex : -1;
}

// Turns an engine task index into a table row through the map that btnStartClick fills. An index
// outside the map, including a negative one, gives -1.
int TfrmMain::TaskToItem(int TaskIndex) const {
    return TaskIndex >= 0 && size_t(TaskIndex) < FTaskToItem.size() ? FTaskToItem[size_t(TaskIndex)] : -1;
}

bool TfrmMain::IsItemEditable(int Row) const {
    TRowObjects* o = RowObjects(Row);
    return o && o->State && o->State->Editable;
}

void TfrmMain::SetItemEditable(int Row, bool Value) {
    if (TRowObjects* o = RowObjects(Row); o && o->State)
        o->State->Editable = Value;
}

// Closes the gap a removed task leaves in the numbering: with tasks 0, 1 and 2, removing 1 turns 2
// into 1. It reads the index from the row being removed, so it must run before that row's objects
// are freed.
void TfrmMain::RenumberTasksAfterRemove(int Row) {
    const int t = GetItemTaskIndex(Row);
    for (int r = 0; r < lvFiles->rowCount(); ++r)
        if (TCotainerIOOptions* c = Container(r); c && c->TaskIndex > t)
            --c->TaskIndex;
}

// An empty text document still has one block, so empty text with a single block counts as no
// lines; splitting it would report one empty line.
QStringList TfrmMain::LogLines() const {
    QString text = mmoLog->toPlainText();
    return text.isEmpty() && mmoLog->document()->blockCount() <= 1 ? QStringList()
                                                                   : text.split(QLatin1Char('\n'));
}

void TfrmMain::AddLog(const QString& Line) {
    mmoLog->appendPlainText(Line);
}

void TfrmMain::AddLogFramed(const QString& Line) {
    AddLog(QString());
    AddLog(Line);
    AddLog(QString());
}

// Only the message text reaches the log; the other arguments are ignored.
void TfrmMain::FFLoggerLog(const void*, uint32_t, TLogLevel, const std::string& ALogMsg) {
    AddLog(QString::fromStdString(ALogMsg));
}

// Column 7 is 80 pixels wide, less the width of a scroll bar when the list can scroll sideways in
// either direction: a 17 pixel bar leaves 63. Called after rows come or go, since that can change
// the scroll state.
void TfrmMain::FitLastColumn() {
    bool left = false, right = false;
    GetHorzScrollState(lvFiles, left, right);
    const int bar = lvFiles->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    lvFiles->setColumnWidth(7, left || right ? 80 - bar : 80);
}

// Covers the buttons that act on queued rows. Add, Pause and Stop are not touched, so callers set
// those themselves.
void TfrmMain::SetQueueButtons(bool Remove, bool Clear, bool Start, bool UpDown) {
    btnRemove->setEnabled(Remove);
    btnClear->setEnabled(Clear);
    btnStart->setEnabled(Start);
    btnUp->setEnabled(UpDown);
    btnDown->setEnabled(UpDown);
}

// Shows the file name without its folder. The two-argument arg fills both marks in one pass, so a
// "%2" inside a file name stays plain text. The full stop is added only where the reason lacks
// one.
void TfrmMain::ReportNotAdded(const QString& FileName, const QString& Reason) {
    QString text = QStringLiteral("Could not add \"%1\".\n%2").arg(QFileInfo(FileName).fileName(), Reason);
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    FServices.messageBox(this, TMsgIcon::Warning, text);
}

// A negative Row adds a new file; any other value edits that row through the dialog it kept. Both
// ways load the libraries if needed and open the file in the probe first, so an input that can no
// longer be read is reported before a dialog appears.
void TfrmMain::AddFileOrEditOptions(const QString& FileName, int Row) {
    Panel_Gettingstarted->hide();
    if (!FVexlo->AVLibLoaded() && !FVexlo->LoadAVLib(Wide(GetAppFolder() + QStringLiteral("LibAV")))) {
        AddLog(QString::fromStdString(FVexlo->LastErrMsg));
        ReportNotAdded(FileName, QString::fromStdString(FVexlo->LastErrMsg));
        return;
    }
    // A name that is not valid UTF-8 reaches us decoded into another name (U+FFFD for each bad
    // byte), which no file has: the real file cannot be opened by any name we can pass on.
    if (Row < 0 && FileName.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(FileName)) {
        const QString reason = QStringLiteral(
            "Its name is not valid UTF-8 text, so it cannot be opened; rename the file to convert it");
        AddLogFramed(QStringLiteral("***File load error: ") + FileName + QStringLiteral(": ") + reason);
        ReportNotAdded(FileName, reason);
        return;
    }
    // One probe is shared through FVexlo: the dialog and UpdateListItem both read from it, so it
    // has to hold this file until the method ends.
    TAVProbe& probe = FVexlo->Probe();
    if (!probe.LoadFile(Wide(FileName))) {
        AddLogFramed(QStringLiteral("***File load error: ") + QString::fromStdString(probe.LastErrMsg));
        ReportNotAdded(FileName, QString::fromStdString(probe.LastErrMsg));
        return;
    }
    // Closes the probe on every way out from here on, including cancelled dialogs and exceptions.
    // It is declared only after a successful load, and it outlives the calls to AddFileToList and
    // UpdateListItem below.
    struct CloseProbe {
        TAVProbe& P;
        ~CloseProbe() { P.Close(); }
    } closer{probe};

    if (Row < 0) {
        QDialog* dialog = FKit.Create ? FKit.Create(FServices, this) : nullptr;
        if (!dialog) {
            AddLogFramed(QStringLiteral("***File load error: the options dialog is not available"));
            return;
        }
        // The dialog needs the source's data before it is shown, and its input name comes from the
        // probe.
        FKit.InitMediaInfo(*dialog, probe);
        if (FServices.runModal(*dialog) != QDialog::Accepted) {
            // A cancelled dialog is not used again.
            dialog->deleteLater();
            return;
        }
        const TOutputOptions out = FKit.GetOutputOptions(*dialog);
        const TInputOptions in = FKit.GetInputOptions(*dialog);
        // From here the dialog belongs to the new row, which reopens it for later edits and
        // deletes it in FreeRowObjects.
        AddFileToList(in, out, dialog);
    } else {
        // Editing reuses the row's own dialog, so it opens with the choices made before.
        // Cancelling leaves the options stored in the row as they were.
        TRowObjects* o = RowObjects(Row);
        if (!o || !o->Dialog)
            return;
        if (FServices.runModal(*o->Dialog) != QDialog::Accepted)
            return;
        TOutputOptions out = FKit.GetOutputOptions(*o->Dialog);
        const TInputOptions in = FKit.GetInputOptions(*o->Dialog);
        // Must come before UpdateListItem, which overwrites the old output name this decision
        // depends on.
        if (o->Container)
            KeepRowOutputName(o->Container->OutputFileName, out);
        UpdateListItem(in, out, Row);
    }
}

namespace {

// Removes a file the program reserved and never wrote: only an empty one, never the user's data.
void RemoveEmptyReservation(const QString& path) {
    const QFileInfo fi(path);
    if (fi.isFile() && fi.size() == 0)
        QFile::remove(path);
}

} // namespace

// Settles which output name an edited row keeps. With Old "/out/trip.mp4", a fresh "/out/clip.mp4"
// is dropped and trip stays; a fresh "/out/clip.avi" replaces it; a fresh "/new/clip.mp4" leads to
// a reservation for trip in "/new". The names that lose are deleted from disk only if their files
// are empty.
void TfrmMain::KeepRowOutputName(const QString& Old, TOutputOptions& AOutput) {
    const QString fresh = FromWide(AOutput.FileName);
    if (Old.isEmpty() || fresh == Old)
        return;
    const QFileInfo oldInfo(Old), freshInfo(fresh);
    const QString oldName = oldInfo.fileName(), freshName = freshInfo.fileName();
    // The extension starts at the last dot and includes it: "a.b.mp4" gives ".mp4", and a name
    // without a dot gives an empty one. The comparison below is case-sensitive.
    const int oldDot = oldName.lastIndexOf(QLatin1Char('.')),
              freshDot = freshName.lastIndexOf(QLatin1Char('.'));
    const QString ext = freshDot < 0 ? QString() : freshName.mid(freshDot);
    if ((oldDot < 0 ? QString() : oldName.mid(oldDot)) != ext) {
        // Another container: the new name stands, the old reservation goes.
        RemoveEmptyReservation(Old);
        return;
    }
    // The same extension: the row keeps its name (the user's rename, or the reservation it has).
    RemoveEmptyReservation(fresh);
    QString kept = Old;
    if (oldInfo.absolutePath() != freshInfo.absolutePath()) {
        // Another folder: the row's name there.
        RemoveEmptyReservation(Old);
        // Both extensions are equal here, so ext fits the old name as well. If there is no dot,
        // left(-1) returns the whole name.
        kept =
            ReserveRenamedOutputFile(freshInfo.absolutePath() + QLatin1Char('/') + oldName.left(oldDot), ext);
    }
    AOutput.FileName = Wide(kept);
}

// The engine's task is created before the row, so a file the engine refuses leaves no half-made
// row behind. The order after that matters too: UpdateListItem reaches the container through the
// item in column 0, which must already carry the pointer.
void TfrmMain::AddFileToList(const TInputOptions& AInput, const TOutputOptions& AOutput,
                             QDialog* AOptionForm) {
    // AddTask takes a pointer to changeable options, so it works on a copy and the caller's
    // options stay as they were for UpdateListItem.
    TInputOptions input = AInput;
    const int t = FVexlo->AddTask(input.FileName, &input);
    if (t < 0) {
        AddLogFramed(QStringLiteral("***File open error: ") + QString::fromStdString(FVexlo->LastErrMsg));
        ReportNotAdded(FromWide(input.FileName), QString::fromStdString(FVexlo->LastErrMsg));
        return;
    }
    const int row = lvFiles->rowCount();
    lvFiles->insertRow(row);
    FitLastColumn();
    auto* objects = new TRowObjects;
    objects->Dialog = AOptionForm;
    objects->State = std::make_unique<TLVItemState>();
    objects->Container = std::make_unique<TCotainerIOOptions>();
    auto* first = new QTableWidgetItem();
    first->setData(Qt::UserRole, QVariant::fromValue(quintptr(objects)));
    lvFiles->setItem(row, 0, first);
    UpdateListItem(AInput, AOutput, row);
    // UpdateListItem does not touch the task index, which is why it is set here once and survives
    // later edits.
    objects->Container->TaskIndex = t;
    SetQueueButtons(true, true, true, true);
}

// Fills the visible cells and the stored options, for new and edited rows alike. Duration and size
// are read from the probe, which must still have this row's input open.
void TfrmMain::UpdateListItem(const TInputOptions& AInput, const TOutputOptions& AOutput, int Row) {
    TAVProbe& probe = FVexlo->Probe();
    const QString input = FromWide(AInput.FileName);
    const QString output = FromWide(AOutput.FileName);
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    SetCell(Row, -1, QFileInfo(input).fileName());
    // Durations are in microseconds: 90500000 is shown as 90 seconds. Zero or less means the
    // length is unknown.
    SetCell(Row, 0,
            info.Duration > 0 ? SecondsToTimeStr(int(info.Duration / 1000000), QStringLiteral(":"))
                              : QStringLiteral("N/A"));
    SetCell(Row, 1, SizeMB(probe.FileSize));
    SetCell(Row, OutputSubItem, QFileInfo(output).fileName());
    // Progress cells are created empty once; an existing cell keeps its text when the row is
    // edited.
    if (!lvFiles->item(Row, 4))
        SetCell(Row, 3, QString());
    if (!lvFiles->item(Row, 5))
        SetCell(Row, 4, QString());
    // btnStartClick decides by this text which rows to run, so a row updated here takes part in
    // the next start.
    SetCell(Row, StatusSubItem, QStringLiteral("Waiting"));
    SetCell(Row, 6, QStringLiteral("Setting"));
    if (TCotainerIOOptions* c = Container(Row)) {
        c->InputFileName = input;
        c->OutputFileName = output;
        c->InputOptions = AInput;
        c->OutputOptions = AOutput;
    }
    AddLogFramed(QStringLiteral("***File has been added to convert list."));
}

void TfrmMain::EditItemOptions(int Row) {
    if (TCotainerIOOptions* c = Container(Row))
        AddFileOrEditOptions(c->InputFileName, Row);
}

// Does one of two things: resumes a paused run, or prepares every unfinished row and starts a new
// one. The resume path returns early, so the outputs and the task map of the current run stay in
// force.
void TfrmMain::btnStartClick() {
    FStopped = false;
    // Takes over an output name still being edited before the names are read below.
    CommitOutputNameEdit();
    if (FPaused) {
        btnStart->setEnabled(false);
        FPaused = false;
        FVexlo->ResumeTask();
        btnPause->setEnabled(true);
        return;
    }
    FVexlo->SetThreadPriority(tpLower);
    btnAdd->setEnabled(false);
    // FTaskToItem stores row numbers, so rows must not be moved or removed while tasks run.
    SetQueueButtons(false, false, false, false);
    FConverting = true;
    btnStop->setEnabled(true);
    btnPause->setEnabled(true);
    // Sized by the number of rows; a task index beyond that is skipped below, which keeps the
    // write inside the vector.
    FTaskToItem.assign(size_t(lvFiles->rowCount()), 0);
    for (int r = 0; r < lvFiles->rowCount(); ++r) {
        // The status text itself is the record of success: completed rows are passed over, while
        // aborted ones are tried again.
        if (CellText(r, StatusSubItem) == QStringLiteral("Completed"))
            continue;
        TCotainerIOOptions* c = Container(r);
        if (!c || c->TaskIndex < 0 || size_t(c->TaskIndex) >= FTaskToItem.size())
            continue;
        FTaskToItem[size_t(c->TaskIndex)] = r;
        TOutputOptions out = c->OutputOptions;
        // A refused output leaves the task without one, so it ends "Aborted": the refusal is
        // the reason the row gives, not the component's later "no output file".
        TRowObjects* o = RowObjects(r);
        // A success clears the refusal of an earlier run, which ShowAbortReason would otherwise
        // still prefer. LastErrMsg is read at once, before the next row's call can change it.
        if (FVexlo->SetOutputFile(c->TaskIndex, Wide(c->OutputFileName), &out))
            o->OutputRefusal.clear();
        else
            o->OutputRefusal = QString::fromStdString(FVexlo->LastErrMsg);
    }
    // Comes last: the notices of running tasks need the map, and the tasks need their outputs.
    FVexlo->StartTask(MaxProcesses);
}

void TfrmMain::btnPauseClick() {
    btnPause->setEnabled(false);
    FVexlo->PauseTask();
    // Set before the rows are relabelled; from here VexloProgress leaves the status cells alone.
    // After a resume, a row's next progress notice replaces "Pause" with a percentage.
    FPaused = true;
    btnStart->setEnabled(true);
    // Only rows that are still to run pause: an ended row keeps its outcome.
    for (int r = 0; r < lvFiles->rowCount(); ++r) {
        const QString status = CellText(r, StatusSubItem);
        if (status != QStringLiteral("Completed") && status != QStringLiteral("Aborted"))
            SetCell(r, StatusSubItem, QStringLiteral("Pause"));
    }
}

void TfrmMain::btnStopClick() {
    // Set before StopTask, so that termination notices arriving as a result already count as the
    // user's stop: they give that reason and do not trigger the shutdown.
    FStopped = true;
    btnStop->setEnabled(false);
    btnStart->setEnabled(true);
    FConverting = false;
    FPaused = false;
    FVexlo->StopTask(true);
    if (FFLogger)
        FFLogger->SetOnLog(nullptr);
}

// Shows one task's progress in its row. Multiplying before dividing keeps the integer percentage:
// 30000000 of 120000000 microseconds gives 25%. Notices for a task without a valid row are
// dropped.
void TfrmMain::VexloProgress(TCustomVexlo&, PProgressInfo AProgressInfo) {
    const int row = TaskToItem(AProgressInfo->TaskIndex);
    if (row < 0 || row >= lvFiles->rowCount())
        return;
    // A notice sent just before the pause arrives after it: the row keeps showing "Pause".
    if (!FPaused)
        SetCell(row, StatusSubItem,
                AProgressInfo->TotalDuration > 0
                    ? QString::number(AProgressInfo->CurrentDuration * 100 / AProgressInfo->TotalDuration) +
                          QStringLiteral("%")
                    : QStringLiteral("N/A"));
    // Time and size are updated even while paused; only the status cell is held back.
    SetCell(row, 3, SecondsToTimeStr(int(AProgressInfo->CurrentDuration / 1000000), QStringLiteral(":")));
    SetCell(row, 4, SizeMB(AProgressInfo->CurrentSize));
}

// Handles two kinds of notice. An index of zero or more ends one task and settles its row; a
// negative index ends the whole run and resets the buttons and flags.
void TfrmMain::VexloTerminate(TCustomVexlo&, const TTerminateInfo& ATerminateInfo) {
    if (ATerminateInfo.TaskIndex >= 0) {
        const int row = TaskToItem(ATerminateInfo.TaskIndex);
        if (row < 0 || row >= lvFiles->rowCount())
            return;
        SetItemEditable(row, false);
        SetCell(row, StatusSubItem,
                ATerminateInfo.Finished ? QStringLiteral("Completed") : QStringLiteral("Aborted"));
        if (!ATerminateInfo.Finished)
            ShowAbortReason(row, ATerminateInfo);
        return;
    }
    // After a run, Clear is the way on: btnClearClick empties the list and enables Add again.
    btnAdd->setEnabled(false);
    btnRemove->setEnabled(false);
    btnStart->setEnabled(false);
    btnStop->setEnabled(false);
    btnPause->setEnabled(false);
    btnClear->setEnabled(true);
    FConverting = false;
    FPaused = false;
    if (!FStopped && chkShutDown->isChecked())
        ShutdownWindows(FServices, 1);
}

// Picks one reason, first match first: the refused output, the engine's exception, the user's
// stop, then a general text. It goes into the status cell's tooltip and the log.
void TfrmMain::ShowAbortReason(int Row, const TTerminateInfo& Info) {
    const TRowObjects* o = RowObjects(Row);
    QString reason;
    if (o && !o->OutputRefusal.isEmpty())
        reason = o->OutputRefusal;
    else if (!Info.ExceptionMsg.empty())
        reason = QString::fromStdString(Info.ExceptionMsg);
    else if (FStopped)
        reason = QStringLiteral("Stopped by the user");
    else
        reason = QStringLiteral("The conversion did not run to its end");
    // The status item is sure to exist, because VexloTerminate writes that cell just before
    // calling.
    lvFiles->item(Row, StatusSubItem + 1)->setToolTip(reason);
    AddLogFramed(QStringLiteral("***Conversion aborted (%1): %2").arg(CellText(Row, -1), reason));
}

// Deletes a row's output if it is under 128 bytes, such as an empty reservation: 127 bytes go, 128
// stay. A missing file is no error, but one that cannot be opened for writing throws.
void TfrmMain::DeleteSmallOutput(int Row) {
    TCotainerIOOptions* c = Container(Row);
    if (!c || c->OutputFileName.isEmpty())
        return;
    QFileInfo fi(c->OutputFileName);
    if (!fi.isFile())
        return;
    QFile f(c->OutputFileName);
    if (!f.open(QIODevice::ReadWrite))
        throw std::runtime_error(
            ("Cannot open file \"" + c->OutputFileName + "\". " + f.errorString()).toStdString());
    if (f.size() < 128) {
        f.close();
        f.remove();
    }
}

void TfrmMain::btnRemoveClick() {
    CommitOutputNameEdit();
    const int row = lvFiles->currentRow();
    // A table can have a current row that is not selected; nothing is removed then.
    if (row < 0 || !lvFiles->item(row, 0) || !lvFiles->item(row, 0)->isSelected())
        return;
    // Runs before anything else changes, so if it throws, the row and its task are still intact.
    DeleteSmallOutput(row);
    // The order from here is fixed: the index is read and the others renumbered while the row has
    // its objects, and these are freed before removeRow deletes the item holding their pointer.
    const int t = GetItemTaskIndex(row);
    FVexlo->RemoveTask(t);
    RenumberTasksAfterRemove(row);
    FreeRowObjects(row);
    lvFiles->removeRow(row);
    lvFiles->viewport()->update();
    FitLastColumn();
    const bool rows = lvFiles->rowCount() > 0;
    SetQueueButtons(rows, rows, rows, rows);
}

void TfrmMain::btnClearClick() {
    CommitOutputNameEdit();
    // A separate pass ahead of the freeing: if one file cannot be opened, the exception leaves all
    // rows with their objects.
    for (int r = 0; r < lvFiles->rowCount(); ++r)
        DeleteSmallOutput(r);
    for (int r = 0; r < lvFiles->rowCount(); ++r)
        FreeRowObjects(r);
    // Deletes the items, so the pointers they held must have been freed by now.
    lvFiles->setRowCount(0);
    lvFiles->setColumnWidth(7, 80);
    if (FVexlo)
        FVexlo->ClearTasks();
    // Add was switched off by the start or the end of a run; an empty list makes it available
    // again.
    btnAdd->setEnabled(true);
    SetQueueButtons(false, false, false, false);
}

// Shows a stray exception. A null E stands for one that is not a std::exception. Engine errors
// appear as warnings, others as errors.
void TfrmMain::AppException(const std::exception* E) {
    QString msg = E ? QString::fromStdString(E->what()) : QStringLiteral("Unknown exception.");
    // Compares character codes: letters and digits lie above '.' and get a full stop, while a
    // final '.', '!' or ')' stays as it is.
    if (!msg.isEmpty() && msg.back().unicode() > '.')
        msg += QLatin1Char('.');
    const bool engine = E && dynamic_cast<const FFmpegException*>(E);
    FServices.messageBox(this, engine ? TMsgIcon::Warning : TMsgIcon::Error, msg);
}

} // namespace trx
