/*
 * Loads an uncompressed 24- or 32-bit BMP file into rows that run from top to bottom. ReadBmp
 * takes the whole file into memory and checks header and size before it fills Out, so a failure
 * leaves Out unchanged and puts the reason into Error.
 */
#include "vhook/QuenbyHook/BmpReader.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vhook {

namespace {

// Reads a little-endian value; the caller must make sure that P + 3 is inside B.
uint32_t U32(const std::vector<uint8_t>& B, size_t P) {
    return B[P] | B[P + 1] << 8 | B[P + 2] << 16 | static_cast<uint32_t>(B[P + 3]) << 24;
}

} // namespace

bool ReadBmp(const std::string& FileName, BmpPicture& Out, std::string& Error) {
    std::ifstream F(FileName, std::ios::binary);
    if (!F) {
        Error = "cannot open " + FileName;
        return false;
    }
    const std::vector<uint8_t> B((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
    // 54 bytes are the 14-byte file header plus the 40-byte info header, so the fixed offsets read
    // below exist.
    if (B.size() < 54 || B[0] != 'B' || B[1] != 'M') {
        Error = FileName + " is no BMP picture";
        return false;
    }
    const uint32_t Offset = U32(B, 10);
    const int32_t W = static_cast<int32_t>(U32(B, 18));
    const int32_t H = static_cast<int32_t>(U32(B, 22));
    const int Bits = B[28] | B[29] << 8;
    const uint32_t Compression = U32(B, 30);
    if ((Bits != 24 && Bits != 32) || (Compression != 0 && !(Compression == 3 && Bits == 32)) || W <= 0 ||
        H == 0 || W > 16384 || std::abs(H) > 16384) {
        Error = FileName + ": only uncompressed 24- and 32-bit BMP pictures are read";
        return false;
    }
    const int Rows = std::abs(H);
    // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes and are stored in 16.
    const size_t Stride = (static_cast<size_t>(W) * (Bits / 8) + 3) / 4 * 4;
    // Offset is compared first, so the unsigned subtraction cannot wrap.
    if (Offset > B.size() || B.size() - Offset < Stride * Rows) {
        Error = FileName + ": damaged BMP picture";
        return false;
    }
    Out.Width = W;
    Out.Height = Rows;
    Out.Pixels.resize(static_cast<size_t>(W) * Rows);
    for (int Y = 0; Y < Rows; ++Y) {
        const uint8_t* Row = B.data() + Offset + Stride * (H > 0 ? Rows - 1 - Y : Y); // positive: bottom-up
        for (int X = 0; X < W; ++X) {
            const uint8_t* P = Row + X * (Bits / 8);
            // BMP stores blue first, so the bytes are taken in reverse.
            Out.Pixels[static_cast<size_t>(Y) * W + X] = {P[2], P[1], P[0]};
        }
    }
    return true;
}

} // namespace vhook
