// The preview step of the video output: at most one frame per preview interval becomes a 24-bit
// bitmap for the preview-bitmap event or the preview window. The flags and the previewer change
// under PreviewLock; the hand-over to the event or the window happens after the lock is left, so a
// main thread that waits for PreviewLock (a flag change) never waits for a thread that waits for it.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "engine/Previewer.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"

namespace trx {

namespace {
constexpr uint32_t kPreviewWindow = 1;
constexpr uint32_t kPreviewBitmap = 2;
} // namespace

void TCustomFFmpeg::FreePreview() {
    std::shared_ptr<TPreviewer> Old;
    {
        TMainAwareGuard<TCriticalSection> G(PreviewLock());
        TEngineLockScope Scope;
        if (FPreviewConverter)
            ResetRGBConverter(*FPreviewConverter);
        Old = std::move(FPreviewer);
        FLastPreviewTime = 0;
        FCurrentTime = 0;
    }
}

void TCustomFFmpeg::SetPreviewFlags(uint32_t Flags) {
    std::shared_ptr<TPreviewer> Old;
    TMainAwareGuard<TCriticalSection> G(PreviewLock());
    TEngineLockScope Scope;
    if ((FPreviewFlags & kPreviewWindow) && !(Flags & kPreviewWindow))
        Old = FPreviewer; // freed after the lock is left
    DoSetPreviewFlags(Flags);
}

void TCustomFFmpeg::ChangePreviewFlags(uint32_t Mask, bool On) {
    std::shared_ptr<TPreviewer> Old;
    TMainAwareGuard<TCriticalSection> G(PreviewLock());
    TEngineLockScope Scope;
    const uint32_t Flags = On ? (FPreviewFlags | Mask) : (FPreviewFlags & ~Mask);
    if ((FPreviewFlags & kPreviewWindow) && !(Flags & kPreviewWindow))
        Old = FPreviewer; // freed after the lock is left
    DoSetPreviewFlags(Flags);
}

void TCustomFFmpeg::DoSetPreviewFlags(uint32_t Flags) {
    if (Flags == FPreviewFlags)
        return;
    if ((FPreviewFlags & kPreviewWindow) && !(Flags & kPreviewWindow))
        FPreviewer.reset(); // its window goes on the main thread, unwaited
    FPreviewFlags = Flags;
}

void TCustomFFmpeg::DoPreview(const TAVPicture& Picture, const AVCodecContext* Enc, int64_t Pts) {
    uint32_t Kind = 0;
    TFFmpegPreviewBitmapEvent Event;
    std::shared_ptr<TPreviewer> Window;
    const int64_t PTS = Pts == AV_NOPTS_VALUE
                            ? AV_NOPTS_VALUE
                            : ffapi::av_rescale_q(Pts, Enc->time_base, AVRational{1, 1000000});
    const int32_t FrameNumber = FHookFrameNumber;
    {
        TMainAwareGuard<TCriticalSection> G(PreviewLock());
        TEngineLockScope Scope;
        const uint32_t Flags = FPreviewFlags;
        if ((Flags & kPreviewBitmap) && FOnPreviewBitmap)
            Kind = kPreviewBitmap; // the event has precedence over the window
        else if (Flags & kPreviewWindow)
            Kind = kPreviewWindow;
        else
            return;
        FCurrentTime = FPreviewClock ? FPreviewClock() : ffapi::av_gettime();
        if (FCurrentTime - FLastPreviewTime <= FPreviewInterval)
            return;
        FLastPreviewTime = FCurrentTime;
        if (!PictureToBitmap(*FPreviewConverter, Picture, Enc->pix_fmt, Enc->width, Enc->height)) {
            GetFFLogger()->Log(this, llError, "Cannot initialize the toRGB conversion context");
            DoSetPreviewFlags(Flags & ~Kind);
            return;
        }
        if (Kind == kPreviewBitmap) {
            Event = FOnPreviewBitmap;
        } else {
            if (!FPreviewer)
                FPreviewer = std::make_shared<TPreviewer>();
            Window = FPreviewer;
        }
    }
    // The bitmap is the converter's own: valid only during the call. Only this run's thread uses the
    // converter, so it stays untouched while the lock is left.
    TBitmap& Bitmap = *FPreviewConverter->Bitmap;
    if (Kind == kPreviewBitmap) {
        Event(*this, Bitmap, FrameNumber, PTS);
        return;
    }
    if (Window->Preview(Bitmap, FrameNumber, PTS))
        return;
    // Closed by the user: this conversion's window preview ends, unless the flags changed meanwhile.
    TMainAwareGuard<TCriticalSection> G(PreviewLock());
    TEngineLockScope Scope;
    if (FPreviewer == Window)
        DoSetPreviewFlags(FPreviewFlags & ~kPreviewWindow);
    Window.reset();
}

} // namespace trx
