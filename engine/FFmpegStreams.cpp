// Output stream creation: one stream of an output file with its encoder context, set from the
// per-stream options given since the previous stream, which are then reset.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegOptionValues.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace trx {

namespace {

// Reads one integer of an override entry; the end of the text or a missing digit is an error.
bool ReadOverrideNumber(const char*& P, int& Value) {
    while (*P == ' ')
        ++P;
    const char* Start = P;
    if (*P == '-' || *P == '+')
        ++P;
    if (!std::isdigit(static_cast<unsigned char>(*P)))
        return false;
    char* End = nullptr;
    long V = std::strtol(Start, &End, 10);
    if (!End || *End == '\0')
        return false;
    Value = int(V);
    P = End + 1; // past the separator
    return true;
}

bool ListHasPixFmt(const AVPixelFormat* List, int Fmt) {
    for (; List && *List != AV_PIX_FMT_NONE; ++List)
        if (*List == Fmt)
            return true;
    return false;
}

// The pixel format an encoder takes for Wanted: Wanted when listed, else the listed format that
// loses least of it. At normal strictness the JPEG encoder takes only its full-range formats.
AVPixelFormat ClosestPixFmt(const AVCodec* Codec, int Strictness, AVPixelFormat Wanted) {
    static const AVPixelFormat FullRangeJpeg[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                                  AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NONE};
    const AVPixelFormat* List = Codec->pix_fmts;
    if (Strictness > FF_COMPLIANCE_UNOFFICIAL && std::strcmp(Codec->name, "mjpeg") == 0)
        List = FullRangeJpeg;
    if (ListHasPixFmt(List, Wanted))
        return Wanted;
    if (Wanted == AV_PIX_FMT_NONE)
        return List[0];
    const AVPixFmtDescriptor* D = ffapi::av_pix_fmt_desc_get(Wanted);
    const int HasAlpha = D && (D->flags & AV_PIX_FMT_FLAG_ALPHA) ? 1 : 0;
    AVPixelFormat Best = AV_PIX_FMT_NONE;
    for (; *List != AV_PIX_FMT_NONE; ++List)
        Best = ffapi::av_find_best_pix_fmt_of_2(Best, *List, Wanted, HasAlpha, nullptr);
    return Best;
}

bool ListHasSampleFmt(const AVSampleFormat* List, int Fmt) {
    for (; List && *List != AV_SAMPLE_FMT_NONE; ++List)
        if (*List == Fmt)
            return true;
    return false;
}

// The layout an encoder takes for Wanted: Wanted when listed, else one of the same channel count,
// else the largest that has fewer channels (stereo for a surround source), else the smallest.
// Null when the encoder lists none or Wanted is listed.
const AVChannelLayout* ClosestLayout(const AVCodec* Codec, const AVChannelLayout& Wanted) {
    const AVChannelLayout* List = Codec->ch_layouts;
    if (!List || !List[0].nb_channels)
        return nullptr;
    const AVChannelLayout *Same = nullptr, *Below = nullptr, *Above = nullptr;
    for (; List->nb_channels; ++List) {
        if (ffapi::av_channel_layout_compare(List, &Wanted) == 0)
            return nullptr;
        const int N = List->nb_channels;
        if (N == Wanted.nb_channels && !Same)
            Same = List;
        else if (N < Wanted.nb_channels && (!Below || N > Below->nb_channels))
            Below = List;
        else if (N > Wanted.nb_channels && (!Above || N < Above->nb_channels))
            Above = List;
    }
    return Same ? Same : Below ? Below : Above;
}

// The rate an encoder takes for Wanted: Wanted when listed (or nothing is listed), else the
// nearest higher listed rate, else the highest.
int ClosestSampleRate(const AVCodec* Codec, int Wanted) {
    const int* List = Codec->supported_samplerates;
    if (!List || !*List)
        return Wanted;
    int Higher = 0, Highest = 0;
    for (; *List; ++List) {
        if (*List == Wanted)
            return Wanted;
        if (*List > Wanted && (!Higher || *List < Higher))
            Higher = *List;
        Highest = std::max(Highest, *List);
    }
    return Higher ? Higher : Highest;
}

std::string LayoutName(const AVChannelLayout& L) {
    char Buf[128] = {};
    if (ffapi::av_channel_layout_describe(&L, Buf, sizeof Buf) < 0)
        return StrFmt("%d channels", L.nb_channels);
    return Buf;
}

} // namespace

bool ParseRcOverride(const std::string& Text, std::vector<RcOverride>& Out) {
    Out.clear();
    const char* P = Text.c_str();
    for (;;) {
        int Start = 0, End = 0;
        if (!ReadOverrideNumber(P, Start) || !ReadOverrideNumber(P, End))
            return false;
        int Q = int(std::strtol(P, nullptr, 10));
        RcOverride R{};
        R.start_frame = Start;
        R.end_frame = End;
        if (Q > 0) {
            R.qscale = Q;
            R.quality_factor = 1.0f;
        } else {
            R.qscale = 0;
            R.quality_factor = -Q / 100.0f;
        }
        Out.push_back(R);
        P = std::strchr(P, '/');
        if (!P)
            return true;
        ++P;
    }
}

// Index of the output file that Oc is or will be: the last one opened, or the one being opened.
int32_t TCustomFFmpeg::OutputFileIndexOf(const AVFormatContext* Oc) const {
    if (FOutputFileCount > 0 && FOutputFiles[FOutputFileCount - 1] == Oc)
        return FOutputFileCount - 1;
    return FOutputFileCount;
}

// The common first steps: capacities, the stream, its slot and its bitstream filters.
AVStream* TCustomFFmpeg::NewOutputStream(AVFormatContext* Oc, std::vector<std::string>& Bsf) {
    int32_t File = OutputFileIndexOf(Oc);
    if (FOutputCodecCount >= MAX_CODECS)
        throw FFmpegException(StrFmt("Cannot add more than %d output streams", MAX_CODECS));
    if (File >= MAX_FILES || Oc->nb_streams >= unsigned(MAX_STREAMS))
        throw FFmpegException(StrFmt("Cannot add more than %d streams to an output file", MAX_STREAMS));
    AVStream* St = ffapi::avformat_new_stream(Oc, nullptr);
    if (!St)
        throw FFmpegException("Could not alloc stream");
    St->id = int(Oc->nb_streams) - 1;
    FOutputStreamSlots[FOutputCodecCount] = TOutputStreamSlot{};
    FOutputStreamSlots[FOutputCodecCount].Stream = St;
    FOutputCodecs[FOutputCodecCount] = nullptr;
    FBitstreamFilters[File][St->index] = std::move(Bsf);
    Bsf.clear();
    return St;
}

// The encoder of a stream: by name, or the container's choice for the file name.
const AVCodec* TCustomFFmpeg::ChooseEncoder(AVFormatContext* Oc, const std::optional<std::string>& Name,
                                            AVMediaType Type, AVCodecID& Id) {
    if (Name) {
        if (!FindCodecOrDie(Name, Type, true, Id))
            throw FFmpegException(FLastErrMsg);
        const AVCodec* C = ffapi::avcodec_find_encoder_by_name(Name->c_str());
        FOutputCodecs[FOutputCodecCount] = C;
        return C;
    }
    Id = ffapi::av_guess_codec(Oc->oformat, nullptr, Oc->url, nullptr, Type);
    return Id == AV_CODEC_ID_NONE ? nullptr : ffapi::avcodec_find_encoder(Id);
}

AVCodecContext* TCustomFFmpeg::AllocEncoder(const AVCodec* Codec, AVMediaType Type, AVCodecID Id) {
    AVCodecContext* Enc = ffapi::avcodec_alloc_context3(Codec);
    if (!Enc)
        throw FFmpegException("avcodec_alloc_context failed");
    FOutputStreamSlots[FOutputCodecCount].EncCtx = Enc;
    Enc->codec_type = Type;
    Enc->codec_id = Id;
    // The stream tells its kind before the encoder is open (mapping, descriptions).
    AVStream* St = FOutputStreamSlots[FOutputCodecCount].Stream;
    St->codecpar->codec_type = Type;
    St->codecpar->codec_id = Id;
    return Enc;
}

void TCustomFFmpeg::new_video_stream(AVFormatContext* Oc) {
    try {
        AVStream* St = NewOutputStream(Oc, FVideoBitstreamFilters);
        TOutputStreamSlot& Slot = FOutputStreamSlots[FOutputCodecCount];
        AVCodecContext* VideoOpts = FOptions.CodecOpts[AVMEDIA_TYPE_VIDEO];

        int Flags = 0, Flags2 = 0;
        if ((FVideoGlobalHeader & 1) ||
            (FVideoGlobalHeader == 0 && (Oc->oformat->flags & AVFMT_GLOBALHEADER)))
            Flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (FVideoGlobalHeader & 2)
            Flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
        if (VideoOpts) {
            VideoOpts->flags |= Flags;
            VideoOpts->flags2 |= Flags2;
        }

        auto StreamSar = [&](int W, int H) {
            double A = W * H != 0 ? double(FFrameAspectRatio) * H / W : double(FFrameAspectRatio) * 3 / 4;
            return ffapi::av_d2q(A, 255);
        };
        // With the input's own display aspect, crop and pad keep its sample aspect: the display
        // aspect follows the kept pixels, and a scaled picture (borders left out) the kept aspect.
        // An "aspect" option is the display aspect of the whole picture, borders included.
        auto EncoderSar = [&](int W, int H) {
            const int InW = FInputAspectWidth - (FCropLeft + FCropRight);
            const int InH = FInputAspectHeight - (FCropTop + FCropBottom);
            if (FInputAspectWidth <= 0 || FInputAspectHeight <= 0 || InW <= 0 || InH <= 0 ||
                FFrameWidth <= 0 || FFrameHeight <= 0)
                return StreamSar(W, H);
            const double Kept =
                double(FFrameAspectRatio) * InW / FInputAspectWidth * FInputAspectHeight / InH;
            return ffapi::av_d2q(Kept * FFrameHeight / FFrameWidth, 255);
        };

        if (FVideoStreamCopy) {
            Slot.StreamCopy = true;
            Slot.LocalHeaders = (Flags2 & AV_CODEC_FLAG2_LOCAL_HEADER) != 0;
            St->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
            // A tag given for the stream wins over the input's at the copy.
            if (FVideoCodecTag)
                St->codecpar->codec_tag = FVideoCodecTag;
            St->sample_aspect_ratio = StreamSar(FFrameWidth, FFrameHeight);
            // A copy keeps the stored pictures: their pixels are the shown ones' turned a quarter.
            if (FInputTurn == 90 || FInputTurn == 270)
                St->sample_aspect_ratio = av_inv_q(St->sample_aspect_ratio);
            St->codecpar->sample_aspect_ratio = St->sample_aspect_ratio;
        } else {
            AVRational F = FFrameRate.num != 0 ? FFrameRate : AVRational{25, 1};
            AVCodecID Id;
            const AVCodec* Codec = ChooseEncoder(Oc, FVideoCodecName, AVMEDIA_TYPE_VIDEO, Id);
            AVCodecContext* Enc = AllocEncoder(Codec, AVMEDIA_TYPE_VIDEO, Id);
            if (FVideoCodecTag)
                Enc->codec_tag = FVideoCodecTag;
            Enc->flags |= Flags;
            Enc->flags2 |= Flags2;
            SetContextOpts(FOptions, Enc, VideoOpts, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM,
                           &Slot.Opts);
            if (Codec && Codec->supported_framerates && !FForceFps)
                F = Codec->supported_framerates[ffapi::av_find_nearest_q_idx(F, Codec->supported_framerates)];
            Enc->time_base = AVRational{F.den, F.num};
            Enc->framerate = F;
            Enc->width = FFrameWidth + FPadRight + FPadLeft;
            Enc->height = FFrameHeight + FPadTop + FPadBottom;
            Enc->sample_aspect_ratio = EncoderSar(Enc->width, Enc->height);
            Enc->pix_fmt = AVPixelFormat(FFramePixFmt);
            St->sample_aspect_ratio = Enc->sample_aspect_ratio;
            St->time_base = Enc->time_base;
            if (Codec && Codec->pix_fmts) {
                const AVPixelFormat Chosen = ClosestPixFmt(Codec, Enc->strict_std_compliance, Enc->pix_fmt);
                if (Chosen != Enc->pix_fmt && Enc->pix_fmt != AV_PIX_FMT_NONE) {
                    const char* From = ffapi::av_get_pix_fmt_name(Enc->pix_fmt);
                    const char* To = ffapi::av_get_pix_fmt_name(Chosen);
                    LogFmt(this, llWarning,
                           "Incompatible pixel format '%s' for codec '%s', auto-selecting format '%s'",
                           From ? From : "none", Codec->name, To ? To : "none");
                }
                Enc->pix_fmt = Chosen;
            }
            if (FIntraOnly)
                Enc->gop_size = 0;
            if (FVideoQScale != 0 || FSameQuality) {
                Enc->flags |= AV_CODEC_FLAG_QSCALE;
                Enc->global_quality = int(FF_QP2LAMBDA * FVideoQScale);
            }
            // The encoder frees its matrices and overrides: they are copies in library memory.
            if (FIntraMatrix) {
                Enc->intra_matrix = static_cast<uint16_t*>(ffapi::av_malloc(64 * sizeof(uint16_t)));
                if (!Enc->intra_matrix)
                    throw FFmpegException("Out of memory");
                std::memcpy(Enc->intra_matrix, FIntraMatrix->data(), 64 * sizeof(uint16_t));
            }
            if (FInterMatrix) {
                Enc->inter_matrix = static_cast<uint16_t*>(ffapi::av_malloc(64 * sizeof(uint16_t)));
                if (!Enc->inter_matrix)
                    throw FFmpegException("Out of memory");
                std::memcpy(Enc->inter_matrix, FInterMatrix->data(), 64 * sizeof(uint16_t));
            }
            Enc->thread_count = FThreadCount;
            if (FRcOverrideString) {
                std::vector<RcOverride> Ovr;
                if (!ParseRcOverride(*FRcOverrideString, Ovr))
                    throw FFmpegException("error parsing rc_override");
                Enc->rc_override =
                    static_cast<RcOverride*>(ffapi::av_malloc(Ovr.size() * sizeof(RcOverride)));
                if (!Enc->rc_override)
                    throw FFmpegException("Out of memory");
                std::memcpy(Enc->rc_override, Ovr.data(), Ovr.size() * sizeof(RcOverride));
                Enc->rc_override_count = int(Ovr.size());
            }
            if (Enc->rc_initial_buffer_occupancy == 0)
                Enc->rc_initial_buffer_occupancy = int(int64_t(Enc->rc_buffer_size) * 3 / 4);
            Enc->intra_dc_precision = FIntraDcPrecision - 8;
            if (FDoPsnr)
                Enc->flags |= AV_CODEC_FLAG_PSNR;
            if (FDoPass == 1)
                Enc->flags |= AV_CODEC_FLAG_PASS1;
            else if (FDoPass != 0)
                Enc->flags |= AV_CODEC_FLAG_PASS2;
        }
        ++FOutputCodecCount;
        if (!FVideoLanguage.empty()) {
            ffapi::av_dict_set(&St->metadata, "language", FVideoLanguage.c_str(), 0);
            FVideoLanguage.clear();
        }
        FVideoDisable = false;
        FVideoCodecName.reset();
        FVideoStreamCopy = 0;
    } catch (...) {
        // The language stays for the next video stream.
        DropUnfinishedSlot();
        FVideoCodecName.reset();
        throw;
    }
}

void TCustomFFmpeg::new_audio_stream(AVFormatContext* Oc) {
    try {
        AVStream* St = NewOutputStream(Oc, FAudioBitstreamFilters);
        TOutputStreamSlot& Slot = FOutputStreamSlots[FOutputCodecCount];
        AVCodecContext* AudioOpts = FOptions.CodecOpts[AVMEDIA_TYPE_AUDIO];
        int Flags = 0;
        if (Oc->oformat->flags & AVFMT_GLOBALHEADER) {
            Flags = AV_CODEC_FLAG_GLOBAL_HEADER;
            if (AudioOpts)
                AudioOpts->flags |= Flags;
        }
        // A stream without a rate would get an invalid time base.
        if (FAudioSampleRate <= 0)
            throw FFmpegException(StrFmt("Invalid audio sample rate %d", FAudioSampleRate));
        if (FAudioStreamCopy) {
            Slot.StreamCopy = true;
            St->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
            if (FAudioCodecTag)
                St->codecpar->codec_tag = FAudioCodecTag;
            ffapi::av_channel_layout_default(&St->codecpar->ch_layout, FAudioChannels);
            St->codecpar->sample_rate = FAudioSampleRate;
            St->time_base = AVRational{1, FAudioSampleRate};
        } else {
            AVCodecID Id;
            const AVCodec* Codec = ChooseEncoder(Oc, FAudioCodecName, AVMEDIA_TYPE_AUDIO, Id);
            AVCodecContext* Enc = AllocEncoder(Codec, AVMEDIA_TYPE_AUDIO, Id);
            if (FAudioCodecTag)
                Enc->codec_tag = FAudioCodecTag;
            Enc->flags |= Flags;
            SetContextOpts(FOptions, Enc, AudioOpts, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM,
                           &Slot.Opts);
            if (FAudioQScale > -99999.0f) {
                Enc->flags |= AV_CODEC_FLAG_QSCALE;
                Enc->global_quality = int(FF_QP2LAMBDA * FAudioQScale);
            }
            Enc->thread_count = FThreadCount;
            ffapi::av_channel_layout_uninit(&Enc->ch_layout);
            if (FChannelLayout != 0 &&
                ffapi::av_channel_layout_from_mask(&Enc->ch_layout, uint64_t(FChannelLayout)) == 0 &&
                Enc->ch_layout.nb_channels == FAudioChannels) {
                // the layout matches the channel count
            } else {
                ffapi::av_channel_layout_uninit(&Enc->ch_layout);
                ffapi::av_channel_layout_default(&Enc->ch_layout, FAudioChannels);
            }
            Enc->sample_fmt = AVSampleFormat(FAudioSampleFmt);
            if (Codec && Codec->sample_fmts && !ListHasSampleFmt(Codec->sample_fmts, Enc->sample_fmt))
                Enc->sample_fmt = Codec->sample_fmts[0];
            Enc->sample_rate = FAudioSampleRate;
            // A layout or rate the encoder does not list would only fail at its opening: the nearest
            // one it takes is used, and the resampler converts to it.
            if (Codec) {
                if (const AVChannelLayout* L = ClosestLayout(Codec, Enc->ch_layout)) {
                    LogFmt(this, llWarning, "Channel layout %s not supported by codec '%s', using %s",
                           LayoutName(Enc->ch_layout).c_str(), Codec->name, LayoutName(*L).c_str());
                    ffapi::av_channel_layout_uninit(&Enc->ch_layout);
                    ffapi::av_channel_layout_copy(&Enc->ch_layout, L);
                }
                const int Rate = ClosestSampleRate(Codec, Enc->sample_rate);
                if (Rate != Enc->sample_rate) {
                    LogFmt(this, llWarning, "Sample rate %d not supported by codec '%s', using %d",
                           Enc->sample_rate, Codec->name, Rate);
                    Enc->sample_rate = Rate;
                }
            }
            Enc->time_base = AVRational{1, Enc->sample_rate};
            St->time_base = Enc->time_base;
        }
        ++FOutputCodecCount;
        if (!FAudioLanguage.empty()) {
            ffapi::av_dict_set(&St->metadata, "language", FAudioLanguage.c_str(), 0);
            FAudioLanguage.clear();
        }
        FAudioDisable = false;
        FAudioCodecName.reset();
        FAudioStreamCopy = 0;
    } catch (...) {
        DropUnfinishedSlot();
        FAudioCodecName.reset();
        FAudioLanguage.clear();
        throw;
    }
}

void TCustomFFmpeg::new_subtitle_stream(AVFormatContext* Oc) {
    try {
        AVStream* St = NewOutputStream(Oc, FSubtitleBitstreamFilters);
        TOutputStreamSlot& Slot = FOutputStreamSlots[FOutputCodecCount];
        if (FSubtitleStreamCopy) {
            Slot.StreamCopy = true;
            St->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
            if (FSubtitleCodecTag)
                St->codecpar->codec_tag = FSubtitleCodecTag;
        } else {
            // Without a name the container's subtitle codec is taken, as for video and audio: a
            // stream without any codec could never be opened.
            AVCodecID Id;
            const AVCodec* Codec = ChooseEncoder(Oc, FSubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, Id);
            AVCodecContext* Enc = AllocEncoder(Codec, AVMEDIA_TYPE_SUBTITLE, Id);
            if (FSubtitleCodecTag)
                Enc->codec_tag = FSubtitleCodecTag;
            SetContextOpts(FOptions, Enc, FOptions.CodecOpts[AVMEDIA_TYPE_SUBTITLE],
                           AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM, &Slot.Opts);
            Enc->time_base = AVRational{1, 1000};
        }
        ++FOutputCodecCount;
        if (!FSubtitleLanguage.empty()) {
            ffapi::av_dict_set(&St->metadata, "language", FSubtitleLanguage.c_str(), 0);
            FSubtitleLanguage.clear();
        }
        FSubtitleDisable = false;
        FSubtitleCodecName.reset();
        FSubtitleStreamCopy = 0;
    } catch (...) {
        DropUnfinishedSlot();
        FSubtitleCodecName.reset();
        FSubtitleLanguage.clear();
        throw;
    }
}

// A stream that failed half-way keeps its place in the context (which the caller discards), but
// its encoder context and options go now and its slot is free again.
void TCustomFFmpeg::DropUnfinishedSlot() {
    if (FOutputCodecCount >= MAX_CODECS)
        return;
    TOutputStreamSlot& Slot = FOutputStreamSlots[FOutputCodecCount];
    ffapi::avcodec_free_context(&Slot.EncCtx);
    ffapi::av_dict_free(&Slot.Opts);
    Slot = TOutputStreamSlot{};
    FOutputCodecs[FOutputCodecCount] = nullptr;
}

void TCustomFFmpeg::OptNewVideoStream() {
    if (FOutputFileCount < 1)
        throw FFmpegException("At least one output file must be specified");
    new_video_stream(FOutputFiles[FOutputFileCount - 1]);
}

void TCustomFFmpeg::OptNewAudioStream() {
    if (FOutputFileCount < 1)
        throw FFmpegException("At least one output file must be specified");
    new_audio_stream(FOutputFiles[FOutputFileCount - 1]);
}

void TCustomFFmpeg::OptNewSubtitleStream() {
    if (FOutputFileCount < 1)
        throw FFmpegException("At least one output file must be specified");
    new_subtitle_stream(FOutputFiles[FOutputFileCount - 1]);
}

} // namespace trx
