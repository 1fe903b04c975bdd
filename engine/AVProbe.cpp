/*
 * Opens a media file, or borrows a context opened elsewhere, reports on its container and streams,
 * and decodes video pictures one at a time. TCustomAVProbe holds the context and refreshes its
 * counts through the virtual UpdateInfo after a load, an attach or a close; TAVProbe adds seeking,
 * a decoder kept between calls and a buffer with the last picture. A decoding caller loads a file,
 * calls DecodeNextFrame and then PictureToBitmap; a Seek in between drops the ready picture.
 * Attached contexts can be queried, but seeking and decoding them throw.
 */
#include "engine/AVProbe.h"

#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/MyUtils.h"
#include "engine/UnicodeProtocol.h"
#include "platform/WideString.h"

#include <cassert>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <strings.h>
#include <thread>

namespace trx {

namespace {

// Stream times are rescaled to this base: 180000 ticks of 1/90000 s become 2000000.
constexpr AVRational kMicroseconds{1, 1000000};

// A non-blocking source that has nothing yet is asked again this often before reading gives up.
constexpr int kReadRetries = 500;
// With 500 retries this makes ReadPacket wait about five seconds at most before it returns.
constexpr auto kReadRetryPause = std::chrono::milliseconds(10);
// Decoding errors in a row, while the decoder gives back what it holds, before it counts as empty.
constexpr int kMaxDrainErrors = 64;

std::string ProbeText(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
std::string ProbeText(const char* Fmt, ...) {
    va_list Args;
    va_start(Args, Fmt);
    va_list Again;
    va_copy(Again, Args);
    // The first pass just measures, but it uses up Args, so the second needs the copy. For "stream
    // index #%d is invalid." with 7, N is 27; the terminating zero goes to the extra place a
    // string keeps after its size.
    int N = std::vsnprintf(nullptr, 0, Fmt, Args);
    va_end(Args);
    std::string Text(N > 0 ? static_cast<size_t>(N) : 0, '\0');
    if (N > 0)
        std::vsnprintf(Text.data(), Text.size() + 1, Fmt, Again);
    va_end(Again);
    return Text;
}

// Bit rates are 64-bit in the library and 32-bit in the info records; 3000000000 becomes
// 2147483647 instead of wrapping to a negative number.
int32_t ClampToInt32(int64_t V) {
    if (V > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (V < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(V);
}

// Microseconds of a raw stream time; -1 when unset.
int64_t RawToMicroseconds(int64_t Raw, AVRational TimeBase) {
    return Raw == AV_NOPTS_VALUE ? -1 : ffapi::av_rescale_q(Raw, TimeBase, kMicroseconds);
}

// The leading decimal number of a text, at most MaxDigits digits; 0 when it has none.
int32_t LeadingNumber(const std::string& Text, size_t MaxDigits) {
    int32_t N = 0;
    // The digit limit also keeps N in range: nine digits stay below 2147483647, ten might not.
    for (size_t I = 0; I < Text.size() && I < MaxDigits && Text[I] >= '0' && Text[I] <= '9'; ++I)
        N = N * 10 + (Text[I] - '0');
    return N;
}

// Library log line from the probe's debug and bitmap paths.
void AVLog(int Level, const char* Text) {
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    ffapi::av_log(nullptr, Level, "%s", Text);
}

// Opens Url for reading into a new context; a "unicode:utf8:" address gets an I/O context of ours
// in *Pb. On failure both are freed and null, and the library's error code is returned.
int OpenInput(const std::string& Address, const AVInputFormat* Fmt, AVFormatContext** Ctx, AVIOContext** Pb) {
    // An image sequence goes to the library's protocols by its UTF-8 name (see input opening).
    const std::string Url = IsUnicodeURL(Address) && ffapi::av_filename_number_test(Address.c_str())
                                ? FileURLOfUnicodeURL(Address)
                                : Address;
    *Ctx = ffapi::avformat_alloc_context();
    *Pb = nullptr;
    if (!*Ctx)
        return AVERROR(ENOMEM);
    (*Ctx)->flags |= AVFMT_FLAG_NONBLOCK;
    if (IsUnicodeURL(Url)) {
        int Err = UnicodeAVIOOpen(Pb, Url, AVIO_FLAG_READ);
        if (Err < 0) {
            ffapi::avformat_free_context(*Ctx);
            *Ctx = nullptr;
            return Err;
        }
        (*Ctx)->pb = *Pb;
        (*Ctx)->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    InstallUnicodeIO(*Ctx);
    // The library frees the context when this fails; our I/O context is left to us.
    int Err = ffapi::avformat_open_input(Ctx, Url.c_str(), Fmt, nullptr);
    if (Err < 0) {
        *Ctx = nullptr;
        UnicodeAVIOClose(Pb);
    }
    return Err;
}

bool AnalyseInput(AVFormatContext* Ctx) {
    // Conversions analyse their inputs under the same lock, so the probe may load while they run.
    TCodecLockGuard Guard;
    return ffapi::avformat_find_stream_info(Ctx, nullptr) >= 0;
}

// One of the demuxers that read a single picture file ("png_pipe", "jpeg_pipe", ...).
bool IsPicturePipe(const AVInputFormat* Fmt) {
    if (!Fmt || !Fmt->name)
        return false;
    std::string_view N(Fmt->name);
    return N.ends_with("_pipe") && N != "image2pipe";
}

} // namespace

int SeekFlagsToAV(TSeekFlags Flags) {
    int R = 0;
    // Each flag is translated by itself, so combinations survive: sfBackward with sfAny gives both
    // library flags.
    if (Flags & sfBackward)
        R |= AVSEEK_FLAG_BACKWARD;
    if (Flags & sfByte)
        R |= AVSEEK_FLAG_BYTE;
    if (Flags & sfAny)
        R |= AVSEEK_FLAG_ANY;
    return R;
}

// ---------------------------------------------------------------------------------------------
// TCustomAVProbe

TCustomAVProbe::TCustomAVProbe() {
    // During construction a virtual call would not reach a subclass, hence the class name. With no
    // context yet, the size, counts and first indexes become -1.
    TCustomAVProbe::UpdateInfo();
}

TCustomAVProbe::~TCustomAVProbe() {
    // CloseContext is enough here: the UpdateInfo in Close would refresh fields that are about to
    // vanish.
    CloseContext();
}

// The text goes both to the logger and to LastErrMsg whatever its level, so LastErrMsg can also
// hold a warning or a plain notice.
void TCustomAVProbe::ReportError(int Level, const std::string& Text) {
    GetFFLogger()->Log(this, AVToLogLevel(Level), Text);
    LastErrMsg = Text;
}

void TCustomAVProbe::CheckLibAV() {
    static const struct {
        TLibraryID Id;
        const char* Text;
    } Needed[] = {{ffapi::libAVCodec, "LibAVCodec not loaded."},
                  {ffapi::libAVFormat, "LibAVFormat not loaded."},
                  {ffapi::libAVUtil, "LibAVUtil not loaded."},
                  {ffapi::libSWScale, "LibSwScale not loaded."}};
    // The first missing library ends the check with an exception. LoadFile and AttachContext check
    // before they call Close, so a file loaded earlier stays open when this throws.
    for (const auto& N : Needed)
        if (!FFLoader.IsLibLoaded(N.Id))
            throw std::runtime_error(N.Text);
}

// Returns false with the reason in LastErrMsg and no file loaded; a missing library throws
// instead. The earlier file is closed even when the new one then fails to load.
bool TCustomAVProbe::LoadFile(const std::u16string& FileName, const std::string& Fmt) {
    CheckLibAV();
    Close();

    const AVInputFormat* InputFormat = nullptr;
    if (!Fmt.empty()) {
        // A forced format replaces the library's own detection, so its name must be one the
        // library knows.
        InputFormat = ffapi::av_find_input_format(Fmt.c_str());
        if (!InputFormat) {
            LastErrMsg = ProbeText("Unknown input format: %s", Fmt.c_str());
            return false;
        }
    }

    const std::string Name = WideToUtf8(FileName);
    const std::string Url = UnicodeToFFmpegFileName(FileName);
    // Set after Close, which needs the old value to decide whether the previous context is to be
    // freed, and before the opening, so that Close frees the new context when a later step fails.
    OwnsContext = true;
    int Err = OpenInput(Url, InputFormat, &FormatContext, &FCustomIO);
    if (Err < 0) {
        ReportError(AV_LOG_ERROR, PrintError(Name, Err));
        Close();
        return false;
    }
    if (!AnalyseInput(FormatContext)) {
        LastErrMsg = ProbeText("%s: could not find codec parameters", Name.c_str());
        Close();
        return false;
    }
    // A format forced by the caller is left alone; a detected one may be swapped for "image2".
    if (!InputFormat)
        ReadStillPictureThroughImage2(Url);

    UpdateInfo();
    ForcedFormat = Fmt;
    return true;
}

void TCustomAVProbe::ReadStillPictureThroughImage2(const std::string& Url) {
    // These libraries detect a picture file as a one-picture stream ("png_pipe") where the engine's
    // callers expect "image2", which marks a still picture: decoded once, never sought. The file is
    // read through "image2" when that demuxer finds the same picture in it.
    if (!IsPicturePipe(FormatContext->iformat) || FormatContext->nb_streams != 1)
        return;
    const AVInputFormat* Image2 = ffapi::av_find_input_format("image2");
    AVFormatContext* Ctx = nullptr;
    AVIOContext* Pb = nullptr;
    if (!Image2 || OpenInput(Url, Image2, &Ctx, &Pb) < 0)
        return;
    // Was points into the context still in use, so the comparison has to come before CloseContext
    // frees it.
    const AVCodecParameters* Was = FormatContext->streams[0]->codecpar;
    // The second context is taken over when it holds one stream of the same codec and size.
    // Otherwise it is closed and the first stays in use; LoadFile still succeeds, as the attempt
    // failing is no error.
    if (!AnalyseInput(Ctx) || Ctx->nb_streams != 1 || Ctx->streams[0]->codecpar->codec_id != Was->codec_id ||
        Ctx->streams[0]->codecpar->width != Was->width || Ctx->streams[0]->codecpar->height != Was->height) {
        ffapi::avformat_close_input(&Ctx);
        UnicodeAVIOClose(&Pb);
        return;
    }
    // CloseContext rather than Close: the fields are refreshed later, by the UpdateInfo in
    // LoadFile, when the new context is in place.
    CloseContext();
    FormatContext = Ctx;
    FCustomIO = Pb;
}

void TCustomAVProbe::AttachContext(AVFormatContext* Context) {
    CheckLibAV();
    Close();
    // The context stays the caller's. CloseContext will then just forget the pointer, so the
    // caller must keep the context alive for as long as it is attached.
    OwnsContext = false;
    FormatContext = Context;
    UpdateInfo();
}

void TCustomAVProbe::CloseContext() {
    if (FormatContext) {
        if (OwnsContext)
            ffapi::avformat_close_input(&FormatContext);
        FormatContext = nullptr;
    }
    // Closed after the context that reads through it. The library leaves an I/O context marked
    // AVFMT_FLAG_CUSTOM_IO to whoever made it, so closing the input did not free this one.
    if (FCustomIO)
        UnicodeAVIOClose(&FCustomIO);
}

void TCustomAVProbe::Close() {
    ForcedFormat.clear();
    CloseContext();
    // Being virtual, this also refreshes the fields of a subclass. The context is gone by now, so
    // nothing of the old file remains in the counts.
    UpdateInfo();
}

// In the counts -1 means that no file is loaded and 0 that the file has no such stream. The first
// indexes stay at -1 in both cases.
void TCustomAVProbe::UpdateInfo() {
    FileSize = -1;
    StreamCount = -1;
    ProgramCount = -1;
    AudioStreamCount = VideoStreamCount = SubtitleStreamCount = -1;
    FirstAudioStream = FirstVideoStream = FirstSubtitleStream = -1;
    if (!FormatContext)
        return;

    // avio_size gives a negative code when the source cannot tell its size, and some demuxers work
    // without pb. The size of the file named by url then stands in; if there is no such file,
    // FileSize stays at zero or below.
    int64_t Size = FormatContext->pb ? ffapi::avio_size(FormatContext->pb) : 0;
    if (Size <= 0 && FormatContext->url) {
        std::u16string Name = FFmpegFileNameToUnicode(FormatContext->url);
        if (WideFileExists(Name))
            Size = MyGetFileSize(Name);
    }
    FileSize = Size;

    StreamCount = static_cast<int32_t>(FormatContext->nb_streams);
    ProgramCount = static_cast<int32_t>(FormatContext->nb_programs);
    AudioStreamCount = VideoStreamCount = SubtitleStreamCount = 0;
    for (int I = 0; I < StreamCount; ++I) {
        switch (FormatContext->streams[I]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            ++VideoStreamCount;
            // Later streams of the same kind raise the count but leave the first index as it is.
            if (FirstVideoStream < 0)
                FirstVideoStream = I;
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++AudioStreamCount;
            if (FirstAudioStream < 0)
                FirstAudioStream = I;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++SubtitleStreamCount;
            if (FirstSubtitleStream < 0)
                FirstSubtitleStream = I;
            break;
        default:
            break;
        }
    }
}

void TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo& Info) {
    Info = TFileStreamInfo{};
    if (!FormatContext) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return;
    }
    const AVFormatContext* C = FormatContext;
    const AVDictionary* M = C->metadata;
    // Unset times become -1, so a caller need not know the library's own marker; set ones are
    // already in microseconds.
    Info.StartTime = C->start_time == AV_NOPTS_VALUE ? -1 : C->start_time;
    Info.Duration = C->duration == AV_NOPTS_VALUE ? -1 : C->duration;
    Info.BitRate = ClampToInt32(C->bit_rate);

    // The time stamp, year and track of older libraries live in the metadata now.
    Info.TimeStamp = 0;
    // With 0 as its last argument av_parse_time reads a date and gives microseconds since 1
    // January 1970. Missing or unreadable text leaves TimeStamp at 0.
    std::string Created = GetMetadataValue(M, "creation_time", "");
    int64_t Us = 0;
    if (!Created.empty() && ffapi::av_parse_time(&Us, Created.c_str(), 0) >= 0)
        Info.TimeStamp = Us;
    std::string Date = GetMetadataValue(M, "date", GetMetadataValue(M, "year", ""));
    // "2009-05-01" gives the year 2009, as reading stops after four digits; a track of "3/12"
    // gives 3, as it stops at the slash.
    Info.Year = LeadingNumber(Date, 4);
    Info.Track = LeadingNumber(GetMetadataValue(M, "track", ""), 9);

    Info.Title = GetMetadataValue(M, "title", "");
    // Demuxers of this generation report authors as "artist".
    Info.Author = GetMetadataValue(M, "author", GetMetadataValue(M, "artist", ""));
    Info.Copyright = GetMetadataValue(M, "copyright", "");
    Info.Comment = GetMetadataValue(M, "comment", "");
    Info.Album = GetMetadataValue(M, "album", "");
    Info.Genre = GetMetadataValue(M, "genre", "");
}

// Gives the stream index to use, or -1 after reporting why there is none. A negative index asks
// for the first stream of Kind; an explicit one must exist and be of that kind. Any Kind but audio
// is treated as video in the choice and the messages, so pass one of these two.
int TCustomAVProbe::CheckStreamIndex(int StreamIndex, AVMediaType Kind) {
    const bool Audio = Kind == AVMEDIA_TYPE_AUDIO;
    if (!FormatContext) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return -1;
    }
    if (StreamIndex < 0) {
        StreamIndex = Audio ? FirstAudioStream : FirstVideoStream;
        if (StreamIndex < 0) {
            ReportError(AV_LOG_ERROR, Audio ? "no audio stream." : "no video stream.");
            return -1;
        }
    } else if (StreamIndex >= StreamCount) {
        ReportError(AV_LOG_ERROR, ProbeText("stream index #%d is invalid.", StreamIndex));
        return -1;
    }
    if (FormatContext->streams[StreamIndex]->codecpar->codec_type != Kind) {
        ReportError(AV_LOG_ERROR,
                    ProbeText(Audio ? "stream #%d is not audio stream." : "stream #%d is not video stream.",
                              StreamIndex));
        return -1;
    }
    return StreamIndex;
}

AVStream* TCustomAVProbe::RepairedStream(int Index) {
    AVStream* St = FormatContext->streams[Index];
    // Rescaling by a zero denominator is undefined; later users of the stream get the same base.
    if (St->time_base.den == 0) {
        // The change is made in the stream itself: 1/0 becomes 1/1 and 0/0 becomes 0/1.
        St->time_base.den = St->time_base.num;
        if (St->time_base.den == 0)
            St->time_base.den = 1;
    }
    return St;
}

void TCustomAVProbe::GetAudioStreamInfo(int StreamIndex, TAudioStreamInfo& Info) {
    // Cleared before the check, so after a bad index the caller finds the defaults and not the
    // values of an earlier stream.
    Info = TAudioStreamInfo{};
    int Index = CheckStreamIndex(StreamIndex, AVMEDIA_TYPE_AUDIO);
    if (Index < 0)
        return;
    AVStream* St = RepairedStream(Index);
    const AVCodecParameters* Par = St->codecpar;
    Info.Language = GetMetadataValue(St->metadata, "language", "");
    Info.CodecName = GetCodecName(Par, false);
    // The raw times keep the stream's own ticks and the library's unset marker; the converted ones
    // are microseconds, or -1 when unset.
    Info.StartTimeRaw = St->start_time;
    Info.StartTime = RawToMicroseconds(St->start_time, St->time_base);
    Info.DurationRaw = St->duration;
    Info.Duration = RawToMicroseconds(St->duration, St->time_base);
    Info.BitRate = ClampToInt32(Par->bit_rate);
    Info.Channels = Par->ch_layout.nb_channels;
    Info.SampleRate = Par->sample_rate;
    Info.SampleFormat = Par->format;
}

void TCustomAVProbe::GetVideoStreamInfo(int StreamIndex, TVideoStreamInfo& Info) {
    Info = TVideoStreamInfo{};
    int Index = CheckStreamIndex(StreamIndex, AVMEDIA_TYPE_VIDEO);
    if (Index < 0)
        return;
    AVStream* St = RepairedStream(Index);
    const AVCodecParameters* Par = St->codecpar;
    Info.Language = GetMetadataValue(St->metadata, "language", "");
    Info.CodecName = GetCodecName(Par, false);
    Info.StartTimeRaw = St->start_time;
    Info.StartTime = RawToMicroseconds(St->start_time, St->time_base);
    Info.DurationRaw = St->duration;
    Info.Duration = RawToMicroseconds(St->duration, St->time_base);
    Info.BitRate = ClampToInt32(Par->bit_rate);
    // The picture as a player shows it: a stream with a display matrix turned upright.
    const TPictureShape Shown =
        TurnedShape(UprightTurn(St), {Par->width, Par->height, -1, Par->sample_aspect_ratio});
    // Size and aspect both come from the turned shape. For a shown 720 x 576 with a sample ratio
    // of 16/15 the aspect is 16/15 * 720 / 576, about 1.333.
    Info.Height = Shown.Height;
    Info.Width = Shown.Width;
    // No height or an undefined aspect ratio gives no value rather than infinity or NaN.
    if (Shown.Height > 0 && Shown.Sar.den != 0)
        Info.DisplayAspect = static_cast<float>(av_q2d(Shown.Sar) * Shown.Width / Shown.Height);
    Info.PixelFormat = Par->format;
    // Kept as a fraction, so that a rate such as 30000/1001 is not rounded.
    Info.FrameRateNum = St->r_frame_rate.num;
    Info.FrameRateDen = St->r_frame_rate.den;
}

std::u16string TCustomAVProbe::GetFileName() {
    if (!FormatContext) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return std::u16string();
    }
    return FFmpegFileNameToUnicode(FormatContext->url ? FormatContext->url : "");
}

std::string TCustomAVProbe::GetFormatName() {
    if (!FormatContext) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return std::string();
    }
    return FormatContext->iformat && FormatContext->iformat->name ? FormatContext->iformat->name : "";
}

// ---------------------------------------------------------------------------------------------
// TAVProbe

TAVProbe::TAVProbe() {
    // The base constructor could run just its own version; this call sets DefaultStream as well,
    // to -1 while there is no file.
    TAVProbe::UpdateInfo();
}

TAVProbe::~TAVProbe() {
    // The base destructor cannot reach this class's Close any more: the decoder is released here.
    TAVProbe::Close();
    // Close leaves the buffer, the packet and the frames for the next file to reuse, so they are
    // freed here.
    if (PictureBuffer)
        ffapi::av_free(PictureBuffer);
    if (FPacket)
        ffapi::av_packet_free(&FPacket);
    if (FFrame)
        ffapi::av_frame_free(&FFrame);
    if (FTurned)
        ffapi::av_frame_free(&FTurned);
}

void TAVProbe::UpdateInfo() {
    TCustomAVProbe::UpdateInfo();
    // Video goes before audio as the stream that seeking refers to. With -1 the library picks a
    // stream by itself and takes positions in microseconds.
    DefaultStream = FirstVideoStream >= 0 ? FirstVideoStream : FirstAudioStream >= 0 ? FirstAudioStream : -1;
    if (!FormatContext)
        return;
    int64_t Start =
        DefaultStream >= 0 ? FormatContext->streams[DefaultStream]->start_time : FormatContext->start_time;
    // Counted in ticks of the default stream, or in microseconds when there is none; Seek adds it
    // in the same unit. An unset start counts as 0.
    DefaultStartTime = Start == AV_NOPTS_VALUE ? 0 : Start;
}

void TAVProbe::CloseDecoder() {
    if (Decoder) {
        // Freeing takes the same lock that OpenDecoder holds while it opens a codec.
        TCodecLockGuard Guard;
        ffapi::avcodec_free_context(&Decoder);
    }
    Decoder = nullptr;
    DecoderStream = -1;
    FDraining = false;
}

void TAVProbe::Close() {
    DefaultStream = -1;
    DefaultStartTime = -1;
    VideoStream = -1;
    EofReached = false;
    ResetDecodeState();
    CloseDecoder();
    ResetRGBConverter(RGBConverter);
    // Comes last because it frees the streams and then runs the virtual UpdateInfo, which sets
    // DefaultStream anew.
    TCustomAVProbe::Close();
}

// Forgets the picture but keeps its buffer and the decoder. PictureToBitmap refuses from here on
// until another picture has been decoded.
void TAVProbe::ResetDecodeState() {
    PicturePixFmt = PictureWidth = PictureHeight = -1;
    KeyFrame = false;
    PictType = 0;
    PicturePTS = PacketDTS = PacketPTS = AV_NOPTS_VALUE;
    PacketStreamIndex = -1;
    PictureReady = false;
}

// Without a file this reports and returns false. With an attached context it throws, since seeking
// or reading would move a position that the context's owner relies on.
bool TAVProbe::CheckOwnedContext() {
    if (!FormatContext) {
        ReportError(AV_LOG_WARNING, "file not loaded.");
        return false;
    }
    if (!OwnsContext) {
        const char* Text = "file cannot be seeked, handle is readonly.";
        ReportError(AV_LOG_WARNING, Text);
        throw std::runtime_error(Text);
    }
    return true;
}

// A picture file that ReadStillPictureThroughImage2 has reopened is known here by its demuxer's
// name. Seek then refuses it, and DecodeNextFrame decodes it once.
bool TAVProbe::IsStillPicture() {
    return FormatContext && FormatContext->iformat && FormatContext->iformat->name &&
           strcasecmp(FormatContext->iformat->name, "image2") == 0;
}

bool TAVProbe::CanSeek() {
    if (!CheckOwnedContext())
        return false;
    if (IsStillPicture()) {
        ReportError(AV_LOG_INFO, "\"image2\" format cannot to be seeked.");
        return false;
    }
    return true;
}

// Position is in microseconds from the start of the default stream, or in bytes with sfByte. The
// old picture is dropped even when the seek then fails; false also tells that the source stands at
// its end.
bool TAVProbe::Seek(TSeekFlags Flags, int64_t Position) {
    if (!CanSeek())
        return false;
    int64_t Target = Position < 0 ? 0 : Position;
    if (!(Flags & sfByte)) {
        // With a base of 1/90000, 2000000 becomes 180000; a stream that starts at 126000 then
        // moves the target to 306000. Byte positions skip both steps.
        if (DefaultStream >= 0)
            Target = ffapi::av_rescale_q(Target, kMicroseconds, RepairedStream(DefaultStream)->time_base);
        if (DefaultStartTime > 0)
            Target += DefaultStartTime;
    }
    // Pictures held from before the seek would otherwise come out after it. Flushing also lets a
    // decoder that was being drained accept packets again, which is why FDraining is cleared with
    // it.
    if (Decoder)
        ffapi::avcodec_flush_buffers(Decoder);
    FDraining = false;
    EofReached = false;
    ResetDecodeState();

    int R;
    // Zero and negative positions mean the beginning: first a backward seek to 0, then, if the
    // library refuses that, a seek without the backward flag.
    if (Position > 0) {
        R = ffapi::av_seek_frame(FormatContext, DefaultStream, Target, SeekFlagsToAV(Flags));
    } else {
        R = ffapi::av_seek_frame(FormatContext, DefaultStream, 0, SeekFlagsToAV(Flags | sfBackward));
        if (R < 0)
            R = ffapi::av_seek_frame(FormatContext, DefaultStream, Position,
                                     SeekFlagsToAV(Flags & ~sfBackward));
    }
    bool Result = true;
    if (R < 0) {
        if (Flags & sfByte)
            ReportError(AV_LOG_ERROR, ProbeText("could not seek to position %" PRId64 " bytes", Position));
        else
            ReportError(AV_LOG_ERROR,
                        ProbeText("could not seek to position %0.3f seconds", Position / 1000000.0));
        Result = false;
    }
    if (AVIOContext* Pb = FormatContext->pb) {
        ReportError(AV_LOG_DEBUG,
                    ProbeText("seek to position %" PRId64 " bytes", ffapi::avio_seek(Pb, 0, SEEK_CUR)));
        // With EofReached set, DecodeNextFrame stops at once until another Seek or a Close clears
        // it.
        if (ffapi::avio_feof(Pb)) {
            Result = false;
            EofReached = true;
        }
    }
    return Result;
}

// Gives the video stream to decode, or -1 after reporting the problem. A negative index keeps the
// stream chosen earlier and falls back on the first video stream, so callers can pass -1
// throughout.
int TAVProbe::SelectVideoStream(int StreamIndex) {
    if (!CheckOwnedContext())
        return -1;
    int Index = StreamIndex;
    if (Index < 0) {
        Index = VideoStream >= 0 ? VideoStream : FirstVideoStream;
        if (Index < 0) {
            ReportError(AV_LOG_ERROR, "no video stream.");
            return -1;
        }
    } else if (Index >= StreamCount) {
        ReportError(AV_LOG_ERROR, ProbeText("stream index #%d is invalid.", Index));
        return -1;
    } else if (FormatContext->streams[Index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        ReportError(AV_LOG_ERROR, ProbeText("stream #%d is not video stream.", Index));
        return -1;
    }
    // A picture of another stream must not pass as this one's, above all in DecodeNextFrame's
    // short cut for still pictures.
    if (Index != VideoStream)
        ResetDecodeState();
    VideoStream = Index;
    return Index;
}

// Expects an index that SelectVideoStream has approved. One decoder is kept at a time: the same
// stream gets it back together with the pictures it holds, another stream replaces it.
AVCodecContext* TAVProbe::OpenDecoder(int StreamIndex) {
    AVStream* St = RepairedStream(StreamIndex);
    const AVCodecParameters* Par = St->codecpar;
    assert(Par->codec_type == AVMEDIA_TYPE_VIDEO);
    if (Par->width == 0 || Par->height == 0) {
        ReportError(AV_LOG_ERROR, "frame size of codec is invalid.");
        return nullptr;
    }
    if (Decoder && DecoderStream == StreamIndex)
        return Decoder;
    CloseDecoder();

    const AVCodec* Codec = ffapi::avcodec_find_decoder(Par->codec_id);
    if (!Codec) {
        ReportError(AV_LOG_ERROR, ProbeText("Unsupported codec (id=%d) for input file stream #%d",
                                            Par->codec_id, StreamIndex));
        return nullptr;
    }
    AVCodecContext* Ctx = ffapi::avcodec_alloc_context3(Codec);
    // Reached by a failed allocation as well as a failed copy of the parameters;
    // avcodec_free_context accepts a null context.
    if (!Ctx || ffapi::avcodec_parameters_to_context(Ctx, Par) < 0) {
        ffapi::avcodec_free_context(&Ctx);
        ReportError(AV_LOG_ERROR,
                    ProbeText("Error while opening codec for input file stream #%d", StreamIndex));
        return nullptr;
    }
    // Tells the decoder the unit of the time stamps in the packets it is sent.
    Ctx->pkt_timebase = St->time_base;
    // Frame threads would delay pictures and detach them from the packet that completed them.
    Ctx->thread_type = FF_THREAD_SLICE;

    TCodecLockGuard Guard;
    if (ffapi::avcodec_open2(Ctx, Codec, nullptr) < 0) {
        ReportError(AV_LOG_ERROR,
                    ProbeText("Error while opening codec for input file stream #%d", StreamIndex));
        ffapi::avcodec_free_context(&Ctx);
        return nullptr;
    }
    // Stored after the opening has succeeded, so Decoder is either null or ready for packets.
    Decoder = Ctx;
    DecoderStream = StreamIndex;
    FDraining = false;
    return Decoder;
}

// DecodeNextFrame takes a negative result as the end of the input, and that includes "nothing yet"
// after the last retry.
int TAVProbe::ReadPacket(AVPacket* Pkt) {
    int R = ffapi::av_read_frame(FormatContext, Pkt);
    // The context is opened non-blocking: "nothing yet" is not the end of the file.
    for (int Retry = 0; R == AVERROR(EAGAIN) && Retry < kReadRetries; ++Retry) {
        std::this_thread::sleep_for(kReadRetryPause);
        R = ffapi::av_read_frame(FormatContext, Pkt);
    }
    return R;
}

// Stores the next picture of the stream and returns true, or returns false at the end of the
// stream or on an error. A picture with a new size or format needs no preparation by the caller.
bool TAVProbe::DecodeNextFrame(int StreamIndex) {
    int Idx = SelectVideoStream(StreamIndex);
    if (Idx < 0)
        return false;
    // The file of a still picture has nothing more to read after its picture, so asking again
    // gives the stored one instead of the end of the stream.
    if (PictureReady && IsStillPicture())
        return true;
    if (EofReached) {
        ReportError(AV_LOG_INFO, "stream eof reached.");
        return false;
    }
    if (!OpenDecoder(Idx))
        return false;
    if (!FPacket)
        FPacket = ffapi::av_packet_alloc();
    if (!FFrame)
        FFrame = ffapi::av_frame_alloc();
    if (!FPacket || !FFrame) {
        ReportError(AV_LOG_ERROR, "Error while decoding stream: out of memory");
        return false;
    }

    // Counted within one call: the 65th error while draining ends the stream, so a decoder that
    // keeps failing cannot hold the loop forever.
    int DrainErrors = 0;
    // The decoder is asked for a picture before anything is read, because it may still hold some
    // from earlier packets. When it has none, one packet is read and sent and it is asked again.
    // Emptying it before each packet is also what lets it accept the next one.
    for (;;) {
        int R = ffapi::avcodec_receive_frame(Decoder, FFrame);
        if (R == 0) {
            char Line[160];
            std::snprintf(Line, sizeof Line, "pkt.st_idx=%d, dts=%" PRId64 ", pts=%" PRId64 ", flags=%d\n",
                          Idx, FFrame->pkt_dts, FFrame->pts, FFrame->key_frame ? AV_PKT_FLAG_KEY : 0);
            AVLog(AV_LOG_DEBUG, Line);
            StoreDecodedPicture(FFrame);
            ffapi::av_frame_unref(FFrame);
            return true;
        }
        // The end comes only after the decoder has given back every picture it held. A decoding
        // error is no stop: go on with the next packet, or (draining) the next held picture.
        if (R == AVERROR_EOF || (FDraining && (R == AVERROR(EAGAIN) || ++DrainErrors > kMaxDrainErrors))) {
            ReportError(AV_LOG_INFO, "stream eof reached.");
            EofReached = true;
            return false;
        }
        // The decoder has already been told that no input follows, so there is nothing to read,
        // just the next held picture to ask for.
        if (FDraining)
            continue;

        R = ReadPacket(FPacket);
        if (R < 0) {
            // A null packet tells the decoder that the input has ended. It then gives back the
            // pictures it still holds, one for each receive, and finally AVERROR_EOF.
            FDraining = true;
            ffapi::avcodec_send_packet(Decoder, nullptr);
            continue;
        }
        if (FPacket->stream_index == Idx)
            ffapi::avcodec_send_packet(Decoder, FPacket);
        // Packets of other streams are dropped here. The release must come before the next read,
        // which would overwrite the packet and lose its data.
        ffapi::av_packet_unref(FPacket);
    }
}

void TAVProbe::StoreDecodedPicture(const AVFrame* Decoded) {
    // The picture as a player shows it: a stream with a display matrix turned upright (as it is
    // when the turn cannot be made).
    const AVFrame* Frame = Decoded;
    // Set again for each picture, since VideoStream may have changed since the last one.
    FTurner.SetTurn(UprightTurn(FormatContext->streams[VideoStream]));
    if (FTurner.Turn() != 0 && (FTurned || (FTurned = ffapi::av_frame_alloc())) &&
        FTurner.TurnPicture(Decoded, FTurned))
        Frame = FTurned;
    StoreShownPicture(Frame);
    if (FTurned)
        ffapi::av_frame_unref(FTurned);
}

void TAVProbe::StoreShownPicture(const AVFrame* Frame) {
    // Sized from the frame itself: a stream may change size midway. The scaler reads it in blocks,
    // so its rows and its end are padded.
    const AVPixelFormat Fmt = static_cast<AVPixelFormat>(Frame->format);
    int Size = PaddedPictureSize(Fmt, Frame->width, Frame->height);
    if (Size < 0)
        return;
    // The buffer grows but does not shrink, so pictures of equal or smaller size reuse it without
    // a new allocation.
    if (Size > PictureBufferSize) {
        if (PictureBuffer)
            ffapi::av_free(PictureBuffer);
        // Zeroed before the allocation: if that fails, no size is left without a buffer and the
        // next picture tries again.
        PictureBufferSize = 0;
        PictureBuffer = static_cast<uint8_t*>(ffapi::av_mallocz(static_cast<size_t>(Size)));
        if (!PictureBuffer)
            return;
        PictureBufferSize = Size;
    }
    PicturePixFmt = Frame->format;
    PictureWidth = Frame->width;
    PictureHeight = Frame->height;
    KeyFrame = Frame->key_frame == 1;
    PictType = Frame->pict_type >= 0 && Frame->pict_type <= 7 ? Frame->pict_type : 0;

    const AVStream* St = FormatContext->streams[VideoStream];
    // The packet's decoding time goes first, the presentation time stands in when it is unset. A
    // time of 129600 in a stream starting at 126000 leaves 3600 ticks, which at 1/90000 are 40000
    // microseconds.
    int64_t T = Frame->pkt_dts == AV_NOPTS_VALUE ? Frame->pts : Frame->pkt_dts;
    if (T == AV_NOPTS_VALUE) {
        PicturePTS = AV_NOPTS_VALUE;
    } else {
        if (St->start_time != AV_NOPTS_VALUE)
            T -= St->start_time;
        PicturePTS = ffapi::av_rescale_q(T, St->time_base, kMicroseconds);
        char Line[64];
        std::snprintf(Line, sizeof Line, "decode PTS: %0.3f\n", PicturePTS / 1000000.0);
        AVLog(AV_LOG_DEBUG, Line);
    }
    PacketDTS = Frame->pkt_dts;
    PacketPTS = Frame->pts;
    PacketStreamIndex = VideoStream;

    // Picture just points into PictureBuffer, so its planes are laid out anew for this format and
    // size before the copy. The copy takes both sets of line sizes, as the padded rows may be
    // longer than the frame's.
    FillPaddedPicture(Picture, PictureBuffer, Fmt, Frame->width, Frame->height);
    ffapi::av_image_copy(Picture.data, Picture.linesize, const_cast<const uint8_t**>(Frame->data),
                         Frame->linesize, Fmt, Frame->width, Frame->height);
    // Set at the end, so a picture counts as ready once its pixels and its details are both in
    // place.
    PictureReady = true;
}

// Before a picture is ready this returns false and leaves Bitmap as it was. When the conversion
// fails it also returns false, but Bitmap is then black in the size of the picture.
bool TAVProbe::PictureToBitmap(TBitmap& Bitmap) {
    if (!PictureReady) {
        ReportError(AV_LOG_ERROR, "picture not ready, please decode first");
        return false;
    }
    if (trx::PictureToBitmap(RGBConverter, Picture, static_cast<AVPixelFormat>(PicturePixFmt), PictureWidth,
                             PictureHeight) &&
        RGBConverter.Bitmap) {
        Bitmap = *RGBConverter.Bitmap;
        return true;
    }
    Bitmap.SetSize(PictureWidth, PictureHeight);
    Bitmap.Fill(0, 0, 0);
    AVLog(AV_LOG_ERROR, "convert picture to bitmap failed\n");
    return false;
}

} // namespace trx
