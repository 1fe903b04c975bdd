// How far a run has come: the status line with its progress notice, the size summary after the
// last packet, and the video statistics file.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace trx {

namespace {

// Appends printf-style text to a line of at most 1024 bytes, as the tool's fixed buffer did.
void Append(std::string& Line, const char* Format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& Line, const char* Format, ...) {
    constexpr size_t kLineSize = 1024;
    // One byte is kept for the terminator, so a line of 1023 characters is full and further text
    // is dropped.
    if (Line.size() + 1 >= kLineSize)
        return;
    char Buf[kLineSize];
    va_list Args;
    va_start(Args, Format);
    // The limit is the room left in the line, not the size of Buf: with 1000 characters present,
    // at most 23 more are written. Longer text is cut without notice.
    std::vsnprintf(Buf, kLineSize - Line.size(), Format, Args);
    va_end(Args);
    Line += Buf;
}

// Quantiser histogram of every task of the process; only shown, so relaxed counts are enough.
std::atomic<int> QpHistogram[52];

int64_t OutputSize(AVFormatContext* Oc) {
    if (!Oc || !Oc->pb)
        return 0;
    // An output that cannot tell its size returns a negative value; the current write position
    // stands in for it then.
    int64_t Size = ffapi::avio_size(Oc->pb);
    return Size >= 0 ? Size : ffapi::avio_seek(Oc->pb, 0, SEEK_CUR);
}

// Turns the encoder's lambda scale back into a quantiser: 236 divided by FF_QP2LAMBDA, which is
// 118, shows as 2.0. A stream that is copied has no encoder and gives -1.
double QualityOf(const TOutputStreamState& Ost) {
    if (!Ost.EncodingNeeded || !Ost.EncCtx)
        return -1.0;
    return double(Ost.Quality) / double(FF_QP2LAMBDA);
}

} // namespace

// X is the squared error as a share of the largest possible one, and the result is in decibels:
// 0.0001 gives 40. An error of zero gives infinity.
double Psnr(double X) {
    return -10.0 * std::log(X) / std::log(10.0);
}

// Builds one status line from the output streams, passes the figures to the progress handler or
// the line to the log, and on the last report adds the size summary. The frame number, rate and
// quality come from the first video stream and stay at -1 when there is none.
void TCustomFFmpeg::PrintReport(TTranscodeTables& T, int32_t FileIndex, int32_t IsLastReport) {
    int32_t FrameNumber = -1, FPS = -1;
    float Quality = -1.0f;
    const int64_t TotalSize = FOutputFileCount > 0 ? OutputSize(FOutputFiles[0]) : 0;

    // In join mode every group writes into the same streams; the latest group holds the counts.
    size_t First = 0, Last = T.Ost.size();
    if (FJoinMode && T.GroupSize > 0) {
        size_t Groups = T.Ost.size() / size_t(T.GroupSize);
        size_t G = 0;
        // Each later group with a frame or packet overwrites G, so the last active one wins. With
        // six streams in groups of two, activity in streams 0 to 3 gives G = 1 and the range 2 to
        // 4, the end excluded. Without any activity the first group is used.
        for (size_t K = 0; K < Groups; ++K)
            for (size_t N = K * size_t(T.GroupSize); N < (K + 1) * size_t(T.GroupSize); ++N)
                if (T.Ost[N]->FrameNumber > 0 || T.Ost[N]->LastPacketEndPts != AV_NOPTS_VALUE)
                    G = K;
        First = G * size_t(T.GroupSize);
        Last = First + size_t(T.GroupSize);
    }

    std::string Line;
    // Starts far above any real time because the loop below keeps the smallest end time: the
    // reported time is that of the stream that is furthest behind.
    double Ti1 = 1e10;
    bool VideoSeen = false;
    for (size_t N = First; N < Last; ++N) {
        const TOutputStreamState& Ost = *T.Ost[N];
        const int Type = Ost.Stream->codecpar->codec_type;
        if (Type == AVMEDIA_TYPE_VIDEO && VideoSeen) {
            Append(Line, "q=%2.1f ", QualityOf(Ost));
        } else if (Type == AVMEDIA_TYPE_VIDEO) {
            const double T1 = double(ffapi::av_gettime() - FTimerStart) / 1000000.0;
            // Nothing at all before the first video frame.
            if (Ost.FrameNumber < 1)
                return;
            FrameNumber = Ost.FrameNumber;
            // Rounds to the nearest whole rate: 245 frames in 10 seconds is 24.5 and shows as 25.
            // Within the first second 0 is shown, as the rate says little yet.
            FPS = T1 > 1.0 ? int32_t(double(FrameNumber) / T1 + 0.5) : 0;
            Quality = float(QualityOf(Ost));
            Append(Line, "frame=%5d fps=%3d q=%3.1f ", FrameNumber, FPS, double(Quality));
            if (IsLastReport)
                Append(Line, "L");
            if (FQpHist) {
                long Qp = std::lrint(double(Quality));
                // Keeps the index inside the array; the -1 of a copied stream is not counted.
                if (Qp >= 0 && Qp < 52)
                    QpHistogram[Qp].fetch_add(1, std::memory_order_relaxed);
                // One hexadecimal digit for each of the quantisers 0 to 31, on a logarithmic
                // scale: a count of 7 shows as 3. Adding one keeps the logarithm of an empty entry
                // at 0.
                for (int J = 0; J < 32; ++J)
                    Append(Line, "%X",
                           int(std::lrint(std::log2(QpHistogram[J].load(std::memory_order_relaxed) + 1))));
            }
            const AVCodecContext* Enc = Ost.EncodingNeeded ? Ost.EncCtx : nullptr;
            if (Enc && (Enc->flags & AV_CODEC_FLAG_PSNR)) {
                double ErrorSum = 0, ScaleSum = 0;
                Append(Line, "PSNR=");
                for (int J = 0; J < 3; ++J) {
                    double Error, Scale = double(Enc->width) * Enc->height * 255.0 * 255.0;
                    // The last report uses the encoder's error summed over the run, so the scale
                    // grows with the frame count; the other reports use the errors kept in the
                    // stream state, scaled for one picture.
                    if (IsLastReport) {
                        Error = double(Enc->error[J]);
                        Scale *= FrameNumber;
                    } else {
                        Error = double(Ost.Errors[J]);
                    }
                    // The two chroma planes count as a quarter of the luma samples each, so the
                    // total in ScaleSum is 1.5 times the luma scale.
                    if (J)
                        Scale /= 4;
                    ErrorSum += Error;
                    ScaleSum += Scale;
                    Append(Line, "%c:%2.2f ", "YUV"[J], Psnr(Error / Scale));
                }
                Append(Line, "*:%2.2f ", Psnr(ErrorSum / ScaleSum));
            }
            VideoSeen = true;
        }
        // A cover picture is one frame at the start: it would hold the time (and the percentage
        // shown to the user) at zero for the whole run.
        const AVStream* Source = T.Ist[size_t(Ost.SourceIndex)]->Stream;
        const bool StillPicture = Source && (Source->disposition & AV_DISPOSITION_ATTACHED_PIC);
        if (Ost.LastPacketEndPts != AV_NOPTS_VALUE && !StillPicture) {
            double Pts = double(Ost.LastPacketEndPts) * av_q2d(Ost.Stream->time_base);
            if (Pts > 0 && Pts < Ti1)
                Ti1 = Pts;
        }
    }
    // Keeps the division for the bit rate away from zero at the very start.
    if (Ti1 < 0.01)
        Ti1 = 0.01;

    if (FOnProgress || FVerbose > 0 || IsLastReport) {
        // Bytes to kilobits per second: 1000000 bytes over 8 seconds give 1000.
        const double BitRate = double(TotalSize) * 8 / Ti1 / 1000.0;
        Append(Line, "size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", double(TotalSize) / 1024.0, Ti1,
               BitRate);
        if (FFramesDup || FFramesDrop)
            Append(Line, " dup=%d drop=%d", FFramesDup, FFramesDrop);
        if (FOnProgress) {
            // Calls through a copy, so the function being run stays alive even if the handler
            // assigns FOnProgress anew. The time goes out in microseconds, 12.5 seconds as
            // 12500000.
            TFFmpegProgressEvent Handler = FOnProgress;
            Handler(*this, FileIndex, FrameNumber, FPS, Quality, float(BitRate), TotalSize,
                    int64_t(Ti1 * 1000000), FTotalDuration);
        } else if (FVerbose >= 0) {
            GetFFLogger()->Log(this, llVerbose, Line);
        }
    }

    if (IsLastReport && FVerbose >= 0) {
        const int64_t Raw = FAudioSize + FVideoSize + FExtraSize;
        char Buf[256];
        // The overhead is relative to the packet data: 1020 kB of output for 1000 kB of data is
        // 2.00%. Without data there is nothing to divide by.
        if (Raw > 0)
            std::snprintf(Buf, sizeof Buf,
                          "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %.2f%%\r\n",
                          double(FVideoSize) / 1024, double(FAudioSize) / 1024, double(FExtraSize) / 1024,
                          double(TotalSize - Raw) * 100 / double(Raw));
        else
            std::snprintf(Buf, sizeof Buf,
                          "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead unknown\r\n",
                          double(FVideoSize) / 1024, double(FAudioSize) / 1024, double(FExtraSize) / 1024);
        GetFFLogger()->Log(this, llVerbose, Buf);
    }
}

void TCustomFFmpeg::DoVideoStats(AVFormatContext* OutputFile, TOutputStreamState& Ost, int32_t FrameSize) {
    (void)OutputFile;
    // Opened on the first call and kept open, since mode "w" empties the file and opening it again
    // would lose the earlier lines.
    if (!FVStatsFile) {
        const std::string Name = FVStatsFileName.value_or("");
        FVStatsFile = ffapi::my_fopen(Name.c_str(), "w");
        if (!FVStatsFile)
            throw FFmpegException("fopen fail: " + Name);
    }
    const AVCodecContext* Enc = Ost.EncCtx;
    if (!Enc || Enc->codec_type != AVMEDIA_TYPE_VIDEO)
        return;
    FILE* F = FVStatsFile;
    // Numbered by coded picture, from 0: a delaying encoder's packets lag the pictures it was given.
    ffapi::my_fprintf(F, "frame= %5d q= %2.1f ", Ost.PacketsEncoded,
                      double(Ost.Quality) / double(FF_QP2LAMBDA));
    if (Enc->flags & AV_CODEC_FLAG_PSNR)
        ffapi::my_fprintf(F, "PSNR= %6.2f ",
                          Psnr(double(Ost.Errors[0]) / (double(Enc->width) * Enc->height * 255.0 * 255.0)));
    ffapi::my_fprintf(F, "f_size= %6d ", FrameSize);
    double Ti1 = double(Ost.SyncOutPts) * av_q2d(Enc->time_base);
    if (Ti1 < 0.01)
        Ti1 = 0.01;
    // Treats one tick of the encoder's time base as the length of the picture: 5000 bytes at 1/25
    // give 1000 kbit/s.
    const double BitRate = double(FrameSize) * 8 / av_q2d(Enc->time_base) / 1000.0;
    const double AvgBitRate = double(FVideoSize) * 8 / Ti1 / 1000.0;
    ffapi::my_fprintf(F, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                      double(FVideoSize) / 1024.0, Ti1, BitRate, AvgBitRate);
    // Ends the record; the prints above all add to the same line.
    ffapi::my_fprintf(F, "type= %c\n", ffapi::av_get_picture_type_char(AVPictureType(Ost.PictType)));
}

} // namespace trx
