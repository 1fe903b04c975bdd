#pragma once
// The converter's main window: a borderless, skinned window with picture buttons, the conversion
// list with one row per input file and one task of the encoder component per row, the queue
// buttons, the CPU meter and the shutdown check box.

#include "app/DesktopServices.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegTask.h"
#include "engine/Vexlo.h"

#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPlainTextEdit;
class QTimer;
class TListViewEx;
class TFrmGeneralOption;
class TSkinHeader;
class TXGraphic;

namespace trx {

class TAVProbe;

// The records of one row, kept with its Output cell.
struct TCotainerIOOptions {
    int TaskIndex = -1;
    QString InputFileName;
    QString OutputFileName;
    TOutputOptions OutputOptions;
    TInputOptions InputOptions;
};

// Kept with the Status cell: whether the row's output name and settings may still change.
struct TLVItemState {
    bool Editable = true;
};

// How the window makes and reads the per-row options dialogs. The window owns every dialog it
// creates. DefaultOptionDialogKit() uses the program's options dialog; tests hand a scripted one.
struct TOptionDialogKit {
    std::function<QDialog*(DesktopServices&, QWidget* Owner)> Create;
    std::function<void(QDialog&, TAVProbe&)> InitMediaInfo;
    std::function<TOutputOptions(QDialog&)> GetOutputOptions;
    std::function<TInputOptions(QDialog&)> GetInputOptions;
};
TOptionDialogKit DefaultOptionDialogKit();

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // The filter of the open dialog; its first entry is preselected.
    static const QString OpenDialogFilter;

    TfrmMain(DesktopServices& services, TOptionDialogKit kit, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The queue
    void AddFileOrEditOptions(const QString& FileName, int Row);
    void AddFileToList(const TInputOptions& AInput, const TOutputOptions& AOutput, QDialog* AOptionForm);
    void UpdateListItem(const TInputOptions& AInput, const TOutputOptions& AOutput, int Row);
    void EditItemOptions(int Row);
    void btnStartClick();
    void btnPauseClick();
    void btnStopClick();
    void btnRemoveClick();
    void btnClearClick();
    // The custom hook's demonstration: the picture's number and time as a caption at its top left.
    // Runs on the conversion thread: it draws on the hook's bitmap only, never on a window.
    void VexloCustomHook(TCustomVexlo& Sender, PHookInfo AHookInfo);
    void VexloProgress(TCustomVexlo& Sender, PProgressInfo AProgressInfo);
    void VexloTerminate(TCustomVexlo& Sender, const TTerminateInfo& ATerminateInfo);
    void FFLoggerLog(const void* Sender, uint32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg);
    // What reaches the event loop: a message box, a warning for engine failures, else an error.
    void AppException(const std::exception* E);
    int GetItemTaskIndex(int Row) const;
    int TaskToItem(int TaskIndex) const;
    bool IsItemEditable(int Row) const;
    void SetItemEditable(int Row, bool Value);
    void RenumberTasksAfterRemove(int Row);

    // The window and the list
    void btnAddClick();
    void btnOptionsClick();
    void btnHelpClick();
    void btnUpClick();
    void btnDownClick();
    void btnLocationClick();
    void mnuOpenFolderClick();
    void mnuPlayClick();
    void mmoLogDblClick();
    void PopupMenu1Popup();
    void lvFilesClick(int Row, int Col, const QRect& CellRect);
    void CommitOutputNameEdit();
    void SwapListItems(int A, int B);
    // A dropped file (window or list): added while Add is enabled and the name is not a folder.
    void DropFile(const QString& FileName);
    bool IsSupportedFileType(const QString& FileName) const;

    // The general options dialog made at start-up; without one, Options makes its own.
    void SetGeneralOptionForm(QDialog* Form) { FGeneralOption = Form; }
    TVexlo& Vexlo() { return *FVexlo; }
    bool Converting() const { return FConverting; }
    bool Paused() const { return FPaused; }
    int EditItem() const { return FEditItem; }
    // The log view's lines.
    QStringList LogLines() const;
    TCotainerIOOptions* Container(int Row) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TRowObjects {
        std::unique_ptr<TCotainerIOOptions> Container;
        std::unique_ptr<TLVItemState> State;
        QDialog* Dialog = nullptr; // owned by the window
        QString OutputRefusal;     // why the component refused the output at the last Start
    };

    void buildForm();
    void FormCreate();
    void FormCloseQuery();
    void FormDestroy();
    void AddLog(const QString& Line);
    void AddLogFramed(const QString& Line);
    void FitLastColumn();
    void SetCell(int Row, int Col, const QString& Text);
    QString CellText(int Row, int Col) const;
    TRowObjects* RowObjects(int Row) const;
    void FreeRowObjects(int Row);
    // Deletes the output when it is shorter than 128 bytes (a reserved or barely begun file).
    void DeleteSmallOutput(int Row);
    // After a row's settings are edited: AOutput's new reservation gives way to the row's output
    // name Old when the extension stays (so an in-place rename is kept), else Old's empty
    // reservation is removed.
    void KeepRowOutputName(const QString& Old, TOutputOptions& AOutput);
    // A file that could not be added, in a message box with the reason the log gives.
    void ReportNotAdded(const QString& FileName, const QString& Reason);
    // An "Aborted" row's reason: the status cell's tool tip and a log line.
    void ShowAbortReason(int Row, const TTerminateInfo& Info);
    void SetQueueButtons(bool Remove, bool Clear, bool Start, bool UpDown);
    void lvFilesMouseMove();
    void edtLVEditChange();
    QString SelectedOutput() const;
    // The file selected in the file manager; a desktop that cannot show it is reported.
    void ShowInFileManager(const QString& file);
    void BindLogger();

    DesktopServices& FServices;
    TOptionDialogKit FKit;
    std::unique_ptr<TVexlo> FVexlo;
    TFFLogger* FFLogger = nullptr;
    QDialog* FGeneralOption = nullptr;

    bool FConverting = false;
    bool FStopped = false;
    bool FPaused = false;
    std::vector<int> FTaskToItem;
    int FEditItem = -1;
    bool FDestroyed = false;

public:
    // The form's components (objectName = component name)
    QLabel* Pic_Mainbg = nullptr;
    QLabel* lblTitle = nullptr;
    TXGraphic* XGraphicMin = nullptr;
    TXGraphic* XGraphicClose = nullptr;
    TXGraphic* btnAdd = nullptr;
    TXGraphic* btnRemove = nullptr;
    TXGraphic* btnClear = nullptr;
    TXGraphic* btnOptions = nullptr;
    TXGraphic* btnHelp = nullptr;
    TXGraphic* btnStart = nullptr;
    TXGraphic* btnStop = nullptr;
    TXGraphic* btnPause = nullptr;
    TXGraphic* btnUp = nullptr;
    TXGraphic* btnDown = nullptr;
    TXGraphic* btnLocation = nullptr;
    TListViewEx* lvFiles = nullptr;
    QWidget* Panel_Gettingstarted = nullptr;
    QLabel* imgStartPanel = nullptr;
    QWidget* pnlLVEdit = nullptr;
    QLineEdit* edtLVEdit = nullptr;
    QLabel* lblCPU = nullptr;
    QCheckBox* chkShutDown = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* mnuAdd = nullptr;
    QAction* mnuRemove = nullptr;
    QAction* mnuClear = nullptr;
    QAction* mnuPlay = nullptr;
    QAction* mnuOpenFolder = nullptr;
    QTimer* tmrCPU = nullptr;
    std::unique_ptr<TSkinHeader> FSkinHeader;
    QImage imgHeader;
};

} // namespace trx
