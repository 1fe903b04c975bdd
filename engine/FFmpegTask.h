// The conversion task: the option records the application fills for an input and an output, the
// option text that carries any further ffmpeg option, the task class TFFmpeg with its per-input
// probes and record copies, and the owning task list.
#pragma once

#include "engine/FFmpeg.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trx {

class TAVProbe;

constexpr int64_t kUnsetTime = AV_NOPTS_VALUE; // "unset" of the records' time fields

// Output metadata. TimeStamp is a local date-time in days since 1899-12-30: below 0 none, exactly
// 0 the time of the call.
struct TStreamInfo {
    double TimeStamp = -1.0;
    int32_t Year = -1;
    int32_t Track = -1;
    std::string Title;
    std::string Author;
    std::string Copyright;
    std::string Comment;
    std::string Album;
    std::string Genre;
};

struct TInputOptions {
    std::u16string FileName; // filled from the call's file name when empty
    std::string FileFormat;
    int64_t StartTime = kUnsetTime; // us
    int32_t ProgramID = -1;
    std::string ExtOptions; // option text
};

struct TOutputOptions {
    std::u16string FileName; // filled from the call's file name when empty
    std::string FileExt;
    std::string FileFormat;
    int32_t PacketSize = -1;
    int32_t MuxRate = -1;
    float MuxDelay = -1.0f;   // s
    float MuxPreload = -1.0f; // s
    std::string AudioCodec;
    std::string AudioPreset;
    bool DisableAudio = false;
    int32_t AudioVolume = -1;
    int32_t AudioChannels = -1;
    int32_t AudioSampleRate = -1;
    int32_t AudioBitrate = -1;
    int32_t AudioBitrateTolerance = -1;
    std::string AudioLanguage;
    int32_t AudioSync = 0;
    std::string AudioTag;
    std::string VideoCodec;
    std::string VideoPreset;
    bool DisableVideo = false;
    std::string FrameRate;
    std::string FrameSize;
    std::string FrameAspect;
    int32_t CropTop = -1, CropBottom = -1, CropLeft = -1, CropRight = -1;
    int32_t PadTop = -1, PadBottom = -1, PadLeft = -1, PadRight = -1;
    int32_t PadColor = 0; // $00BBGGRR, or negative: a system colour (engine/SystemColors.h)
    int32_t GOPSize = -1;
    int32_t VideoBitrate = -1;
    int32_t VideoMaxRate = -1;
    int32_t VideoMinRate = -1;
    int32_t VideoBitrateTolerance = -1;
    int32_t VideoBufSize = -1;
    int32_t VideoSync = -1;
    std::string VideoTag;
    std::string VideoFilters;
    std::string VideoLanguage;
    std::string SubtitleCodec;
    std::string SubtitlePreset;
    bool DisableSubtitle = false;
    std::string SubtitleLanguage;
    bool CopyTS = false;
    int64_t StartTime = kUnsetTime;     // us
    int64_t RecordingTime = kUnsetTime; // us
    TStreamInfo StreamInfo;
    int32_t Target = 0;            // 0 none, 1 vcd, 2 svcd, 3 dvd
    int32_t TargetNorm = 0;        // 0 automatic, 1 PAL, 2 NTSC
    int32_t TargetDefaultNorm = 1; // 1 PAL, any other NTSC
    bool CustomHook = false;
    bool Join = false;
    bool LimitByFurthestStream = false;
    std::string ExtOptions; // option text
};

void ResetInputOptions(TInputOptions& Options);
void ResetOutputOptions(TOutputOptions& Options);

// Option text: one "name=value" per line; "<CRLF>" also ends a line. Pass 0 takes only
// "newvideo", "newaudio", "newsubtitle"; pass 1 only "apre", "vpre", "spre"; pass 2 every other
// name. Apply gets each pair of the pass in order; its exception ends the text.
using TOptionApply = std::function<void(const std::string& Name, const std::string& Value)>;
void ForEachOptionOfPass(const std::string& Text, int Pass, const TOptionApply& Apply);

// The time zone's standard offset from UTC in days (daylight saving not included).
double GetTimeZoneOffset();
// A local date-time (days since 1899-12-30) as seconds since 1970-01-01 UTC, daylight saving
// included.
int64_t LocalDateTimeToUnixTime(double LocalDateTime);
// The current local date-time in days since 1899-12-30.
double NowLocalDateTime();

class TFFmpeg : public TCustomFFmpeg {
public:
    TFFmpeg() = default;
    ~TFFmpeg() override;

    // The probe of an input, made on first use (the probe class comes with the media probe).
    TAVProbe* GetProbe(int Index);
    void SetInputOptions(int Index, const TInputOptions& Options);
    void SetOutputOptions(int Index, const TOutputOptions& Options);
    void ClearOutputOptions(int Index);
    // The stored copies, or nullptr.
    const TInputOptions* InputOptions(int Index) const;
    const TOutputOptions* OutputOptions(int Index) const;

    void ApplyOptionText(const std::string& Text, int Pass);

    std::array<std::shared_ptr<TAVProbe>, MAX_FILES> FProbes;
    std::array<std::unique_ptr<TInputOptions>, MAX_FILES> FInputOptions;
    std::array<std::unique_ptr<TOutputOptions>, MAX_FILES> FOutputOptions;
};

// Owns its tasks; a task's index is its place in the list.
class TFFmpegList {
public:
    TFFmpegList() = default;
    ~TFFmpegList();
    TFFmpegList(const TFFmpegList&) = delete;
    TFFmpegList& operator=(const TFFmpegList&) = delete;

    int Add(std::unique_ptr<TFFmpeg> Task);
    void Delete(int Index);
    void Clear();
    TFFmpeg* GetItem(int Index) const;
    int IndexOf(const TCustomFFmpeg* Task) const;
    int Count() const { return int(FList.size()); }
    void PauseAll();
    void ResumeAll();
    void StopAll(bool AWait);
    void SetPreview(bool Value);
    void SetPreviewBitmap(bool Value);

private:
    std::vector<std::unique_ptr<TFFmpeg>> FList;
};

} // namespace trx
