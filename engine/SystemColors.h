// System colours in colour values: a negative value ($FF0000nn) names system colour nn, whose RGB
// the desktop decides. The engine knows no toolkit: the application installs the resolver of the
// process (Qt's palette there, a fake in tests).
#pragma once

#include <cstdint>
#include <functional>

namespace trx {

// The current RGB ($00BBGGRR) of system colour Index (0..255, the Windows COLOR_* numbering).
using TSystemColorResolver = std::function<int32_t(int32_t Index)>;

// Installs the resolver of the process (none: every system colour is black).
void SetSystemColorResolver(TSystemColorResolver Resolver);

// Color itself when it is an RGB value; for a system colour its current RGB value.
int32_t ColorToRGB(int32_t Color);

} // namespace trx
