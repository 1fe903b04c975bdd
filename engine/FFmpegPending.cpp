// Steps of later concerns that the run control already calls. Each goes to its own file when its
// concern is built; until then a run cannot convert, and the rest has nothing to free.
#include "engine/FFmpeg.h"

namespace trx {

void TCustomFFmpeg::Transcode() {
    throw FFmpegException("Transcoding is not available in this build");
}

void TCustomFFmpeg::FreePreview() {
    ResetRGBConverter(*FPreviewConverter);
    FLastPreviewTime = 0;
    FCurrentTime = 0;
}

void TCustomFFmpeg::SetPreviewFlags(uint32_t Flags) {
    FPreviewFlags = Flags;
}

void TCustomFFmpeg::ReleaseFrameHooks() {
    FHookList = nullptr;
}

// Options whose handlers come with their concerns (frame hooks, extra output streams).
void TCustomFFmpeg::OptVideoHook(const char*) {
    throw FFmpegException("TODO: option - vhook");
}

void TCustomFFmpeg::OptNewVideoStream() {
    throw FFmpegException("TODO: option - newvideo");
}

void TCustomFFmpeg::OptNewAudioStream() {
    throw FFmpegException("TODO: option - newaudio");
}

void TCustomFFmpeg::OptNewSubtitleStream() {
    throw FFmpegException("TODO: option - newsubtitle");
}

} // namespace trx
