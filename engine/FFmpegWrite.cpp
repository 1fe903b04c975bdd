// The one road of every packet to an output file: the stream's bitstream filters, then the
// interleaving writer. Also subtitle encoding and the sync input's position.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegOptionValues.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace trx {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
constexpr AVRational kMilliseconds{1, 1000};
constexpr int kSubtitleOutBufferSize = 1048576;

struct TPacketDeleter {
    void operator()(AVPacket* P) const { ffapi::av_packet_free(&P); }
};
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;

} // namespace

double GetSyncInputTime(const TOutputStreamState& Ost, int64_t StartTime) {
    return double(Ost.SyncInput->Pts - StartTime) / 1000000.0;
}

void TCustomFFmpeg::InitBitstreamFilters(TTranscodeTables& T) {
    const size_t Owners = FJoinMode ? std::min(T.Ost.size(), size_t(T.GroupSize)) : T.Ost.size();
    for (size_t N = 0; N < T.Ost.size(); ++N) {
        TOutputStreamState& Ost = *T.Ost[N];
        if (N >= Owners) {
            // Later groups write into group 0's streams, through its chains.
            Ost.FilterOwner = T.Ost[N % size_t(T.GroupSize)].get();
            continue;
        }
        if (Ost.FileIndex < 0 || Ost.FileIndex >= MAX_FILES || Ost.Index < 0 || Ost.Index >= MAX_STREAMS)
            continue;
        const AVCodecParameters* Par = Ost.Stream->codecpar;
        // A copy asking for local headers gets the codec headers in front of each key frame, ahead
        // of the user's filters. H.264 copies pass untouched: their extra data is often an avcC
        // record, which in front of a packet would break it.
        std::vector<std::string> Names;
        if (Ost.StreamCopy && Ost.LocalHeaders && Par->codec_id != AV_CODEC_ID_H264 &&
            Par->extradata_size > 0)
            Names.push_back("dump_extra");
        const std::vector<std::string>& UserNames = FBitstreamFilters[Ost.FileIndex][Ost.Index];
        Names.insert(Names.end(), UserNames.begin(), UserNames.end());
        for (const std::string& Name : Names) {
            const AVBitStreamFilter* Filter = ffapi::av_bsf_get_by_name(Name.c_str());
            if (!Filter)
                throw FFmpegException::CreateFmt("Unknown bitstream filter %s", Name.c_str());
            AVBSFContext* B = nullptr;
            if (ffapi::av_bsf_alloc(Filter, &B) < 0 || ffapi::avcodec_parameters_copy(B->par_in, Par) < 0) {
                ffapi::av_bsf_free(&B);
                throw FFmpegException("Out of memory");
            }
            B->time_base_in = Ost.Stream->time_base;
            int R = ffapi::av_bsf_init(B);
            if (R < 0) {
                // A filter that cannot take this stream is left out; the packets go on unfiltered.
                const char* Codec = Ost.EncCtx && Ost.EncCtx->codec ? Ost.EncCtx->codec->name : "copy";
                std::string Msg = WriteErrorText(
                    StrFmt("%s failed for stream %d, codec %s", Name.c_str(), Ost.Index, Codec), R);
                ffapi::av_bsf_free(&B);
                if (FExitOnError)
                    throw FFmpegException(Msg);
                GetFFLogger()->Log(this, llError, Msg);
                continue;
            }
            Ost.BitstreamFilters.push_back(B);
            Par = B->par_out;
        }
        // What the chain changes (extra data above all) is what the muxer must see in the header.
        if (!Ost.BitstreamFilters.empty() && Par != Ost.Stream->codecpar &&
            ffapi::avcodec_parameters_copy(Ost.Stream->codecpar, Par) < 0)
            throw FFmpegException("Out of memory");
    }
}

// Filter J of the chain and every one after it, then the file. Packet nullptr is the end of the
// stream: each filter is drained in turn.
static void FilterAndWrite(TCustomFFmpeg& E, AVFormatContext* Oc, AVPacket* Packet, AVCodecContext* CodecCtx,
                           std::vector<AVBSFContext*>& Filters, size_t J, int StreamIndex) {
    if (J == Filters.size()) {
        if (!Packet)
            return;
        int R = ffapi::av_interleaved_write_frame(Oc, Packet);
        if (R >= 0) // every entry of the file (join mode enters it once per input)
            for (int I = 0; I < E.FOutputFileCount && I < MAX_FILES; ++I)
                if (E.FOutputFiles[size_t(I)] == Oc)
                    E.FOutputWritten[size_t(I)] = true;
        if (R < 0)
            // The muxers refuse with this code a packet whose time stamps are missing or go back.
            throw FFmpegException(R == AVERROR(EINVAL)
                                      ? StrFmt("av_interleaved_write_frame(): the muxer refused a packet of "
                                               "stream #%d: its time stamps are missing or do not increase",
                                               Packet->stream_index)
                                      : WriteErrorText("av_interleaved_write_frame()", R));
        return;
    }
    AVBSFContext* B = Filters[J];
    auto Failed = [&](int R) {
        const char* Codec = CodecCtx && CodecCtx->codec ? CodecCtx->codec->name : "copy";
        std::string Msg = WriteErrorText(
            StrFmt("%s failed for stream %d, codec %s", B->filter->name, StreamIndex, Codec), R);
        if (E.FExitOnError)
            throw FFmpegException(Msg);
        GetFFLogger()->Log(&E, llError, Msg);
    };
    int R = ffapi::av_bsf_send_packet(B, Packet);
    if (R < 0) {
        // The filter left the packet as it was: it goes on unfiltered.
        Failed(R);
        FilterAndWrite(E, Oc, Packet, CodecCtx, Filters, J + 1, StreamIndex);
        return;
    }
    TPacketPtr Out(ffapi::av_packet_alloc());
    if (!Out)
        throw FFmpegException("Out of memory");
    while ((R = ffapi::av_bsf_receive_packet(B, Out.get())) == 0)
        FilterAndWrite(E, Oc, Out.get(), CodecCtx, Filters, J + 1, StreamIndex);
    if (R != AVERROR(EAGAIN) && R != AVERROR_EOF)
        Failed(R);
    if (!Packet)
        FilterAndWrite(E, Oc, nullptr, CodecCtx, Filters, J + 1, StreamIndex);
}

void TCustomFFmpeg::WriteFrame(AVFormatContext* OutputFile, AVPacket* Packet, AVCodecContext* CodecCtx,
                               std::vector<AVBSFContext*>& Filters) {
    FilterAndWrite(*this, OutputFile, Packet, CodecCtx, Filters, 0, Packet ? Packet->stream_index : -1);
    if (Packet)
        ffapi::av_packet_unref(Packet);
}

void TCustomFFmpeg::WriteFrame(AVFormatContext* OutputFile, AVPacket* Packet, TOutputStreamState& Ost) {
    if (Packet) {
        ++Ost.PacketsWritten;
        int64_t Start = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
        if (Start != AV_NOPTS_VALUE) {
            int64_t End = Start + std::max<int64_t>(Packet->duration, 0);
            if (Ost.LastPacketEndPts == AV_NOPTS_VALUE || End > Ost.LastPacketEndPts)
                Ost.LastPacketEndPts = End;
        }
    }
    TOutputStreamState& Owner = Ost.FilterOwner ? *Ost.FilterOwner : Ost;
    WriteFrame(OutputFile, Packet, Ost.EncCtx, Owner.BitstreamFilters);
}

void TCustomFFmpeg::DoSubtitleOut(AVFormatContext* OutputFile, TOutputStreamState& Ost,
                                  TInputStreamState& Ist, AVSubtitle& Subtitle, int64_t Pts) {
    if (Pts == AV_NOPTS_VALUE) {
        if (FExitOnError)
            throw FFmpegException("Subtitle packets must have a pts");
        GetFFLogger()->Log(this, llError, "Subtitle packets must have a pts");
        return;
    }
    AVCodecContext* Enc = Ost.EncCtx;
    if (!FSubtitleOutBuffer) {
        FSubtitleOutBuffer = static_cast<uint8_t*>(ffapi::av_malloc(kSubtitleOutBufferSize));
        if (!FSubtitleOutBuffer)
            throw FFmpegException("Out of memory");
    }
    // DVB: one packet draws the subtitle, a second one (no rectangles) clears it.
    const int Count = Enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
    const AVRational OutTb = Ost.Stream->time_base;
    for (int I = 0; I < Count; ++I) {
        // On the output's clock, which begins at its start time, as for copied subtitles.
        Subtitle.pts = ffapi::av_rescale_q(Pts, Ist.Stream->time_base, kMicroseconds) +
                       ffapi::av_rescale_q(Subtitle.start_display_time, kMilliseconds, kMicroseconds) -
                       Ost.StartTime;
        Subtitle.end_display_time -= Subtitle.start_display_time;
        Subtitle.start_display_time = 0;
        const unsigned Rects = Subtitle.num_rects;
        if (I == 1)
            Subtitle.num_rects = 0;
        int Size = ffapi::avcodec_encode_subtitle(Enc, FSubtitleOutBuffer, kSubtitleOutBufferSize, &Subtitle);
        Subtitle.num_rects = Rects;
        if (Size < 0)
            throw FFmpegException("Subtitle encoding failed");
        TPacketPtr P(ffapi::av_packet_alloc());
        if (!P || ffapi::av_new_packet(P.get(), Size) < 0)
            throw FFmpegException("Out of memory");
        std::memcpy(P->data, FSubtitleOutBuffer, size_t(Size));
        P->stream_index = Ost.Index;
        P->pts = ffapi::av_rescale_q(Subtitle.pts, kMicroseconds, OutTb);
        if (Count == 2) {
            // In the output's clock (90 ticks a millisecond in a transport stream).
            P->pts += ffapi::av_rescale_q(I == 0 ? Subtitle.start_display_time : Subtitle.end_display_time,
                                          kMilliseconds, OutTb);
        } else {
            P->duration = ffapi::av_rescale_q(Subtitle.end_display_time, kMilliseconds, OutTb);
        }
        P->dts = P->pts;
        P->flags |= AV_PKT_FLAG_KEY;
        WriteFrame(OutputFile, P.get(), Ost);
    }
}

} // namespace trx
