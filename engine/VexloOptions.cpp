// Typed output fields and target of the component, applied through the engine's option handlers.
#include "engine/VexloOptions.h"
#include "engine/SystemColors.h"

#include <string>

namespace trx {

// Target indexes Targets directly, with slot 0 a placeholder, so the range check has to stay ahead
// of the lookup: 2 gives "svcd", while 0 or 4 returns before the table is read.
void ApplyTarget(TCustomFFmpeg& Task, const TOutputOptions& Options) {
    static const char* const Targets[] = {nullptr, "vcd", "svcd", "dvd"};
    if (Options.Target < 1 || Options.Target > 3)
        return;
    // Any TargetNorm other than 1 or 2 falls back to "auto". The default norm has no third state:
    // everything but 1 becomes "ntsc", and it is passed along even when the norm itself is
    // explicit.
    const char* Norm = Options.TargetNorm == 1 ? "pal" : Options.TargetNorm == 2 ? "ntsc" : "auto";
    const char* DefaultNorm = Options.TargetDefaultNorm == 1 ? "pal" : "ntsc";
    Task.SetTarget(Targets[Options.Target], Norm, DefaultNorm);
}

namespace {

// Zero and negative values both mean "not set" and leave the task untouched, so a field sent
// through here cannot set an option to 0.
void GenericIfSet(TCustomFFmpeg& Task, const char* Name, int32_t Value) {
    if (Value > 0)
        Task.SetDefaultOptionInt(Name, Value);
}

} // namespace

void ApplyOutputOptions(TCustomFFmpeg& Task, const TOutputOptions& O) {
    // 1-3: container and muxing.
    Task.OptFormat(O.FileFormat);
    GenericIfSet(Task, "packetsize", O.PacketSize);
    GenericIfSet(Task, "muxrate", O.MuxRate);
    Task.SetMuxDelay(O.MuxDelay);
    Task.SetMuxPreload(O.MuxPreload);

    // 4-8: audio.
    Task.OptAudioCodec(O.AudioCodec);
    Task.OptPreset("apre", O.AudioPreset);
    // A plain assignment, not a conditional one: false in the record also replaces whatever the
    // task held before. The video, subtitle, CopyTS and LimitByFurthestStream flags below work the
    // same way.
    Task.FAudioDisable = O.DisableAudio;
    Task.SetVolume(O.AudioVolume);
    Task.OptAudioChannels(O.AudioChannels);
    Task.OptAudioRate(O.AudioSampleRate);
    GenericIfSet(Task, "ab", O.AudioBitrate);
    GenericIfSet(Task, "abt", O.AudioBitrateTolerance);
    // An empty typed language is "not set": the option text's line stands.
    if (!O.AudioLanguage.empty())
        Task.FAudioLanguage = O.AudioLanguage;
    Task.SetAudioSync(O.AudioSync);
    Task.OptAudioTag(O.AudioTag);

    // 9-15: video.
    Task.OptVideoCodec(O.VideoCodec);
    Task.OptPreset("vpre", O.VideoPreset);
    Task.FVideoDisable = O.DisableVideo;
    Task.OptFrameRate(O.FrameRate);
    Task.OptFrameSize(O.FrameSize);
    Task.OptAspect(O.FrameAspect);
    // Crop and pad sizes apply when 0 or more.
    if (O.CropTop >= 0)
        Task.OptCropTop(O.CropTop);
    // Zero is a real value for bands, unlike in GenericIfSet: a CropBottom of 0 reaches the
    // handler and only a negative one counts as unset.
    if (O.CropBottom >= 0)
        Task.OptCropBottom(O.CropBottom);
    if (O.CropLeft >= 0)
        Task.OptCropLeft(O.CropLeft);
    if (O.CropRight >= 0)
        Task.OptCropRight(O.CropRight);
    if (O.PadTop >= 0)
        Task.OptPadTop(O.PadTop);
    if (O.PadBottom >= 0)
        Task.OptPadBottom(O.PadBottom);
    if (O.PadLeft >= 0)
        Task.OptPadLeft(O.PadLeft);
    if (O.PadRight >= 0)
        Task.OptPadRight(O.PadRight);
    Task.OptPadColor(ColorToRGB(O.PadColor));
    // From here to "bufsize" a 0 leaves the option as it was; a GOPSize of 0 therefore does not
    // reach the task as "g" 0.
    GenericIfSet(Task, "g", O.GOPSize);
    GenericIfSet(Task, "vb", O.VideoBitrate);
    GenericIfSet(Task, "maxrate", O.VideoMaxRate);
    GenericIfSet(Task, "minrate", O.VideoMinRate);
    GenericIfSet(Task, "bt", O.VideoBitrateTolerance);
    GenericIfSet(Task, "bufsize", O.VideoBufSize);
    Task.SetVideoSync(O.VideoSync);
    Task.OptVideoTag(O.VideoTag);
    Task.OptVideoFilters(O.VideoFilters);
    if (!O.VideoLanguage.empty())
        Task.FVideoLanguage = O.VideoLanguage;

    // 16: subtitles.
    Task.OptSubtitleCodec(O.SubtitleCodec);
    Task.OptPreset("spre", O.SubtitlePreset);
    Task.FSubtitleDisable = O.DisableSubtitle;
    if (!O.SubtitleLanguage.empty())
        Task.FSubtitleLanguage = O.SubtitleLanguage;

    // 17-19: timing.
    Task.FCopyTs = O.CopyTS;
    Task.SetStartTime(O.StartTime);
    Task.SetRecordingTime(O.RecordingTime);
    Task.FLimitByFurthestStream = O.LimitByFurthestStream;

    // 20-21: metadata.
    const TStreamInfo& Info = O.StreamInfo;
    // Three cases: exactly 0.0 stamps the current local time, a positive value is a local
    // date-time to convert, and a negative one leaves the task's timestamp alone.
    if (Info.TimeStamp == 0.0)
        Task.FRecordingTimestamp = LocalDateTimeToUnixTime(NowLocalDateTime());
    else if (Info.TimeStamp > 0.0)
        Task.FRecordingTimestamp = LocalDateTimeToUnixTime(Info.TimeStamp);
    // Metadata values are text, so the numbers are converted; 0 or less adds no entry.
    if (Info.Year > 0)
        Task.AddMetadata("year", std::to_string(Info.Year));
    if (Info.Track > 0)
        Task.AddMetadata("track", std::to_string(Info.Track));
    // The table holds pointers into the caller's record, so no string is copied to build it. Its
    // order is the order in which the entries are added, and empty texts are skipped so that no
    // blank tag is added.
    const std::pair<const char*, const std::string*> Texts[] = {
        {"title", &Info.Title},     {"author", &Info.Author}, {"copyright", &Info.Copyright},
        {"comment", &Info.Comment}, {"album", &Info.Album},   {"genre", &Info.Genre}};
    for (const auto& [Key, Value] : Texts)
        if (!Value->empty())
            Task.AddMetadata(Key, *Value);
}

} // namespace trx
