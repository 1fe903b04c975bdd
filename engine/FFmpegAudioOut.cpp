// Audio output: one block of decoded samples to one encoded audio stream. The stream's resampler
// brings the samples to the encoder's layout, format and rate; the audio sync cuts, fills or
// stretches them against the stream's time; the stream's fifo cuts them into encoder frames.
#include "engine/AudioOutSteps.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace trx {

namespace {

// The layout of a decoded block; one of unspecified order becomes the default for its count.
AVChannelLayout LayoutOf(const AVFrame* F) {
    AVChannelLayout L{};
    if (F->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        L = F->ch_layout;
    else
        ffapi::av_channel_layout_default(&L, F->ch_layout.nb_channels);
    return L;
}

bool SameLayout(const AVChannelLayout& A, const AVChannelLayout& B) {
    return ffapi::av_channel_layout_compare(&A, &B) == 0;
}

// Sample planes of a block, advanced as samples are taken from its front.
struct TBlock {
    std::vector<uint8_t*> Planes;
    int Samples = 0;
    AVSampleFormat Format = AV_SAMPLE_FMT_NONE;
    int Channels = 0;

    void Skip(int N) {
        const int Bps = ffapi::av_get_bytes_per_sample(Format);
        const bool Planar = ffapi::av_sample_fmt_is_planar(Format);
        for (uint8_t*& P : Planes)
            P += ptrdiff_t(N) * Bps * (Planar ? 1 : Channels);
        Samples -= N;
    }
};

// One encoder frame of Size samples filled from the fifo (N of them; silence after).
AVFrame* FrameFromFifo(AVAudioFifo* Fifo, const AVCodecContext* Enc, int N, int Size) {
    AVFrame* F = ffapi::av_frame_alloc();
    if (!F)
        return nullptr;
    F->format = Enc->sample_fmt;
    F->sample_rate = Enc->sample_rate;
    F->nb_samples = Size;
    if (ffapi::av_channel_layout_copy(&F->ch_layout, &Enc->ch_layout) < 0 ||
        ffapi::av_frame_get_buffer(F, 0) < 0) {
        ffapi::av_frame_free(&F);
        return nullptr;
    }
    if (ffapi::av_audio_fifo_read(Fifo, reinterpret_cast<void**>(F->extended_data), N) != N) {
        ffapi::av_frame_free(&F);
        return nullptr;
    }
    if (Size > N)
        ffapi::av_samples_set_silence(F->extended_data, N, Size - N, Enc->ch_layout.nb_channels,
                                      Enc->sample_fmt);
    return F;
}

} // namespace

// Moves what the resampler still holds into the fifo and frees it.
static void DrainResampler(TOutputStreamState& Ost) {
    AVCodecContext* Enc = Ost.EncCtx;
    const int Room = ffapi::swr_get_out_samples(Ost.Resampler, 0);
    if (Room > 0) {
        uint8_t** Out = nullptr;
        if (ffapi::av_samples_alloc_array_and_samples(&Out, nullptr, Enc->ch_layout.nb_channels, Room,
                                                      Enc->sample_fmt, 0) >= 0) {
            const int Got = ffapi::swr_convert(Ost.Resampler, Out, Room, nullptr, 0);
            if (Got > 0)
                ffapi::av_audio_fifo_write(Ost.Fifo, reinterpret_cast<void**>(Out), Got);
            ffapi::av_freep(&Out[0]);
            ffapi::av_freep(&Out);
        }
    }
    ffapi::swr_free(&Ost.Resampler);
}

// Makes the stream's resampler for blocks of this shape; an old one is drained into the fifo
// first, so its buffered samples are not lost.
static void BuildResampler(TCustomFFmpeg& E, TOutputStreamState& Ost, const AVChannelLayout& InLayout,
                           AVSampleFormat InFmt, int InRate) {
    AVCodecContext* Enc = Ost.EncCtx;
    if (Ost.Resampler)
        DrainResampler(Ost);
    auto Fail = [&]() {
        ffapi::swr_free(&Ost.Resampler);
        if (InRate == Enc->sample_rate && SameLayout(InLayout, Enc->ch_layout)) {
            const char* From = ffapi::av_get_sample_fmt_name(InFmt);
            const char* To = ffapi::av_get_sample_fmt_name(Enc->sample_fmt);
            throw FFmpegException::CreateFmt("Cannot convert %s sample format to %s sample format",
                                             From ? From : "none", To ? To : "none");
        }
        throw FFmpegException::CreateFmt("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                         InLayout.nb_channels, InRate, Enc->ch_layout.nb_channels,
                                         Enc->sample_rate);
    };
    AVChannelLayout In = InLayout;
    if (ffapi::swr_alloc_set_opts2(&Ost.Resampler, &Enc->ch_layout, Enc->sample_fmt, Enc->sample_rate, &In,
                                   InFmt, InRate, 0, nullptr) < 0 ||
        !Ost.Resampler)
        Fail();
    ffapi::av_opt_set_int(Ost.Resampler, "filter_size", 16, 0);
    ffapi::av_opt_set_int(Ost.Resampler, "phase_shift", 10, 0);
    ffapi::av_opt_set_int(Ost.Resampler, "linear_interp", 0, 0);
    ffapi::av_opt_set_double(Ost.Resampler, "cutoff", 0.8, 0);
    // Stretching needs the resampling filter running even at equal rates.
    if (E.FAudioSyncMethod > 1)
        ffapi::av_opt_set(Ost.Resampler, "flags", "res", 0);
    if (ffapi::swr_init(Ost.Resampler) < 0)
        Fail();
    Ost.ResamplerInFormat = InFmt;
    Ost.ResamplerInRate = InRate;
    Ost.ResamplerInLayout = InLayout;
}

// Hands the fifo's whole frames to the encoder; at the end (Last) also the rest, as a short frame
// where the encoder takes one, else padded with silence.
static void EncodeFifo(TCustomFFmpeg& E, AVFormatContext* OutputFile, TOutputStreamState& Ost, bool Last) {
    AVCodecContext* Enc = Ost.EncCtx;
    const int Caps = Enc->codec ? Enc->codec->capabilities : 0;
    const bool AnySize = Enc->frame_size <= 0 || (Caps & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    // The recording time ends the stream at its sample: what lies past it is not encoded.
    const int64_t Limit = Ost.RecordingTime == INT64_MAX
                              ? INT64_MAX
                              : ffapi::av_rescale(Ost.RecordingTime, Enc->sample_rate, AV_TIME_BASE);
    for (;;) {
        int Have = ffapi::av_audio_fifo_size(Ost.Fifo);
        int N, Size;
        if (Have > 0 && Ost.SyncOutPts + Have >= Limit) {
            Have = int(std::max<int64_t>(0, Limit - Ost.SyncOutPts));
            Ost.LimitReached = true;
            Last = true;
        }
        if (Have <= 0)
            break;
        if (AnySize) {
            N = Size = Have;
        } else if (Have >= Enc->frame_size) {
            N = Size = Enc->frame_size;
        } else if (Last) {
            N = Have;
            Size = (Caps & AV_CODEC_CAP_SMALL_LAST_FRAME) ? Have : Enc->frame_size;
        } else {
            break;
        }
        AVFrame* F = FrameFromFifo(Ost.Fifo, Enc, N, Size);
        if (!F)
            throw FFmpegException("Out of memory in do_audio_out");
        F->pts = Ost.SyncOutPts;
        try {
            E.EncodeAndWrite(OutputFile, Ost, F);
        } catch (...) {
            ffapi::av_frame_free(&F);
            throw;
        }
        ffapi::av_frame_free(&F);
        Ost.SyncOutPts += Size;
        Ost.FrameNumber++;
    }
    if (Ost.LimitReached)
        ffapi::av_audio_fifo_reset(Ost.Fifo);
}

void TCustomFFmpeg::FillWithSilence(AVFormatContext* OutputFile, TOutputStreamState& Ost, int64_t Until) {
    AVCodecContext* Enc = Ost.EncCtx;
    if (!Ost.Fifo || Ost.LimitReached)
        return;
    const int64_t Need = Until - (Ost.SyncOutPts + ffapi::av_audio_fifo_size(Ost.Fifo));
    if (Need <= 0 || Need > INT32_MAX)
        return;
    uint8_t** Silence = nullptr;
    const int Channels = Enc->ch_layout.nb_channels;
    if (ffapi::av_samples_alloc_array_and_samples(&Silence, nullptr, Channels, int(Need), Enc->sample_fmt,
                                                  0) < 0)
        throw FFmpegException("Out of memory in do_audio_out");
    ffapi::av_samples_set_silence(Silence, 0, int(Need), Channels, Enc->sample_fmt);
    const int Written = ffapi::av_audio_fifo_write(Ost.Fifo, reinterpret_cast<void**>(Silence), int(Need));
    ffapi::av_freep(&Silence[0]);
    ffapi::av_freep(&Silence);
    if (Written < Need)
        throw FFmpegException("av_fifo_realloc2() failed");
    EncodeFifo(*this, OutputFile, Ost, false);
}

void TCustomFFmpeg::DrainAudioResampler(TOutputStreamState& Ost) {
    if (Ost.Resampler && Ost.Fifo)
        DrainResampler(Ost);
}

void TCustomFFmpeg::do_audio_out(AVFormatContext* OutputFile, TOutputStreamState& Ost, TInputStreamState& Ist,
                                 const AVFrame* Samples) {
    AVCodecContext* Enc = Ost.EncCtx;
    if (!Ost.Fifo)
        throw FFmpegException("av_fifo_alloc fail");
    const int EncChannels = Enc->ch_layout.nb_channels;
    if (!Samples) {
        // End of input: what the resampler still holds, then the fifo's rest.
        if (Ost.Resampler)
            DrainResampler(Ost);
        EncodeFifo(*this, OutputFile, Ost, true);
        return;
    }
    if (Samples->nb_samples <= 0 || Ost.LimitReached)
        return;

    const AVChannelLayout InLayout = LayoutOf(Samples);
    const AVSampleFormat InFmt = AVSampleFormat(Samples->format);
    const int InRate = Samples->sample_rate;
    const int InChannels = InLayout.nb_channels;
    if (InRate <= 0 || InChannels <= 0 || InFmt < 0)
        return;

    // The resampler is used when anything differs or the sync stretches, and follows every change
    // of the input's shape (a stream may change its rate or layout mid-way).
    const bool Differs =
        InRate != Enc->sample_rate || InFmt != Enc->sample_fmt || !SameLayout(InLayout, Enc->ch_layout);
    if (Differs || FAudioSyncMethod > 1)
        Ost.AudioResampleNeeded = 1;
    if (Ost.AudioResampleNeeded &&
        (!Ost.Resampler || Ost.ResamplerInFormat != InFmt || Ost.ResamplerInRate != InRate ||
         !SameLayout(Ost.ResamplerInLayout, InLayout)))
        BuildResampler(*this, Ost, InLayout, InFmt, InRate);

    TBlock Block;
    Block.Format = InFmt;
    Block.Channels = InChannels;
    Block.Samples = Samples->nb_samples;
    const int InPlanes = ffapi::av_sample_fmt_is_planar(InFmt) ? InChannels : 1;
    Block.Planes.assign(Samples->extended_data, Samples->extended_data + InPlanes);

    // Audio sync, in whole samples of each side.
    const double FifoSamples = ffapi::av_audio_fifo_size(Ost.Fifo);
    const double InputTime = GetSyncInputTime(Ost, Ost.StartTime);
    if (FAudioSyncMethod != 0) {
        const double Delta = InputTime * Enc->sample_rate - double(Ost.SyncOutPts) - FifoSamples;
        const TAudioSyncStep Step =
            AudioSyncDecision(FAudioSyncMethod, Delta, Block.Samples, InChannels, InRate, Enc->sample_rate,
                              Ist.IsStart != 0, FAudioDriftThreshold);
        if (Step.ClearIsStart)
            Ist.IsStart = 0;
        switch (Step.Kind) {
        case TAudioSyncStep::Cut:
            Block.Skip(Step.Samples);
            if (FVerbose > 2)
                LogFmt(this, llVerbose, "discarding %d audio samples", int(-Delta));
            if (Block.Samples <= 0)
                return;
            break;
        case TAudioSyncStep::Fill: {
            const int Total = Step.Samples + Block.Samples;
            const int Bytes = ffapi::av_samples_get_buffer_size(nullptr, InChannels, Total, InFmt, 1);
            uint8_t* Tmp =
                Bytes > 0 ? static_cast<uint8_t*>(ffapi::av_realloc(FInputTmp, size_t(Bytes))) : nullptr;
            if (!Tmp)
                throw FFmpegException("Out of memory in do_audio_out");
            FInputTmp = Tmp;
            std::vector<uint8_t*> Planes(static_cast<size_t>(InPlanes));
            ffapi::av_samples_fill_arrays(Planes.data(), nullptr, FInputTmp, InChannels, Total, InFmt, 1);
            ffapi::av_samples_set_silence(Planes.data(), 0, Step.Samples, InChannels, InFmt);
            ffapi::av_samples_copy(Planes.data(), Block.Planes.data(), Step.Samples, 0, Block.Samples,
                                   InChannels, InFmt);
            Block.Planes = Planes;
            Block.Samples = Total;
            if (FVerbose > 2)
                LogFmt(this, llVerbose, "adding %d audio samples of silence", int(Delta));
            break;
        }
        case TAudioSyncStep::Compensate:
            if (FVerbose > 2)
                LogFmt(this, llVerbose, "compensating audio timestamp drift:%f compensation:%d in:%d", Delta,
                       Step.Compensation, Enc->sample_rate);
            if (Ost.Resampler)
                ffapi::swr_set_compensation(Ost.Resampler, Step.Compensation, Enc->sample_rate);
            break;
        case TAudioSyncStep::None:
            break;
        }
    } else {
        // Without sync the output time follows the input time: the first samples set it, and a
        // hole in the input's times longer than an encoder frame (at least 20 ms) moves it on, so
        // what comes after the hole keeps its time. Smaller differences, such as the millisecond
        // rounding of some containers' stamps, and overlaps are counted over: following them would
        // leave holes and overlaps between the packets, which muxers that place audio by its amount
        // (dv) refuse, or send the time backwards.
        const int64_t InputPos = int64_t(std::nearbyint(InputTime * Enc->sample_rate)) - int64_t(FifoSamples);
        const int64_t Hole = std::max<int64_t>(Enc->frame_size, Enc->sample_rate / 50);
        if (Ost.FrameNumber == 0 || InputPos - Ost.SyncOutPts > Hole)
            Ost.SyncOutPts = InputPos;
    }

    if (Ost.AudioResampleNeeded && Ost.Resampler) {
        // Sized for the block as it now is, silence included.
        const int Room = ffapi::swr_get_out_samples(Ost.Resampler, Block.Samples);
        const int Bytes =
            Room > 0 ? ffapi::av_samples_get_buffer_size(nullptr, EncChannels, Room, Enc->sample_fmt, 1) : 0;
        if (Room < 0 || Bytes < 0)
            throw FFmpegException("Buffer sizes too large in do_audio_out");
        if (Room == 0)
            return;
        ffapi::av_fast_malloc(&FAudioBuf, &FAllocatedAudioBufSize, size_t(Bytes));
        if (!FAudioBuf)
            throw FFmpegException("Out of memory in do_audio_out");
        std::vector<uint8_t*> Out(size_t(ffapi::av_sample_fmt_is_planar(Enc->sample_fmt) ? EncChannels : 1));
        ffapi::av_samples_fill_arrays(Out.data(), nullptr, FAudioBuf, EncChannels, Room, Enc->sample_fmt, 1);
        const int Got = ffapi::swr_convert(Ost.Resampler, Out.data(), Room,
                                           const_cast<const uint8_t**>(Block.Planes.data()), Block.Samples);
        if (Got < 0) {
            if (FExitOnError)
                throw FFmpegException("av_audio_convert() failed");
            LogFmt(this, llError, "av_audio_convert() failed");
            return;
        }
        if (Got > 0 && ffapi::av_audio_fifo_write(Ost.Fifo, reinterpret_cast<void**>(Out.data()), Got) < Got)
            throw FFmpegException("av_fifo_realloc2() failed");
    } else if (ffapi::av_audio_fifo_write(Ost.Fifo, reinterpret_cast<void**>(Block.Planes.data()),
                                          Block.Samples) < Block.Samples) {
        throw FFmpegException("av_fifo_realloc2() failed");
    }
    EncodeFifo(*this, OutputFile, Ost, false);
}

} // namespace trx
