// The picture steps of the video output that the libraries no longer offer, and its frame-rate
// decision: a crop view, a border filler, a one-in one-out deinterlacer, and the number of output
// frames a picture becomes.
#pragma once

#include "engine/FFUtils.h"
#include "engine/ffapi.h"

#include <array>
#include <cstdint>

namespace trx {

// Number of output frames for one picture under a video sync method other than 0. Delta is the
// input position less the output frame counter, in encoder ticks. VariableFps: the output format
// takes a variable frame rate. ResetOutPts is set when the output counter is to jump to the input
// position. Span: how many ticks the picture lasts; where the picture is copied and lasts more than
// 1.1 ticks (a rise in frame rate), it is counted to its end, so that its copies fill the slots it
// is shown in and it starts in the slot nearest its own time, not in the slots before it.
int VideoSyncFrameCount(int32_t Method, bool VariableFps, double Delta, bool& ResetOutPts, double Span = 0);

// Dst := Src moved by Top rows and Left columns (chroma planes by the subsampled amounts, rounded
// down). False for formats other than planar YUV or gray.
bool CropPictureView(TAVPicture& Dst, const TAVPicture& Src, AVPixelFormat PixFmt, int Top, int Left);

// Crop and pad bands of one output stream, in pixels.
struct TBands {
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
};

// Rounds the output size (Width x Height, borders included) down to the chroma grid of PixFmt, as
// a crop of a subsampled picture does: the lost line comes off the far border, else the near one,
// else, where the kept picture fills the inner area unscaled (InWidth x InHeight is the input
// size), one more line is cropped at the far side. Other formats and sizes on the grid are left.
void FitBandsToChromaGrid(AVPixelFormat PixFmt, int InWidth, int InHeight, int& Width, int& Height,
                          TBands& B);

// Draws the borders of Dst (Width x Height, 8-bit planar YUV or gray) in Color (Y, U, V) and, when
// Src is given, copies Src inside them. False for other formats or borders larger than the picture.
bool PadPicture(TAVPicture& Dst, const TAVPicture* Src, int Height, int Width, AVPixelFormat PixFmt,
                int PadTop, int PadBottom, int PadLeft, int PadRight, const std::array<int32_t, 3>& Color);

// Dst := Src deinterlaced: top-field lines kept, each other line the vertical low-pass
// (-1, 4, 2, 4, -1) / 8 of the five lines around it. Takes yuv420p, yuvj420p, yuv422p, yuvj422p,
// yuv444p, yuv411p and gray with both sizes multiples of 4; False otherwise (Dst untouched).
bool DeinterlacePicture(TAVPicture& Dst, const TAVPicture& Src, AVPixelFormat PixFmt, int Width, int Height);

} // namespace trx
