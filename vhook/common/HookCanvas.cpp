/*
 * Reads and blends single pixels of a picture in its native format. The constructor reduces the
 * pixel format to a kind plus a few layout numbers (subsampling shifts, byte positions, range),
 * and Get and Blend work from those alone. YUV kinds convert the colour on the way in or out,
 * packed RGB is accessed directly. A kind of None, left by an unknown format or a missing plane,
 * makes Blend do nothing and Get return black.
 */
#include "vhook/common/HookCanvas.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstddef>

namespace vhook {

namespace {

uint8_t Clip(int V) {
    return static_cast<uint8_t>(std::clamp(V, 0, 255));
}

// BT.601, limited range for yuv*, full range for the "j" formats; 16-bit fixed point.
void ToYuv(Rgb C, bool Full, uint8_t& Y, uint8_t& U, uint8_t& V) {
    const int R = C.R, G = C.G, B = C.B;
    if (Full) {
        // The luma weights add up to 65536, so white stays 255, and each chroma row adds up to 0,
        // so greys give exactly 128. Adding 32768 rounds to nearest. Clip is needed: pure blue
        // reaches 128 + 128 = 256 in U.
        Y = Clip((19595 * R + 38470 * G + 7471 * B + 32768) >> 16);
        U = Clip(((-11059 * R - 21709 * G + 32768 * B + 32768) >> 16) + 128);
        V = Clip(((32768 * R - 27439 * G - 5329 * B + 32768) >> 16) + 128);
    } else {
        // Here the weights are scaled to 219 luma steps and 224 chroma steps: white becomes 219 +
        // 16 = 235, and pure blue gives U = 112 + 128 = 240.
        Y = Clip(((16829 * R + 33039 * G + 6416 * B + 32768) >> 16) + 16);
        U = Clip(((-9714 * R - 19070 * G + 28784 * B + 32768) >> 16) + 128);
        V = Clip(((28784 * R - 24103 * G - 4681 * B + 32768) >> 16) + 128);
    }
}

Rgb FromYuv(int Y, int U, int V, bool Full) {
    U -= 128;
    V -= 128;
    if (!Full)
        Y = (Y - 16) * 76309 >> 16; // 255/219
    // Limited-range chroma spans 224 steps, so it is stretched to 255 to match the luma scaled
    // above.
    const double Cs = Full ? 1.0 : 255.0 / 224.0;
    const double R = Y + 1.402 * Cs * V;
    const double G = Y - 0.344136 * Cs * U - 0.714136 * Cs * V;
    const double B = Y + 1.772 * Cs * U;
    // Adding 0.5 before the truncating cast rounds non-negative values to nearest; negative ones
    // end at 0 through Clip.
    return {Clip(static_cast<int>(R + 0.5)), Clip(static_cast<int>(G + 0.5)),
            Clip(static_cast<int>(B + 0.5))};
}

// Weighted mean with rounding. Alpha 255 returns New exactly and 0 returns Old; 100 and 200 at 128
// give 38427 / 255 = 150. Alpha must lie in 0..255.
uint8_t Mix(uint8_t Old, uint8_t New, int Alpha) {
    return static_cast<uint8_t>((Old * (255 - Alpha) + New * Alpha + 127) / 255);
}

} // namespace

Canvas::Canvas(FrameHookPicture* Picture, int PixFmt, int Width, int Height)
    : FPic(Picture), FWidth(Width), FHeight(Height) {
    // Returning here leaves the kind at None, so Supported is false and the picture pointer is not
    // used by Get or Blend for drawing.
    if (!Picture || !Picture->data[0] || Width <= 0 || Height <= 0)
        return;
    // W and H are shifts, not factors: 1, 1 means one chroma sample for 2x2 pixels, and 2, 0 one
    // for four pixels in a row.
    auto Planar = [&](int W, int H, bool Full) {
        FKind = Kind::Planar;
        FLog2W = W;
        FLog2H = H;
        FFullRange = Full;
    };
    // R, G and B are byte positions inside a pixel of the given size. An alpha or padding byte has
    // no position here, so Blend leaves it as it was.
    auto Packed = [&](int Bytes, int R, int G, int B) {
        FKind = Kind::Packed;
        FBytes = Bytes;
        FR = R;
        FG = G;
        FB = B;
    };
    switch (PixFmt) {
    case AV_PIX_FMT_YUV420P:
        Planar(1, 1, false);
        break;
    case AV_PIX_FMT_YUVJ420P:
        Planar(1, 1, true);
        break;
    case AV_PIX_FMT_YUV422P:
        Planar(1, 0, false);
        break;
    case AV_PIX_FMT_YUVJ422P:
        Planar(1, 0, true);
        break;
    case AV_PIX_FMT_YUV444P:
        Planar(0, 0, false);
        break;
    case AV_PIX_FMT_YUVJ444P:
        Planar(0, 0, true);
        break;
    case AV_PIX_FMT_YUV440P:
        Planar(0, 1, false);
        break;
    case AV_PIX_FMT_YUVJ440P:
        Planar(0, 1, true);
        break;
    case AV_PIX_FMT_YUV411P:
        Planar(2, 0, false);
        break;
    case AV_PIX_FMT_YUV410P:
        Planar(2, 2, false);
        break;
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
        FKind = Kind::SemiPlanar;
        FLog2W = FLog2H = 1;
        // Both chroma values share the second plane as byte pairs, U first in NV12 and V first in
        // NV21.
        FVFirst = PixFmt == AV_PIX_FMT_NV21;
        break;
    case AV_PIX_FMT_GRAY8:
        FKind = Kind::Gray;
        break;
    case AV_PIX_FMT_RGB24:
        Packed(3, 0, 1, 2);
        break;
    case AV_PIX_FMT_BGR24:
        Packed(3, 2, 1, 0);
        break;
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_RGB0:
        Packed(4, 0, 1, 2);
        break;
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0:
        Packed(4, 2, 1, 0);
        break;
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_0RGB:
        Packed(4, 1, 2, 3);
        break;
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_0BGR:
        Packed(4, 3, 2, 1);
        break;
    default:
        break;
    }
    // Checked after the switch because only then is it known which planes the format needs.
    if ((FKind == Kind::Planar && (!Picture->data[1] || !Picture->data[2])) ||
        (FKind == Kind::SemiPlanar && !Picture->data[1]))
        FKind = Kind::None;
}

Rgb Canvas::Get(int X, int Y) const {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight)
        return {};
    // The row offset is computed in ptrdiff_t so that row times stride does not overflow int on
    // big pictures.
    const uint8_t* L = FPic->data[0] + static_cast<std::ptrdiff_t>(Y) * FPic->linesize[0];
    const int Cx = X >> FLog2W, Cy = Y >> FLog2H;
    switch (FKind) {
    case Kind::Planar:
        return FromYuv(L[X], FPic->data[1][static_cast<std::ptrdiff_t>(Cy) * FPic->linesize[1] + Cx],
                       FPic->data[2][static_cast<std::ptrdiff_t>(Cy) * FPic->linesize[2] + Cx], FFullRange);
    case Kind::SemiPlanar: {
        // A chroma pair takes two bytes: at X = 5 the column is 5 >> 1 = 2, so the pair starts at
        // byte 4.
        const uint8_t* C = FPic->data[1] + static_cast<std::ptrdiff_t>(Cy) * FPic->linesize[1] + 2 * Cx;
        return FromYuv(L[X], C[FVFirst ? 1 : 0], C[FVFirst ? 0 : 1], false);
    }
    case Kind::Gray:
        return {L[X], L[X], L[X]};
    case Kind::Packed: {
        const uint8_t* P = L + X * FBytes;
        return {P[FR], P[FG], P[FB]};
    }
    case Kind::None:
        break;
    }
    return {};
}

void Canvas::Blend(int X, int Y, Rgb C, int Alpha) {
    if (X < 0 || Y < 0 || X >= FWidth || Y >= FHeight || Alpha <= 0 || FKind == Kind::None)
        return;
    // A larger Alpha would turn the old pixel's weight in Mix negative.
    Alpha = std::min(Alpha, 255);
    uint8_t* L = FPic->data[0] + static_cast<std::ptrdiff_t>(Y) * FPic->linesize[0];
    if (FKind == Kind::Packed) {
        uint8_t* P = L + X * FBytes;
        P[FR] = Mix(P[FR], C.R, Alpha);
        P[FG] = Mix(P[FG], C.G, Alpha);
        P[FB] = Mix(P[FB], C.B, Alpha);
        return;
    }
    uint8_t Yv, U, V;
    // Gray pictures are treated as full range, which matches Get returning the stored byte as it
    // is.
    ToYuv(C, FFullRange || FKind == Kind::Gray, Yv, U, V);
    if (FKind == Kind::Gray) {
        L[X] = Mix(L[X], Yv, Alpha);
        return;
    }
    L[X] = Mix(L[X], Yv, Alpha);
    const int Mw = (1 << FLog2W) - 1, Mh = (1 << FLog2H) - 1;
    // Chroma is blended once per block, by its top-left pixel. In 4:2:0, pixel (4, 6) writes
    // chroma (2, 3) while (5, 6) changes luma only. Blending for all four pixels would apply the
    // coverage four times, and half coverage would come out near 94 percent.
    if ((X & Mw) || (Y & Mh))
        return;
    const int Cx = X >> FLog2W, Cy = Y >> FLog2H;
    if (FKind == Kind::Planar) {
        uint8_t* Up = FPic->data[1] + static_cast<std::ptrdiff_t>(Cy) * FPic->linesize[1] + Cx;
        uint8_t* Vp = FPic->data[2] + static_cast<std::ptrdiff_t>(Cy) * FPic->linesize[2] + Cx;
        *Up = Mix(*Up, U, Alpha);
        *Vp = Mix(*Vp, V, Alpha);
    } else {
        uint8_t* P = FPic->data[1] + static_cast<std::ptrdiff_t>(Cy) * FPic->linesize[1] + 2 * Cx;
        P[FVFirst ? 1 : 0] = Mix(P[FVFirst ? 1 : 0], U, Alpha);
        P[FVFirst ? 0 : 1] = Mix(P[FVFirst ? 0 : 1], V, Alpha);
    }
}

} // namespace vhook
