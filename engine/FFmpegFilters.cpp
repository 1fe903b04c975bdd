// Video filter graph: one libavfilter graph per filtered output stream, from a "buffer" source
// (pictures enter with microsecond times) through the optional size step and the user's chain to a
// "buffersink" that takes only the encoder's pixel format. Each output stream keeps its own graph, so
// two outputs of one input with different chains never take pictures from each other's graph.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"

#include <cstdio>

namespace trx {

namespace {

constexpr AVRational kMicroseconds{1, 1000000};

void FreeGraph(TOutputStreamState& Ost) {
    if (Ost.FilterGraph)
        ffapi::avfilter_graph_free(&Ost.FilterGraph);
    Ost.FilterSource = nullptr;
    Ost.FilterSink = nullptr;
    Ost.FilterEnded = 0;
    Ost.FilterLastPts = AV_NOPTS_VALUE;
}

} // namespace

int64_t TCustomFFmpeg::FilterSwsFlags() const {
    int64_t Flags = FSwsFlags;
    if (FOptions.SwsOpts)
        ffapi::av_opt_get_int(FOptions.SwsOpts, "sws_flags", 0, &Flags);
    return Flags;
}

int TCustomFFmpeg::BuildFilterGraph(TOutputStreamState& Ost, int Width, int Height, int PixFmt,
                                    AVRational Sar, int ChainWidth, int ChainHeight, bool SetEncoderSize) {
    AVCodecContext* Enc = Ost.EncCtx;
    if (!Enc)
        return -1;
    FreeGraph(Ost);
    Ost.FilterGraph = ffapi::avfilter_graph_alloc();
    if (!Ost.FilterGraph)
        return -1;
    AVFilterGraph* Graph = Ost.FilterGraph;
    const int64_t SwsFlags = FilterSwsFlags();
    const int PadW = FPadLeft + FPadRight;
    const int PadH = FPadTop + FPadBottom;

    char Args[255];
    if (Sar.num <= 0 || Sar.den <= 0)
        Sar = AVRational{0, 1};
    int Used =
        std::snprintf(Args, sizeof(Args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                      Width, Height, PixFmt, kMicroseconds.num, kMicroseconds.den, Sar.num, Sar.den);
    // Filters that make pictures of their own (tpad, fps) time them by the source's frame rate:
    // without it they stamp them with nonsense and the frame-rate sync drops them.
    const AVRational Rate = Ost.FilterInRate;
    if (Rate.num > 0 && Rate.den > 0 && Used > 0 && size_t(Used) < sizeof(Args))
        std::snprintf(Args + Used, sizeof(Args) - size_t(Used), ":frame_rate=%d/%d", Rate.num, Rate.den);
    if (ffapi::avfilter_graph_create_filter(&Ost.FilterSource, ffapi::avfilter_get_by_name("buffer"), "src",
                                            Args, nullptr, Graph) < 0)
        return -1;

    // The sink takes only the encoder's format: the graph converts to it where needed.
    Ost.FilterSink =
        ffapi::avfilter_graph_alloc_filter(Graph, ffapi::avfilter_get_by_name("buffersink"), "out");
    if (!Ost.FilterSink)
        return -1;
    if (Enc->pix_fmt != AV_PIX_FMT_NONE) {
        const AVPixelFormat Formats[2] = {Enc->pix_fmt, AV_PIX_FMT_NONE};
        if (ffapi::av_opt_set_bin(Ost.FilterSink, "pix_fmts", reinterpret_cast<const uint8_t*>(Formats),
                                  int(sizeof(Formats[0])), AV_OPT_SEARCH_CHILDREN) < 0)
            return -1;
    }
    if (ffapi::avfilter_init_str(Ost.FilterSink, nullptr) < 0)
        return -1;

    AVFilterContext* Last = Ost.FilterSource;
    if (Width != ChainWidth || Height != ChainHeight) {
        AVFilterContext* Scale = nullptr;
        std::snprintf(Args, sizeof(Args), "%d:%d:sws_flags=%lld", ChainWidth, ChainHeight,
                      static_cast<long long>(SwsFlags));
        if (ffapi::avfilter_graph_create_filter(&Scale, ffapi::avfilter_get_by_name("scale"), nullptr, Args,
                                                nullptr, Graph) < 0)
            return -1;
        if (ffapi::avfilter_link(Last, 0, Scale, 0) < 0)
            return -1;
        Last = Scale;
    }

    // A join has one output, entered once per input: every group takes its chain.
    const int ChainFile = FJoinMode ? 0 : Ost.FileIndex;
    const std::string& Chain =
        ChainFile >= 0 && ChainFile < MAX_FILES ? FOutputVideoFilters[size_t(ChainFile)] : FVideoFilters;
    if (!Chain.empty()) {
        TInOutGuard Ends;
        Ends.Outputs = ffapi::avfilter_inout_alloc();
        Ends.Inputs = ffapi::avfilter_inout_alloc();
        if (!Ends.Outputs || !Ends.Inputs)
            return -1;
        Ends.Outputs->name = ffapi::av_strdup("in");
        Ends.Outputs->filter_ctx = Last;
        Ends.Outputs->pad_idx = 0;
        Ends.Outputs->next = nullptr;
        Ends.Inputs->name = ffapi::av_strdup("out");
        Ends.Inputs->filter_ctx = Ost.FilterSink;
        Ends.Inputs->pad_idx = 0;
        Ends.Inputs->next = nullptr;
        if (!Ends.Outputs->name || !Ends.Inputs->name)
            return -1;
        if (ffapi::avfilter_graph_parse_ptr(Graph, Chain.c_str(), &Ends.Inputs, &Ends.Outputs, nullptr) < 0)
            return -1;
    } else if (ffapi::avfilter_link(Last, 0, Ost.FilterSink, 0) < 0) {
        return -1;
    }

    std::snprintf(Args, sizeof(Args), "flags=%lld", static_cast<long long>(SwsFlags));
    Graph->scale_sws_opts = ffapi::av_strdup(Args);
    if (!Graph->scale_sws_opts)
        return -1;
    if (ffapi::avfilter_graph_config(Graph, nullptr) < 0)
        return -1;

    Ost.FilterInWidth = Width;
    Ost.FilterInHeight = Height;
    Ost.FilterInPixFmt = PixFmt;
    Ost.FilterChainWidth = ChainWidth;
    Ost.FilterChainHeight = ChainHeight;
    if (!SetEncoderSize)
        return 0;
    const int OutW = ffapi::av_buffersink_get_w(Ost.FilterSink);
    const int OutH = ffapi::av_buffersink_get_h(Ost.FilterSink);
    if ((FPadTop | FPadBottom | FPadLeft | FPadRight) != 0 && (OutW != FFrameWidth || OutH != FFrameHeight)) {
        FLastErrMsg = "Cannot enable pad options and the filters which resize frame at the same time. (crop, "
                      "rotate, scale, transpose, etc.)";
        return -1;
    }
    Enc->width = OutW + PadW;
    Enc->height = OutH + PadH;
    return 0;
}

void TCustomFFmpeg::FollowChainFrameRate(const TInputStreamState& Ist, TOutputStreamState& Ost) {
    // A chain that changes the frame rate ("fps=50") sets the encoder's, unless the encoder was
    // given a rate other than the input's.
    AVCodecContext* Enc = Ost.EncCtx;
    const AVRational In = Ost.FilterInRate;
    AVRational Out = ffapi::av_buffersink_get_frame_rate(Ost.FilterSink);
    if (In.num <= 0 || In.den <= 0 || Out.num <= 0 || Out.den <= 0 || av_cmp_q(Out, In) == 0)
        return;
    const AVStream* Is = Ist.Stream;
    const bool TakesInputRate =
        av_cmp_q(Enc->framerate, In) == 0 ||
        (Is && Is->r_frame_rate.num > 0 && av_cmp_q(Enc->framerate, Is->r_frame_rate) == 0);
    if (!TakesInputRate)
        return;
    if (Enc->codec && Enc->codec->supported_framerates && !FForceFps)
        Out = Enc->codec
                  ->supported_framerates[ffapi::av_find_nearest_q_idx(Out, Enc->codec->supported_framerates)];
    Enc->framerate = Out;
    Enc->time_base = av_inv_q(Out);
}

AVRational TCustomFFmpeg::InputFrameRate(const TInputStreamState& Ist) const {
    if (!Ist.Stream || Ist.FileIndex < 0 || Ist.FileIndex >= FInputFileCount)
        return AVRational{0, 1};
    return ffapi::av_guess_frame_rate(FInputFiles[Ist.FileIndex], Ist.Stream, nullptr);
}

int TCustomFFmpeg::ConfigureFilters(TInputStreamState& Ist, TOutputStreamState& Ost) {
    if (FCropTop + FCropBottom + FCropLeft + FCropRight != 0) {
        FLastErrMsg = "Cannot enable crop options and filters at the same time.";
        return -1;
    }
    const AVCodecContext* Dec = Ist.DecCtx;
    if (!Dec || !Ost.EncCtx)
        return -1;
    // The chain gets the pictures upright.
    const TPictureShape In =
        Ist.Turner.Shape({Dec->width, Dec->height, Dec->pix_fmt, Dec->sample_aspect_ratio});
    // A frame size that the encoder does not take (minus its borders) is scaled before the chain.
    const AVCodecContext* Enc = Ost.EncCtx;
    const int PadW = FPadLeft + FPadRight;
    const int PadH = FPadTop + FPadBottom;
    const bool Resize = In.Width + PadW != Enc->width || In.Height + PadH != Enc->height;
    const int ChainW = Resize ? Enc->width - PadW : In.Width;
    const int ChainH = Resize ? Enc->height - PadH : In.Height;
    Ost.FilterInRate = InputFrameRate(Ist);
    if (BuildFilterGraph(Ost, In.Width, In.Height, In.PixFmt, In.Sar, ChainW, ChainH, true) < 0) {
        FreeGraph(Ost);
        return -1;
    }
    FollowChainFrameRate(Ist, Ost);
    return 0;
}

int TCustomFFmpeg::ConfigureJoinedFilters(TInputStreamState& Ist, TOutputStreamState& Ost,
                                          const TOutputStreamState& Owner) {
    const AVCodecContext* Dec = Ist.DecCtx;
    if (!Dec || !Ost.EncCtx || !Owner.FilterGraph)
        return -1;
    Ost.FilterInRate = InputFrameRate(Ist);
    const TPictureShape In =
        Ist.Turner.Shape({Dec->width, Dec->height, Dec->pix_fmt, Dec->sample_aspect_ratio});
    if (BuildFilterGraph(Ost, In.Width, In.Height, In.PixFmt, In.Sar, Owner.FilterChainWidth,
                         Owner.FilterChainHeight, false) < 0) {
        FreeGraph(Ost);
        return -1;
    }
    return 0;
}

int TCustomFFmpeg::GetFilteredVideoPicture(AVFilterContext* Sink, AVFrame* Picture, int64_t& Pts) {
    if (!Sink || ffapi::av_buffersink_get_frame(Sink, Picture) < 0)
        return -1;
    Pts = Picture->pts == AV_NOPTS_VALUE
              ? AV_NOPTS_VALUE
              : ffapi::av_rescale_q(Picture->pts, ffapi::av_buffersink_get_time_base(Sink), kMicroseconds);
    return 1;
}

void TCustomFFmpeg::TakeFilteredPictures(TOutputStreamState& Ost, const TFilteredPictureSink& Out) {
    AVFrame* Filtered = ffapi::av_frame_alloc();
    if (!Filtered)
        throw FFmpegException("Out of memory");
    try {
        int64_t Pts = 0;
        while (GetFilteredVideoPicture(Ost.FilterSink, Filtered, Pts) > 0) {
            Out(Filtered, Pts);
            ffapi::av_frame_unref(Filtered);
        }
    } catch (...) {
        ffapi::av_frame_free(&Filtered);
        throw;
    }
    ffapi::av_frame_free(&Filtered);
}

void TCustomFFmpeg::EndFilterGraph(TOutputStreamState& Ost, int64_t EndPts, const TFilteredPictureSink& Out) {
    if (!Ost.FilterGraph || Ost.FilterEnded)
        return;
    Ost.FilterEnded = 1;
    // The end is where the last picture's time runs out, so a rate filter (fps) still fills that
    // picture's time. Without a usable end time the graph ends at its last picture.
    if (EndPts != AV_NOPTS_VALUE && (Ost.FilterLastPts == AV_NOPTS_VALUE || EndPts <= Ost.FilterLastPts))
        EndPts = AV_NOPTS_VALUE;
    if (ffapi::av_buffersrc_close(Ost.FilterSource, EndPts, 0) < 0)
        throw FFmpegException("Error while filtering video");
    TakeFilteredPictures(Ost, Out);
}

void TCustomFFmpeg::FilterVideoPicture(TInputStreamState& Ist, TOutputStreamState& Ost,
                                       const AVFrame* Picture, int64_t Pts, const TFilteredPictureSink& Out) {
    if (!Ost.FilterGraph)
        return;
    if (!Picture) {
        EndFilterGraph(Ost, Pts, Out);
        return;
    }
    if (Picture->width != Ost.FilterInWidth || Picture->height != Ost.FilterInHeight ||
        Picture->format != Ost.FilterInPixFmt || Ost.FilterEnded) {
        // The source is built for one size and format: what the old graph holds goes out first. The
        // new graph scales to the size the chain saw before, so the encoder's size still fits.
        EndFilterGraph(Ost, Pts, Out);
        const char* Name = ffapi::av_get_pix_fmt_name(AVPixelFormat(Picture->format));
        char Line[255];
        std::snprintf(Line, sizeof(Line), "Input Stream #%d.%d frame size changed to %dx%d, %s",
                      Ist.FileIndex, Ist.Index, Picture->width, Picture->height, Name ? Name : "none");
        GetFFLogger()->Log(this, llQuiet, Line);
        const int ChainW = Ost.FilterChainWidth, ChainH = Ost.FilterChainHeight;
        if (BuildFilterGraph(Ost, Picture->width, Picture->height, Picture->format,
                             Picture->sample_aspect_ratio, ChainW, ChainH, false) < 0) {
            FreeGraph(Ost);
            throw FFmpegException("Error opening filters!");
        }
    }
    // Every graph of this input gets the same picture: each takes its own reference.
    AVFrame* In = ffapi::av_frame_alloc();
    if (!In)
        throw FFmpegException("Out of memory");
    if (ffapi::av_frame_ref(In, Picture) < 0) {
        ffapi::av_frame_free(&In);
        throw FFmpegException("Out of memory");
    }
    In->pts = Pts;
    const int R = ffapi::av_buffersrc_add_frame_flags(Ost.FilterSource, In, AV_BUFFERSRC_FLAG_KEEP_REF);
    ffapi::av_frame_free(&In);
    if (R < 0)
        throw FFmpegException("Error while filtering video");
    Ost.FilterLastPts = Pts;
    TakeFilteredPictures(Ost, Out);
}

void TCustomFFmpeg::FreeFilterGraph(TOutputStreamState& Ost) {
    FreeGraph(Ost);
}

} // namespace trx
