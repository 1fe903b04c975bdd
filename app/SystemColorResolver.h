// The engine's system colours (a pad colour given as a system colour) read from the application's
// palette, the way the forms read theirs.
#pragma once

#include <cstdint>

namespace trx {

// RGB ($00BBGGRR) of system colour Index as the application's palette gives it now; black with no
// application object.
int32_t SystemColorFromPalette(int32_t Index);

// Installs SystemColorFromPalette as the engine's resolver of the process.
void InstallSystemColorResolver();

} // namespace trx
