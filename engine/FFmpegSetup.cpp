// Transcode set-up: the run's stream tables, the tie of every output stream to the input stream
// that feeds it, stream copy and encoding set-up, the two-pass statistics file, and the freeing of
// all of it.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegOptionValues.h"
#include "engine/UnicodeProtocol.h"
#include "engine/VideoOutSteps.h"
#include "platform/WideString.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace trx {

namespace {

// Largest output picture the bit buffer rule accepts (6 bytes a pixel must stay addressable).
constexpr int64_t kMaxBitBufferSize = int64_t(INT32_MAX) - 4096;

// FNV-1a: the same for a path in every session, so that pass 2 finds pass 1's log next time.
uint64_t PathHash(const std::string& Path) {
    uint64_t H = 14695981039346656037ull;
    for (unsigned char C : Path) {
        H ^= C;
        H *= 1099511628211ull;
    }
    return H;
}

// A cover picture's nominal rate (the 90 kHz of its time base) is no frame rate: an encoder that
// took it gets the usual 25 frames a second instead (or the nearest rate it lists).
void RateOfEncodedCover(TOutputStreamState& Ost, const TInputStreamState& Ist) {
    AVCodecContext* C = Ost.EncCtx;
    const AVRational R = Ist.Stream->r_frame_rate;
    if (!C || C->codec_type != AVMEDIA_TYPE_VIDEO || !R.num || av_cmp_q(C->framerate, R) != 0)
        return;
    AVRational F{25, 1};
    if (C->codec && C->codec->supported_framerates)
        F = C->codec->supported_framerates[ffapi::av_find_nearest_q_idx(F, C->codec->supported_framerates)];
    C->framerate = F;
    C->time_base = AVRational{F.den, F.num};
    Ost.Stream->time_base = C->time_base;
}

} // namespace

std::string TCustomFFmpeg::PassLogFilePrefix() const {
    if (!FPassLogFileName.empty())
        return FPassLogFileName;
    // After the task's input, so that both passes of one input meet whatever their outputs are
    // named (pass 1 often goes to /dev/null), and tasks of other inputs converting at once never
    // share their statistics. In the temporary folder: the input's may be read-only (a card, a
    // disc); its full path in the name keeps inputs of one name in different folders apart.
    if (FInputFileCount > 0 && FInputFiles[0] && FInputFiles[0]->url) {
        std::error_code Ec;
        std::filesystem::path P(WideToUtf8(FFmpegFileNameToUnicode(FInputFiles[0]->url)));
        if (std::filesystem::is_regular_file(P, Ec)) {
            std::filesystem::path Full = std::filesystem::weakly_canonical(P, Ec);
            if (Ec)
                Full = std::filesystem::absolute(P, Ec);
            const std::filesystem::path Dir = std::filesystem::temp_directory_path(Ec);
            if (!Ec)
                return (Dir /
                        (P.stem().string() + StrFmt("-%016llx", (unsigned long long)PathHash(Full.string())) +
                         "-ffmpeg2pass"))
                    .string();
        }
    }
    // Inputs that are no regular file: the first output's path without its extension, or the
    // plain name for an output that is no regular file either.
    if (FOutputFileCount > 0 && FOutputFiles[0] && FOutputFiles[0]->url) {
        std::filesystem::path P(WideToUtf8(FFmpegFileNameToUnicode(FOutputFiles[0]->url)));
        std::error_code Ec;
        if (std::filesystem::is_regular_file(P, Ec))
            return P.replace_extension().string() + "-ffmpeg2pass";
    }
    return "ffmpeg2pass";
}

void TCustomFFmpeg::BuildInputStreamTable(TTranscodeTables& T) {
    T.InputFiles.assign(size_t(FInputFileCount), TInputFileState{});
    T.NbIStreams = 0;
    for (int I = 0; I < FInputFileCount; ++I) {
        T.InputFiles[size_t(I)].IstIndex = T.NbIStreams;
        T.InputFiles[size_t(I)].NbStreams = int32_t(FInputFiles[I]->nb_streams);
        T.NbIStreams += int32_t(FInputFiles[I]->nb_streams);
    }
    if (T.NbIStreams > MAX_CODECS)
        throw FFmpegException("av_mallocz fail");
    T.Ist.clear();
    for (int I = 0; I < FInputFileCount; ++I) {
        for (unsigned K = 0; K < FInputFiles[I]->nb_streams; ++K) {
            auto Ist = std::make_unique<TInputStreamState>();
            Ist->Stream = FInputFiles[I]->streams[K];
            Ist->FileIndex = I;
            Ist->Index = int32_t(K);
            Ist->Discard = 1;
            if (Ist->Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                Ist->Turner.SetTurn(UprightTurn(Ist->Stream));
            if (FRateEmu)
                Ist->Start = ffapi::av_gettime();
            // The record takes over the decoder context made at input opening.
            TInputStreamSlot& Slot = FInputStreamSlots[T.Ist.size()];
            Ist->DecCtx = Slot.DecCtx;
            Slot.DecCtx = nullptr;
            T.Ist.push_back(std::move(Ist));
        }
    }
}

void TCustomFFmpeg::BuildOutputStreamTable(TTranscodeTables& T) {
    // 1. Every output needs a stream.
    T.NbOStreams = 0;
    for (int I = 0; I < FOutputFileCount; ++I) {
        AVFormatContext* Oc = FOutputFiles[I];
        if (Oc->nb_streams == 0) {
            ffapi::av_dump_format(Oc, I, Oc->url, 1);
            throw FFmpegException::CreateFmt("Output file #%d does not contain any stream", I);
        }
        T.NbOStreams += int32_t(Oc->nb_streams);
    }
    T.GroupSize = FOutputFileCount > 0 ? int32_t(FOutputFiles[0]->nb_streams) : 0;
    // The maps and the encoder table hold MAX_STREAM_MAPS and MAX_CODECS entries.
    if (T.NbOStreams > MAX_STREAM_MAPS ||
        T.NbOStreams > MAX_CODECS + (FJoinMode ? MAX_CODECS * MAX_FILES : 0))
        throw FFmpegException::CreateFmt("Too many output streams (%d)", T.NbOStreams);

    // 2, 3. Maps.
    if (FStreamMapCount > 0 && FStreamMapCount != T.NbOStreams)
        throw FFmpegException("Number of stream maps must match number of output streams");
    for (int I = 0; I < FStreamMapCount; ++I) {
        const TStreamMap& M = FStreamMaps[I];
        if (M.FileIndex < 0 || M.FileIndex >= FInputFileCount || M.StreamIndex < 0 ||
            M.StreamIndex >= T.InputFiles[size_t(M.FileIndex)].NbStreams)
            throw FFmpegException::CreateFmt("Could not find input stream #%d.%d", M.FileIndex,
                                             M.StreamIndex);
        if (M.SyncFileIndex < 0 || M.SyncFileIndex >= FInputFileCount || M.SyncStreamIndex < 0 ||
            M.SyncStreamIndex >= T.InputFiles[size_t(M.SyncFileIndex)].NbStreams)
            throw FFmpegException::CreateFmt("Could not find sync stream #%d.%d", M.SyncFileIndex,
                                             M.SyncStreamIndex);
    }

    // 4. The records; each takes over its stream's encoder context (join mode: group 0's, which
    // every group shares).
    T.Ost.clear();
    for (int I = 0; I < FOutputFileCount; ++I) {
        AVFormatContext* Oc = FOutputFiles[I];
        for (unsigned J = 0; J < Oc->nb_streams; ++J) {
            auto Ost = std::make_unique<TOutputStreamState>();
            Ost->FileIndex = I;
            Ost->Index = int32_t(J);
            Ost->Stream = Oc->streams[J];
            Ost->StartTime = FOutputFilesStartTime[size_t(I)];
            Ost->RecordingTime = FOutputFilesRecordingTime[size_t(I)];
            T.Ost.push_back(std::move(Ost));
        }
    }
    for (size_t N = 0; N < T.Ost.size(); ++N) {
        TOutputStreamState& Ost = *T.Ost[N];
        if (FJoinMode && int32_t(N) >= T.GroupSize) {
            const TOutputStreamState& First = *T.Ost[N % size_t(T.GroupSize)];
            Ost.CodecIndex = First.CodecIndex;
            Ost.EncCtx = First.EncCtx;
            Ost.StreamCopy = First.StreamCopy;
            continue;
        }
        for (int32_t C = 0; C < FOutputCodecCount; ++C)
            if (FOutputStreamSlots[C].Stream == Ost.Stream) {
                Ost.CodecIndex = C;
                Ost.StreamCopy = FOutputStreamSlots[C].StreamCopy;
                Ost.LocalHeaders = FOutputStreamSlots[C].LocalHeaders;
                Ost.EncCtx = FOutputStreamSlots[C].EncCtx;
                FOutputStreamSlots[C].EncCtx = nullptr;
                break;
            }
        if (Ost.CodecIndex < 0)
            throw FFmpegException::CreateFmt("Output stream #%d.%d was not created by the engine",
                                             Ost.FileIndex, Ost.Index);
    }

    // 5.
    MapOutputStreams(T);
    SetupOutputStreams(T);
}

void TCustomFFmpeg::MapOutputStreams(TTranscodeTables& T) {
    for (size_t N = 0; N < T.Ost.size(); ++N) {
        TOutputStreamState& Ost = *T.Ost[N];
        if (FStreamMapCount > 0)
            CheckExplicitMapping(T, Ost, FStreamMaps[N]);
        else
            FindMatchingInputStream(T, Ost, Ost.FileIndex);
        T.Ist[size_t(Ost.SourceIndex)]->Discard = 0;
        if (FStreamMapCount > 0) {
            const TStreamMap& M = FStreamMaps[N];
            Ost.SyncInput =
                T.Ist[size_t(T.InputFiles[size_t(M.SyncFileIndex)].IstIndex + M.SyncStreamIndex)].get();
        } else {
            Ost.SyncInput = T.Ist[size_t(Ost.SourceIndex)].get();
        }
    }
}

void TCustomFFmpeg::CheckExplicitMapping(TTranscodeTables& T, TOutputStreamState& Ost, const TStreamMap& M) {
    Ost.SourceIndex = T.InputFiles[size_t(M.FileIndex)].IstIndex + M.StreamIndex;
    int InType = T.Ist[size_t(Ost.SourceIndex)]->Stream->codecpar->codec_type;
    int OutType = OutputMediaType(Ost);
    if (InType != OutType) {
        AVFormatContext* Oc = FOutputFiles[Ost.FileIndex];
        ffapi::av_dump_format(Oc, Ost.FileIndex, Oc->url, 1);
        throw FFmpegException::CreateFmt("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)",
                                         M.FileIndex, M.StreamIndex, GetMediaTypeName(InType).c_str(),
                                         Ost.FileIndex, Ost.Index, GetMediaTypeName(OutType).c_str());
    }
}

int TCustomFFmpeg::FindProgramStream(TTranscodeTables& T, int Type, int ProgramID, int OutFile) {
    for (int I = 0; I < FInputFileCount; ++I) {
        AVFormatContext* Ic = FInputFiles[I];
        for (unsigned P = 0; P < Ic->nb_programs; ++P) {
            AVProgram* Prog = Ic->programs[P];
            if (Prog->id != ProgramID)
                continue;
            for (unsigned K = 0; K < Prog->nb_stream_indexes; ++K) {
                int Idx = T.InputFiles[size_t(I)].IstIndex + int(Prog->stream_index[K]);
                if (Idx >= T.NbIStreams)
                    continue;
                const TInputStreamState& Ist = *T.Ist[size_t(Idx)];
                if (Ist.Discard == 1 && Ist.Stream->codecpar->codec_type == Type &&
                    (!FJoinMode || Ist.FileIndex == OutFile))
                    return Idx;
            }
        }
    }
    return -1;
}

void TCustomFFmpeg::FindMatchingInputStream(TTranscodeTables& T, TOutputStreamState& Ost, int OutFile) {
    const int Type = OutputMediaType(Ost);
    int Found = -1;
    if (FProgramID != 0) {
        Found = FindProgramStream(T, Type, FProgramID, OutFile);
    } else {
        for (int K = 0; K < T.NbIStreams && Found < 0; ++K) {
            const TInputStreamState& Ist = *T.Ist[size_t(K)];
            if (Ist.Discard == 1 && Ist.Stream->codecpar->codec_type == Type &&
                (!FJoinMode || Ist.FileIndex == OutFile))
                Found = K;
        }
    }
    // No free stream: outside join mode and programs, the last stream of the type is shared.
    if (Found < 0 && FProgramID == 0 && !FJoinMode)
        for (int K = 0; K < T.NbIStreams; ++K)
            if (T.Ist[size_t(K)]->Stream->codecpar->codec_type == Type)
                Found = K;
    if (Found < 0) {
        AVFormatContext* Oc = FOutputFiles[Ost.FileIndex];
        ffapi::av_dump_format(Oc, Ost.FileIndex, Oc->url, 1);
        throw FFmpegException::CreateFmt("Could not find input stream matching output stream #%d.%d (%s)",
                                         Ost.FileIndex, Ost.Index, GetMediaTypeName(Type).c_str());
    }
    Ost.SourceIndex = Found;
}

// The media type of an output stream: its encoder's, else (stream copy) its parameters'.
int TCustomFFmpeg::OutputMediaType(const TOutputStreamState& Ost) {
    return Ost.EncCtx ? Ost.EncCtx->codec_type : Ost.Stream->codecpar->codec_type;
}

void TCustomFFmpeg::SetupOutputStreams(TTranscodeTables& T) {
    for (size_t N = 0; N < T.Ost.size(); ++N) {
        TOutputStreamState& Ost = *T.Ost[N];
        TInputStreamState& Ist = *T.Ist[size_t(Ost.SourceIndex)];
        // Join mode: later groups share group 0's stream and encoder; only their input differs.
        bool Shared = FJoinMode && int32_t(N) >= T.GroupSize;
        if (Shared) {
            const TOutputStreamState& First = *T.Ost[N % size_t(T.GroupSize)];
            Ost.EncodingNeeded = First.EncodingNeeded;
            // Each group brings its input to the encoder itself: its own scaler, graph and audio
            // conversion, for inputs of other sizes and rates than the first.
            if (Ost.EncodingNeeded)
                SetupEncoding(T, int32_t(N), Ost, Ist, &First);
            continue;
        }
        // 1. Language.
        const AVDictionaryEntry* Lang = ffapi::av_dict_get(Ist.Stream->metadata, "language", nullptr, 0);
        if (Lang && !ffapi::av_dict_get(Ost.Stream->metadata, "language", nullptr, 0))
            ffapi::av_dict_set(&Ost.Stream->metadata, "language", Lang->value, 0);
        // 2. Disposition and raw sample properties.
        Ost.Stream->disposition = Ist.Stream->disposition;
        // An encoded cover becomes one picture of an ordinary video stream: most containers take
        // an attached picture only in a picture codec of their own.
        if (!Ost.StreamCopy && (Ist.Stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            Ost.Stream->disposition &= ~AV_DISPOSITION_ATTACHED_PIC;
            RateOfEncodedCover(Ost, Ist);
        }
        if (Ost.EncCtx) {
            Ost.EncCtx->bits_per_raw_sample = Ist.Stream->codecpar->bits_per_raw_sample;
            Ost.EncCtx->chroma_sample_location = Ist.Stream->codecpar->chroma_location;
        }
        // 3.
        if (Ost.StreamCopy)
            CopyStreamParameters(Ost, Ist);
        else
            SetupEncoding(T, int32_t(N), Ost, Ist);
        // 4. The bit buffer rule, in 64 bits.
        if (Ost.EncCtx && Ost.EncCtx->codec_type == AVMEDIA_TYPE_VIDEO) {
            int64_t Need = 6 * int64_t(Ost.EncCtx->width) * Ost.EncCtx->height + 200;
            if (Need > kMaxBitBufferSize)
                throw FFmpegException::CreateFmt("Cannot allocate %lld bytes output buffer", (long long)Need);
            FBitBufferSize = std::max<int32_t>(FBitBufferSize, int32_t(Need));
        }
    }
    ffapi::av_freep(&FBitBuffer);
    FBitBuffer = static_cast<uint8_t*>(ffapi::av_malloc(size_t(FBitBufferSize)));
    if (!FBitBuffer)
        throw FFmpegException::CreateFmt("Cannot allocate %d bytes output buffer", FBitBufferSize);
}

void TCustomFFmpeg::CopyStreamParameters(TOutputStreamState& Ost, TInputStreamState& Ist) {
    AVStream* Os = Ost.Stream;
    AVStream* Is = Ist.Stream;
    const AVCodecParameters* I = Is->codecpar;
    const int Type = I->codec_type;
    // Checks first, so a refused copy changes nothing.
    if (Type == AVMEDIA_TYPE_AUDIO) {
        if (FAudioVolume != 256)
            throw FFmpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
    } else if (Type == AVMEDIA_TYPE_VIDEO) {
        if (FOnCustomHook)
            throw FFmpegException("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
        if (FUsingVHook)
            throw FFmpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
        if (FPreviewFlags != 0)
            throw FFmpegException("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
    } else if (Type != AVMEDIA_TYPE_SUBTITLE) {
        throw FFmpegException("invalid codec_type of output stream");
    }

    // 1, 3, 5-7: parameters, extra data copied (not shared).
    uint32_t OwnTag = Os->codecpar->codec_tag;
    AVRational Sar = Os->sample_aspect_ratio;
    if (ffapi::avcodec_parameters_copy(Os->codecpar, I) < 0)
        throw FFmpegException("Out of memory");
    // The pictures stay as stored: so does the turn that shows them upright.
    if (Type == AVMEDIA_TYPE_VIDEO && !CopyDisplayMatrix(Is, Os))
        throw FFmpegException("Out of memory");
    // 2. The input's tag only where the muxer's table reads it back as the stream's own codec, or
    // has no tag for that codec at all; otherwise the muxer chooses (a transport stream's tag
    // means another codec, or nothing, in an AVI or Matroska table).
    if (OwnTag) {
        Os->codecpar->codec_tag = OwnTag;
    } else {
        const AVCodecTag* const* Tags = Ist.Stream && FOutputFiles[Ost.FileIndex]->oformat
                                            ? FOutputFiles[Ost.FileIndex]->oformat->codec_tag
                                            : nullptr;
        bool Keep = !Tags || ffapi::av_codec_get_id(Tags, I->codec_tag) == I->codec_id ||
                    ffapi::av_codec_get_tag(Tags, I->codec_id) == 0;
        Os->codecpar->codec_tag = Keep ? I->codec_tag : 0;
    }
    // 4. Time base hint (the muxer may choose another at the header): the one the ffmpeg tool gives
    // a copy. A muxer that counts frames (AVI) gets the input's frame or codec rate rather than a
    // transport stream's 1/90000, which put a copy kept on the input clock past its frame limit.
    Os->time_base = Is->time_base;
    const AVOutputFormat* Muxer = FOutputFiles[Ost.FileIndex]->oformat;
    if (Muxer && ffapi::avformat_transfer_internal_stream_timing_info(Muxer, Os, Is, AVFMT_TBCF_AUTO) >= 0) {
        const AVRational Tb = ffapi::av_stream_get_codec_timebase(Os);
        if (Tb.num > 0 && Tb.den > 0)
            Os->time_base = Tb;
    }
    if (Type == AVMEDIA_TYPE_AUDIO) {
        // An MP3 block size of one frame (576 or 1152 bytes, as AVI and WAV headers give it) or
        // of 1 would make an AVI output count its samples in bytes of that size, and its time
        // stamps come out wrong: the muxer counts frames instead.
        const int Block = Os->codecpar->block_align;
        if ((I->codec_id == AV_CODEC_ID_MP3 && (Block == 1 || Block == 576 || Block == 1152)) ||
            I->codec_id == AV_CODEC_ID_AC3)
            Os->codecpar->block_align = 0;
    } else if (Type == AVMEDIA_TYPE_VIDEO) {
        if (Sar.num)
            Os->sample_aspect_ratio = Sar;
        else
            Os->sample_aspect_ratio = Is->sample_aspect_ratio;
        Os->avg_frame_rate = Is->avg_frame_rate;
        Os->r_frame_rate = Is->r_frame_rate;
    }
    Ost.EncodingNeeded = 0;
}

void TCustomFFmpeg::SetupEncoding(TTranscodeTables& T, int32_t I, TOutputStreamState& Ost,
                                  TInputStreamState& Ist, const TOutputStreamState* Owner) {
    AVCodecContext* C = Ost.EncCtx;
    const AVCodecParameters* In = Ist.Stream->codecpar;
    if (!C)
        throw FFmpegException("invalid codec_type of output stream");
    switch (C->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
        // The fifo is made when the encoder is open and its sample format known.
        Ost.ConvertPair = -6;
        bool SameLayout = ffapi::av_channel_layout_compare(&C->ch_layout, &In->ch_layout) == 0;
        Ost.AudioResampleNeeded = C->sample_rate != In->sample_rate || C->sample_fmt != In->format ||
                                  !SameLayout || FAudioSyncMethod > 1;
        Ist.DecodingNeeded = 1;
        Ost.EncodingNeeded = 1;
        break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
        Ost.EncodingNeeded = 1;
        Ist.DecodingNeeded = 1;
        break;
    case AVMEDIA_TYPE_VIDEO: {
        if (C->pix_fmt == AV_PIX_FMT_NONE)
            throw FFmpegException("Video pixel format is unknown, stream cannot be decoded");
        Ost.CropNeeded = FCropTop + FCropBottom + FCropLeft + FCropRight != 0;
        Ost.PadNeeded = FPadTop + FPadBottom + FPadLeft + FPadRight != 0;
        // The input as the encoder gets it: a turned stream's pictures upright.
        const TPictureShape Shown =
            Ist.Turner.Shape({In->width, In->height, In->format, In->sample_aspect_ratio});
        const int InW = Shown.Width, InH = Shown.Height, InFmt = Shown.PixFmt;
        TBands B{FCropTop, FCropBottom, FCropLeft, FCropRight, FPadTop, FPadBottom, FPadLeft, FPadRight};
        if (Owner) {
            // A later part of a join writes into the same encoder: the same bands.
            B = TBands{Owner->CropTop, Owner->CropBottom, Owner->CropLeft, Owner->CropRight,
                       Owner->PadTop,  Owner->PadBottom,  Owner->PadLeft,  Owner->PadRight};
        } else if ((Ost.CropNeeded || Ost.PadNeeded) && !FOutputUseVideoFilters[size_t(Ost.FileIndex)]) {
            // Odd bands on a subsampled format leave a picture the chroma grid does not divide:
            // the output size is rounded down to it.
            FitBandsToChromaGrid(C->pix_fmt, InW, InH, C->width, C->height, B);
        }
        Ost.ScaleNeeded = InW - (B.CropLeft + B.CropRight) + (B.PadLeft + B.PadRight) != C->width ||
                          InH - (B.CropTop + B.CropBottom) + (B.PadTop + B.PadBottom) != C->height ||
                          InFmt != C->pix_fmt;
        if (Ost.CropNeeded) {
            Ost.FirstCropTop = Ost.CropTop = B.CropTop;
            Ost.FirstCropBottom = Ost.CropBottom = B.CropBottom;
            Ost.FirstCropLeft = Ost.CropLeft = B.CropLeft;
            Ost.FirstCropRight = Ost.CropRight = B.CropRight;
        }
        auto AllocWorkPicture = [&](const char* Failure) {
            Ost.WorkPicture = ffapi::av_frame_alloc();
            if (!Ost.WorkPicture)
                throw FFmpegException(Failure);
            Ost.WorkPicture->format = C->pix_fmt;
            Ost.WorkPicture->width = C->width;
            Ost.WorkPicture->height = C->height;
            if (ffapi::av_frame_get_buffer(Ost.WorkPicture, 0) < 0)
                throw FFmpegException(Failure);
        };
        if (Ost.PadNeeded) {
            Ost.PadTop = B.PadTop;
            Ost.PadBottom = B.PadBottom;
            Ost.PadLeft = B.PadLeft;
            Ost.PadRight = B.PadRight;
            if (!Ost.ScaleNeeded)
                AllocWorkPicture("avpicture_alloc fail");
        }
        if (Ost.ScaleNeeded) {
            AllocWorkPicture("Cannot allocate temp picture, check pix fmt");
            int64_t Flags = FSwsFlags;
            if (FOptions.SwsOpts)
                ffapi::av_opt_get_int(FOptions.SwsOpts, "sws_flags", 0, &Flags);
            FSwsFlags = int32_t(Flags);
            // A format the decoder has not told yet is taken as the output's: the video output
            // rebuilds the scaler from the first frame anyway.
            AVPixelFormat SrcFmt = InFmt >= 0 ? AVPixelFormat(InFmt) : C->pix_fmt;
            Ost.Scaler = ffapi::sws_getContext(
                InW - (B.CropLeft + B.CropRight), InH - (B.CropTop + B.CropBottom), SrcFmt,
                C->width - (B.PadLeft + B.PadRight), C->height - (B.PadTop + B.PadBottom), C->pix_fmt,
                FSwsFlags, nullptr, nullptr, nullptr);
            if (!Ost.Scaler)
                throw FFmpegException("Cannot get resampling context");
            if (!FUseVideoFilters) {
                Ost.FirstHeight = InH;
                Ost.FirstWidth = InW;
            }
            if (!Owner)
                C->bits_per_raw_sample = 0;
        }
        Ost.ScalerInHeight = InH - (B.CropTop + B.CropBottom);
        Ost.ScalerInWidth = InW - (B.CropLeft + B.CropRight);
        Ost.ScalerInPixFmt = InFmt;
        Ost.EncodingNeeded = 1;
        Ist.DecodingNeeded = 1;
        FLastErrMsg.clear();
        if (FOutputUseVideoFilters[size_t(Owner ? Owner->FileIndex : Ost.FileIndex)] &&
            (Owner ? ConfigureJoinedFilters(Ist, Ost, *Owner) : ConfigureFilters(Ist, Ost)) < 0) {
            if (FLastErrMsg.empty())
                throw FFmpegException("Error opening filters!");
            throw FFmpegException("Error opening filters: " + FLastErrMsg);
        }
        break;
    }
    default:
        throw FFmpegException("invalid codec_type of output stream");
    }
    (void)T;
    // The statistics file is the encoder's, so group 0's.
    if (!Owner && Ost.EncodingNeeded && (C->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
        OpenPassLogFile(I, Ost, C);
}

void TCustomFFmpeg::OpenPassLogFile(int32_t I, TOutputStreamState& Ost, AVCodecContext* C) {
    std::string Name = StrFmt("%s-%d.log", PassLogFilePrefix().c_str(), I);
    if (C->flags & AV_CODEC_FLAG_PASS1) {
        Ost.LogFile = ffapi::my_fopen(Name.c_str(), "w");
        if (!Ost.LogFile)
            throw FFmpegException::CreateFmt("Cannot write log file %s for pass-1 encoding", Name.c_str());
        return;
    }
    FILE* F = ffapi::my_fopen(Name.c_str(), "r");
    if (!F)
        throw FFmpegException::CreateFmt("Cannot read log file %s for pass-2 encoding", Name.c_str());
    ffapi::my_fseek(F, 0, SEEK_END);
    long Size = ffapi::my_ftell(F);
    ffapi::my_fseek(F, 0, SEEK_SET);
    char* Buf = Size >= 0 ? static_cast<char*>(ffapi::av_malloc(size_t(Size) + 1)) : nullptr;
    if (!Buf) {
        ffapi::my_fclose(F);
        throw FFmpegException("Could not allocate log buffer");
    }
    size_t Got = ffapi::my_fread(Buf, 1, size_t(Size), F);
    ffapi::my_fclose(F);
    Buf[Got] = 0;
    ffapi::av_freep(&C->stats_in);
    C->stats_in = Buf;
}

void TCustomFFmpeg::FreeStreamTables(TTranscodeTables& T) {
    // 1.
    ffapi::av_freep(&FBitBuffer);
    // No registry entry may outlive its record: codecs still open are closed first.
    CloseOpenEncoders(FOpenedEncoders);
    CloseOpenDecoders(FOpenedDecoders);
    // 2.
    T.InputFiles.clear();
    for (auto& Ist : T.Ist)
        if (Ist)
            ffapi::avcodec_free_context(&Ist->DecCtx);
    T.Ist.clear();
    // 3.
    for (size_t N = 0; N < T.Ost.size(); ++N) {
        TOutputStreamState* Ost = T.Ost[N].get();
        if (!Ost)
            continue;
        if (Ost->LogFile) {
            ffapi::my_fclose(Ost->LogFile);
            Ost->LogFile = nullptr;
        }
        ffapi::av_audio_fifo_free(Ost->Fifo);
        Ost->Fifo = nullptr;
        ffapi::av_frame_free(&Ost->WorkPicture);
        ffapi::av_frame_free(&Ost->LastPicture);
        if (Ost->Scaler) {
            ffapi::sws_freeContext(Ost->Scaler);
            Ost->Scaler = nullptr;
        }
        Ost->ScaleNeeded = 0;
        ffapi::swr_free(&Ost->Resampler);
        for (AVBSFContext*& B : Ost->BitstreamFilters)
            ffapi::av_bsf_free(&B);
        Ost->BitstreamFilters.clear();
        if (Ost->FilterGraph)
            ffapi::avfilter_graph_free(&Ost->FilterGraph);
        // Join mode: only group 0 owns the encoder contexts.
        bool Owner = !FJoinMode || int32_t(N) < T.GroupSize;
        if (Owner && Ost->EncCtx) {
            ffapi::av_freep(&Ost->EncCtx->stats_in);
            ffapi::avcodec_free_context(&Ost->EncCtx);
        }
        Ost->EncCtx = nullptr;
    }
    T.Ost.clear();
    T.NbIStreams = T.NbOStreams = T.GroupSize = 0;
}

} // namespace trx
