// The options dialog the main window uses for each row.
#include "app/MainFrm.h"
#include "app/OptionFrm.h"
#include "app/ProfileMenu.h"

namespace trx {

namespace {

// The cast is unchecked, so only dialogs made by this kit's Create may be passed in.
TfrmOption& AsOption(QDialog& d) {
    return static_cast<TfrmOption&>(d);
}

} // namespace

// Hands the main window functions instead of a class, so it handles the dialog purely as a
// QDialog.
TOptionDialogKit DefaultOptionDialogKit() {
    TOptionDialogKit kit;
    kit.Create = [](DesktopServices& services, QWidget* owner) -> QDialog* {
        auto* dialog = new TfrmOption(services, owner);
        // Without a ListMenu the dialog is created all the same, just with no menu set.
        if (ListMenu)
            dialog->SetProfileMenu(ListMenu);
        return dialog;
    };
    kit.InitMediaInfo = [](QDialog& d, TAVProbe& probe) { AsOption(d).InitMediaInfo(probe); };
    kit.GetOutputOptions = [](QDialog& d) { return AsOption(d).GetOutputOptions(); };
    kit.GetInputOptions = [](QDialog& d) { return AsOption(d).GetInputOptions(); };
    return kit;
}

} // namespace trx
