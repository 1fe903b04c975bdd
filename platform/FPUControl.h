// The process's floating-point environment: saved once at start-up and restored at exit.
// x86-64 already masks every floating-point exception, so nothing else is changed.
#pragma once

namespace trx {

void SaveFPUControl();
void RestoreFPUControl();

} // namespace trx
