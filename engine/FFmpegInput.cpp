// Input opening: a task's input file is opened, analysed and entered into the input tables, with a
// decoder context per stream for the run, and its last audio and video stream become the defaults
// of the outputs that follow.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegOptionValues.h"
#include "engine/UnicodeProtocol.h"
#include "platform/WideString.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

namespace trx {

namespace {

// The library asks this while it blocks in reading: a stop request ends the wait.
int InputInterrupt(void* Opaque) {
    return static_cast<TCustomFFmpeg*>(Opaque)->FStopRequested.load() ? 1 : 0;
}

void DictSetInt(AVDictionary** D, const char* Key, int64_t Value) {
    ffapi::av_dict_set(D, Key, std::to_string(Value).c_str(), 0);
}

} // namespace

bool TCustomFFmpeg::FindCodecOrDie(const std::optional<std::string>& Name, AVMediaType Type, bool Encoder,
                                   AVCodecID& CodecID) {
    CodecID = AV_CODEC_ID_NONE;
    if (!Name)
        return true;
    const char* Kind = Encoder ? "encoder" : "decoder";
    const AVCodec* Codec = Encoder ? ffapi::avcodec_find_encoder_by_name(Name->c_str())
                                   : ffapi::avcodec_find_decoder_by_name(Name->c_str());
    if (!Codec) {
        FLastErrMsg = StrFmt("Unknown %s '%s'", Kind, Name->c_str());
        return false;
    }
    if (Codec->type != Type) {
        FLastErrMsg = StrFmt("Invalid %s type '%s'", Kind, Name->c_str());
        return false;
    }
    CodecID = Codec->id;
    return true;
}

bool TCustomFFmpeg::OpenInputFile(const std::u16string& FileName) {
    const std::string Name8 = WideToUtf8(FileName);
    AVFormatContext* Ic = nullptr;
    AVIOContext* Pb = nullptr;
    AVDictionary* Dict = nullptr;

    // The ordinary failure exits: nothing has been entered in the input tables yet.
    auto Cleanup = [&](bool Opened) {
        FVideoCodecName.reset();
        FAudioCodecName.reset();
        FSubtitleCodecName.reset();
        FVideoChannel = 0;
        ffapi::av_dict_free(&Dict);
        if (Opened)
            ffapi::avformat_close_input(&Ic);
        else if (Ic)
            ffapi::avformat_free_context(Ic);
        Ic = nullptr;
        if (Pb)
            UnicodeAVIOClose(&Pb);
        return false;
    };

    // The input tables hold MAX_FILES files: refuse before anything is opened.
    if (FInputFileCount >= MAX_FILES) {
        FLastErrMsg = StrFmt("Cannot open more than %d input files", MAX_FILES);
        return Cleanup(false);
    }

    // 1. Forced format; an unknown name leaves the format to probing.
    const AVInputFormat* FileIFormat = nullptr;
    if (!FForcedFormat.empty()) {
        FileIFormat = ffapi::av_find_input_format(FForcedFormat.c_str());
        FForcedFormat.clear();
    }

    // 2. Format context.
    Ic = ffapi::avformat_alloc_context();
    if (!Ic)
        throw FFmpegException("avformat_alloc_context failed");

    // 3. The demuxer parameters; demuxers without such an option leave them unused.
    DictSetInt(&Dict, "sample_rate", FAudioSampleRate);
    DictSetInt(&Dict, "channels", FAudioChannels);
    if (FFrameRate.num != 0 && FFrameRate.den != 0)
        ffapi::av_dict_set(&Dict, "framerate", StrFmt("%d/%d", FFrameRate.num, FFrameRate.den).c_str(), 0);
    {
        int W = FFrameWidth + FPadLeft + FPadRight;
        int H = FFrameHeight + FPadTop + FPadBottom;
        if (W > 0 && H > 0)
            ffapi::av_dict_set(&Dict, "video_size", StrFmt("%dx%d", W, H).c_str(), 0);
    }
    if (FFramePixFmt >= 0) {
        const char* PixName = ffapi::av_get_pix_fmt_name(AVPixelFormat(FFramePixFmt));
        if (PixName)
            ffapi::av_dict_set(&Dict, "pixel_format", PixName, 0);
    }
    if (FVideoChannel != 0)
        DictSetInt(&Dict, "channel", FVideoChannel);
    if (FVideoStandard)
        ffapi::av_dict_set(&Dict, "standard", FVideoStandard->c_str(), 0);
    // Looping an input exists only for image sequences.
    if (FLoopInput)
        ffapi::av_dict_set(&Dict, "loop", "1", 0);

    // 4, 7. Forced decoders; 5. the PGM YUV hack.
    AVCodecID VideoId, AudioId, SubtitleId;
    if (!FindCodecOrDie(FVideoCodecName, AVMEDIA_TYPE_VIDEO, false, VideoId) ||
        !FindCodecOrDie(FAudioCodecName, AVMEDIA_TYPE_AUDIO, false, AudioId) ||
        !FindCodecOrDie(FSubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, false, SubtitleId))
        return Cleanup(false);
    if (FPgmYuvHack)
        VideoId = AV_CODEC_ID_PGMYUV;

    // 6. Remembered format options: generic ones on the context, private ones to the demuxer.
    SetContextOpts(FOptions, Ic, FOptions.FormatOpts, AV_OPT_FLAG_DECODING_PARAM, &Dict);
    Ic->video_codec_id = VideoId;
    Ic->audio_codec_id = AudioId;
    Ic->subtitle_codec_id = SubtitleId;
    // 8. Non-blocking reads, and a read that a stop request interrupts.
    Ic->flags |= AVFMT_FLAG_NONBLOCK;
    Ic->interrupt_callback.callback = InputInterrupt;
    Ic->interrupt_callback.opaque = this;

    // 9. Open. Names outside the locale's character set, and pipes or devices (whose reads must
    // give way to a stop however long their writer stalls), are read through our own I/O context.
    std::string Url = UnicodeToFFmpegFileName(FileName);
    // An image sequence is found picture by picture through the library's own protocols, which do
    // not know the address: the sequence goes to them by its UTF-8 name (names are bytes here).
    if (IsUnicodeURL(Url) && ffapi::av_filename_number_test(Url.c_str()))
        Url = FileURLOfUnicodeURL(Url);
    const std::string LocalPath = Url.compare(0, 5, "file:") == 0      ? Url.substr(5)
                                  : Url.find(':') == std::string::npos ? Url
                                                                       : std::string();
    const bool Streamed = !IsUnicodeURL(Url) && !LocalPath.empty() && IsStreamedFile(LocalPath);
    if (IsUnicodeURL(Url) || Streamed) {
        int Err = Streamed ? FileAVIOOpen(&Pb, LocalPath, AVIO_FLAG_READ, &Ic->interrupt_callback)
                           : UnicodeAVIOOpen(&Pb, Url, AVIO_FLAG_READ, &Ic->interrupt_callback);
        if (Err < 0) {
            FLastErrMsg = PrintError(Name8, Err);
            return Cleanup(false);
        }
        Ic->pb = Pb;
        Ic->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    InstallUnicodeIO(Ic);
    int Err = ffapi::avformat_open_input(&Ic, Url.c_str(), FileIFormat, &Dict);
    if (Err < 0) {
        // The library has freed the context.
        Ic = nullptr;
        if (FileIFormat && (Err == AVERROR_INVALIDDATA || Err == AVERROR(EILSEQ)))
            Err = AVERROR(EINVAL);
        FLastErrMsg = PrintError(Name8, Err);
        return Cleanup(false);
    }
    ffapi::av_dict_free(&Dict);

    // 10. Program: every other program is discarded.
    if (FProgramID != 0)
        for (unsigned I = 0; I < Ic->nb_programs; ++I)
            if (Ic->programs[I]->id != FProgramID)
                Ic->programs[I]->discard = AVDISCARD_ALL;

    // 12. Stream analysis opens decoders inside the library.
    {
        int R;
        {
            TCodecLockGuard G;
            R = ffapi::avformat_find_stream_info(Ic, nullptr);
        }
        if (R < 0 && FVerbose >= 0) {
            FLastErrMsg = StrFmt("%s: could not find codec parameters", Name8.c_str());
            GetFFLogger()->Log(this, llVerbose, FLastErrMsg);
            return Cleanup(true);
        }
    }

    // The decoder table holds MAX_CODECS entries over all inputs.
    if (FInputCodecCount + int64_t(Ic->nb_streams) > MAX_CODECS) {
        FLastErrMsg =
            StrFmt("%s: too many streams (the inputs of a task hold at most %d)", Name8.c_str(), MAX_CODECS);
        return Cleanup(true);
    }

    // 13, 14. Start time.
    int64_t Timestamp = FStartTime;
    if (Ic->start_time != AV_NOPTS_VALUE)
        Timestamp += Ic->start_time;
    const bool Seeked = FStartTime != 0;
    if (FStartTime != 0) {
        // Formats that seek by decoding time (MPEG program and transport streams) land past the
        // key frame that shows the asked point when pictures are reordered: seek a little earlier,
        // as the ffmpeg tool does. What lies before the point is decoded and dropped.
        int64_t SeekTo = Timestamp;
        if (!(Ic->iformat->flags & AVFMT_SEEK_TO_PTS))
            for (unsigned I = 0; I < Ic->nb_streams; ++I)
                if (Ic->streams[I]->codecpar->video_delay) {
                    SeekTo -= 3 * AV_TIME_BASE / 23;
                    break;
                }
        ffapi::av_seek_frame(Ic, -1, SeekTo, AVSEEK_FLAG_BACKWARD);
        FStartTime = 0;
    }

    // 15. Streams: decoder entries and contexts, and the output defaults. A raise in here rolls the
    // entries back, so the decoder table stays aligned with the inputs.
    const int32_t FirstCodec = FInputCodecCount;
    try {
        for (unsigned I = 0; I < Ic->nb_streams; ++I) {
            AVStream* St = Ic->streams[I];
            AVCodecParameters* Par = St->codecpar;
            TInputStreamSlot& Slot = FInputStreamSlots[FInputCodecCount];
            const AVCodec* Forced = nullptr;
            int TypeFlag = 0;
            switch (Par->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
                Forced =
                    FAudioCodecName ? ffapi::avcodec_find_decoder_by_name(FAudioCodecName->c_str()) : nullptr;
                TypeFlag = AV_OPT_FLAG_AUDIO_PARAM;
                break;
            case AVMEDIA_TYPE_VIDEO:
                Forced =
                    FVideoCodecName ? ffapi::avcodec_find_decoder_by_name(FVideoCodecName->c_str()) : nullptr;
                TypeFlag = AV_OPT_FLAG_VIDEO_PARAM;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                Forced = FSubtitleCodecName ? ffapi::avcodec_find_decoder_by_name(FSubtitleCodecName->c_str())
                                            : nullptr;
                TypeFlag = AV_OPT_FLAG_SUBTITLE_PARAM;
                break;
            case AVMEDIA_TYPE_DATA:
            case AVMEDIA_TYPE_ATTACHMENT:
            case AVMEDIA_TYPE_UNKNOWN:
                FInputCodecs[FInputCodecCount] = nullptr;
                ++FInputCodecCount;
                continue;
            default:
                throw FFmpegException("invalid codec_type");
            }

            // The decoder context that the run opens.
            const AVCodec* Decoder = Forced ? Forced : ffapi::avcodec_find_decoder(Par->codec_id);
            FInputCodecs[FInputCodecCount] = Forced;
            ++FInputCodecCount;
            Slot.DecCtx = ffapi::avcodec_alloc_context3(Decoder);
            if (!Slot.DecCtx || ffapi::avcodec_parameters_to_context(Slot.DecCtx, Par) < 0)
                throw FFmpegException("avcodec_alloc_context failed");
            Slot.DecCtx->pkt_timebase = St->time_base;
            Slot.DecCtx->thread_count = FThreadCount;
            AVCodecContext* Dec = Slot.DecCtx;
            SetContextOpts(FOptions, Dec, FOptions.CodecOpts[Par->codec_type],
                           TypeFlag | AV_OPT_FLAG_DECODING_PARAM, &Slot.Opts);

            if (Par->codec_type == AVMEDIA_TYPE_AUDIO) {
                FChannelLayout =
                    Par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? int64_t(Par->ch_layout.u.mask) : 0;
                FAudioChannels = Par->ch_layout.nb_channels;
                FAudioSampleRate = Par->sample_rate;
                FAudioSampleFmt = Par->format;
                if (FAudioDisable)
                    St->discard = AVDISCARD_ALL;
            } else if (Par->codec_type == AVMEDIA_TYPE_VIDEO) {
                // The outputs' defaults are the picture as shown: a turned stream's upright.
                AVRational Sar{0, 1};
                if (St->sample_aspect_ratio.num != 0)
                    Sar = St->sample_aspect_ratio;
                else if (Par->sample_aspect_ratio.num != 0 && Par->sample_aspect_ratio.den != 0)
                    Sar = Par->sample_aspect_ratio;
                FInputTurn = UprightTurn(St);
                const TPictureShape Shown = TurnedShape(FInputTurn, {Par->width, Par->height, -1, Sar});
                FFrameHeight = Shown.Height;
                FFrameWidth = Shown.Width;
                const double A = Shown.Sar.num != 0 && Shown.Sar.den != 0 ? av_q2d(Shown.Sar) : 0;
                if (Shown.Width * Shown.Height != 0)
                    FFrameAspectRatio =
                        float(A != 0 ? A * Shown.Width / Shown.Height : double(Shown.Width) / Shown.Height);
                else
                    FFrameAspectRatio = float(A != 0 ? A : 4.0 / 3.0);
                FInputAspectWidth = Shown.Width;
                FInputAspectHeight = Shown.Height;
                // An unknown format only sets the default of the outputs; the decoder and the
                // scaler follow the real format of the frames.
                FFramePixFmt = Par->format >= 0 ? Par->format : AV_PIX_FMT_YUV420P;
                if (Dec->lowres != 0) {
                    FFrameHeight >>= Dec->lowres;
                    FFrameWidth >>= Dec->lowres;
                }
                AVRational R = St->r_frame_rate;
                AVRational C = St->avg_frame_rate;
                if (R.num && R.den && C.num && C.den && (C.num != R.num || C.den != R.den) && FVerbose >= 0)
                    GetFFLogger()->Log(this, llInfo,
                                       StrFmt("Seems stream %d codec frame rate differs from container frame "
                                              "rate: %2.2f (%d/%d) -> "
                                              "%2.2f (%d/%d)",
                                              int(I), double(C.num) / C.den, C.num, C.den,
                                              double(R.num) / R.den, R.num, R.den));
                FFrameRate = R;
                if (FVideoDisable)
                    St->discard = AVDISCARD_ALL;
                else if (FVideoDiscard != 0)
                    St->discard = AVDiscard(FVideoDiscard);
            } else if (FSubtitleDisable) {
                St->discard = AVDISCARD_ALL;
            }
        }
    } catch (...) {
        for (int32_t K = FirstCodec; K < FInputCodecCount; ++K) {
            ffapi::avcodec_free_context(&FInputStreamSlots[K].DecCtx);
            ffapi::av_dict_free(&FInputStreamSlots[K].Opts);
            FInputCodecs[K] = nullptr;
        }
        FInputCodecCount = FirstCodec;
        Cleanup(true);
        throw;
    }

    // 16. Duration.
    if (Ic->duration != AV_NOPTS_VALUE && Ic->duration > FTotalDuration)
        FTotalDuration = Ic->duration;

    // 17. Enter the file.
    FInputFiles[FInputFileCount] = Ic;
    FInputFilesIO[FInputFileCount] = Pb;
    FInputFilesTsOffset[FInputFileCount] = FCopyTs ? FInputTsOffset : FInputTsOffset - Timestamp;
    // The seek lands on a key frame at or before the asked point: what lies before it is decoded
    // but not output.
    FInputFilesCutTime[FInputFileCount] =
        Seeked ? FInputFilesTsOffset[FInputFileCount] + Timestamp : std::numeric_limits<int64_t>::min();

    // 18. Its description goes to the log.
    if (FVerbose >= 0)
        ffapi::av_dump_format(Ic, FInputFileCount, Url.c_str(), 0);

    // 19. The per-input options are used up.
    ++FInputFileCount;
    FVideoChannel = 0;
    FVideoCodecName.reset();
    FAudioCodecName.reset();
    FSubtitleCodecName.reset();
    return true;
}

void TCustomFFmpeg::check_audio_video_sub_inputs(bool& HasVideo, bool& HasAudio, bool& HasSubtitle,
                                                 bool FirstFileOnly) {
    bool V = false, A = false, S = false;
    int Files = FirstFileOnly ? std::min<int>(1, FInputFileCount) : FInputFileCount;
    for (int J = 0; J < Files; ++J) {
        AVFormatContext* Ic = FInputFiles[J];
        for (unsigned I = 0; Ic && I < Ic->nb_streams; ++I) {
            switch (Ic->streams[I]->codecpar->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
                A = true;
                break;
            case AVMEDIA_TYPE_VIDEO:
                V = true;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                S = true;
                break;
            case AVMEDIA_TYPE_DATA:
            case AVMEDIA_TYPE_ATTACHMENT:
            case AVMEDIA_TYPE_UNKNOWN:
                break;
            default:
                throw FFmpegException("invalid codec_type of input file");
            }
        }
    }
    HasVideo = V;
    HasAudio = A;
    HasSubtitle = S;
}

void TCustomFFmpeg::FreeStreamSlots() {
    for (auto& S : FInputStreamSlots) {
        ffapi::avcodec_free_context(&S.DecCtx);
        ffapi::av_dict_free(&S.Opts);
    }
    for (auto& S : FOutputStreamSlots) {
        if (S.EncCtx)
            ffapi::av_freep(&S.EncCtx->stats_in);
        ffapi::avcodec_free_context(&S.EncCtx);
        ffapi::av_dict_free(&S.Opts);
        S = TOutputStreamSlot{};
    }
    for (auto& D : FOutputFilesOpts)
        ffapi::av_dict_free(&D);
    FOutputUseVideoFilters.fill(false);
    for (std::string& C : FOutputVideoFilters)
        C.clear();
    // The decoder and encoder tables describe the same streams.
    FInputCodecs.fill(nullptr);
    FInputCodecCount = 0;
    FOutputCodecs.fill(nullptr);
    FOutputCodecCount = 0;
}

} // namespace trx
