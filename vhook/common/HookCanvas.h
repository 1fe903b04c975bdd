// Drawing on a hooked picture in its own pixel format: the modules change only the pixels they draw,
// so the rest of the picture passes untouched (no round trip through RGB).
#pragma once

#include "engine/FrameHookModule.h"

#include <cstdint>

namespace vhook {

struct Rgb {
    uint8_t R = 0, G = 0, B = 0;
};

class Canvas {
public:
    Canvas(FrameHookPicture* Picture, int PixFmt, int Width, int Height);

    // False for pixel formats the modules do not draw on; such pictures are left as they are.
    bool Supported() const { return FKind != Kind::None; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    // The pixel's colour; black outside the picture.
    Rgb Get(int X, int Y) const;
    // Mixes C into the pixel with coverage Alpha (255 = replace). Outside the picture: nothing.
    // Subsampled chroma takes the colour of the block's top-left pixel.
    void Blend(int X, int Y, Rgb C, int Alpha);

private:
    enum class Kind { None, Planar, SemiPlanar, Gray, Packed };
    Kind FKind = Kind::None;
    FrameHookPicture* FPic;
    int FWidth, FHeight;
    int FLog2W = 0, FLog2H = 0; // chroma subsampling
    bool FFullRange = false;
    bool FVFirst = false;                   // NV21
    int FBytes = 3, FR = 0, FG = 1, FB = 2; // packed RGB layout
};

} // namespace vhook
