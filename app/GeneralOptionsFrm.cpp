#include "app/GeneralOptionsFrm.h"
#include "app/FormControls.h"

#include "app/KeptFiles.h"
#include "app/MCommonFun.h"
#include "app/MConstants.h"
#include "app/MSetting.h"
#include "app/UpDownEdit.h"
#include "platform/IniFile.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <algorithm>
#include <stdexcept>

namespace trx {

TFrmGeneralOption::TFrmGeneralOption(DesktopServices& services, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      FServices(services) {
    buildForm();
    // FormCreate. A failure (no video folder can be named) is shown and start-up goes on.
    FormShow();
}

void TFrmGeneralOption::buildForm() {
    setObjectName(QStringLiteral("FrmGeneralOption"));
    setWindowTitle(QStringLiteral("Options"));
    setFixedSize(445, 289);

    Options_bg = Make<QLabel>(this, "Options_bg", 0, -24, 537, 385);
    Options_bg->setPixmap(QPixmap(QStringLiteral(":/forms/Options_bg.png")));
    Options_bg->lower();

    Convert = Make<QGroupBox>(this, "Convert", 8, 8, 429, 126);
    Convert->setTitle(QStringLiteral("Convert"));
    Max = Make<QLabel>(Convert, "Max", 10, 24, 262, 17);
    Max->setText(QStringLiteral("Maximun Simultaneous Running Processes:"));
    udProcess = Make<TUpDownEdit>(Convert, "udProcess", 276, 21, 56, 22);
    udProcess->setRange(0, 100);
    udProcess->setSingleStep(1);
    udProcess->setValue(2);
    edtProcess = udProcess->findChild<QLineEdit*>();
    edtProcess->setObjectName(QStringLiteral("edtProcess"));

    rdgrpPriority = Make<QGroupBox>(Convert, "rdgrpPriority", 6, 48, 417, 70);
    rdgrpPriority->setTitle(QStringLiteral("Priority in running background"));
    rdgrpPriorityItems = new QButtonGroup(this);
    rdgrpPriorityItems->setObjectName(QStringLiteral("rdgrpPriorityItems"));
    const char* items[] = {"Run in normal priority", "Run in Lower priority ", "Run in Lowest priority ",
                           "Run only when the system is idle"};
    // Two columns filled column by column, as a radio group lays out its items.
    for (int i = 0; i < 4; ++i) {
        auto* rb = Make<QRadioButton>(rdgrpPriority, "", 4 + (i / 2) * 202, 20 + (i % 2) * 22,
                                      202 + (i / 2) * 6, 20);
        rb->setObjectName(QStringLiteral("rdgrpPriority%1").arg(i));
        rb->setText(QString::fromLatin1(items[i]));
        rdgrpPriorityItems->addButton(rb, i);
    }
    rdgrpPriorityItems->button(0)->setChecked(true);

    Output = Make<QGroupBox>(this, "Output", 8, 140, 429, 96);
    Output->setTitle(QStringLiteral("Output"));
    lblDestination = Make<QLabel>(Output, "lblDestination", 10, 26, 72, 17);
    lblDestination->setText(QStringLiteral("Destination:"));
    edtOutPutFolder = Make<QLineEdit>(Output, "edtOutPutFolder", 84, 23, 335, 22);
    edtOutPutFolder->setReadOnly(true);
    btnBrowse = Make<QPushButton>(Output, "btnBrowse", 263, 58, 75, 25);
    btnBrowse->setText(QStringLiteral("Browse"));
    btnOpen = Make<QPushButton>(Output, "btnOpen", 344, 58, 75, 25);
    btnOpen->setText(QStringLiteral("Open"));

    // Laid out below the client area, so it is never seen; kept for the form's sake.
    GroupBox1 = Make<QGroupBox>(this, "GroupBox1", 8, 336, 429, 50);
    GroupBox1->setTitle(QStringLiteral("Update"));
    btnCheckUpdate = Make<QPushButton>(GroupBox1, "btnCheckUpdate", 10, 18, 130, 25);
    btnCheckUpdate->setText(QStringLiteral("Check for update"));
    // Out of view, so Tab must not land on it: a key would then open the update page unseen.
    btnCheckUpdate->setFocusPolicy(Qt::NoFocus);

    btnRestore = Make<QPushButton>(this, "btnRestore", 8, 252, 120, 25);
    btnRestore->setText(QStringLiteral("Restore defaults"));
    btnOk = Make<QPushButton>(this, "btnOk", 200, 252, 75, 25);
    btnOk->setText(QStringLiteral("OK"));
    btnOk->setDefault(true);
    btnCancel = Make<QPushButton>(this, "btnCancel", 281, 252, 75, 25);
    btnCancel->setText(QStringLiteral("Cancel"));
    btnApply = Make<QPushButton>(this, "btnApply", 362, 252, 75, 25);
    btnApply->setText(QStringLiteral("Apply"));
    btnApply->setEnabled(false);

    // udProcessClick, rdgrpPriorityClick and edtOutPutFolderChange: a change enables Apply. The
    // up-down clicks only when the user steps it, and the radio group is loaded with its signals
    // blocked, as neither raised a click when set from code; the folder edit raises its change
    // either way. Typing a count raises nothing: OK stores it.
    connect(udProcess, &TUpDownEdit::clicked, this, [this] { btnApply->setEnabled(true); });
    connect(rdgrpPriorityItems, &QButtonGroup::idClicked, this, [this] { btnApply->setEnabled(true); });
    connect(edtOutPutFolder, &QLineEdit::textChanged, this, [this] { btnApply->setEnabled(true); });

    connect(btnRestore, &QPushButton::clicked, this, &TFrmGeneralOption::btnRestoreClick);
    connect(btnApply, &QPushButton::clicked, this, &TFrmGeneralOption::btnApplyClick);
    connect(btnOk, &QPushButton::clicked, this, &TFrmGeneralOption::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TFrmGeneralOption::btnCancelClick);
    connect(btnBrowse, &QPushButton::clicked, this, &TFrmGeneralOption::btnBrowseClick);
    connect(btnOpen, &QPushButton::clicked, this, &TFrmGeneralOption::btnOpenClick);
    connect(btnCheckUpdate, &QPushButton::clicked, this, &TFrmGeneralOption::btnCheckUpdateClick);
}

void TFrmGeneralOption::SetPriorityItem(int index) {
    // Values 4..255 from the file show the last item, as the radio group clamped its index.
    index = std::clamp(index, 0, 3);
    const QSignalBlocker block(rdgrpPriorityItems);
    rdgrpPriorityItems->button(index)->setChecked(true);
}

void TFrmGeneralOption::LoadControls() {
    SetPriorityItem(RunPriority);
    edtOutPutFolder->setText(GetValidOutputFolder(OutputFolder));
    udProcess->setValue(MaxProcesses); // above 100 shows 100, as the up-down did
}

void TFrmGeneralOption::Report(const std::exception& e) {
    QString msg = QString::fromUtf8(e.what());
    if (!msg.isEmpty() && msg.back() > '.')
        msg += '.';
    FServices.messageBox(this, TMsgIcon::Error, msg);
}

void TFrmGeneralOption::FormShow() {
    try {
        LoadControls();
    } catch (const std::exception& e) {
        Report(e);
    }
}

void TFrmGeneralOption::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (e->spontaneous())
        return;
    FormShow();
    CenterWindowOver(this, FMainForm.data());
}

void TFrmGeneralOption::btnRestoreClick() {
    SetPriorityItem(0);
    try {
        edtOutPutFolder->setText(GetValidOutputFolder(QString()));
    } catch (const std::exception& e) {
        Report(e);
    }
    udProcess->setValue(3);
    btnApply->setEnabled(true);
}

bool TFrmGeneralOption::Store() {
    // The count is whatever integer is typed; the up-down's range bounds only its arrows. A
    // negative count has no meaning (0 runs the batch on the main thread), so it is bad text too.
    const QString typed = edtProcess->text();
    int32_t processes = 0;
    if (!ParseIniInteger(typed.toStdString(), processes) || processes < 0) {
        Report(
            std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(typed).toStdString()));
        return false;
    }
    MaxProcesses = processes;
    RunPriority = static_cast<uint8_t>(std::max(0, rdgrpPriorityItems->checkedId()));
    OutputFolder = edtOutPutFolder->text();
    // The values hold for the rest of the run either way; a file that cannot be written is said
    // once, not at every OK.
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        ReportWriteFailure(SettingsFileName(), QString::fromUtf8(e.what()));
    }
    return true;
}

bool TFrmGeneralOption::btnApplyClick() {
    btnApply->setEnabled(false);
    return Store();
}

void TFrmGeneralOption::btnOkClick() {
    if (Store())
        accept();
}

void TFrmGeneralOption::btnCancelClick() {
    reject();
}

void TFrmGeneralOption::btnBrowseClick() {
    const QString folder = BrowseForFolder(FServices, this, QStringLiteral("Select Destination Folder"), 1,
                                           false, edtOutPutFolder->text());
    if (!folder.isEmpty())
        edtOutPutFolder->setText(folder);
}

void TFrmGeneralOption::btnOpenClick() {
    ShellOpen(FServices, edtOutPutFolder->text(), this);
}

void TFrmGeneralOption::btnCheckUpdateClick() {
    ShellOpen(FServices, PageAddress(UpdatePageAddress), this);
}

} // namespace trx
