// Frame hooks of the engine object: the "vhook" option, the per-picture hook step and the custom hook.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "engine/FrameHook.h"
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>

namespace trx {

void TCustomFFmpeg::OptVideoHook(const char* Value) {
    const std::string Arg = Value ? Value : "";
    // Hooks may keep pointers into their arguments: the copy lives until the hooks are released.
    char* Args = ffapi::av_strdup(Arg.c_str());
    if (Args)
        FHookArgs.push_back(Args);
    char* Argv[MAX_HOOK_ARGS + 1];
    const int Argc = SplitHookArguments(Args, Argv);
    if (!Args || FrameHookAdd(FHookList, Argc, Argv) != 0)
        throw FFmpegException("Failed to add video hook function: " + Arg);
    FUsingVHook = true;
}

void TCustomFFmpeg::ReleaseFrameHooks() {
    FrameHookRelease(FHookList);
    for (char*& Args : FHookArgs)
        ffapi::av_freep(&Args);
    FHookArgs.clear();
}

void TCustomFFmpeg::RunFrameHooks(TAVPicture& Picture, AVPixelFormat PixFmt, int Width, int Height,
                                  int64_t Pts) {
    if (FOnCustomHook)
        DoCustomHook(Picture, PixFmt, Width, Height, Pts);
    else if (FUsingVHook)
        FrameHookProcess(FHookList, Picture, PixFmt, Width, Height, Pts);
}

void TCustomFFmpeg::DoCustomHook(TAVPicture& Picture, const AVCodecContext* Dec, int64_t Pts) {
    DoCustomHook(Picture, Dec->pix_fmt, Dec->width, Dec->height, Pts);
}

void TCustomFFmpeg::DoCustomHook(TAVPicture& Picture, AVPixelFormat PixFmt, int Width, int Height,
                                 int64_t Pts) {
    TRGBConverter& Conv = *FHookConverter;
    bool Stop = !PictureToBitmap(Conv, Picture, PixFmt, Width, Height);
    if (Stop) {
        GetFFLogger()->Log(this, llError, "Cannot initialize the toRGB conversion context");
    } else {
        bool Update = true;
        try {
            FOnCustomHook(*this, *Conv.Bitmap, FHookFrameNumber, Pts, Update, Stop);
        } catch (const std::exception& E) {
            GetFFLogger()->Log(this, llError, std::string("Error occurs OnCustomHook: ") + E.what());
            Update = false;
        } catch (...) {
            GetFFLogger()->Log(this, llError, "Error occurs OnCustomHook: unknown exception");
            Update = false;
        }
        // Rows of a bitmap the handler resized no longer fit the picture: nothing is written back.
        if (Update && (Conv.Bitmap->Width() != Width || Conv.Bitmap->Height() != Height)) {
            GetFFLogger()->Log(this, llError, "Error occurs OnCustomHook: the bitmap's size was changed");
            Update = false;
        }
        if (Update) {
            // A bitmap row holds 3 * Width pixel bytes; the picture's line size is padded, so only
            // those bytes are copied back.
            const size_t Bytes = static_cast<size_t>(Width) * 3;
            for (int Y = 0; Y < Height; ++Y)
                std::memcpy(Conv.Picture.data[0] + static_cast<ptrdiff_t>(Y) * Conv.Picture.linesize[0],
                            Conv.Bitmap->ScanLine(Y), Bytes);
            // Unless the rows went straight into the picture, convert them back into its planes
            // (also BGR24 of odd size, whose rows went through the converter's own buffer).
            if (Conv.Picture.data[0] != Picture.data[0]) {
                Conv.FromRGBContext =
                    ffapi::sws_getCachedContext(Conv.FromRGBContext, Width, Height, Conv.DstPixFmt, Width,
                                                Height, PixFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
                if (!Conv.FromRGBContext) {
                    GetFFLogger()->Log(this, llError, "Cannot initialize the fromRGB conversion context");
                    Stop = true;
                } else {
                    ffapi::sws_scale(Conv.FromRGBContext, Conv.DstPicture.data, Conv.DstPicture.linesize, 0,
                                     Height, Picture.data, Picture.linesize);
                }
            }
        }
    }
    if (Stop) {
        FOnCustomHook = nullptr;
        FUsingVHook = false;
    }
}

} // namespace trx
