#pragma once
// The real desktop: logind, the file manager, the default programs and Qt's standard dialogs.
// Compiled into the program only, never into a library that tests link.

#include "app/DesktopServices.h"

#include <memory>

namespace trx {

std::unique_ptr<DesktopServices> CreateLinuxDesktopServices();

} // namespace trx
