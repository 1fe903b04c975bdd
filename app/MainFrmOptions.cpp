// The options dialog the main window uses for each row.
#include "app/MainFrm.h"

namespace trx {

// The program's options dialog is wired here once it exists; until then Create gives none and
// adding a file reports that the dialog is not available.
TOptionDialogKit DefaultOptionDialogKit() {
    TOptionDialogKit kit;
    kit.Create = [](DesktopServices&, QWidget*) -> QDialog* { return nullptr; };
    kit.InitMediaInfo = [](QDialog&, TAVProbe&) {};
    kit.GetOutputOptions = [](QDialog&) { return TOutputOptions(); };
    kit.GetInputOptions = [](QDialog&) { return TInputOptions(); };
    return kit;
}

} // namespace trx
