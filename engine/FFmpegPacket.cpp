// One packet of an input stream on its way to the outputs: copied whole to every output stream
// that copies the stream, and decoded (sent once, every frame received) for the encoded ones. Also
// the input stream's clock, the volume, rate emulation, and the drains at the end of an input.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

namespace trx {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// Frame rate of a stream for the clock's prediction: the decoder's, else the stream's.
AVRational GuessedFrameRate(const TInputStreamState& Ist) {
    if (Ist.DecCtx && Ist.DecCtx->framerate.num > 0 && Ist.DecCtx->framerate.den > 0)
        return Ist.DecCtx->framerate;
    if (Ist.Stream->avg_frame_rate.num > 0 && Ist.Stream->avg_frame_rate.den > 0)
        return Ist.Stream->avg_frame_rate;
    return Ist.Stream->r_frame_rate;
}

// Duration (us) of one video frame that repeats RepeatPict fields.
int64_t VideoFrameDuration(const TInputStreamState& Ist, int RepeatPict) {
    AVRational Rate = GuessedFrameRate(Ist);
    if (Rate.num <= 0 || Rate.den <= 0)
        return 0;
    int TicksPerFrame = Ist.DecCtx && Ist.DecCtx->ticks_per_frame > 0 ? Ist.DecCtx->ticks_per_frame : 1;
    int64_t Ticks = TicksPerFrame + std::max(0, RepeatPict);
    return 1000000LL * Rate.den * Ticks / (int64_t(Rate.num) * TicksPerFrame);
}

template <class S, class W> void ScaleSamples(S* P, int N, int32_t Vol, W Lo, W Hi) {
    for (int I = 0; I < N; ++I) {
        W V = (W(P[I]) * Vol + 128) >> 8;
        P[I] = S(std::clamp(V, Lo, Hi));
    }
}

// The volume on a frame of our own: integer formats as the tool computed it for 16 bits, floats
// scaled (the conversion to the encoder's format clamps them).
void ApplyVolume(AVFrame* F, int32_t Vol) {
    const AVSampleFormat Fmt = AVSampleFormat(F->format);
    const bool Planar = ffapi::av_sample_fmt_is_planar(Fmt);
    const int Channels = F->ch_layout.nb_channels;
    const int Planes = Planar ? Channels : 1;
    const int N = Planar ? F->nb_samples : F->nb_samples * Channels;
    for (int Pl = 0; Pl < Planes; ++Pl) {
        uint8_t* D = F->extended_data[Pl];
        switch (ffapi::av_get_packed_sample_fmt(Fmt)) {
        case AV_SAMPLE_FMT_S16:
            ScaleSamples<int16_t, int32_t>(reinterpret_cast<int16_t*>(D), N, Vol, -32768, 32767);
            break;
        case AV_SAMPLE_FMT_S32:
            ScaleSamples<int32_t, int64_t>(reinterpret_cast<int32_t*>(D), N, Vol, INT32_MIN, INT32_MAX);
            break;
        case AV_SAMPLE_FMT_U8:
            for (int I = 0; I < N; ++I) {
                int V = (((int(D[I]) - 128) * Vol + 128) >> 8) + 128;
                D[I] = uint8_t(std::clamp(V, 0, 255));
            }
            break;
        case AV_SAMPLE_FMT_FLT: {
            float* P = reinterpret_cast<float*>(D);
            for (int I = 0; I < N; ++I)
                P[I] = P[I] * float(Vol) / 256.0f;
            break;
        }
        case AV_SAMPLE_FMT_DBL: {
            double* P = reinterpret_cast<double*>(D);
            for (int I = 0; I < N; ++I)
                P[I] = P[I] * double(Vol) / 256.0;
            break;
        }
        default:
            break;
        }
    }
}

struct TFrameDeleter {
    void operator()(AVFrame* F) const { ffapi::av_frame_free(&F); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;

struct TSubtitleGuard {
    AVSubtitle Sub{};
    bool Got = false;
    ~TSubtitleGuard() {
        if (Got)
            ffapi::avsubtitle_free(&Sub);
    }
};

} // namespace

// Whether an input time (us) lies at or past the output's recording time; the stream then ends.
static bool PastRecordingTime(TOutputStreamState& Ost, int64_t Pts) {
    if (Ost.LimitReached)
        return true;
    if (Ost.RecordingTime != INT64_MAX && Pts - Ost.StartTime >= Ost.RecordingTime)
        Ost.LimitReached = true;
    return Ost.LimitReached;
}

// The earliest input time (us) an output stream takes from its input: the output's start time,
// and the point an input opened at a start time was asked to start at.
static int64_t FirstTimeOut(const TCustomFFmpeg& E, const TOutputStreamState& Ost,
                            const TInputStreamState& Ist) {
    return std::max(Ost.StartTime != 0 ? Ost.StartTime : std::numeric_limits<int64_t>::min(),
                    E.FInputFilesCutTime[size_t(Ist.FileIndex)]);
}

// A block without its first Skip samples, in a frame of its own (the decoder's stays untouched).
static TFramePtr AudioWithout(const AVFrame* F, int Skip) {
    TFramePtr T(ffapi::av_frame_alloc());
    if (!T || ffapi::av_frame_copy_props(T.get(), F) < 0 ||
        ffapi::av_channel_layout_copy(&T->ch_layout, &F->ch_layout) < 0)
        throw FFmpegException("Out of memory");
    T->format = F->format;
    T->sample_rate = F->sample_rate;
    T->nb_samples = F->nb_samples - Skip;
    if (ffapi::av_frame_get_buffer(T.get(), 0) < 0)
        throw FFmpegException("Out of memory");
    ffapi::av_samples_copy(T->extended_data, F->extended_data, 0, Skip, T->nb_samples,
                           F->ch_layout.nb_channels, AVSampleFormat(F->format));
    return T;
}

// Copies one packet to one output stream: time stamps into the output's time base, less the start
// time; nothing before the first key packet unless "copyinkf".
static void CopyPacket(TCustomFFmpeg& E, TOutputStreamState& Ost, TInputStreamState& Ist,
                       const AVPacket* Pkt) {
    AVStream* Os = Ost.Stream;
    const AVRational InTb = Ist.Stream->time_base, OutTb = Os->time_base;
    const int64_t StartOffset = ffapi::av_rescale_q(Ost.StartTime, kMicroseconds, OutTb);
    if (Ost.StartTime != 0 && Ist.Pts < Ost.StartTime)
        return;
    if (PastRecordingTime(Ost, Ist.Pts))
        return;
    // After a seek the copy starts at the asked point, by presentation time as it is shown.
    if (Ost.FrameNumber == 0) {
        const int64_t Shown =
            Pkt->pts != AV_NOPTS_VALUE ? ffapi::av_rescale_q(Pkt->pts, InTb, kMicroseconds) : Ist.Pts;
        if (Shown < E.FInputFilesCutTime[size_t(Ist.FileIndex)])
            return;
    }
    if (Ost.FrameNumber == 0 && !(Pkt->flags & AV_PKT_FLAG_KEY) && !E.FCopyInitialNonKeyframes)
        return;
    const int Type = Os->codecpar->codec_type;
    if (Type == AVMEDIA_TYPE_AUDIO) {
        E.FAudioSize += Pkt->size;
    } else if (Type == AVMEDIA_TYPE_VIDEO) {
        E.FVideoSize += Pkt->size;
        Ost.SyncOutPts++;
    }
    AVPacket* Out = ffapi::av_packet_alloc();
    if (!Out || ffapi::av_packet_ref(Out, Pkt) < 0) {
        ffapi::av_packet_free(&Out);
        throw FFmpegException("Out of memory");
    }
    Out->stream_index = Ost.Index;
    Out->pts = Pkt->pts != AV_NOPTS_VALUE ? ffapi::av_rescale_q(Pkt->pts, InTb, OutTb) - StartOffset
                                          : AV_NOPTS_VALUE;
    Out->dts = (Pkt->dts != AV_NOPTS_VALUE ? ffapi::av_rescale_q(Pkt->dts, InTb, OutTb)
                                           : ffapi::av_rescale_q(Ist.Pts, kMicroseconds, OutTb)) -
               StartOffset;
    Out->duration = ffapi::av_rescale_q(Pkt->duration, InTb, OutTb);
    Out->pos = -1;
    if (Ost.JoinStart) {
        // The first packet of a joined part may be decoded before the part's start (reordered
        // pictures, an encoder's priming): the whole part moves on until it comes after the last
        // packet of the part before, so the file's time stamps keep increasing.
        Ost.JoinStart = false;
        if (Ost.LastDts != AV_NOPTS_VALUE && Out->dts != AV_NOPTS_VALUE && Out->dts <= Ost.LastDts) {
            const int64_t Shift =
                ffapi::av_rescale_q_rnd(Ost.LastDts + 1 - Out->dts, OutTb, kMicroseconds, AV_ROUND_UP);
            E.FInputFilesTsOffset[size_t(Ist.FileIndex)] += Shift;
            Ist.Pts += Shift;
            Ist.NextPts += Shift;
            const int64_t InOut = ffapi::av_rescale_q(Shift, kMicroseconds, OutTb);
            Out->dts += InOut;
            if (Out->pts != AV_NOPTS_VALUE)
                Out->pts += InOut;
            const int64_t Rounding = std::max<int64_t>(0, Ost.LastDts + 1 - Out->dts);
            Out->dts += Rounding;
            if (Out->pts != AV_NOPTS_VALUE)
                Out->pts += Rounding;
        }
    }
    const int64_t Dts = Out->dts;
    try {
        E.WriteFrame(E.FOutputFiles[Ost.FileIndex], Out, Ost);
    } catch (...) {
        ffapi::av_packet_free(&Out);
        throw;
    }
    ffapi::av_packet_free(&Out);
    Ost.LastDts = Dts;
    Ost.FrameNumber++;
}

// One filtered picture to the video output: its own time (the chain may change it, "setpts") is
// the input clock of the frame-rate sync while it is encoded.
static void VideoOutAt(TCustomFFmpeg& E, AVFormatContext* Oc, TOutputStreamState& Ost, TInputStreamState& Ist,
                       AVFrame* Filtered, int64_t Pts) {
    const int64_t Clock = Ist.Pts;
    Ist.Pts = Pts;
    int32_t FrameSize = 0;
    try {
        E.DoVideoOut(Oc, Ost, Ist, Filtered, FrameSize);
    } catch (...) {
        Ist.Pts = Clock;
        throw;
    }
    Ist.Pts = Clock;
}

// The steps of one decoded picture or sample block: clock, pre-processing, volume, rate emulation
// and the encoded output streams fed by this input.
static void DecodedFramePass(TCustomFFmpeg& E, TTranscodeTables& T, TInputStreamState& Ist, int32_t IstIndex,
                             AVFrame* F) {
    AVCodecContext* Dec = Ist.DecCtx;
    const int Type = Dec->codec_type;
    const AVRational Tb = Dec->pkt_timebase.num > 0 ? Dec->pkt_timebase : Ist.Stream->time_base;
    Ist.Pts = F->best_effort_timestamp != AV_NOPTS_VALUE
                  ? ffapi::av_rescale_q(F->best_effort_timestamp, Tb, kMicroseconds) + 0
                  : Ist.NextPts;
    if (Type == AVMEDIA_TYPE_AUDIO) {
        // A broken stream may say rate 0: the clock then stays.
        Ist.NextPts =
            F->sample_rate > 0 ? Ist.Pts + int64_t(F->nb_samples) * 1000000 / F->sample_rate : Ist.Pts;
    } else {
        Ist.NextPts = Ist.Pts + VideoFrameDuration(Ist, F->repeat_pict);
    }
    // The outputs get the pre-processed planes: the decoder's own, or a picture of the
    // pre-processing (never the decoder's planes written in place).
    AVFrame* Picture = F;
    TFramePtr Turned, PreProcessed;
    if (Type == AVMEDIA_TYPE_VIDEO) {
        // A stream shown turned is worked on upright from here on: hooks, geometry, chain, preview.
        if (Ist.Turner.Turn() != 0) {
            Turned.reset(ffapi::av_frame_alloc());
            if (!Turned)
                throw FFmpegException("Out of memory");
            if (!Ist.Turner.TurnPicture(F, Turned.get()))
                throw FFmpegException("Error while filtering video");
            Picture = Turned.get();
        }
        const AVFrame* In = Picture;
        TAVPicture Pic = PictureOfFrame(In);
        E.PreProcessVideoFrame(Ist, Pic, AVPixelFormat(In->format), In->width, In->height);
        if (!std::equal(std::begin(Pic.data), std::end(Pic.data), In->data) ||
            !std::equal(std::begin(Pic.linesize), std::end(Pic.linesize), In->linesize)) {
            PreProcessed.reset(ffapi::av_frame_alloc());
            if (!PreProcessed || ffapi::av_frame_copy_props(PreProcessed.get(), In) < 0)
                throw FFmpegException("Out of memory");
            PreProcessed->format = In->format;
            PreProcessed->width = In->width;
            PreProcessed->height = In->height;
            for (int I = 0; I < 4; ++I) {
                PreProcessed->data[I] = Pic.data[I];
                PreProcessed->linesize[I] = Pic.linesize[I];
            }
            PreProcessed->extended_data = PreProcessed->data;
            Picture = PreProcessed.get();
        }
    }
    if (Type == AVMEDIA_TYPE_AUDIO && E.FAudioVolume != 256) {
        if (ffapi::av_frame_make_writable(F) < 0)
            throw FFmpegException("Out of memory");
        ApplyVolume(F, E.FAudioVolume);
    }
    if (E.FRateEmu) {
        // Waits in short steps: pictures far apart (a slide show) must not hold a stop back.
        const int64_t Due = Ist.Start + Ist.Pts;
        for (int64_t Ahead = Due - ffapi::av_gettime(); Ahead > 1000 && !E.FStopRequested;
             Ahead = Due - ffapi::av_gettime())
            std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(Ahead, 20000)));
    }
    for (auto& P : T.Ost) {
        TOutputStreamState& Ost = *P;
        if (Ost.SourceIndex != IstIndex || !Ost.EncodingNeeded || Ost.LimitReached)
            continue;
        // Nothing before the output's first time goes out; a block across it is cut to the sample.
        const int64_t First = FirstTimeOut(E, Ost, Ist);
        int Skip = 0;
        if (Ist.Pts < First) {
            if (Type != AVMEDIA_TYPE_AUDIO || F->sample_rate <= 0)
                continue;
            const int64_t Need = (First - Ist.Pts) * F->sample_rate;
            if (Need >= int64_t(F->nb_samples) * 1000000)
                continue;
            Skip = int((Need + 500000) / 1000000); // the sample nearest to that time
            if (Skip >= F->nb_samples)
                continue;
        }
        AVFormatContext* Oc = E.FOutputFiles[Ost.FileIndex];
        const int OutType = Ost.EncCtx ? Ost.EncCtx->codec_type : AVMEDIA_TYPE_UNKNOWN;
        if (OutType == AVMEDIA_TYPE_AUDIO && Type == AVMEDIA_TYPE_AUDIO) {
            if (Skip > 0) {
                TFramePtr Rest = AudioWithout(F, Skip);
                const int64_t Clock = Ist.Pts;
                Ist.Pts = First; // within half a sample of it
                try {
                    E.do_audio_out(Oc, Ost, Ist, Rest.get());
                } catch (...) {
                    Ist.Pts = Clock;
                    throw;
                }
                Ist.Pts = Clock;
            } else {
                E.do_audio_out(Oc, Ost, Ist, F);
            }
        } else if (OutType == AVMEDIA_TYPE_VIDEO && Type == AVMEDIA_TYPE_VIDEO) {
            int32_t FrameSize = 0;
            if (Ost.FilterGraph)
                E.FilterVideoPicture(Ist, Ost, Picture, Ist.Pts, [&](AVFrame* Filtered, int64_t Pts) {
                    VideoOutAt(E, Oc, Ost, Ist, Filtered, Pts);
                });
            else
                E.DoVideoOut(Oc, Ost, Ist, Picture, FrameSize);
        } else {
            throw FFmpegException("invalid codec_type");
        }
    }
}

// Every frame the decoder has ready. -1 on a decode error.
static int ReceiveFrames(TCustomFFmpeg& E, TTranscodeTables& T, TInputStreamState& Ist, int32_t IstIndex,
                         bool FromPacket) {
    AVCodecContext* Dec = Ist.DecCtx;
    AVFrame* F = E.FDecodedFrame;
    int Count = 0;
    for (;;) {
        // A stopped run's flush takes what the decoder holds only within the stop's budget.
        if (!FromPacket && E.StopCutsDrain())
            return 0;
        int R = ffapi::avcodec_receive_frame(Dec, F);
        if (R == AVERROR(EAGAIN) || R == AVERROR_EOF)
            return 0;
        if (R < 0)
            return -1;
        // Video decoders with frame threads hand back earlier packets' pictures: only audio says so.
        if (FromPacket && ++Count > 1 && Dec->codec_type == AVMEDIA_TYPE_AUDIO &&
            !(Dec->codec->capabilities & AV_CODEC_CAP_SUBFRAMES) && E.FVerbose > 0)
            GetFFLogger()->Log(&E, llError,
                               "Multiple frames in a packet from stream " + std::to_string(Ist.Index));
        try {
            DecodedFramePass(E, T, Ist, IstIndex, F);
        } catch (...) {
            ffapi::av_frame_unref(F);
            throw;
        }
        ffapi::av_frame_unref(F);
    }
}

int TCustomFFmpeg::OutputPacket(TTranscodeTables& T, TInputStreamState& Ist, int32_t IstIndex,
                                AVPacket* Packet) {
    if (!Packet)
        return FlushDecoder(T, Ist, IstIndex);
    if (Ist.NextPts == AV_NOPTS_VALUE) {
        // A copied stream whose first packets carry no dts (Matroska with reordered pictures)
        // starts its clock that many frames before its first presentation time, so the copies
        // get increasing dts; from 0 the muxer refuses them as non-monotonic.
        const AVStream* St = Ist.Stream;
        if (!Ist.DecodingNeeded && Packet->dts == AV_NOPTS_VALUE && Packet->pts != AV_NOPTS_VALUE &&
            St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            Ist.Pts = ffapi::av_rescale_q(Packet->pts, St->time_base, kMicroseconds);
            if (St->avg_frame_rate.num > 0 && St->codecpar->video_delay > 0)
                Ist.Pts -= ffapi::av_rescale_q(St->codecpar->video_delay, av_inv_q(St->avg_frame_rate),
                                               kMicroseconds);
        }
        Ist.NextPts = Ist.Pts;
    }
    if (Packet->dts != AV_NOPTS_VALUE)
        Ist.Pts = Ist.NextPts = ffapi::av_rescale_q(Packet->dts, Ist.Stream->time_base, kMicroseconds);
    const int Type = Ist.Stream->codecpar->codec_type;

    // A stream that is not decoded moves its clock by the packet.
    if (!Ist.DecodingNeeded) {
        Ist.Pts = Ist.NextPts;
        if (Packet->duration > 0)
            Ist.NextPts += ffapi::av_rescale_q(Packet->duration, Ist.Stream->time_base, kMicroseconds);
        else if (Type == AVMEDIA_TYPE_AUDIO && Ist.Stream->codecpar->sample_rate > 0)
            Ist.NextPts += 1000000LL * Ist.Stream->codecpar->frame_size / Ist.Stream->codecpar->sample_rate;
        else if (Type == AVMEDIA_TYPE_VIDEO)
            Ist.NextPts += VideoFrameDuration(Ist, 0);
        if (Type == AVMEDIA_TYPE_VIDEO) {
            TAVPicture None;
            PreProcessVideoFrame(Ist, None, AV_PIX_FMT_NONE, 0, 0);
        }
    }

    // Copies take every packet whole, before and apart from decoding.
    for (auto& P : T.Ost)
        if (P->SourceIndex == IstIndex && !P->EncodingNeeded)
            CopyPacket(*this, *P, Ist, Packet);

    if (!Ist.DecodingNeeded)
        return 0;
    AVCodecContext* Dec = Ist.DecCtx;
    if (!Dec)
        return -1;
    switch (Dec->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_VIDEO: {
        int R = ffapi::avcodec_send_packet(Dec, Packet);
        if (R < 0 && R != AVERROR(EAGAIN))
            return -1;
        return ReceiveFrames(*this, T, Ist, IstIndex, true);
    }
    case AVMEDIA_TYPE_SUBTITLE: {
        TSubtitleGuard S;
        int Got = 0;
        if (ffapi::avcodec_decode_subtitle2(Dec, &S.Sub, &Got, Packet) < 0)
            return -1;
        S.Got = Got != 0;
        if (!S.Got)
            return 0;
        for (auto& P : T.Ost) {
            TOutputStreamState& Ost = *P;
            if (Ost.SourceIndex != IstIndex || !Ost.EncodingNeeded ||
                Ist.Pts < FirstTimeOut(*this, Ost, Ist) || PastRecordingTime(Ost, Ist.Pts))
                continue;
            if (!Ost.EncCtx || Ost.EncCtx->codec_type != AVMEDIA_TYPE_SUBTITLE)
                throw FFmpegException("invalid codec_type");
            DoSubtitleOut(FOutputFiles[Ost.FileIndex], Ost, Ist, S.Sub, Packet->pts);
        }
        return 0;
    }
    default:
        return -1;
    }
}

int TCustomFFmpeg::FlushDecoder(TTranscodeTables& T, TInputStreamState& Ist, int32_t IstIndex) {
    if (!Ist.DecodingNeeded || !Ist.DecCtx)
        return 0;
    // Subtitles have nothing held back, and no packet time to give one.
    const int Type = Ist.DecCtx->codec_type;
    if (Type != AVMEDIA_TYPE_AUDIO && Type != AVMEDIA_TYPE_VIDEO)
        return 0;
    if (Ist.NextPts == AV_NOPTS_VALUE)
        Ist.NextPts = Ist.Pts;
    int R = ffapi::avcodec_send_packet(Ist.DecCtx, nullptr);
    if (R < 0 && R != AVERROR_EOF)
        return -1;
    return ReceiveFrames(*this, T, Ist, IstIndex, false);
}

void TCustomFFmpeg::FlushOutputStream(TTranscodeTables& T, TOutputStreamState& Ost) {
    if (!Ost.EncodingNeeded || !Ost.EncCtx)
        return;
    TInputStreamState& Ist = *T.Ist[size_t(Ost.SourceIndex)];
    AVFormatContext* Oc = FOutputFiles[Ost.FileIndex];
    switch (Ost.EncCtx->codec_type) {
    case AVMEDIA_TYPE_VIDEO: {
        // The graph gives up the pictures it holds before the encoder is drained.
        if (Ost.FilterGraph)
            FilterVideoPicture(Ist, Ost, nullptr, Ist.NextPts, [&](AVFrame* Filtered, int64_t Pts) {
                VideoOutAt(*this, Oc, Ost, Ist, Filtered, Pts);
            });
        int32_t FrameSize = 0;
        DoVideoOut(Oc, Ost, Ist, nullptr, FrameSize);
        break;
    }
    case AVMEDIA_TYPE_AUDIO:
        do_audio_out(Oc, Ost, Ist, nullptr);
        break;
    default:
        return; // subtitle encoders hold nothing back
    }
    EncodeAndWrite(Oc, Ost, nullptr);
}

void TCustomFFmpeg::FinishJoinedPart(TTranscodeTables& T, TOutputStreamState& Ost) {
    if (!Ost.EncodingNeeded || !Ost.EncCtx)
        return;
    TInputStreamState& Ist = *T.Ist[size_t(Ost.SourceIndex)];
    AVFormatContext* Oc = FOutputFiles[Ost.FileIndex];
    switch (Ost.EncCtx->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        if (Ost.FilterGraph)
            FilterVideoPicture(Ist, Ost, nullptr, Ist.NextPts, [&](AVFrame* Filtered, int64_t Pts) {
                VideoOutAt(*this, Oc, Ost, Ist, Filtered, Pts);
            });
        break;
    case AVMEDIA_TYPE_AUDIO:
        // Samples short of a whole encoder frame stay in the fifo, which the next part takes over.
        DrainAudioResampler(Ost);
        break;
    default:
        break;
    }
}

int TCustomFFmpeg::EncodeAndWrite(AVFormatContext* OutputFile, TOutputStreamState& Ost, AVFrame* Frame) {
    AVCodecContext* Enc = Ost.EncCtx;
    const bool Video = Enc->codec_type == AVMEDIA_TYPE_VIDEO;
    const char* Failure = Video ? "Video encoding failed" : "Audio encoding failed";
    // After a stop an encoder is drained only when what it holds comes out within the budget;
    // otherwise the file ends with the packets it has, whole all the same.
    if (!Frame && !StopDrainFits(Ost, Ost.FramesHeld))
        return 0;
    const int64_t Began = SteadyMicroseconds();
    int R = ffapi::avcodec_send_frame(Enc, Frame);
    if (R == AVERROR_EOF && !Frame)
        return 0; // already drained
    if (R < 0)
        throw FFmpegException(Failure);
    if (Frame)
        ++Ost.FramesHeld;
    AVPacket* P = ffapi::av_packet_alloc();
    if (!P)
        throw FFmpegException("Out of memory");
    int Last = 0;
    try {
        for (;;) {
            // A stop during the drain ends it once the stop's budget is spent: the packets written
            // so far make a whole file.
            if (!Frame && StopCutsDrain())
                break;
            R = ffapi::avcodec_receive_packet(Enc, P);
            if (R == AVERROR(EAGAIN) || R == AVERROR_EOF)
                break;
            if (R < 0)
                throw FFmpegException(Failure);
            Ost.FramesHeld = std::max<int64_t>(0, Ost.FramesHeld - 1);
            size_t SdSize = 0;
            const uint8_t* Sd = ffapi::av_packet_get_side_data(P, AV_PKT_DATA_QUALITY_STATS, &SdSize);
            if (Sd && SdSize >= 5) {
                uint32_t Q;
                std::memcpy(&Q, Sd, 4);
                Ost.Quality = int32_t(Q);
                Ost.PictType = Sd[4];
                Ost.ErrorCount = SdSize >= 6 ? std::min<int>(Sd[5], 4) : 0;
                for (int J = 0; J < Ost.ErrorCount && 8 + 8 * size_t(J + 1) <= SdSize; ++J)
                    std::memcpy(&Ost.Errors[J], Sd + 8 + 8 * J, 8);
            }
            if (Ost.LogFile && Enc->stats_out)
                ffapi::my_fprintf(Ost.LogFile, "%s", Enc->stats_out);
            Last = P->size;
            if (Video)
                FVideoSize += P->size;
            else
                FAudioSize += P->size;
            if (!Video)
                P->flags |= AV_PKT_FLAG_KEY;
            // Video encoders leave the duration out; without it a container that times samples
            // by their durations (mp4) ends the track before the last frame.
            if (Video && P->duration <= 0 && Enc->framerate.num > 0 && Enc->framerate.den > 0)
                P->duration = ffapi::av_rescale_q(1, av_inv_q(Enc->framerate), Enc->time_base);
            P->stream_index = Ost.Index;
            ffapi::av_packet_rescale_ts(P, Enc->time_base, Ost.Stream->time_base);
            WriteFrame(OutputFile, P, Ost);
            if (Video && FVStatsFileName && Last > 0)
                DoVideoStats(OutputFile, Ost, Last);
            if (Video)
                ++Ost.PacketsEncoded;
        }
    } catch (...) {
        ffapi::av_packet_free(&P);
        throw;
    }
    ffapi::av_packet_free(&P);
    if (Frame) {
        const int64_t Cost = SteadyMicroseconds() - Began;
        Ost.EncodeCostUs =
            Ost.EncodeCostUs > 0 ? (3 * Ost.EncodeCostUs + Cost) / 4 : std::max<int64_t>(Cost, 1);
    }
    return Last;
}

} // namespace trx
