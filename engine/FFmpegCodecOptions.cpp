// Picture, audio and codec options: each handler checks its value and stores it in the engine
// object's fields, which the output opening and the video output read later.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegOptionValues.h"
#include "engine/ffapi.h"

#include <cmath>
#include <cstring>

namespace trx {

namespace {

const char* const kVerticalCrop = "Vertical crop dimensions are outside the range of the original image.\n"
                                  "Remember to crop first and scale second.";
const char* const kHorizontalCrop =
    "Horizontal crop dimensions are outside the range of the original image.\n"
    "Remember to crop first and scale second.";

// Full-range BT.601 coefficients in 10-bit fixed point.
const int kY_R = FixedPoint10(0.299f);
// Through FixedPoint10 the three luma weights become 307, 602 and 117, which add up to 1026 and
// not 1024. White still fits a byte: 1026 * 255 + 512 is 262142, and shifted right by 10 that
// gives 255.
const int kY_G = FixedPoint10(0.587f);
const int kY_B = FixedPoint10(0.114f);
// The negative chroma weights come out as 173 + 340 here and 429 + 84 for V, 513 in both cases
// against the 512 of kHalf. The rounding term absorbs the difference, so white still gives the
// neutral 128.
const int kU_R = FixedPoint10(0.16874f);
const int kU_G = FixedPoint10(0.33126f);
// 512.5 lies midway between two integers, and the default rounding mode takes the even one, 512.
// It serves both as a chroma weight and as half of the 10-bit divisor in the rounding.
const int kHalf = FixedPoint10(0.5f);
const int kV_G = FixedPoint10(0.41869f);
const int kV_B = FixedPoint10(0.08131f);

// The line comes from the calling handler's __LINE__, so the message points to the option that was
// refused and not to this helper.
[[noreturn]] void TagAssertion(const char* what, int line) {
    throw EAssertionFailed(
        StrFmt("%s tag parameter must be 4 chars (FFmpegCodecOptions.cpp, line %d)", what, line));
}

// Four ASCII characters as a little-endian 32-bit value; anything else is the assertion of the caller.
bool TagValue(const std::string& value, uint32_t& tag) {
    // A refusal happens before tag is written, so the caller's stored tag keeps its earlier value.
    if (value.size() != 4)
        return false;
    for (unsigned char c : value)
        if (c >= 0x80)
            return false;
    // The first character lands in the lowest byte: "XVID" becomes 0x44495658.
    tag = uint32_t(uint8_t(value[0])) | uint32_t(uint8_t(value[1])) << 8 | uint32_t(uint8_t(value[2])) << 16 |
          uint32_t(uint8_t(value[3])) << 24;
    return true;
}

void LogListLine(const TCustomFFmpeg* sender, const char* line) {
    GetFFLogger()->Log(sender, llInfo, TrimText(line));
}

} // namespace

// With 0.5 added before rounding to nearest, a fractional product goes up to the next integer:
// 0.299 * 1024 is 306.176, becomes 306.676 and yields 307. Changing this shifts all the colour
// weights above.
int FixedPoint10(float x) {
    return int(std::nearbyint(double(x) * 1024.0 + 0.5));
}

int RgbToY(int R, int G, int B) {
    return (kY_R * R + kY_G * G + kY_B * B + kHalf) >> 10;
}

// R, G and B may be sums over 2^Shift pixels; the wider shift then averages them, and the rounding
// term grows along with it. The - 1 keeps the top value in a byte: pure blue gives 512 * 255 + 511
// = 131071, which shifts to 127 and ends at 255, where one more would give 256.
int RgbToU(int R, int G, int B, int Shift) {
    return ((-kU_R * R - kU_G * G + kHalf * B + (kHalf << Shift) - 1) >> (10 + Shift)) + 128;
}

// The same scheme as RgbToU, with red carrying the positive half weight, so pure red is what
// reaches 255.
int RgbToV(int R, int G, int B, int Shift) {
    return ((kHalf * R - kV_G * G - kV_B * B + (kHalf << Shift) - 1) >> (10 + Shift)) + 128;
}

void TCustomFFmpeg::OptFrameRate(const std::string& Value) {
    if (Value.empty())
        return;
    // Parsed into a local first, so a refused text leaves the earlier rate in place.
    AVRational rate{0, 0};
    if (ffapi::av_parse_video_rate(&rate, Value.c_str()) < 0)
        throw FFmpegException("Incorrect frame rate");
    FFrameRate = rate;
}

void TCustomFFmpeg::OptFrameSize(const std::string& Value) {
    if (Value.empty())
        return;
    int w = 0, h = 0;
    if (ffapi::av_parse_video_size(&w, &h, Value.c_str()) < 0)
        throw FFmpegException("Incorrect frame size");
    // Width and height are stored together, only after both were parsed. The crop handlers check
    // against these fields and reduce them, so they depend on the size stored by then.
    FFrameWidth = w;
    FFrameHeight = h;
}

void TCustomFFmpeg::OptAspect(const std::string& Value) {
    if (Value.empty())
        return;
    double ratio = 0;
    const size_t colon = Value.find(':');
    // "16:9" is divided to about 1.778, while text without a colon is read as a plain number such
    // as 1.85. A part that is no integer counts as 0, and a divisor below 1 leaves the ratio at 0;
    // both end in the exception below.
    if (colon != std::string::npos) {
        int32_t x = 0, y = 0;
        if (!TryStrToInt(Value.substr(0, colon), x))
            x = 0;
        if (!TryStrToInt(Value.substr(colon + 1), y))
            y = 0;
        if (y >= 1)
            ratio = double(x) / double(y);
    } else if (!TryStrToFloat(Value, ratio)) {
        ratio = 0;
    }
    // A display aspect must be positive: a negative one only gives an invalid sample aspect later.
    if (!(ratio > 0))
        throw FFmpegException("Incorrect aspect ratio specification.");
    FFrameAspectRatio = float(ratio);
    // An explicit ratio clears this pair, so no earlier width and height stay beside it.
    FInputAspectWidth = FInputAspectHeight = 0;
}

void TCustomFFmpeg::OptPixelFormat(const char* Value) {
    if (std::strcmp(Value, "list") == 0) {
        char line[128];
        // Given AV_PIX_FMT_NONE, the library writes the column titles instead of a format.
        ffapi::av_get_pix_fmt_string(line, sizeof(line), AV_PIX_FMT_NONE);
        LogListLine(this, line);
        // Walk the library's own descriptors: their number differs between builds.
        for (const AVPixFmtDescriptor* d = ffapi::av_pix_fmt_desc_next(nullptr); d;
             d = ffapi::av_pix_fmt_desc_next(d)) {
            ffapi::av_get_pix_fmt_string(line, sizeof(line), ffapi::av_pix_fmt_desc_get_id(d));
            LogListLine(this, line);
        }
        return;
    }
    FFramePixFmt = ffapi::av_get_pix_fmt(Value);
    if (FFramePixFmt == AV_PIX_FMT_NONE)
        throw FFmpegException(StrFmt("Unknown pixel format requested: %s", Value));
}

void TCustomFFmpeg::OptSampleFormat(const char* Value) {
    if (std::strcmp(Value, "list") == 0) {
        char line[128];
        // Starting at -1 makes the library produce the title row before the formats.
        for (int i = -1; i < AV_SAMPLE_FMT_NB; ++i) {
            ffapi::av_get_sample_fmt_string(line, sizeof(line), AVSampleFormat(i));
            LogListLine(this, line);
        }
        return;
    }
    // An unknown name raises nothing here; the library returns AV_SAMPLE_FMT_NONE and that is
    // stored.
    FAudioSampleFmt = ffapi::av_get_sample_fmt(Value);
}

// The frame height is the height left after earlier crops, so top and bottom share one budget:
// with 480 lines, a top crop of 100 leaves 380, and a bottom crop of 380 is then refused because
// at least one line must remain. A negative value is ignored.
void TCustomFFmpeg::OptCropTop(int32_t Value) {
    if (Value < 0)
        return;
    if (Value >= FFrameHeight)
        throw FFmpegException(kVerticalCrop);
    FCropTop = Value;
    FFrameHeight -= Value;
}

void TCustomFFmpeg::OptCropBottom(int32_t Value) {
    if (Value < 0)
        return;
    if (Value >= FFrameHeight)
        throw FFmpegException(kVerticalCrop);
    FCropBottom = Value;
    FFrameHeight -= Value;
}

// Left and right share the remaining width in the same way as top and bottom share the height.
void TCustomFFmpeg::OptCropLeft(int32_t Value) {
    if (Value < 0)
        return;
    if (Value >= FFrameWidth)
        throw FFmpegException(kHorizontalCrop);
    FCropLeft = Value;
    FFrameWidth -= Value;
}

void TCustomFFmpeg::OptCropRight(int32_t Value) {
    if (Value < 0)
        return;
    if (Value >= FFrameWidth)
        throw FFmpegException(kHorizontalCrop);
    FCropRight = Value;
    FFrameWidth -= Value;
}

// Zero is accepted and removes an earlier padding; a negative value changes nothing. Unlike
// cropping, padding leaves the frame size fields alone.
void TCustomFFmpeg::OptPadTop(int32_t Value) {
    if (Value >= 0)
        FPadTop = Value;
}

void TCustomFFmpeg::OptPadBottom(int32_t Value) {
    if (Value >= 0)
        FPadBottom = Value;
}

void TCustomFFmpeg::OptPadLeft(int32_t Value) {
    if (Value >= 0)
        FPadLeft = Value;
}

void TCustomFFmpeg::OptPadRight(int32_t Value) {
    if (Value >= 0)
        FPadRight = Value;
}

// Red is the lowest byte, then green, then blue, and the top byte is ignored. The value 255 is
// therefore pure red, stored as Y 76, U 85, V 255.
void TCustomFFmpeg::OptPadColor(int32_t Value) {
    const uint32_t c = uint32_t(Value);
    SetPadColorYUV(uint8_t(c & 255), uint8_t((c >> 8) & 255), uint8_t((c >> 16) & 255));
}

void TCustomFFmpeg::SetPadColorYUV(uint8_t R, uint8_t G, uint8_t B) {
    FPadColor[0] = RgbToY(R, G, B);
    FPadColor[1] = RgbToU(R, G, B, 0);
    FPadColor[2] = RgbToV(R, G, B, 0);
}

void TCustomFFmpeg::OptQScale(float Value) {
    // Written as a negated range so that a NaN, which fails every comparison, is refused too.
    if (!(Value > 0.0f && Value <= 255.0f))
        throw FFmpegException("qscale must be > 0.0 and <= 255");
    FVideoQScale = Value;
}

void TCustomFFmpeg::OptTopFieldFirst(int32_t Value) {
    FTopFieldFirst = Value;
}

void TCustomFFmpeg::OptMeThreshold(int32_t Value) {
    FMeThreshold = Value;
}

void TCustomFFmpeg::OptRcOverride(const char* Value) {
    FRcOverrideString = std::string(Value);
}

void TCustomFFmpeg::OptIntraMatrix(const char* Value) {
    ParseMatrixInto(FIntraMatrix, Value);
}

void TCustomFFmpeg::OptInterMatrix(const char* Value) {
    ParseMatrixInto(FInterMatrix, Value);
}

void TCustomFFmpeg::ParseMatrixInto(std::optional<std::array<uint16_t, 64>>& Matrix, const char* Text) {
    // Read apart and taken only whole: a refused text leaves the matrix as it was, never half
    // filled with zeros (an MPEG encoder opened with a 0 coefficient divides by it).
    std::array<uint16_t, 64> Read{};
    ParseMatrix(Read.data(), Text);
    Matrix = Read;
}

// Matrix must have room for 64 values, and Text must be a terminated string. Coefficients are
// written as they are read, so an exception can leave the target partly filled; ParseMatrixInto
// passes a temporary for that reason.
void TCustomFFmpeg::ParseMatrix(uint16_t* Matrix, const char* Text) {
    const char* p = Text;
    for (int i = 0;; ++i) {
        while (*p == ' ')
            ++p;
        unsigned value = 0;
        while (*p >= '0' && *p <= '9') {
            // Growth stops once the value passes 255, so a long digit run cannot overflow: "3000"
            // goes 3, 30, 300, stays there and is refused below.
            if (value <= 255)
                value = value * 10 + unsigned(*p - '0');
            ++p;
        }
        // MPEG quantiser matrices hold 1..255: a 0 makes the encoders divide by zero.
        if (value < 1 || value > 255)
            throw FFmpegException(StrFmt("Syntax error in matrix \"%s\" at coeff %d", Text, i));
        Matrix[i] = uint16_t(value);
        // The last coefficient needs no comma after it, and text behind it is not looked at.
        if (i == 63)
            return;
        p = std::strchr(p, ',');
        if (!p)
            throw FFmpegException(StrFmt("Syntax error in matrix \"%s\" at coeff %d", Text, i));
        ++p;
    }
}

// The copy is allocated by the library because the codec context that receives it frees it. A null
// result means either that no matrix was set or that memory ran out.
uint16_t* TCustomFFmpeg::EncoderMatrixCopy(const std::optional<std::array<uint16_t, 64>>& Matrix) {
    if (!Matrix)
        return nullptr;
    return static_cast<uint16_t*>(ffapi::av_memdup(Matrix->data(), sizeof(uint16_t) * Matrix->size()));
}

void TCustomFFmpeg::OptPass(int32_t Value) {
    if (Value != 1 && Value != 2)
        throw FFmpegException("pass number can be only 1 or 2");
    FDoPass = Value;
}

bool TCustomFFmpeg::OptBitrate(const std::string& Name, const std::string& Value) {
    if (Name.empty() || Value.empty())
        return false;
    if (!SetDefaultOption(Name.c_str(), Value.c_str()))
        return false;
    // The first letter of the option name picks the defaults to inspect: 'a' means audio, anything
    // else video.
    AVCodecContext* ctx = FOptions.CodecOpts[Name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO];
    int64_t bitrate = 0;
    // The number read back from the context is compared, not the text. This only warns; the option
    // stays set and the result is still true.
    if (ctx && ffapi::av_opt_get_int(ctx, "b", 0, &bitrate) >= 0 && bitrate < 1000)
        GetFFLogger()->Log(
            this, llWarning,
            "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
    return true;
}

void TCustomFFmpeg::OptAudioRate(int32_t Value) {
    if (Value > 0)
        FAudioSampleRate = Value;
}

void TCustomFFmpeg::OptAudioChannels(int32_t Value) {
    if (Value > 0)
        FAudioChannels = Value;
}

void TCustomFFmpeg::OptVideoChannel(int32_t Value) {
    FVideoChannel = Value;
}

void TCustomFFmpeg::OptVideoStandard(const char* Value) {
    FVideoStandard = std::string(Value);
}

void TCustomFFmpeg::SetCodecName(int32_t& StreamCopy, std::optional<std::string>& CodecName,
                                 const std::string& Value, AVMediaType MediaType) {
    // Cleared first, so that "copy" leaves no encoder name from an earlier call.
    CodecName.reset();
    if (Value == "copy")
        StreamCopy = 1;
    else
        CodecName = Value;
    // Private options given after this belong to this encoder (none for a copy or an unknown name).
    FOptions.PrivCodec[MediaType] =
        CodecName ? ffapi::avcodec_find_encoder_by_name(CodecName->c_str()) : nullptr;
}

void TCustomFFmpeg::OptVideoCodec(const std::string& Value) {
    if (!Value.empty())
        SetCodecName(FVideoStreamCopy, FVideoCodecName, Value, AVMEDIA_TYPE_VIDEO);
}

void TCustomFFmpeg::OptAudioCodec(const std::string& Value) {
    if (!Value.empty())
        SetCodecName(FAudioStreamCopy, FAudioCodecName, Value, AVMEDIA_TYPE_AUDIO);
}

void TCustomFFmpeg::OptSubtitleCodec(const std::string& Value) {
    if (!Value.empty())
        SetCodecName(FSubtitleStreamCopy, FSubtitleCodecName, Value, AVMEDIA_TYPE_SUBTITLE);
}

void TCustomFFmpeg::OptVideoTag(const std::string& Value) {
    if (Value.empty())
        return;
    // An empty value was already skipped, so a tag of any other length than four, or with a
    // non-ASCII byte, raises EAssertionFailed rather than FFmpegException.
    if (!TagValue(Value, FVideoCodecTag))
        TagAssertion("video", __LINE__);
}

void TCustomFFmpeg::OptAudioTag(const std::string& Value) {
    if (Value.empty())
        return;
    if (!TagValue(Value, FAudioCodecTag))
        TagAssertion("audio", __LINE__);
}

void TCustomFFmpeg::OptSubtitleTag(const std::string& Value) {
    if (Value.empty())
        return;
    if (!TagValue(Value, FSubtitleCodecTag))
        TagAssertion("subtitle", __LINE__);
}

// A later filter text replaces the earlier one instead of being appended, and an empty one does
// not clear it.
void TCustomFFmpeg::OptVideoFilters(const std::string& Value) {
    if (!Value.empty())
        FVideoFilters = Value;
}

} // namespace trx
