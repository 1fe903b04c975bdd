// The one look of the program: Fusion, its standard palette, DejaVu Sans at 11 pixels and the "C"
// numeric locale. main() and every test main call it right after making the QApplication, so windows
// measure and paint the same everywhere.
#pragma once

class QApplication;

void ApplyLook(QApplication& app);
