// Video output: first version, enough for the transcode loop to convert end to end. Every decoded
// picture becomes one output frame (no frame-rate sync, crop, pad, hooks or preview yet), scaled to
// the encoder's size and format when they differ. The full video output replaces this file.
#include "engine/FFmpeg.h"

namespace trx {

void TCustomFFmpeg::PreProcessVideoFrame(TInputStreamState& Ist, TAVPicture& Picture) {
    (void)Ist;
    (void)Picture;
    FHookFrameNumber++;
}

void TCustomFFmpeg::DoVideoOut(AVFormatContext* OutputFile, TOutputStreamState& Ost, TInputStreamState& Ist,
                               AVFrame* InPicture, int32_t& FrameSize) {
    (void)Ist;
    FrameSize = 0;
    if (!InPicture || Ost.FrameNumber >= FMaxFrames[AVMEDIA_TYPE_VIDEO])
        return;
    AVCodecContext* Enc = Ost.EncCtx;
    AVFrame* Out = ffapi::av_frame_alloc();
    if (!Out)
        throw FFmpegException("Out of memory");
    bool Same = InPicture->width == Enc->width && InPicture->height == Enc->height &&
                InPicture->format == Enc->pix_fmt;
    int R;
    if (Same) {
        R = ffapi::av_frame_ref(Out, InPicture);
    } else {
        Out->format = Enc->pix_fmt;
        Out->width = Enc->width;
        Out->height = Enc->height;
        R = ffapi::av_frame_get_buffer(Out, 0);
        if (R >= 0) {
            Ost.Scaler = ffapi::sws_getCachedContext(
                Ost.Scaler, InPicture->width, InPicture->height, AVPixelFormat(InPicture->format), Enc->width,
                Enc->height, Enc->pix_fmt, FSwsFlags, nullptr, nullptr, nullptr);
            if (!Ost.Scaler) {
                ffapi::av_frame_free(&Out);
                throw FFmpegException("Cannot get resampling context");
            }
            ffapi::sws_scale(Ost.Scaler, InPicture->data, InPicture->linesize, 0, InPicture->height,
                             Out->data, Out->linesize);
        }
    }
    if (R < 0) {
        ffapi::av_frame_free(&Out);
        throw FFmpegException("Out of memory");
    }
    Out->pts = Ost.SyncOutPts;
    Out->pict_type = AV_PICTURE_TYPE_NONE;
    try {
        FrameSize = EncodeAndWrite(OutputFile, Ost, Out);
    } catch (...) {
        ffapi::av_frame_free(&Out);
        throw;
    }
    ffapi::av_frame_free(&Out);
    Ost.SyncOutPts++;
    Ost.FrameNumber++;
}

} // namespace trx
