// The component's translation of a TOutputOptions record into engine options: the target preset
// and the typed fields, in their fixed order. Steps of the component's SetOutputFile.
#pragma once

#include "engine/FFmpegTask.h"

namespace trx {

// Target 1, 2 or 3 (vcd, svcd, dvd) with its norm; any other value sets nothing.
void ApplyTarget(TCustomFFmpeg& Task, const TOutputOptions& Options);
// The typed fields, each only when set. Runs between the option text's pass 2 (so typed fields
// win over plain lines) and its pass 1 (presets come after them).
void ApplyOutputOptions(TCustomFFmpeg& Task, const TOutputOptions& Options);

} // namespace trx
