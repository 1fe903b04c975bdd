// Helpers the engine shares with the probe: open-error texts, the option contexts that hold every
// library option the engine does not handle itself, the picture-to-bitmap converter and a few naming
// functions for display and log texts. Nothing here keeps state of its own: every operation works on
// the record the caller passes. All library calls go through ffapi::.
#pragma once

#include "engine/ffapi.h"
#include "platform/Bitmap.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace trx {

// A monotonic clock in microseconds that needs no library loaded.
inline int64_t SteadyMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The text for an error of opening or reading a file, with the file name at "%s". Keyed by the
// library's symbolic codes: AVERROR(EILSEQ) and AVERROR_INVALIDDATA "Unknown format", AVERROR(EDOM)
// the image-number syntax, AVERROR(EINVAL) header parsing, AVERROR(ENOMEM), AVERROR(EIO),
// AVERROR(ENOENT) theirs; any other code the system's own text for it ("Permission denied", "Is a
// directory"), so that the user can act, and the generic text only for a code the system has no
// text for.
std::string PrintError(const std::string& FileName, int Err);

// The system's text for a library error code ("No space left on device"); empty when it has none.
std::string SystemErrorText(int Err);

// The text for a failed step that is no file opening (Where, e.g. "av_write_trailer()"): the step
// and the system's text for the code; the opening texts of PrintError would name a wrong cause.
std::string WriteErrorText(const std::string& Where, int Err);

// Number of codec contexts: one per media type in the library's numbering (0 video, 1 audio,
// 2 data, 3 subtitle, 4 attachment).
constexpr int kCodecOptTypes = 5;
// Index of the format's private options in TOptionContexts::PrivOpts.
constexpr int kFormatPrivOpts = kCodecOptTypes;

// Generic option contexts, plus the codecs' and formats' private options.
//
// Generic options (those of AVCodecContext, AVFormatContext, SwsContext) are set at option time on
// the contexts below and copied onto the real contexts by SetContextOpts. Private options ("crf",
// "preset", "muxrate", "video_size" of a demuxer ...) cannot live on a context without a codec or
// format: they are kept as name/value in PrivOpts (index = media type, kFormatPrivOpts = format)
// with the flags of the option found, and reach the opener's dictionary through SetContextOpts.
struct TOptionContexts {
    std::vector<std::string> OptNames; // one entry per accepted option, in order; may repeat
    // Per entry, the codec contexts (bit = media type) that took it; 0 = not a codec option.
    std::vector<uint32_t> OptTypes;
    int32_t OptNameCount = 0; // == OptNames.size()
    AVCodecContext* CodecOpts[kCodecOptTypes] = {};
    AVFormatContext* FormatOpts = nullptr;
    SwsContext* SwsOpts = nullptr;

    AVDictionary* PrivOpts[kCodecOptTypes + 1] = {};
    std::map<std::string, int> PrivFlags[kCodecOptTypes + 1]; // option flags of each PrivOpts entry

    // The encoder named per media type and the muxer named, set by the option dispatcher when the
    // codec or format option is handled (null: none named yet). A private option they know is
    // checked on a scratch context of theirs at option time, so a bad value fails there.
    const AVCodec* PrivCodec[kCodecOptTypes] = {};
    const AVOutputFormat* PrivMuxer = nullptr;
};

// Every field null or 0. Frees nothing: for a record not initialised yet.
void ClearOptionContexts(TOptionContexts& Opts);
// Allocates the five codec contexts (codec_type = index), the format context and the scaler context
// (16x16 yuv420p, the given flags). Frees what the record held before.
void InitOpts(TOptionContexts& Opts, int SwsFlags);
// Frees everything of the record and clears it.
void UninitOpts(TOptionContexts& Opts);

// Sets a library option by name; see FFUtils.cpp. False: blank name or value, no context knows the
// name (the caller reports it), or the value was refused (logged at error level).
bool OptDefault(TOptionContexts& Opts, const std::string& Name, const std::string& Value);

// Copies every remembered option of Source (one of Opts' contexts) whose flags include all bits of
// Flags onto Target (a context of the same kind), without length limit. When Dict is given, the
// matching private options of Source's type are added to *Dict, for the opener to pass to
// avcodec_open2 (Source = CodecOpts[t]), avformat_open_input or avformat_write_header
// (Source = FormatOpts); what the opener leaves in the dictionary was not used.
void SetContextOpts(const TOptionContexts& Opts, void* Target, void* Source, int Flags,
                    AVDictionary** Dict = nullptr);

// The open ends of a filter graph description, freed whatever happens to the parse.
struct TInOutGuard {
    AVFilterInOut* Inputs = nullptr;
    AVFilterInOut* Outputs = nullptr;
    ~TInOutGuard() {
        ffapi::avfilter_inout_free(&Inputs);
        ffapi::avfilter_inout_free(&Outputs);
    }
};

// A picture laid over plane pointers: four planes, four line sizes.
struct TAVPicture {
    uint8_t* data[4] = {};
    int linesize[4] = {};
};

// The picture record of a frame (its first four planes).
TAVPicture PictureOfFrame(const AVFrame* Frame);

// Buffers of ours that the libraries read or write (the scaler, the picture copies) are laid out as
// the libraries' own frames are: the scaler works in blocks of pixels and may run past the last
// pixel of a row and past the last row. Every row has room for the width rounded up to
// kPictureAlign pixels, every line size is a multiple of kPictureAlign bytes, and the buffer ends in
// kPictureTail bytes of padding. The buffer itself comes from the library's allocator (aligned),
// zeroed: encoders may read a little of the padding, which must hold no stray bytes.
constexpr int kPictureAlign = 64;
constexpr int kPictureTail = 64;
// Bytes of such a buffer for a picture; negative for a size or format the library refuses.
int PaddedPictureSize(AVPixelFormat Fmt, int Width, int Height);
// Lays the planes of such a picture over Buffer (PaddedPictureSize bytes); negative when refused.
int FillPaddedPicture(TAVPicture& Picture, uint8_t* Buffer, AVPixelFormat Fmt, int Width, int Height);

// Turns decoded pictures into 24-bit BGR bitmaps; one per user, reused between calls.
struct TRGBConverter {
    AVPixelFormat DstPixFmt = AV_PIX_FMT_BGR24;
    TPixelFormat BitmapPixelFormat = pf24bit;
    std::unique_ptr<TBitmap> Bitmap; // made on first use
    uint8_t* Buffer = nullptr;       // converted pixels (library allocator, padded), reused
    int32_t BufferSize = 0;
    TAVPicture DstPicture; // laid over Buffer (padded rows)
    TAVPicture Picture;    // planes whose rows were copied last: the caller's or DstPicture
    SwsContext* ToRGBContext = nullptr;
    SwsContext* FromRGBContext = nullptr; // made by the custom hook to convert back; freed here

    TRGBConverter() = default;
    TRGBConverter(const TRGBConverter&) = delete;
    TRGBConverter& operator=(const TRGBConverter&) = delete;
    ~TRGBConverter();
};

// Frees the bitmap, the buffer and both scaler contexts and resets every field.
void ResetRGBConverter(TRGBConverter& Conv);
// A new bitmap of that size and pixel format.
std::unique_ptr<TBitmap> NewBitmap(int Width, int Height, TPixelFormat PixelFormat);
// Fills Conv.Bitmap from the picture: rows copied directly when the picture already is BGR24 with
// bitmap-sized rows and an even size, else converted by the cached scaler. False when the scaler
// context cannot be made (the bitmap has then already taken the new size).
bool PictureToBitmap(TRGBConverter& Conv, const TAVPicture& Picture, AVPixelFormat PixFmt, int Width,
                     int Height);

// The value of the first entry for Key (case-insensitive), else Default.
std::string GetMetadataValue(const AVDictionary* Metadata, const char* Key, const std::string& Default);

// Display name of a stream's codec: "name(long name)", "mpeg2ts", the codec id's name, or the tag.
std::string GetCodecName(AVCodecID Id, uint32_t CodecTag, bool Encoder);
std::string GetCodecName(const AVCodecContext* Context, bool Encoder);
std::string GetCodecName(const AVCodecParameters* Par, bool Encoder);

// "Video", "Audio", "Data", "Subtitle", "Attachment" for 0..4, else "Unknown".
std::string GetMediaTypeName(int MediaType);

// True for 32..126.
bool IsPrintableChar(uint8_t C);

} // namespace trx
