// Run-time bindings of the FFmpeg 5.1 libraries. Every library call of the engine goes through a
// pointer in ffapi:: that the loader fills with dlsym; nothing links against libav*/libsw*, so a
// direct call does not link. Add a function by adding one FFAPI line to ffapi_list.inc.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "engine/MyUtilStubs.h"

#include <cstddef>
#include <span>

namespace ffapi {

// Library ids, as in the loader's table.
enum LibId : int {
    libAVCodec = 0,
    libAVDevice = 1,
    libAVFilter = 2,
    libAVFormat = 3,
    libAVUtil = 4,
    libSWScale = 5,
    libMyUtil = 6,
    libSDL = 7,
    libSWResample = 8,
};

#define FFAPI(lib, fn) extern decltype(&::fn) fn;
#include "engine/ffapi_list.inc"
#undef FFAPI

struct Binding {
    int Lib;          // LibId of the library that exports the function
    const char* Name; // export name
    void** Slot;      // the pointer to fill
};

// Every binding, in list order (each library's list starts with its *_version()).
std::span<const Binding> Bindings();

} // namespace ffapi
