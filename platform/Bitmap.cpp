/*
 * Keeps the pixels in one zero-filled block that SetSize replaces whole; the row and fill methods
 * work out addresses from the current size.
 */
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace trx {

int TBitmap::StrideOf(int Width) {
    // Width 5 needs 15 bytes: 15 + 3 = 18, and clearing the low two bits gives 16.
    return (Width * 3 + 3) & ~3;
}

void TBitmap::SetSize(int Width, int Height) {
    if (Width < 0 || Height < 0)
        throw std::invalid_argument("TBitmap: negative size");
    if (Width == FWidth && Height == FHeight)
        return;
    const int NewStride = StrideOf(Width);
    // Built before a member changes, so a failed allocation leaves the old picture whole.
    std::vector<uint8_t> Pixels(static_cast<size_t>(NewStride) * static_cast<size_t>(Height), 0);
    const int Rows = std::min(Height, FHeight);
    const size_t RowBytes = static_cast<size_t>(std::min(Width, FWidth)) * 3;
    // ScanLine still uses the old size and stride here, so the members may change only after this
    // copy.
    for (int Y = 0; Y < Rows; ++Y)
        std::memcpy(Pixels.data() + static_cast<size_t>(Y) * NewStride, ScanLine(Y), RowBytes);
    FPixels = std::move(Pixels);
    FWidth = Width;
    FHeight = Height;
}

const uint8_t* TBitmap::ScanLine(int Y) const {
    if (Y < 0 || Y >= FHeight)
        throw std::out_of_range("Scan line index out of range");
    return FPixels.data() + static_cast<size_t>(Y) * Stride();
}

uint8_t* TBitmap::ScanLine(int Y) {
    return const_cast<uint8_t*>(static_cast<const TBitmap*>(this)->ScanLine(Y));
}

void TBitmap::Fill(uint8_t R, uint8_t G, uint8_t B) {
    for (int Y = 0; Y < FHeight; ++Y) {
        uint8_t* P = ScanLine(Y);
        for (int X = 0; X < FWidth; ++X, P += 3) {
            P[0] = B;
            P[1] = G;
            P[2] = R;
        }
    }
}

} // namespace trx
