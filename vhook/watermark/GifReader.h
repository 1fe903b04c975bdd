// The first picture of a GIF file, enough for a watermark: RGB pixels and which ones are transparent.
#pragma once

#include "vhook/common/HookCanvas.h"

#include <string>
#include <vector>

namespace vhook {

struct GifPicture {
    int Width = 0, Height = 0;
    std::vector<Rgb> Pixels;       // Width * Height, rows top-down
    std::vector<bool> Transparent; // the graphic control's transparent colour
};

// False (with the reason in Error) for a file that cannot be read or is no GIF.
bool ReadGif(const std::string& FileName, GifPicture& Out, std::string& Error);

} // namespace vhook
