// The engine's picture: 24-bit BGR pixels, rows top-down, each row padded to a multiple of 4 bytes.
// The application shows one as a QImage (Format_BGR888, same stride) without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace trx {

enum TPixelFormat { pf24bit };

class TBitmap {
public:
    TBitmap() = default;
    TBitmap(int Width, int Height) { SetSize(Width, Height); }

    // Bytes per row for a width: Width * 3 rounded up to a multiple of 4.
    static int StrideOf(int Width);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Stride() const { return StrideOf(FWidth); }
    bool Empty() const { return FWidth == 0 || FHeight == 0; }
    TPixelFormat PixelFormat() const { return pf24bit; }
    void SetPixelFormat(TPixelFormat) {} // the only format there is

    // New size; the part the old and new sizes share keeps its pixels, new pixels are black.
    // Negative sizes throw std::invalid_argument.
    void SetSize(int Width, int Height);
    void SetWidth(int Width) { SetSize(Width, FHeight); }
    void SetHeight(int Height) { SetSize(FWidth, Height); }

    // Row Y (0 = top); throws std::out_of_range outside 0..Height-1.
    uint8_t* ScanLine(int Y);
    const uint8_t* ScanLine(int Y) const;

    // All rows, Height * Stride bytes (nullptr when empty).
    uint8_t* Bits() { return FPixels.empty() ? nullptr : FPixels.data(); }
    const uint8_t* Bits() const { return FPixels.empty() ? nullptr : FPixels.data(); }
    size_t SizeInBytes() const { return FPixels.size(); }

    // Every pixel becomes (R, G, B); row padding stays zero.
    void Fill(uint8_t R, uint8_t G, uint8_t B);

private:
    int FWidth = 0;
    int FHeight = 0;
    std::vector<uint8_t> FPixels;
};

} // namespace trx
