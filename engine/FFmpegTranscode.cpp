// The conversion proper of one task: set-up, the main loop that reads the input furthest behind
// and hands its packets on, the join of several inputs into one output, and the end of the run
// (drains, trailers, last report, tear-down). A stop ends the loop but still goes through the end.
#include "engine/FFmpegTranscode.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegOptionValues.h"

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <thread>

namespace trx {

namespace {

constexpr AVRational kMicroseconds{1, AV_TIME_BASE};

// The library reads of an input give up as soon as the run is asked to stop.
int StopRequested(void* Opaque) {
    return static_cast<std::atomic<bool>*>(Opaque)->load() ? 1 : 0;
}

int64_t AvioTell(AVIOContext* Pb) {
    return ffapi::avio_seek(Pb, 0, SEEK_CUR);
}

} // namespace

TInputChoice ChooseInputFile(const std::vector<TInputChoiceEntry>& Entries, bool InputSync) {
    TInputChoice C;
    double LeastInputTime = 1e100;
    for (const TInputChoiceEntry& E : Entries) {
        C.AnyDone = C.AnyDone || E.Done;
        C.AllDone = C.AllDone && E.Done;
        if (E.NoPacket)
            continue;
        if (!E.FileEnded && !E.Done) {
            if (E.InputTime < LeastInputTime) {
                LeastInputTime = E.InputTime;
                if (InputSync)
                    C.FileIndex = E.File;
            }
            if (E.OutputTime < C.LeastOutputTime) {
                C.LeastOutputTime = E.OutputTime;
                if (!InputSync)
                    C.FileIndex = E.File;
            }
            if (E.OutputTime > C.GreatestOutputTime)
                C.GreatestOutputTime = E.OutputTime;
        }
        if (E.FrameLimitReached) {
            C.FileIndex = -1;
            C.FrameLimitReached = true;
            break;
        }
    }
    return C;
}

// Seconds written to an output stream: frames sent to a video encoder in its time base, else the
// end of the last packet handed to the writer.
static double OutputTime(const TOutputStreamState& Ost) {
    if (Ost.EncodingNeeded && Ost.EncCtx && Ost.EncCtx->codec_type == AVMEDIA_TYPE_VIDEO)
        return double(Ost.SyncOutPts) * av_q2d(Ost.EncCtx->time_base);
    if (Ost.LastPacketEndPts == AV_NOPTS_VALUE)
        return 0.0;
    return double(Ost.LastPacketEndPts) * av_q2d(Ost.Stream->time_base);
}

// Where a stream of a finished part ends (s): the frames and samples handed to its encoder (the
// fifo's included), else the end of its last packet.
static double PartEnd(const TOutputStreamState& Ost) {
    if (Ost.EncodingNeeded && Ost.EncCtx && Ost.EncCtx->codec_type == AVMEDIA_TYPE_AUDIO && Ost.Fifo &&
        Ost.EncCtx->sample_rate > 0)
        return double(Ost.SyncOutPts + ffapi::av_audio_fifo_size(Ost.Fifo)) / Ost.EncCtx->sample_rate;
    return OutputTime(Ost);
}

static TInputChoiceEntry ChoiceEntry(const TTranscodeTables& T, const TOutputStreamState& Ost,
                                     const std::array<int32_t, 4>& MaxFrames) {
    const TInputStreamState& Ist = *T.Ist[size_t(Ost.SourceIndex)];
    TInputChoiceEntry E;
    E.File = Ist.FileIndex;
    E.NoPacket = T.NoPacket[Ist.FileIndex];
    E.FileEnded = T.InputFiles[size_t(Ist.FileIndex)].EofReached;
    E.InputTime = double(Ist.Pts);
    E.OutputTime = OutputTime(Ost);
    E.Done = Ost.LimitReached ||
             (Ost.RecordingTime != INT64_MAX && E.OutputTime >= double(Ost.RecordingTime) / 1000000.0);
    int Type = Ost.Stream->codecpar->codec_type;
    E.FrameLimitReached = Type >= 0 && Type < 4 && Ost.FrameNumber >= MaxFrames[size_t(Type)];
    return E;
}

void TCustomFFmpeg::Transcode() {
    TTranscodeTables T;
    AVPacket* Pkt = nullptr;
    auto Clock = [this] { return FReportClock ? FReportClock() : ffapi::av_gettime_relative(); };
    try {
        TranscodeSetup(T);
        Pkt = ffapi::av_packet_alloc();
        FDecodedFrame = ffapi::av_frame_alloc();
        if (!Pkt || !FDecodedFrame)
            throw FFmpegException("Out of memory");
        for (int I = 0; I < FInputFileCount; ++I)
            FInputFiles[I]->interrupt_callback = AVIOInterruptCB{&StopRequested, &FStopRequested};

        FTimerStart = ffapi::av_gettime();
        int64_t LastReportTime = Clock();
        int32_t FileIndex = 0;
        std::vector<TInputChoiceEntry> Entries;

        for (;;) {
            // A paused run halts here, where it holds no lock.
            WaitWhilePaused();
            if (FStopRequested)
                break;

            // 1-2. The input to read.
            TInputChoice Choice;
            Entries.clear();
            if (!FJoinMode) {
                for (auto& Ost : T.Ost)
                    Entries.push_back(ChoiceEntry(T, *Ost, FMaxFrames));
                Choice = ChooseInputFile(Entries, FInputSync);
            } else {
                for (int32_t N = T.GroupSize * FileIndex;
                     N < T.GroupSize * (FileIndex + 1) && N < int32_t(T.Ost.size()); ++N) {
                    TInputChoiceEntry E = ChoiceEntry(T, *T.Ost[size_t(N)], FMaxFrames);
                    E.NoPacket = E.FileEnded = false;
                    Entries.push_back(E);
                }
                Choice = ChooseInputFile(Entries, false);
                Choice.FileIndex = Choice.FrameLimitReached || Choice.AllDone ? -1 : FileIndex;
            }
            // 3.
            if (Choice.FileIndex < 0) {
                if (!FJoinMode && T.NoPacketCount > 0 && !Choice.FrameLimitReached) {
                    ResetNoPacket(T);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                break;
            }
            FileIndex = Choice.FileIndex;
            // 4. Recording time: each output's own, per stream; a stream past it takes no part above.
            if (FLimitByFurthestStream && Choice.AnyDone)
                break;
            // 5. File size of output 0; an output without a file has none.
            if (FLimitFileSize != 0 && FOutputFiles[0]->pb && AvioTell(FOutputFiles[0]->pb) > FLimitFileSize)
                break;

            // 6. Read.
            AVFormatContext* Ic = FInputFiles[FileIndex];
            int R = ffapi::av_read_frame(Ic, Pkt);
            if (R == AVERROR(EAGAIN)) {
                T.NoPacket[FileIndex] = true;
                T.NoPacketCount++;
                if (FJoinMode) // the same input is read again: not at full speed
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (R < 0) {
                // The end of the input, or a read error, which ends it too but is not kept silent.
                if (R != AVERROR_EOF && R != AVERROR_EXIT && !FStopRequested)
                    GetFFLogger()->Log(this, llError, PrintError(Ic->url ? Ic->url : "", R));
                T.InputFiles[size_t(FileIndex)].EofReached = true;
                if (!FJoinMode) {
                    if (FShortest)
                        break;
                    continue;
                }
                if (JoinSwitch(T, FileIndex))
                    break;
                continue;
            }

            // 7.
            ResetNoPacket(T);
            // 8. Streams that came after set-up, and streams no output takes, are dropped.
            const TInputFileState& InFile = T.InputFiles[size_t(FileIndex)];
            if (Pkt->stream_index >= InFile.NbStreams ||
                T.Ist[size_t(InFile.IstIndex + Pkt->stream_index)]->Discard) {
                ffapi::av_packet_unref(Pkt);
            } else {
                const int32_t IstIndex = InFile.IstIndex + Pkt->stream_index;
                TInputStreamState& Ist = *T.Ist[size_t(IstIndex)];
                AVStream* St = Ist.Stream;
                if (FDoPktDump)
                    ffapi::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, Pkt, FDoHexDump, St);
                // 9. Input offset.
                const int64_t Offset =
                    ffapi::av_rescale_q(FInputFilesTsOffset[FileIndex], kMicroseconds, St->time_base);
                if (Pkt->dts != AV_NOPTS_VALUE)
                    Pkt->dts += Offset;
                if (Pkt->pts != AV_NOPTS_VALUE)
                    Pkt->pts += Offset;
                // 10. Input scale.
                if (Pkt->stream_index < MAX_STREAMS) {
                    const double Scale = FInputFilesTsScale[FileIndex][Pkt->stream_index];
                    if (Scale != 0.0) {
                        if (Pkt->pts != AV_NOPTS_VALUE)
                            Pkt->pts = std::llrint(double(Pkt->pts) * Scale);
                        if (Pkt->dts != AV_NOPTS_VALUE)
                            Pkt->dts = std::llrint(double(Pkt->dts) * Scale);
                    }
                }
                // 11. Discontinuity of formats whose time stamps may jump.
                if (Pkt->dts != AV_NOPTS_VALUE && Ist.NextPts != AV_NOPTS_VALUE && Ic->iformat &&
                    (Ic->iformat->flags & AVFMT_TS_DISCONT)) {
                    const int64_t PktDts = ffapi::av_rescale_q(Pkt->dts, St->time_base, kMicroseconds);
                    const int64_t Delta = PktDts - Ist.NextPts;
                    if ((std::fabs(double(Delta)) > double(FDtsDeltaThreshold) * 1000000.0 ||
                         PktDts + 1 < Ist.Pts) &&
                        !FCopyTs) {
                        FInputFilesTsOffset[Ist.FileIndex] -= Delta;
                        if (FVerbose > 2)
                            GetFFLogger()->Log(this, llVerbose,
                                               StrFmt("timestamp discontinuity %lld, new offset= %lld",
                                                      (long long)Delta,
                                                      (long long)FInputFilesTsOffset[Ist.FileIndex]));
                        const int64_t D = ffapi::av_rescale_q(Delta, kMicroseconds, St->time_base);
                        Pkt->dts -= D;
                        if (Pkt->pts != AV_NOPTS_VALUE)
                            Pkt->pts -= D;
                    }
                }
                // 12. Hand on.
                if (OutputPacket(T, Ist, IstIndex, Pkt) < 0) {
                    const std::string Msg =
                        StrFmt("Error while decoding stream #%d.%d (%s)", Ist.FileIndex, Ist.Index,
                               GetMediaTypeName(St->codecpar->codec_type).c_str());
                    if (FExitOnError)
                        throw FFmpegException(Msg);
                    if (FVerbose >= 0)
                        GetFFLogger()->Log(this, llVerbose, Msg);
                    ffapi::av_packet_unref(Pkt);
                    continue;
                }
                // 13.
                ffapi::av_packet_unref(Pkt);
            }
            // 14. Progress.
            const int64_t Now = Clock();
            if (Now - LastReportTime > FProgressInterval) {
                LastReportTime = Now;
                PrintReport(T, FileIndex, 0);
            }
        }

        EndOfRun(T);
        if (FStopRequested)
            MarkStarvedOutputs(T);
        else
            CheckOutputsReceivedData(T);
        ffapi::av_packet_free(&Pkt);
        ffapi::av_frame_free(&FDecodedFrame);
        CloseEncoders(T);
        CloseDecoders(T);
        FCompleted = !FStopRequested;
        FreeStreamTables(T);
    } catch (...) {
        // No trailer and no last report: every codec still open is closed, once, before the records
        // it belongs to are freed.
        ffapi::av_packet_free(&Pkt);
        ffapi::av_frame_free(&FDecodedFrame);
        CloseOpenEncoders(FOpenedEncoders);
        CloseOpenDecoders(FOpenedDecoders);
        FreeStreamTables(T);
        throw;
    }
}

bool TCustomFFmpeg::JoinSwitch(TTranscodeTables& T, int32_t& FileIndex) {
    const int32_t K = FileIndex;
    // 1. The finished input's decoders are drained into the outputs and made ready again. The
    // encoders carry on into the next group: once drained they could not take more frames.
    for (size_t I = 0; I < T.Ist.size(); ++I) {
        TInputStreamState& Ist = *T.Ist[I];
        if (Ist.FileIndex != K || !Ist.DecodingNeeded)
            continue;
        FlushDecoder(T, Ist, int32_t(I));
        if (Ist.DecCtx)
            ffapi::avcodec_flush_buffers(Ist.DecCtx);
        Ist.Flushed = 1;
    }
    // What this group's graphs and resamplers still hold is not lost. Then the next part starts
    // where this part's longest stream ends: the shorter ones are filled up to there with their
    // last picture or with silence, so every part starts in step.
    const size_t First = size_t(T.GroupSize) * size_t(K);
    const size_t Last = std::min(First + size_t(T.GroupSize), T.Ost.size());
    double Greatest = 0.0;
    if (K < FInputFileCount - 1) {
        for (size_t N = First; N < Last; ++N)
            FinishJoinedPart(T, *T.Ost[N]);
        for (size_t N = First; N < Last; ++N)
            Greatest = std::max(Greatest, PartEnd(*T.Ost[N]));
        for (size_t N = First; N < Last; ++N) {
            TOutputStreamState& Ost = *T.Ost[N];
            if (!Ost.EncodingNeeded || !Ost.EncCtx)
                continue;
            AVFormatContext* Oc = FOutputFiles[Ost.FileIndex];
            if (Ost.EncCtx->codec_type == AVMEDIA_TYPE_VIDEO)
                RepeatLastPicture(Oc, Ost, std::llrint(Greatest / av_q2d(Ost.EncCtx->time_base)));
            else if (Ost.EncCtx->codec_type == AVMEDIA_TYPE_AUDIO)
                FillWithSilence(Oc, Ost, std::llrint(Greatest * Ost.EncCtx->sample_rate));
        }
        // The samples short of a frame start the next part.
        for (size_t N = First; N < Last && N + size_t(T.GroupSize) < T.Ost.size(); ++N)
            std::swap(T.Ost[N]->Fifo, T.Ost[N + size_t(T.GroupSize)]->Fifo);
    }
    // 3.
    if (K < FInputFileCount - 1)
        ReopenEncoders(T);
    // 4. Later groups continue from this one.
    for (size_t N = size_t(T.GroupSize) * size_t(K + 1); N < T.Ost.size(); ++N) {
        TOutputStreamState& Dst = *T.Ost[N];
        const TOutputStreamState& Src = *T.Ost[N - size_t(T.GroupSize)];
        Dst.SyncOutPts = Src.SyncOutPts;
        Dst.FrameNumber = Src.FrameNumber;
        Dst.LastPacketEndPts = Src.LastPacketEndPts;
        Dst.FramesHeld = Src.FramesHeld; // the encoder is shared
        Dst.EncodeCostUs = Src.EncodeCostUs;
        Dst.LimitReached = Src.LimitReached;
        Dst.LastDts = Src.LastDts;
        Dst.JoinStart = N < size_t(T.GroupSize) * size_t(K + 2);
    }
    // 5.
    if (K >= FInputFileCount - 1)
        return true;
    // 6. The next input starts there.
    const int64_t Shift = std::llrint(Greatest * 1000000.0);
    FInputFilesTsOffset[K + 1] += Shift;
    if (FInputFilesCutTime[K + 1] != std::numeric_limits<int64_t>::min())
        FInputFilesCutTime[K + 1] += Shift;
    // Packets without time stamps (a raw H.264 stream) take no offset: their clock starts there
    // instead. From 0 the part's pictures would lie behind the part before and be dropped.
    for (auto& Ist : T.Ist)
        if (Ist->FileIndex == K + 1 && Ist->NextPts == AV_NOPTS_VALUE)
            Ist->Pts = FInputFilesTsOffset[K + 1];
    FileIndex = K + 1;
    return false;
}

int TCustomFFmpeg::StarvedStream(const TTranscodeTables& T, int File) const {
    const AVFormatContext* Oc = FOutputFiles[size_t(File)];
    for (unsigned S = 0; S < Oc->nb_streams; ++S) {
        // Join mode: the groups write one stream together.
        const TOutputStreamState* Ost = nullptr;
        int64_t Packets = 0;
        for (const auto& O : T.Ost)
            if (O->Stream == Oc->streams[S]) {
                Ost = O.get();
                Packets += O->PacketsWritten;
            }
        const int Type = Oc->streams[S]->codecpar->codec_type;
        // Subtitles may well have nothing to say; a copy writes what the input holds.
        if (Ost && Ost->EncodingNeeded && (Type == AVMEDIA_TYPE_VIDEO || Type == AVMEDIA_TYPE_AUDIO) &&
            Packets == 0)
            return int(S);
    }
    return -1;
}

void TCustomFFmpeg::CheckOutputsReceivedData(const TTranscodeTables& T) const {
    const int Files = FJoinMode ? std::min<int>(1, FOutputFileCount) : FOutputFileCount;
    for (int I = 0; I < Files; ++I) {
        const int S = StarvedStream(T, I);
        if (S < 0)
            continue;
        if (!FOutputWritten[size_t(I)])
            throw FFmpegException::CreateFmt("Output file #%d does not contain any stream", I);
        const bool Video = FOutputFiles[size_t(I)]->streams[S]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        throw FFmpegException::CreateFmt("Output file #%d received no %s for its %s stream #%d:%d", I,
                                         Video ? "frame" : "sample", Video ? "video" : "audio", I, S);
    }
}

void TCustomFFmpeg::MarkStarvedOutputs(const TTranscodeTables& T) {
    const int Files = FJoinMode ? std::min<int>(1, FOutputFileCount) : FOutputFileCount;
    for (int I = 0; I < Files; ++I) {
        if (StarvedStream(T, I) < 0)
            continue;
        // In join mode every entry is this file.
        for (int J = 0; J < FOutputFileCount && J < MAX_FILES; ++J)
            if (FOutputFiles[size_t(J)] == FOutputFiles[size_t(I)])
                FOutputStarved[size_t(J)] = true;
    }
}

bool TCustomFFmpeg::StopCutsDrain() {
    if (!FStopRequested)
        return false;
    const int64_t Now = SteadyMicroseconds();
    int64_t Asked = 0;
    // A flag set without a request (none today) starts the budget here.
    if (FStopSeenAt.compare_exchange_strong(Asked, Now))
        Asked = Now;
    return Now - Asked >= FStopDrainBudget;
}

bool TCustomFFmpeg::StopDrainFits(const TOutputStreamState& Ost, int64_t Frames) {
    if (!FStopRequested || FStopDrainBudget == INT64_MAX)
        return true;
    if (StopCutsDrain())
        return false;
    const int64_t Left = FStopDrainBudget - (SteadyMicroseconds() - FStopSeenAt.load());
    return Frames <= 0 || Ost.EncodeCostUs <= 0 || Frames <= Left / Ost.EncodeCostUs;
}

void TCustomFFmpeg::EndOfRun(TTranscodeTables& T) {
    // 1. Per output stream: decoder drained, output step's pending frames, encoder drained, then
    // the bitstream filters; each encoder once (join mode: the groups share them).
    std::set<AVCodecContext*> Drained;
    auto DrainFedBy = [&](int32_t IstIndex, bool Any) {
        for (size_t N = T.Ost.size(); N-- > 0;) {
            TOutputStreamState& Ost = *T.Ost[N];
            if ((!Any && Ost.SourceIndex != IstIndex) || !Ost.EncodingNeeded || !Ost.EncCtx ||
                Drained.count(Ost.EncCtx))
                continue;
            Drained.insert(Ost.EncCtx);
            FlushOutputStream(T, Ost);
        }
    };
    // A stopped run is reported stopped whatever the drains add: they go on only within the stop's
    // budget (an encoder with a deep look-ahead takes seconds), the trailer still makes the file whole.
    for (size_t I = 0; I < T.Ist.size() && !StopCutsDrain(); ++I) {
        TInputStreamState& Ist = *T.Ist[I];
        if (!Ist.DecodingNeeded || Ist.Flushed)
            continue;
        FlushDecoder(T, Ist, int32_t(I));
        DrainFedBy(int32_t(I), false);
    }
    if (!StopCutsDrain())
        DrainFedBy(-1, true);
    const size_t Owners = FJoinMode ? std::min(T.Ost.size(), size_t(T.GroupSize)) : T.Ost.size();
    for (size_t N = 0; N < Owners; ++N) {
        TOutputStreamState& Ost = *T.Ost[N];
        if (!Ost.BitstreamFilters.empty())
            WriteFrame(FOutputFiles[Ost.FileIndex], nullptr, Ost.EncCtx, Ost.BitstreamFilters);
    }
    // 2. Trailers; in join mode every entry is the same file.
    const int Files = FJoinMode ? std::min<int>(1, FOutputFileCount) : FOutputFileCount;
    for (int I = 0; I < Files; ++I) {
        int R = ffapi::av_write_trailer(FOutputFiles[I]);
        if (R < 0)
            throw FFmpegException(WriteErrorText("av_write_trailer()", R));
    }
    // 3.
    PrintReport(T, -1, 1);
}

} // namespace trx
