// The media probe: opens a media file and reports what it holds (TCustomAVProbe), and grabs frames
// from it (TAVProbe: seek, decode the next picture of a video stream, turn it into a bitmap).
// Failures come back as a false result or an empty record, with the text in LastErrMsg, which also
// goes to the log. A probe is used by one thread at a time (the application's main thread); its
// decoder is opened and closed under CodecLock, since conversions open codecs at the same time.
#pragma once

#include "engine/FFUtils.h"
#include "engine/StreamRotation.h"
#include "engine/ffapi.h"
#include "platform/Bitmap.h"

#include <cstdint>
#include <string>

namespace trx {

// What the probe reports about a file. Times in microseconds; -1 when the file gives none.
struct TFileStreamInfo {
    int64_t StartTime = -1;
    int64_t Duration = -1;
    int32_t BitRate = -1;   // bit/s
    int64_t TimeStamp = -1; // "creation_time" in microseconds since 1970; 0 when absent
    int32_t Year = -1;      // leading digits of "date" (or "year"); 0 when absent
    int32_t Track = -1;     // leading number of "track" ("3/12" gives 3); 0 when absent
    std::string Title;
    std::string Author; // "author", else "artist"
    std::string Copyright;
    std::string Comment;
    std::string Album;
    std::string Genre;
};

// Raw times are in the stream's time base (AV_NOPTS_VALUE when unset); the others in microseconds,
// -1 when unset. Every number is -1 until filled.
struct TAudioStreamInfo {
    std::string Language;
    std::string CodecName;
    int64_t StartTimeRaw = -1;
    int64_t StartTime = -1;
    int64_t DurationRaw = -1;
    int64_t Duration = -1;
    int32_t BitRate = -1;
    int32_t Channels = -1;
    int32_t SampleRate = -1;
    int32_t SampleFormat = -1; // AVSampleFormat
};

struct TVideoStreamInfo {
    std::string Language;
    std::string CodecName;
    int64_t StartTimeRaw = -1;
    int64_t StartTime = -1;
    int64_t DurationRaw = -1;
    int64_t Duration = -1;
    int32_t BitRate = -1;
    int32_t Height = -1;
    int32_t Width = -1;
    float DisplayAspect = -1.0f; // sample aspect x width / height; -1 when it has no value
    int32_t PixelFormat = -1;    // AVPixelFormat
    int32_t FrameRateNum = -1;
    int32_t FrameRateDen = -1;
};

// Seek flags; a set is an or of them. They are the library's seek bits.
enum TSeekFlag : uint32_t { sfBackward = 1, sfByte = 2, sfAny = 4 };
using TSeekFlags = uint32_t;
int SeekFlagsToAV(TSeekFlags Flags);

class TCustomAVProbe {
public:
    TCustomAVProbe();
    virtual ~TCustomAVProbe();
    TCustomAVProbe(const TCustomAVProbe&) = delete;
    TCustomAVProbe& operator=(const TCustomAVProbe&) = delete;

    // Opens a file; Format forces the input format (empty: detect). Throws std::runtime_error when
    // a needed library is not loaded.
    bool LoadFile(const std::u16string& FileName, const std::string& Format = std::string());
    // Reports on a context opened elsewhere (a task's input); the probe never closes it.
    virtual void AttachContext(AVFormatContext* Context);
    virtual void Close();
    // Recomputes the public counts.
    virtual void UpdateInfo();

    void GetFileStreamInfo(TFileStreamInfo& Info);
    void GetAudioStreamInfo(int StreamIndex, TAudioStreamInfo& Info); // negative: first audio stream
    void GetFirstAudioStreamInfo(TAudioStreamInfo& Info) { GetAudioStreamInfo(-1, Info); }
    void GetVideoStreamInfo(int StreamIndex, TVideoStreamInfo& Info); // negative: first video stream
    void GetFirstVideoStreamInfo(TVideoStreamInfo& Info) { GetVideoStreamInfo(-1, Info); }
    std::u16string GetFileName();
    std::string GetFormatName();

    // Logs Text at the level the library level gives (16 error, 24 warning, 32 info, 48 debug) and
    // keeps it in LastErrMsg.
    void ReportError(int Level, const std::string& Text);
    // Throws std::runtime_error "LibAVCodec not loaded." (and the like) for the first missing one.
    static void CheckLibAV();

    std::string LastErrMsg;   // text of the last report
    std::string ForcedFormat; // the format LoadFile was given
    int64_t FileSize = -1;
    int32_t StreamCount = -1;
    int32_t ProgramCount = -1;
    int32_t AudioStreamCount = -1;
    int32_t VideoStreamCount = -1;
    int32_t SubtitleStreamCount = -1;
    int32_t FirstAudioStream = -1;
    int32_t FirstVideoStream = -1;
    int32_t FirstSubtitleStream = -1;

protected:
    // The stream at Index repaired for rescaling (a time base with denominator 0 gets a usable one).
    AVStream* RepairedStream(int Index);

    AVFormatContext* FormatContext = nullptr;
    bool OwnsContext = false;
    AVIOContext* FCustomIO = nullptr; // our I/O context of a "unicode:utf8:" name; closed by us

private:
    void CloseContext();
    void ReadStillPictureThroughImage2(const std::string& Url);
    // Finds the stream of the kind for GetAudio/VideoStreamInfo; -1 after its report.
    int CheckStreamIndex(int StreamIndex, AVMediaType Kind);
};

class TAVProbe : public TCustomAVProbe {
public:
    TAVProbe();
    ~TAVProbe() override;

    void UpdateInfo() override;
    void Close() override;

    // Position in microseconds, or bytes with sfByte. False when the file cannot be sought there or
    // the end of the file was reached.
    bool Seek(TSeekFlags Flags, int64_t Position);
    // The stream to decode (negative: the current one, else the first video stream); -1 on failure.
    int SelectVideoStream(int StreamIndex);
    // The open decoder of a video stream, opened now when needed; nullptr on failure.
    AVCodecContext* OpenDecoder(int StreamIndex);
    // Decodes the next picture of the stream into the stored picture.
    bool DecodeNextFrame(int StreamIndex = -1);
    // The stored picture as a 24-bit bitmap; on failure the bitmap is black at the picture's size.
    bool PictureToBitmap(TBitmap& Bitmap);

    // Read by callers, written only by the probe.
    int32_t DefaultStream = -1;    // seek times are in this stream's time base (-1: microseconds)
    int64_t DefaultStartTime = -1; // its start time in that base; 0 when the file gives none
    int32_t VideoStream = -1;      // the stream chosen for decoding
    bool EofReached = false;       // reading or seeking met the end of the file
    int32_t PicturePixFmt = -1;    // format and size of the stored picture
    int32_t PictureWidth = -1;
    int32_t PictureHeight = -1;
    bool KeyFrame = false;
    int32_t PictType = 0;                // 0..7, 0 = none
    int64_t PicturePTS = AV_NOPTS_VALUE; // microseconds from the stream's start
    int64_t PacketDTS = AV_NOPTS_VALUE;  // of the packet that completed the picture, stream time base
    int64_t PacketPTS = AV_NOPTS_VALUE;
    int32_t PacketStreamIndex = -1;
    bool PictureReady = false;

protected:
    void StoreDecodedPicture(const AVFrame* Decoded);
    void StoreShownPicture(const AVFrame* Frame);
    void ResetDecodeState();
    bool CheckOwnedContext();
    bool CanSeek();
    void CloseDecoder();

    AVCodecContext* Decoder = nullptr; // decoder of stream DecoderStream
    int32_t DecoderStream = -1;
    TRGBConverter RGBConverter;
    TAVPicture Picture; // the stored picture, laid over PictureBuffer
    uint8_t* PictureBuffer = nullptr;
    int32_t PictureBufferSize = 0;

private:
    bool IsStillPicture();
    // Reads the next packet, riding out a non-blocking source's EAGAIN; the library's result.
    int ReadPacket(AVPacket* Pkt);

    AVPacket* FPacket = nullptr;
    AVFrame* FFrame = nullptr;
    bool FDraining = false; // the end of the input was sent to the decoder
    TPictureTurner FTurner; // the decoded picture turned as the stream is shown
    AVFrame* FTurned = nullptr;
};

} // namespace trx
