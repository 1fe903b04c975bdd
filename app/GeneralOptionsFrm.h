#pragma once
// The general options dialog "Options": processes at once, priority choice and output folder.

#include "app/DesktopServices.h"

#include <QDialog>
#include <QPointer>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace trx {

class TUpDownEdit;

class TFrmGeneralOption : public QDialog {
    Q_OBJECT
public:
    explicit TFrmGeneralOption(DesktopServices& services, QWidget* parent = nullptr);

    // The window the dialog centres over when shown (the main form); the screen when none.
    void SetMainForm(QWidget* mainForm) { FMainForm = mainForm; }

    // Handlers, public so the owner and tests can drive them as the buttons do.
    void FormShow();
    void btnRestoreClick();
    bool btnApplyClick();
    void btnOkClick();
    void btnCancelClick();
    void btnBrowseClick();
    void btnOpenClick();
    void btnCheckUpdateClick();

    QLabel* Options_bg = nullptr;
    QGroupBox* Convert = nullptr;
    QLabel* Max = nullptr;
    TUpDownEdit* udProcess = nullptr; // its edit is edtProcess
    QLineEdit* edtProcess = nullptr;
    QGroupBox* rdgrpPriority = nullptr;
    QButtonGroup* rdgrpPriorityItems = nullptr;
    QGroupBox* Output = nullptr;
    QLabel* lblDestination = nullptr;
    QLineEdit* edtOutPutFolder = nullptr;
    QPushButton* btnBrowse = nullptr;
    QPushButton* btnOpen = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QPushButton* btnCheckUpdate = nullptr;
    QPushButton* btnRestore = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnApply = nullptr;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void buildForm();
    // Loads the controls from the settings (FormCreate and FormShow do the same).
    void LoadControls();
    void SetPriorityItem(int index);
    // The store steps of Apply and OK; false (and the user told) when the process count is not an
    // integer (nothing stored). A settings file that cannot be written leaves the values in memory
    // for the rest of the run and is reported once (KeptFiles.h).
    bool Store();
    void Report(const std::exception& e);

    DesktopServices& FServices;
    QPointer<QWidget> FMainForm;
};

} // namespace trx
