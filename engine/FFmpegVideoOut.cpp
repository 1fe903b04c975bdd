// Video output: the pre-processing of every decoded picture (count, deinterlace, hooks) and the
// output of one picture to one encoded video stream: frame-rate sync by duplicating and dropping,
// crop, scale and pad into the encoder's geometry, and the frames handed to the encoder.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "engine/VideoOutSteps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace trx {

namespace {

// A frame that owns nothing and frees itself.
struct TFrameRef {
    AVFrame* F = ffapi::av_frame_alloc();
    TFrameRef() {
        if (!F)
            throw FFmpegException("Out of memory");
    }
    TFrameRef(const TFrameRef&) = delete;
    TFrameRef& operator=(const TFrameRef&) = delete;
    ~TFrameRef() { ffapi::av_frame_free(&F); }
};

} // namespace

void TCustomFFmpeg::PreProcessVideoFrame(TInputStreamState& Ist, TAVPicture& Picture, AVPixelFormat Fmt,
                                         int W, int H) {
    FHookFrameNumber++;
    const AVCodecContext* Dec = Ist.DecCtx;
    if (!Ist.DecodingNeeded || !Dec || !Picture.data[0])
        return;
    // Hooks change the picture in place: they always get a copy, never the decoder's own frame,
    // which the decoder may still use as a reference.
    const bool Hooks = bool(FOnCustomHook) || FUsingVHook;
    if (!FDoDeinterlace && !Hooks)
        return;
    // The hooks' converter writes into it and the scaler reads it, both in blocks: padded.
    const int Size = PaddedPictureSize(Fmt, W, H);
    if (Size > 0 && (!FPreProcessBuffer || FPreProcessBufferSize < Size)) {
        ffapi::av_free(FPreProcessBuffer);
        FPreProcessBuffer = static_cast<uint8_t*>(ffapi::av_mallocz(size_t(Size)));
        FPreProcessBufferSize = FPreProcessBuffer ? Size : 0;
    }
    if (Size <= 0 || !FPreProcessBuffer) {
        LogFmt(this, llError, "hook buf malloc error.");
        return;
    }
    TAVPicture Work;
    FillPaddedPicture(Work, FPreProcessBuffer, Fmt, W, H);
    bool Done = false;
    if (FDoDeinterlace) {
        Done = DeinterlacePicture(Work, Picture, Fmt, W, H);
        if (!Done)
            LogFmt(this, llError, "Deinterlacing failed.");
    }
    if (!Done)
        ffapi::av_image_copy(Work.data, Work.linesize, const_cast<const uint8_t**>(Picture.data),
                             Picture.linesize, Fmt, W, H);
    RunFrameHooks(Work, Fmt, W, H, Ist.Pts);
    // The outputs now read our buffer; the packet path hands them a frame that owns no buffer, so
    // an encoder that keeps frames back takes its own copy rather than pointing into ours.
    Picture = Work;
}

// The crop or pad set-up failed for one picture: fatal with "xerror", else the picture is dropped.
static bool GeometryFailed(TCustomFFmpeg& E, const char* Text) {
    if (E.FExitOnError)
        throw FFmpegException(Text);
    LogFmt(&E, llError, "%s", Text);
    return false;
}

// Follows a picture whose size or format differs from what the scaler was built for: logs it,
// scales the crop bands in proportion to the first size (each kept even) and takes the new input
// size. The scaler and work picture are made on demand, so an output without scaling keeps its
// size too.
static void FollowInputSize(TCustomFFmpeg& E, TOutputStreamState& Ost, const TInputStreamState& Ist,
                            const AVFrame* In) {
    const int W = In->width, H = In->height;
    const char* Name = ffapi::av_get_pix_fmt_name(AVPixelFormat(In->format));
    LogFmt(&E, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s", Ist.FileIndex, Ist.Index, W, H,
           Name ? Name : "none");
    Ost.ScaleNeeded = 1;
    if (Ost.FirstWidth <= 0 || Ost.FirstHeight <= 0) {
        // No size at set-up: the bands were given for the size the stream announced, else this one.
        const AVCodecParameters* Par = Ist.Stream ? Ist.Stream->codecpar : nullptr;
        const TPictureShape Shown =
            Par ? TurnedShape(Ist.Turner.Turn(), {Par->width, Par->height}) : TPictureShape{};
        Ost.FirstWidth = Shown.Width > 0 ? Shown.Width : W;
        Ost.FirstHeight = Shown.Height > 0 ? Shown.Height : H;
    }
    if (Ost.CropNeeded) {
        auto Band = [](int Size, int First, int FirstSize) {
            int64_t V = int64_t(Size) * First / FirstSize;
            if (V < 0 || V > INT_MAX)
                throw FFmpegException("Assertion failure");
            return int(V) & ~1;
        };
        Ost.CropTop = Band(H, Ost.FirstCropTop, Ost.FirstHeight);
        Ost.CropBottom = Band(H, Ost.FirstCropBottom, Ost.FirstHeight);
        Ost.CropLeft = Band(W, Ost.FirstCropLeft, Ost.FirstWidth);
        Ost.CropRight = Band(W, Ost.FirstCropRight, Ost.FirstWidth);
    }
    Ost.ScalerInHeight = H - (Ost.CropTop + Ost.CropBottom);
    Ost.ScalerInWidth = W - (Ost.CropLeft + Ost.CropRight);
    Ost.ScalerInPixFmt = In->format;
    if (Ost.ScalerInHeight <= 0 || Ost.ScalerInWidth <= 0)
        throw FFmpegException("Assertion failure: crop larger than the picture");
    int64_t Flags = E.FSwsFlags;
    if (E.FOptions.SwsOpts && ffapi::av_opt_get_int(E.FOptions.SwsOpts, "sws_flags", 0, &Flags) >= 0)
        E.FSwsFlags = int32_t(Flags);
}

// The first frame number past the output's recording time.
static int64_t VideoFrameLimit(const TOutputStreamState& Ost) {
    if (Ost.RecordingTime == INT64_MAX)
        return INT64_MAX;
    return ffapi::av_rescale_q_rnd(Ost.RecordingTime, AVRational{1, AV_TIME_BASE}, Ost.EncCtx->time_base,
                                   AV_ROUND_UP);
}

static void KeepLastPicture(TOutputStreamState& Ost, const AVFrame* F) {
    if (!Ost.LastPicture && !(Ost.LastPicture = ffapi::av_frame_alloc()))
        throw FFmpegException("Out of memory");
    ffapi::av_frame_unref(Ost.LastPicture);
    if (ffapi::av_frame_ref(Ost.LastPicture, F) < 0)
        throw FFmpegException("Out of memory");
}

void TCustomFFmpeg::RepeatLastPicture(AVFormatContext* OutputFile, TOutputStreamState& Ost, int64_t Until) {
    if (!Ost.LastPicture)
        return;
    Until = std::min(Until, VideoFrameLimit(Ost));
    while (Ost.SyncOutPts < Until && !FStopRequested && Ost.FrameNumber < FMaxFrames[AVMEDIA_TYPE_VIDEO]) {
        WaitWhilePaused();
        if (FStopRequested)
            break;
        TFrameRef Copy;
        if (ffapi::av_frame_ref(Copy.F, Ost.LastPicture) < 0)
            throw FFmpegException("Out of memory");
        Copy.F->pts = Ost.SyncOutPts;
        Copy.F->pict_type = AV_PICTURE_TYPE_NONE;
        EncodeAndWrite(OutputFile, Ost, Copy.F);
        FFramesDup++;
        Ost.SyncOutPts++;
        Ost.FrameNumber++;
    }
}

void TCustomFFmpeg::DoVideoOut(AVFormatContext* OutputFile, TOutputStreamState& Ost, TInputStreamState& Ist,
                               AVFrame* InPicture, int32_t& FrameSize) {
    FrameSize = 0;
    // Nothing is held back here; the caller drains the encoder.
    if (!InPicture)
        return;
    AVCodecContext* Enc = Ost.EncCtx;

    // Number of frames.
    const double SyncTime = GetSyncInputTime(Ost, Ost.StartTime) / av_q2d(Enc->time_base);
    int Count = 1;
    if (FVideoSyncMethod == 0) {
        Ost.SyncOutPts = int64_t(std::nearbyint(SyncTime));
    } else {
        const bool Vfr = OutputFile->oformat && (OutputFile->oformat->flags & AVFMT_VARIABLE_FPS);
        bool Reset = false;
        // The picture lasts until the next one the decoder predicts; a filter chain may retime it.
        double Span = 0;
        if (!Ost.FilterGraph && Ost.SyncInput == &Ist && Ist.NextPts != AV_NOPTS_VALUE &&
            Ist.NextPts > Ist.Pts)
            Span = double(Ist.NextPts - Ist.Pts) / 1000000.0 / av_q2d(Enc->time_base);
        Count = VideoSyncFrameCount(FVideoSyncMethod, Vfr, SyncTime - double(Ost.SyncOutPts), Reset, Span);
        if (Reset)
            Ost.SyncOutPts = int64_t(std::nearbyint(SyncTime));
        if (Count == 0) {
            FFramesDrop++;
            if (FVerbose > 2)
                LogFmt(this, llVerbose, "*** drop!");
        } else if (Count > 1) {
            FFramesDup += Count - 1;
            if (FVerbose > 2)
                LogFmt(this, llVerbose, "*** %d dup!", Count - 1);
        }
    }
    Count = int(std::min<int64_t>(Count, int64_t(FMaxFrames[AVMEDIA_TYPE_VIDEO]) - Ost.FrameNumber));
    // The recording time ends the stream: a picture shown at or past it is not encoded, and copies
    // stop short of it.
    if (Ost.RecordingTime != INT64_MAX) {
        const int64_t Limit = VideoFrameLimit(Ost);
        if (SyncTime >= double(Limit) - 1e-6 || Ost.SyncOutPts >= Limit) {
            Ost.LimitReached = true;
            return;
        }
        Count = int(std::min<int64_t>(Count, Limit - Ost.SyncOutPts));
    }
    if (Count <= 0)
        return;

    // Geometry. Pictures from a filter graph come cropped and scaled; borders are still ours. The
    // stream's own graph tells: another output of the task may have a chain where this one has none.
    const bool Filtered = Ost.FilterGraph != nullptr;
    const AVPixelFormat EncFmt = Enc->pix_fmt;
    const int InnerW = Enc->width - (Ost.PadLeft + Ost.PadRight);
    const int InnerH = Enc->height - (Ost.PadTop + Ost.PadBottom);
    if (!Filtered && (Ost.ScalerInHeight != InPicture->height - (Ost.CropTop + Ost.CropBottom) ||
                      Ost.ScalerInWidth != InPicture->width - (Ost.CropLeft + Ost.CropRight) ||
                      Ost.ScalerInPixFmt != InPicture->format))
        FollowInputSize(*this, Ost, Ist, InPicture);
    const bool Scale = !Filtered && Ost.ScaleNeeded;
    if (!Scale && (InPicture->width - (Filtered ? 0 : Ost.CropLeft + Ost.CropRight) != InnerW ||
                   InPicture->height - (Filtered ? 0 : Ost.CropTop + Ost.CropBottom) != InnerH ||
                   InPicture->format != EncFmt)) {
        // Only a filter graph can hand over a picture of another size here.
        GeometryFailed(*this, "error padding picture");
        return;
    }
    const bool UseWork = Scale || Ost.PadNeeded;
    if (UseWork) {
        if (!Ost.WorkPicture) {
            Ost.WorkPicture = ffapi::av_frame_alloc();
            if (!Ost.WorkPicture)
                throw FFmpegException("Cannot allocate temp picture, check pix fmt");
            Ost.WorkPicture->format = EncFmt;
            Ost.WorkPicture->width = Enc->width;
            Ost.WorkPicture->height = Enc->height;
            if (ffapi::av_frame_get_buffer(Ost.WorkPicture, 0) < 0)
                throw FFmpegException("Cannot allocate temp picture, check pix fmt");
        }
        // The encoder may still hold the previous frame drawn here.
        if (ffapi::av_frame_make_writable(Ost.WorkPicture) < 0)
            throw FFmpegException("Cannot allocate temp picture, check pix fmt");
    }
    const TAVPicture In = PictureOfFrame(InPicture);
    TAVPicture Formatted = In;
    if (!Filtered && Ost.CropNeeded &&
        !CropPictureView(Formatted, In, AVPixelFormat(InPicture->format), Ost.CropTop, Ost.CropLeft)) {
        GeometryFailed(*this, "error cropping picture");
        return;
    }
    if (Scale) {
        TAVPicture Work = PictureOfFrame(Ost.WorkPicture);
        TAVPicture Target = Work;
        if (Ost.PadNeeded && !CropPictureView(Target, Work, EncFmt, Ost.PadTop, Ost.PadLeft)) {
            GeometryFailed(*this, "error padding picture");
            return;
        }
        Ost.Scaler = ffapi::sws_getCachedContext(Ost.Scaler, Ost.ScalerInWidth, Ost.ScalerInHeight,
                                                 AVPixelFormat(InPicture->format), InnerW, InnerH, EncFmt,
                                                 FSwsFlags, nullptr, nullptr, nullptr);
        if (!Ost.Scaler)
            throw FFmpegException("Cannot get resampling context");
        ffapi::sws_scale(Ost.Scaler, Formatted.data, Formatted.linesize, 0, Ost.ScalerInHeight, Target.data,
                         Target.linesize);
    }
    if (Ost.PadNeeded) {
        TAVPicture Work = PictureOfFrame(Ost.WorkPicture);
        if (!PadPicture(Work, Scale ? nullptr : &Formatted, Enc->height, Enc->width, EncFmt, Ost.PadTop,
                        Ost.PadBottom, Ost.PadLeft, Ost.PadRight, FPadColor)) {
            GeometryFailed(*this, "error padding picture");
            return;
        }
    }

    // Writing: Count copies, each on a reference of its own.
    const int CodecFlags =
        Enc->flags |
        (FOptions.CodecOpts[AVMEDIA_TYPE_VIDEO] ? FOptions.CodecOpts[AVMEDIA_TYPE_VIDEO]->flags : 0);
    for (int I = 0; I < Count; ++I) {
        // A long run of copies (a still picture held for minutes) halts for a pause between copies.
        if (I > 0)
            WaitWhilePaused();
        // A stopped run still writes the pictures its drain brings, when the encoder gives them
        // back within the stop's budget: the file then has its picture where the sound has come.
        // A picture that would only stay in the look-ahead is not given (nor a long run of copies).
        if (!StopDrainFits(Ost, Ost.FramesHeld + 1))
            return;
        TFrameRef Big;
        if (ffapi::av_frame_ref(Big.F, UseWork ? Ost.WorkPicture : InPicture) < 0)
            throw FFmpegException("Out of memory");
        if (!UseWork && !Filtered && Ost.CropNeeded) {
            // The view is taken on the reference's own planes (a frame without buffers was copied).
            TAVPicture View;
            if (!CropPictureView(View, PictureOfFrame(Big.F), AVPixelFormat(Big.F->format), Ost.CropTop,
                                 Ost.CropLeft))
                return void(GeometryFailed(*this, "error cropping picture"));
            for (int P = 0; P < 4; ++P)
                Big.F->data[P] = View.data[P];
            Big.F->width = InnerW;
            Big.F->height = InnerH;
        }
        Big.F->interlaced_frame = InPicture->interlaced_frame;
        if (CodecFlags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
            Big.F->top_field_first = FTopFieldFirst == -1 ? InPicture->top_field_first : FTopFieldFirst;
        Big.F->quality = FSameQuality ? InPicture->quality : Enc->global_quality;
        if (!FMeThreshold)
            Big.F->pict_type = AV_PICTURE_TYPE_NONE;
        else
            Big.F->pict_type = InPicture->pict_type;
        Big.F->sample_aspect_ratio = Enc->sample_aspect_ratio;
        Big.F->pts = Ost.SyncOutPts;
        if (FJoinMode)
            KeepLastPicture(Ost, Big.F);
        FrameSize = EncodeAndWrite(OutputFile, Ost, Big.F);
        // A frame the encoder only took in (no packet yet) is not previewed.
        if (FrameSize > 0 && FPreviewFlags.load() != 0)
            DoPreview(PictureOfFrame(Big.F), Enc, Big.F->pts);
        Ost.SyncOutPts++;
        Ost.FrameNumber++;
    }
}

} // namespace trx
