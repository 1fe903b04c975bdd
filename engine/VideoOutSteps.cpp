/*
 * Does the arithmetic of the video output path on raw picture planes: how often a frame is
 * written, and how it is cropped, padded and deinterlaced. The functions keep no state between
 * calls and work only on what the caller passes in. Cropping, padding and band fitting accept only
 * formats that PlanarYuvDesc lets through, and take each plane's geometry from the format's chroma
 * shifts, offsets rounding down and plane sizes rounding up. The picture functions return false
 * before touching Dst when they cannot handle the input.
 */
#include "engine/VideoOutSteps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace trx {

// Returns how many times to write the frame: 0 drops it, 1 writes it, more repeats it. Delta
// counts in frames, and the 1.1 margin absorbs jitter, so -1.3 gives 0 and 1.05 gives 1.
int VideoSyncFrameCount(int32_t Method, bool VariableFps, double Delta, bool& ResetOutPts, double Span) {
    ResetOutPts = false;
    const bool DropOnly = Method == 2 || (Method < 0 && VariableFps);
    // A long frame adds its length to the drift: Delta 0.2 with Span 2.0 becomes 2.2 and yields
    // two copies. Drop-only mode ignores Span because it never repeats a frame.
    if (!DropOnly && Span > 1.1)
        Delta += Span;
    if (Delta < -1.1)
        return 0;
    // Drop-only mode answers just 0 or 1. A frame that is ahead, say Delta 0.9, is written once
    // and ResetOutPts tells the caller, in place of filling the gap with copies.
    if (DropOnly) {
        if (Delta <= -0.6)
            return 0;
        if (Delta > 0.6)
            ResetOutPts = true;
        return 1;
    }
    // Rounds to the nearest count: 1.4 gives 1 and 2.6 gives 3.
    if (Delta > 1.1)
        return int(std::nearbyint(Delta));
    return 1;
}

namespace {

// Planar YUV or gray, one byte or more per sample, no palette: what the view and filler take.
const AVPixFmtDescriptor* PlanarYuvDesc(AVPixelFormat PixFmt) {
    // The sign test keeps AV_PIX_FMT_NONE, which is -1, out of the lookup.
    const AVPixFmtDescriptor* D = PixFmt >= 0 ? ffapi::av_pix_fmt_desc_get(PixFmt) : nullptr;
    if (!D)
        return nullptr;
    if (D->flags &
        (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB))
        return nullptr;
    // Gray has a single component and no planar flag, so only formats with more components must
    // carry it; packed YUV such as YUYV stops here.
    if (D->nb_components > 1 && !(D->flags & AV_PIX_FMT_FLAG_PLANAR))
        return nullptr;
    return D;
}

// Divides by a power of two rounding up, by shifting the negated value: 5 with shift 1 gives 3,
// where a plain shift gives 2. Odd picture sizes need that last chroma sample.
int ShiftUp(int V, int Shift) {
    return -((-V) >> Shift);
}

// Only planes 1 and 2 are subsampled; luma and alpha stay at full size.
int PlaneShiftW(const AVPixFmtDescriptor* D, int Plane) {
    return Plane == 1 || Plane == 2 ? D->log2_chroma_w : 0;
}

int PlaneShiftH(const AVPixFmtDescriptor* D, int Plane) {
    return Plane == 1 || Plane == 2 ? D->log2_chroma_h : 0;
}

// Bytes per sample of each plane (the step of its component).
std::array<int, 4> PlaneSteps(const AVPixFmtDescriptor* D) {
    // Planes without a component keep step 0, which CropPictureView uses to skip them.
    std::array<int, 4> Steps{};
    for (int C = 0; C < D->nb_components; ++C)
        Steps[size_t(D->comp[C].plane)] = D->comp[C].step;
    return Steps;
}

} // namespace

// Copies no pixels: Dst points into Src's buffers, which must outlive it. Only the top and left
// offsets are applied, so the caller has to work with the reduced width and height itself.
// Building the view in a local lets Dst and Src be the same object.
bool CropPictureView(TAVPicture& Dst, const TAVPicture& Src, AVPixelFormat PixFmt, int Top, int Left) {
    const AVPixFmtDescriptor* D = PlanarYuvDesc(PixFmt);
    // Bands off the chroma grid are taken: the chroma planes move by the band rounded down.
    if (!D || Top < 0 || Left < 0)
        return false;
    const std::array<int, 4> Steps = PlaneSteps(D);
    TAVPicture V;
    for (int P = 0; P < 4; ++P) {
        V.linesize[P] = Src.linesize[P];
        if (!Src.data[P] || !Steps[size_t(P)])
            continue;
        // For 4:2:0 with Top 6 and Left 10, luma moves 6 rows and 10 samples, chroma 3 rows and 5
        // samples.
        V.data[P] = Src.data[P] + ptrdiff_t(Top >> PlaneShiftH(D, P)) * Src.linesize[P] +
                    ptrdiff_t(Left >> PlaneShiftW(D, P)) * Steps[size_t(P)];
    }
    Dst = V;
    return true;
}

namespace {

// One dimension of FitBandsToChromaGrid.
void FitDimension(int Shift, int In, int& Size, int& CropNear, int& CropFar, int& PadNear, int& PadFar) {
    int Excess = Size & ((1 << Shift) - 1);
    if (Excess == 0 || Size - Excess <= 0)
        return;
    // Must be read before Size and the bands change. It is true when the cropped input fits the
    // inner area one to one.
    const bool Unscaled = In - (CropNear + CropFar) == Size - (PadNear + PadFar);
    Size -= Excess;
    // The far pad gives way first, then the near pad. With Shift 2, Size 103, PadFar 2 and PadNear
    // 4, Size becomes 100, PadFar 0 and PadNear 3.
    const int FromFar = std::min(Excess, PadFar);
    PadFar -= FromFar;
    Excess -= FromFar;
    const int FromNear = std::min(Excess, PadNear);
    PadNear -= FromNear;
    Excess -= FromNear;
    // What the pads could not absorb comes off the picture. An unscaled one is cropped by as much,
    // so it stays one to one: In and Size 101 with Shift 1 and no bands give Size 100 and CropFar
    // 1.
    if (Unscaled)
        CropFar += Excess;
}

} // namespace

void FitBandsToChromaGrid(AVPixelFormat PixFmt, int InWidth, int InHeight, int& Width, int& Height,
                          TBands& B) {
    const AVPixFmtDescriptor* D = PlanarYuvDesc(PixFmt);
    if (!D)
        return;
    FitDimension(D->log2_chroma_w, InWidth, Width, B.CropLeft, B.CropRight, B.PadLeft, B.PadRight);
    FitDimension(D->log2_chroma_h, InHeight, Height, B.CropTop, B.CropBottom, B.PadTop, B.PadBottom);
}

// With a null Src, or a plane missing from it, only the bands are painted and the inner area keeps
// what Dst already holds. Note that Height comes before Width.
bool PadPicture(TAVPicture& Dst, const TAVPicture* Src, int Height, int Width, AVPixelFormat PixFmt,
                int PadTop, int PadBottom, int PadLeft, int PadRight, const std::array<int32_t, 3>& Color) {
    const AVPixFmtDescriptor* D = PlanarYuvDesc(PixFmt);
    // Filling and copying count one byte per sample, hence the 8-bit limit.
    if (!D || D->comp[0].depth != 8)
        return false;
    if (PadTop < 0 || PadBottom < 0 || PadLeft < 0 || PadRight < 0 || PadTop + PadBottom > Height ||
        PadLeft + PadRight > Width)
        return false;
    const int InnerW = Width - PadLeft - PadRight, InnerH = Height - PadTop - PadBottom;
    for (int P = 0; P < 4; ++P) {
        if (!Dst.data[P])
            continue;
        const int Sw = PlaneShiftW(D, P), Sh = PlaneShiftH(D, P);
        const int PlaneW = ShiftUp(Width, Sw), PlaneH = ShiftUp(Height, Sh);
        // With Width 8, PadLeft 3 and a chroma shift of 1, the plane is 4 wide, X0 is 1 and W is
        // 3. The limits keep the fill lengths below from going negative.
        const int X0 = std::min(PadLeft >> Sw, PlaneW), Y0 = std::min(PadTop >> Sh, PlaneH);
        const int W = std::min(ShiftUp(InnerW, Sw), PlaneW - X0),
                  H = std::min(ShiftUp(InnerH, Sh), PlaneH - Y0);
        // Alpha is filled opaque; the other planes take their own Color entry, clamped to a byte.
        const uint8_t Fill = P == 3 ? 255 : uint8_t(std::clamp(Color[size_t(std::min(P, 2))], 0, 255));
        for (int Y = 0; Y < PlaneH; ++Y) {
            uint8_t* Row = Dst.data[P] + ptrdiff_t(Y) * Dst.linesize[P];
            if (Y < Y0 || Y >= Y0 + H) {
                std::memset(Row, Fill, size_t(PlaneW));
                continue;
            }
            std::memset(Row, Fill, size_t(X0));
            std::memset(Row + X0 + W, Fill, size_t(PlaneW - X0 - W));
            if (Src && Src->data[P])
                std::memcpy(Row + X0, Src->data[P] + ptrdiff_t(Y - Y0) * Src->linesize[P], size_t(W));
        }
    }
    return true;
}

// Keeps the even lines and rebuilds each odd one from itself and its two neighbours on either
// side.
bool DeinterlacePicture(TAVPicture& Dst, const TAVPicture& Src, AVPixelFormat PixFmt, int Width, int Height) {
    int Sw = 0, Sh = 0, Planes = 3;
    switch (PixFmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        Sw = Sh = 1;
        break;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        Sw = 1;
        break;
    case AV_PIX_FMT_YUV444P:
        break;
    case AV_PIX_FMT_YUV411P:
        Sw = 2;
        break;
    case AV_PIX_FMT_GRAY8:
        Planes = 1;
        break;
    default:
        return false;
    }
    // Multiples of 4 divide evenly by every chroma shift chosen above.
    if (Width <= 0 || Height <= 0 || (Width & 3) || (Height & 3))
        return false;
    for (int P = 0; P < Planes; ++P) {
        const int W = P ? Width >> Sw : Width, H = P ? Height >> Sh : Height;
        const uint8_t* S = Src.data[P];
        const int Ls = Src.linesize[P];
        auto Line = [&](int Y) { return S + ptrdiff_t(std::clamp(Y, 0, H - 1)) * Ls; };
        for (int Y = 0; Y < H; ++Y) {
            uint8_t* Out = Dst.data[P] + ptrdiff_t(Y) * Dst.linesize[P];
            if (!(Y & 1)) {
                if (Out != Line(Y))
                    std::memmove(Out, Line(Y), size_t(W));
                continue;
            }
            const uint8_t *A = Line(Y - 2), *B = Line(Y - 1), *C = Line(Y), *E = Line(Y + 1),
                          *F = Line(Y + 2);
            for (int X = 0; X < W; ++X) {
                // The weights sum to 8 and the 4 rounds, so a flat 100 gives 804 >> 3 = 100. Sharp
                // edges can leave the byte range, as low as -64 or as high as 319, hence the
                // clamp.
                int V = (-A[X] + 4 * B[X] + 2 * C[X] + 4 * E[X] - F[X] + 4) >> 3;
                Out[X] = uint8_t(std::clamp(V, 0, 255));
            }
        }
    }
    return true;
}

} // namespace trx
