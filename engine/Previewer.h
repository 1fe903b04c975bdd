// The preview window of a conversion. The engine knows no toolkit: the application installs a
// factory of windows (Qt there, a recording fake in tests), and the previewer hands each frame to
// its window on the main thread.
#pragma once

#include "platform/Locks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace trx {

class TBitmap;

// One preview window, made, used and destroyed on the main thread only.
class IPreviewWindow {
public:
    virtual ~IPreviewWindow() = default;
    // Shows a frame: the window takes its client size from the first frame and keeps it, its title
    // is Caption. Bitmap is valid only during the call (copy what is painted later). A window the
    // user has closed draws nothing and returns false.
    virtual bool Show(const TBitmap& Bitmap, int32_t FrameNumber, int64_t PTS,
                      const std::string& Caption) = 0;
};

using TPreviewWindowFactory = std::function<std::unique_ptr<IPreviewWindow>()>;

// Installs the window factory of the process (none: window previews show nothing and end at once).
void SetPreviewWindowFactory(TPreviewWindowFactory Factory);

// "N/A" for AV_NOPTS_VALUE, else "hh:mm:ss.mmm" of a time in microseconds.
std::string FormatPreviewTime(int64_t PTS);

// The one lock of the preview flags of every engine object. Take it with TMainAwareGuard.
TCriticalSection& PreviewLock();

class TPreviewer {
public:
    TPreviewer() = default;
    // The window goes on the main thread; nobody waits for it.
    ~TPreviewer();
    TPreviewer(const TPreviewer&) = delete;
    TPreviewer& operator=(const TPreviewer&) = delete;

    // Shows the frame on the main thread (the caller waits for it there) unless the window was
    // closed; False once it is. Never call it holding PreviewLock.
    bool Preview(const TBitmap& Bitmap, int32_t FrameNumber, int64_t PTS);

private:
    void ShowFrame(); // main thread

    std::shared_ptr<IPreviewWindow> FWindow; // touched on the main thread only
    bool FClosed = false;
    const TBitmap* FBitmap = nullptr;
    int32_t FFrameNumber = 0;
    int64_t FPTS = 0;
};

} // namespace trx
