// Audio output: first version, enough for the transcode loop to convert end to end. Samples are
// converted to the encoder's layout, format and rate, cut into frames of its frame size through the
// stream's fifo and encoded (no drift sync yet). The full audio output replaces this file.
#include "engine/FFmpeg.h"

namespace trx {

namespace {

// One frame of N samples from the fifo, padded with silence to Size when Size > N.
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
    ffapi::av_audio_fifo_read(Fifo, reinterpret_cast<void**>(F->extended_data), N);
    if (Size > N)
        ffapi::av_samples_set_silence(F->extended_data, N, Size - N, Enc->ch_layout.nb_channels,
                                      Enc->sample_fmt);
    return F;
}

} // namespace

void TCustomFFmpeg::do_audio_out(AVFormatContext* OutputFile, TOutputStreamState& Ost, TInputStreamState& Ist,
                                 const AVFrame* Samples) {
    (void)Ist;
    AVCodecContext* Enc = Ost.EncCtx;
    if (!Ost.Fifo)
        throw FFmpegException("av_fifo_alloc fail");
    const bool AnySize =
        Enc->frame_size <= 0 || (Enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    if (Samples) {
        const bool Same = Samples->format == Enc->sample_fmt && Samples->sample_rate == Enc->sample_rate &&
                          ffapi::av_channel_layout_compare(&Samples->ch_layout, &Enc->ch_layout) == 0;
        if (Same) {
            ffapi::av_audio_fifo_write(Ost.Fifo, reinterpret_cast<void**>(Samples->extended_data),
                                       Samples->nb_samples);
        } else {
            if (!Ost.Resampler) {
                if (ffapi::swr_alloc_set_opts2(
                        &Ost.Resampler, &Enc->ch_layout, Enc->sample_fmt, Enc->sample_rate,
                        const_cast<AVChannelLayout*>(&Samples->ch_layout), AVSampleFormat(Samples->format),
                        Samples->sample_rate, 0, nullptr) < 0 ||
                    ffapi::swr_init(Ost.Resampler) < 0)
                    throw FFmpegException::CreateFmt(
                        "Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                        Samples->ch_layout.nb_channels, Samples->sample_rate, Enc->ch_layout.nb_channels,
                        Enc->sample_rate);
            }
            int Room = ffapi::swr_get_out_samples(Ost.Resampler, Samples->nb_samples);
            uint8_t** Buf = nullptr;
            if (Room < 0 || ffapi::av_samples_alloc_array_and_samples(
                                &Buf, nullptr, Enc->ch_layout.nb_channels, Room, Enc->sample_fmt, 0) < 0)
                throw FFmpegException("Out of memory in do_audio_out");
            int Got =
                ffapi::swr_convert(Ost.Resampler, Buf, Room,
                                   const_cast<const uint8_t**>(Samples->extended_data), Samples->nb_samples);
            if (Got > 0)
                ffapi::av_audio_fifo_write(Ost.Fifo, reinterpret_cast<void**>(Buf), Got);
            ffapi::av_freep(&Buf[0]);
            ffapi::av_freep(&Buf);
            if (Got < 0)
                throw FFmpegException("av_audio_convert() failed");
        }
    }
    for (;;) {
        const int Have = ffapi::av_audio_fifo_size(Ost.Fifo);
        int N, Size;
        if (AnySize) {
            N = Size = Have;
        } else if (Have >= Enc->frame_size) {
            N = Size = Enc->frame_size;
        } else if (!Samples && Have > 0) {
            // The last frame: short where the encoder takes it, else padded with silence.
            N = Have;
            Size = (Enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) ? Have : Enc->frame_size;
        } else {
            break;
        }
        if (N <= 0)
            break;
        AVFrame* F = FrameFromFifo(Ost.Fifo, Enc, N, Size);
        if (!F)
            throw FFmpegException("Out of memory in do_audio_out");
        F->pts = Ost.SyncOutPts;
        Ost.SyncOutPts += Size;
        try {
            EncodeAndWrite(OutputFile, Ost, F);
        } catch (...) {
            ffapi::av_frame_free(&F);
            throw;
        }
        ffapi::av_frame_free(&F);
        Ost.FrameNumber++;
    }
}

} // namespace trx
