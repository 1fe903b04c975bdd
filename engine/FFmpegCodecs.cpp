// Codec opening and tear-down of a run: encoders and decoders open one at a time under CodecLock
// and stay in the opened-codec registry until they are closed, so that a run ended by an exception
// still closes each of them exactly once. Also the first time stamps, the metadata maps, the
// headers and the stream-mapping log.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegOptionValues.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace trx {

namespace {

std::string Trim(const std::string& S) {
    size_t B = 0, E = S.size();
    while (B < E && static_cast<unsigned char>(S[B]) <= ' ')
        ++B;
    while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ')
        --E;
    return S.substr(B, E - B);
}

// Text subtitle encoders (srt, mov_text, webvtt) start from the styles of the decoder's ASS
// header and refuse to open without one; they read it as a string, so it gets its terminating zero.
// The encoder's context frees it.
bool CopySubtitleHeader(const TInputStreamState& Ist, AVCodecContext* Enc) {
    const AVCodecContext* Dec = Ist.DecCtx;
    if (!Dec || !Dec->subtitle_header || Dec->subtitle_header_size <= 0 || Enc->subtitle_header)
        return true;
    Enc->subtitle_header = static_cast<uint8_t*>(ffapi::av_mallocz(size_t(Dec->subtitle_header_size) + 1));
    if (!Enc->subtitle_header)
        return false;
    std::memcpy(Enc->subtitle_header, Dec->subtitle_header, size_t(Dec->subtitle_header_size));
    Enc->subtitle_header_size = Dec->subtitle_header_size;
    return true;
}

} // namespace

void TCustomFFmpeg::FailWithMapping(TTranscodeTables& T, const std::string& Msg) {
    DumpStreamMapping(T);
    GetFFLogger()->Log(this, llError, Msg);
    throw FFmpegException(Msg);
}

// What an opener left of the options it was given was not used: say so rather than drop it.
void TCustomFFmpeg::ReportUnusedOptions(AVDictionary* Left, const std::string& What) {
    const AVDictionaryEntry* E = nullptr;
    while ((E = ffapi::av_dict_get(Left, "", E, AV_DICT_IGNORE_SUFFIX)))
        GetFFLogger()->Log(
            this, llWarning,
            StrFmt("Option %s (value \"%s\") was not used by %s", E->key, E->value, What.c_str()));
}

void TCustomFFmpeg::OpenEncoders(TTranscodeTables& T, bool Subtitles) {
    for (size_t I = 0; I < T.Ost.size(); ++I) {
        TOutputStreamState& Ost = *T.Ost[I];
        if (Ost.EncodingNeeded != 1 || !Ost.EncCtx ||
            (Ost.EncCtx->codec_type == AVMEDIA_TYPE_SUBTITLE) != Subtitles)
            continue;
        if (FJoinMode && int32_t(I) >= T.GroupSize) {
            // Later groups of a join share group 0's open encoder; their samples wait in their own
            // fifo until the group before hands its rest over.
            if (Ost.EncCtx && Ost.EncCtx->codec_type == AVMEDIA_TYPE_AUDIO && !Ost.Fifo) {
                Ost.Fifo = ffapi::av_audio_fifo_alloc(Ost.EncCtx->sample_fmt,
                                                      Ost.EncCtx->ch_layout.nb_channels, 1024);
                if (!Ost.Fifo)
                    throw FFmpegException("av_fifo_alloc fail");
            }
            continue;
        }
        AVCodecContext* Enc = Ost.EncCtx;
        const std::string TypeName = GetMediaTypeName(Enc->codec_type);
        const AVCodec* Codec = Ost.CodecIndex >= 0 ? FOutputCodecs[size_t(Ost.CodecIndex)] : nullptr;
        if (!Codec)
            Codec = ffapi::avcodec_find_encoder(Enc->codec_id);
        if (!Codec)
            FailWithMapping(T, StrFmt("Encoder (codec id %d) not found for output stream #%d.%d (%s)",
                                      int(Enc->codec_id), Ost.FileIndex, Ost.Index, TypeName.c_str()));
        AVDictionary* Opts = nullptr;
        if (Ost.CodecIndex >= 0)
            ffapi::av_dict_copy(&Opts, FOutputStreamSlots[size_t(Ost.CodecIndex)].Opts, 0);
        if (Enc->codec_type == AVMEDIA_TYPE_SUBTITLE &&
            !CopySubtitleHeader(*T.Ist[size_t(Ost.SourceIndex)], Enc))
            FailWithMapping(T, "Out of memory");
        // Frame threads where the encoder has them, slices otherwise (the context's thread type).
        Enc->thread_count = std::max(1, FCodecThreads);
        int R;
        {
            TCodecLockGuard G;
            if (FJoinMode)
                Ost.SavedCodecID = Enc->codec_id;
            R = ffapi::avcodec_open2(Enc, Codec, &Opts);
            if (R >= 0)
                AddOpenCodec(FOpenedEncoders, &Ost);
        }
        if (R < 0) {
            ffapi::av_dict_free(&Opts);
            FailWithMapping(
                T, StrFmt("Error while opening encoder for output stream #%d.%d (%s) - maybe incorrect "
                          "parameters such as bit_rate, rate, width or height",
                          Ost.FileIndex, Ost.Index, TypeName.c_str()));
        }
        ReportUnusedOptions(Opts, StrFmt("the encoder of output stream #%d.%d (%s)", Ost.FileIndex, Ost.Index,
                                         TypeName.c_str()));
        ffapi::av_dict_free(&Opts);

        // The stream learns what the open encoder decided; the muxer may still change the time base.
        if (ffapi::avcodec_parameters_from_context(Ost.Stream->codecpar, Enc) < 0)
            FailWithMapping(T, "Out of memory");
        Ost.Stream->time_base = Enc->time_base;
        // The encoder's stream-wide side data (its buffer and rate properties) goes to the stream
        // before the header: the MPEG program stream muxer sizes its buffers and mux rate by it.
        for (int K = 0; K < Enc->nb_coded_side_data; ++K) {
            const AVPacketSideData& Sd = Enc->coded_side_data[K];
            uint8_t* Dst = ffapi::av_stream_new_side_data(Ost.Stream, Sd.type, Sd.size);
            if (!Dst)
                FailWithMapping(T, "Out of memory");
            std::memcpy(Dst, Sd.data, Sd.size);
        }
        if (Enc->codec_type == AVMEDIA_TYPE_AUDIO && !Ost.Fifo) {
            Ost.Fifo = ffapi::av_audio_fifo_alloc(Enc->sample_fmt, Enc->ch_layout.nb_channels, 1024);
            if (!Ost.Fifo)
                throw FFmpegException("av_fifo_alloc fail");
        }
        FExtraSize += Enc->extradata_size;
    }
}

void TCustomFFmpeg::OpenDecoders(TTranscodeTables& T) {
    for (size_t I = 0; I < T.Ist.size(); ++I) {
        TInputStreamState& Ist = *T.Ist[I];
        if (Ist.DecodingNeeded != 1)
            continue;
        const AVCodecParameters* Par = Ist.Stream->codecpar;
        const std::string TypeName = GetMediaTypeName(Par->codec_type);
        const AVCodec* Codec = FInputCodecs[I];
        if (!Codec)
            Codec = ffapi::avcodec_find_decoder(Par->codec_id);
        if (!Codec || !Ist.DecCtx)
            FailWithMapping(T, StrFmt("Decoder (codec id %d) not found for input stream #%d.%d (%s)",
                                      int(Par->codec_id), Ist.FileIndex, Ist.Index, TypeName.c_str()));
        AVDictionary* Opts = nullptr;
        ffapi::av_dict_copy(&Opts, FInputStreamSlots[I].Opts, 0);
        Ist.DecCtx->thread_count = std::max(1, FCodecThreads);
        int R;
        {
            TCodecLockGuard G;
            R = ffapi::avcodec_open2(Ist.DecCtx, Codec, &Opts);
            if (R >= 0)
                AddOpenCodec(FOpenedDecoders, &Ist);
        }
        if (R < 0) {
            ffapi::av_dict_free(&Opts);
            FailWithMapping(T, StrFmt("Error while opening decoder for input stream #%d.%d (%s)",
                                      Ist.FileIndex, Ist.Index, TypeName.c_str()));
        }
        ReportUnusedOptions(Opts, StrFmt("the decoder of input stream #%d.%d (%s)", Ist.FileIndex, Ist.Index,
                                         TypeName.c_str()));
        ffapi::av_dict_free(&Opts);
    }
}

void TCustomFFmpeg::InitInputPts(TTranscodeTables& T) {
    for (auto& Ist : T.Ist) {
        Ist->Pts = 0;
        Ist->NextPts = AV_NOPTS_VALUE;
        Ist->IsStart = 1;
    }
}

void TCustomFFmpeg::MapMetadata(TTranscodeTables& T) {
    for (int M = 0; M < FMetaDataMapCount; ++M) {
        int O = FMetaDataMaps[M].OutFile, I = FMetaDataMaps[M].InFile;
        if (O < 0 || O >= FOutputFileCount)
            FailWithMapping(T, StrFmt("Invalid output file index %d map_meta_data(%d,%d)", O, O, I));
        if (I < 0 || I >= FInputFileCount)
            FailWithMapping(T, StrFmt("Invalid input file index %d map_meta_data(%d,%d)", I, O, I));
        const AVDictionaryEntry* E = nullptr;
        while ((E = ffapi::av_dict_get(FInputFiles[I]->metadata, "", E, AV_DICT_IGNORE_SUFFIX)))
            ffapi::av_dict_set(&FOutputFiles[O]->metadata, E->key, E->value, 0);
    }
}

void TCustomFFmpeg::WriteHeaders(TTranscodeTables& T) {
    bool SdpWanted = FOutputFileCount > 0;
    const int Files = FJoinMode ? std::min<int>(1, FOutputFileCount) : FOutputFileCount;
    for (int I = 0; I < Files; ++I) {
        AVFormatContext* Oc = FOutputFiles[I];
        AVDictionary* Opts = nullptr;
        ffapi::av_dict_copy(&Opts, FOutputFilesOpts[size_t(I)], 0);
        int R = ffapi::avformat_write_header(Oc, &Opts);
        if (R < 0) {
            ffapi::av_dict_free(&Opts);
            // Other causes than the parameters (a full disk) are named.
            const std::string Cause = R == AVERROR(EINVAL) ? std::string() : SystemErrorText(R);
            FailWithMapping(
                T, StrFmt("Could not write header for output file #%d (incorrect codec parameters ?)%s", I,
                          Cause.empty() ? "" : (": " + Cause).c_str()));
        }
        ReportUnusedOptions(Opts, StrFmt("the muxer of output file #%d", I));
        ffapi::av_dict_free(&Opts);
        if (std::string(Oc->oformat->name) != "rtp")
            SdpWanted = false;
    }
    if (SdpWanted) {
        char Sdp[2048] = {};
        ffapi::av_sdp_create(FOutputFiles.data(), FOutputFileCount, Sdp, sizeof Sdp);
        GetFFLogger()->Log(this, llInfo, "SDP:\r\n" + Trim(Sdp));
    }
}

void TCustomFFmpeg::DumpStreamMapping(TTranscodeTables& T) {
    const int Files = FJoinMode ? std::min<int>(1, FOutputFileCount) : FOutputFileCount;
    for (int I = 0; I < Files; ++I)
        ffapi::av_dump_format(FOutputFiles[I], I, FOutputFiles[I]->url, 1);
    if (FVerbose < 0)
        return;
    GetFFLogger()->Log(this, llVerbose, "Stream mapping:");
    for (auto& P : T.Ost) {
        const TOutputStreamState& Ost = *P;
        if (Ost.SourceIndex < 0 || size_t(Ost.SourceIndex) >= T.Ist.size())
            continue;
        const TInputStreamState& Ist = *T.Ist[size_t(Ost.SourceIndex)];
        const std::string TypeName = GetMediaTypeName(OutputMediaType(Ost));
        GetFFLogger()->Log(this, llVerbose,
                           StrFmt("  Stream #%d.%d -> #%d.%d (%s)", Ist.FileIndex, Ist.Index,
                                  FJoinMode ? 0 : Ost.FileIndex, Ost.Index, TypeName.c_str()));
        if (Ost.SyncInput && Ost.SyncInput != &Ist)
            GetFFLogger()->Log(this, llVerbose,
                               StrFmt(" [sync #%d.%d (%s)]", Ost.SyncInput->FileIndex, Ost.SyncInput->Index,
                                      TypeName.c_str()));
    }
}

void TCustomFFmpeg::CloseEncoders(TTranscodeTables& T) {
    for (size_t I = 0; I < T.Ost.size(); ++I) {
        if (FJoinMode && int32_t(I) >= T.GroupSize)
            break;
        TOutputStreamState& Ost = *T.Ost[I];
        if (!Ost.EncodingNeeded || !Ost.EncCtx)
            continue;
        // Only a registered codec is open; one whose open failed is freed with the tables.
        bool Open = std::find(FOpenedEncoders.begin(), FOpenedEncoders.end(), &Ost) != FOpenedEncoders.end();
        if (!Open)
            continue;
        ffapi::av_freep(&Ost.EncCtx->stats_in);
        AVCodecContext* Closed = Ost.EncCtx;
        // Not under CodecLock: the library's close shares nothing between codecs, and an HD
        // encoder's close waits for the frames its threads have under way, so tasks stopped
        // together would wait for each other's in turn.
        RemoveOpenCodec(FOpenedEncoders, &Ost);
        ffapi::avcodec_free_context(&Ost.EncCtx);
        // The later groups of a join borrowed it.
        for (auto& Other : T.Ost)
            if (Other->EncCtx == Closed)
                Other->EncCtx = nullptr;
    }
}

void TCustomFFmpeg::CloseDecoders(TTranscodeTables& T) {
    for (auto& P : T.Ist) {
        TInputStreamState& Ist = *P;
        if (!Ist.DecodingNeeded || !Ist.DecCtx)
            continue;
        if (std::find(FOpenedDecoders.begin(), FOpenedDecoders.end(), &Ist) == FOpenedDecoders.end())
            continue;
        TCodecLockGuard G;
        RemoveOpenCodec(FOpenedDecoders, &Ist);
        ffapi::avcodec_free_context(&Ist.DecCtx);
    }
}

// Join mode: the encoders of this library cannot be opened a second time, so they carry on over
// the group boundary (the finished input's decoders were drained); nothing is closed or opened,
// and no second header data or forced key frame lands inside the file.
void TCustomFFmpeg::ReopenEncoders(TTranscodeTables& T) {
    (void)T;
}

void TCustomFFmpeg::ResetNoPacket(TTranscodeTables& T) {
    for (bool& B : T.NoPacket)
        B = false;
    T.NoPacketCount = 0;
}

void TCustomFFmpeg::TranscodeSetup(TTranscodeTables& T) {
    try {
        BuildInputStreamTable(T);
        BuildOutputStreamTable(T);
        OpenEncoders(T, false);
        OpenDecoders(T);
        OpenEncoders(T, true);
        InitInputPts(T);
        MapMetadata(T);
        InitBitstreamFilters(T);
        WriteHeaders(T);
        DumpStreamMapping(T);
        ResetNoPacket(T);
    } catch (...) {
        FreeStreamTables(T);
        throw;
    }
}

void TCustomFFmpeg::TranscodeTeardown(TTranscodeTables& T) {
    CloseEncoders(T);
    CloseDecoders(T);
    FreeStreamTables(T);
}

} // namespace trx
