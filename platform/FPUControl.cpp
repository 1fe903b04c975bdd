/*
 * Holds one saved floating-point environment per process; restoring uses it up, so a second
 * restore does nothing.
 */
#include "platform/FPUControl.h"

#include <cfenv>

namespace trx {

namespace {
std::fenv_t gSavedEnv;
bool gSaved = false;
} // namespace

void SaveFPUControl() {
    gSaved = std::fegetenv(&gSavedEnv) == 0;
}

void RestoreFPUControl() {
    if (gSaved) {
        std::fesetenv(&gSavedEnv);
        gSaved = false;
    }
}

} // namespace trx
