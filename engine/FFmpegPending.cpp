// Steps of later concerns that the run control already calls. Each goes to its own file when its
// concern is built; until then a run cannot convert, and the rest has nothing to free.
#include "engine/FFmpeg.h"

namespace trx {

int TCustomFFmpeg::ConfigureFilters(TInputStreamState&, TOutputStreamState&) {
    FLastErrMsg = "video filters are not available in this build";
    return -1;
}

void TCustomFFmpeg::FreePreview() {
    ResetRGBConverter(*FPreviewConverter);
    FLastPreviewTime = 0;
    FCurrentTime = 0;
}

void TCustomFFmpeg::SetPreviewFlags(uint32_t Flags) {
    FPreviewFlags = Flags;
}

} // namespace trx
