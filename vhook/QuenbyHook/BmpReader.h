// Uncompressed 24- and 32-bit BMP files, as the demo hook's pictures are.
#pragma once

#include "vhook/common/HookCanvas.h"

#include <string>
#include <vector>

namespace vhook {

struct BmpPicture {
    int Width = 0, Height = 0;
    std::vector<Rgb> Pixels; // rows top-down
};

// False (with the reason in Error) for a file that cannot be read or is of another kind.
bool ReadBmp(const std::string& FileName, BmpPicture& Out, std::string& Error);

} // namespace vhook
