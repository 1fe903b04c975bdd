#include "engine/Previewer.h"

#include "engine/ffapi.h"
#include "platform/Installed.h"
#include "platform/MainThread.h"

#include <cstdio>

namespace trx {

namespace {

TInstalledFunction<TPreviewWindowFactory>& Factory() {
    static TInstalledFunction<TPreviewWindowFactory> F;
    return F;
}

} // namespace

void SetPreviewWindowFactory(TPreviewWindowFactory F) {
    Factory().Set(std::move(F));
}

std::string FormatPreviewTime(int64_t PTS) {
    if (PTS == AV_NOPTS_VALUE)
        return "N/A";
    const int64_t S = PTS / 1000000;
    char Buf[64];
    std::snprintf(Buf, sizeof(Buf), "%.2lld:%.2lld:%.2lld.%.3lld", static_cast<long long>(S / 60 / 60),
                  static_cast<long long>(S / 60 % 60), static_cast<long long>(S % 60),
                  static_cast<long long>((PTS % 1000000) * 1000 / 1000000));
    return Buf;
}

TCriticalSection& PreviewLock() {
    static TCriticalSection Lock;
    return Lock;
}

TPreviewer::~TPreviewer() {
    if (!FWindow)
        return;
    if (IsMainThread()) {
        FWindow.reset();
        return;
    }
    // The queued call holds the only share: a copy left here could outlive the main thread's
    // reset and destroy the window on this thread.
    QueueInMainThread([W = std::move(FWindow)]() mutable { W.reset(); });
}

bool TPreviewer::Preview(const TBitmap& Bitmap, int32_t FrameNumber, int64_t PTS) {
    if (!FClosed) {
        FBitmap = &Bitmap;
        FFrameNumber = FrameNumber;
        FPTS = PTS;
        CallInMainThread([this] { ShowFrame(); });
        FBitmap = nullptr;
    }
    return !FClosed;
}

void TPreviewer::ShowFrame() {
    if (FClosed)
        return;
    if (!FWindow) {
        if (const TPreviewWindowFactory Make = Factory().Get())
            FWindow = Make();
    }
    try {
        FClosed = !FWindow || !FWindow->Show(*FBitmap, FFrameNumber, FPTS, FormatPreviewTime(FPTS));
    } catch (...) {
        FClosed = true; // a window that fails ends its preview, never the conversion
    }
}

} // namespace trx
