/* What a video-hook module sees of the engine: the picture record and the three entry points it
 * exports with C linkage. Modules include this header only; they never call into the engine.
 *
 *   int  Configure(void** ctxp, int argc, char* argv[]);   optional; 0 accepts the hook
 *   void Process(void* ctx, FrameHookPicture* picture, int pix_fmt, int width, int height,
 *                int64_t pts);                             required; changes the picture in place
 *   void Release(void* ctx);                               optional; frees what Configure made
 *
 * argv[0] is the module's file name, argv[argc] is NULL; the strings stay valid until Release.
 * pix_fmt is an AVPixelFormat value of the FFmpeg the engine runs on (libavutil 57), pts is in
 * microseconds. A module is loaded with dlopen(RTLD_NOW | RTLD_LOCAL) and never unloaded; libraries it
 * needs beside itself must be found through its RUNPATH (e.g. $ORIGIN), as the engine changes no
 * search path. Configure runs with the module's folder as the current directory. */
#ifndef TRX_FRAME_HOOK_MODULE_H
#define TRX_FRAME_HOOK_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FrameHookPicture {
    uint8_t* data[4];
    int linesize[4];
} FrameHookPicture;

typedef int (*FrameHookConfigureFn)(void** ctxp, int argc, char* argv[]);
typedef void (*FrameHookProcessFn)(void* ctx, FrameHookPicture* picture, int pix_fmt, int width, int height,
                                   int64_t pts);
typedef void (*FrameHookReleaseFn)(void* ctx);

#define TRX_HOOK_API __attribute__((visibility("default")))

#ifdef __cplusplus
}
#endif

#endif
