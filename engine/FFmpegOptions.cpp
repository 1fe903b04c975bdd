// The option dispatcher and the general options: one (name, value) pair of the ffmpeg tool's
// options at a time, stored in the engine object's fields or handed to the library option contexts.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegOptionValues.h"
#include "engine/ffapi.h"

#include <cmath>
#include <cstdlib>

namespace trx {

namespace {

// Reads a number as the C library's strtol in base 0 does and moves past it.
long ReadNumber(const char*& p) {
    // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8. Text without a number
    // gives 0 and leaves p where it was, so the callers carry on without an error.
    char* end = nullptr;
    const long v = std::strtol(p, &end, 0);
    p = end;
    return v;
}

// Skips one separator character when there is one.
void SkipOne(const char*& p) {
    // Staying on the terminating zero keeps later reads inside a text that ended early; which
    // character is skipped does not matter, so "0:1" and "0.1" read alike.
    if (*p)
        ++p;
}

// Looks a name up without a live context: with the fake object flag the library expects a pointer
// to a class pointer, hence the address of cls. The child search extends the lookup to the options
// of nested classes, such as those of single codecs. A null class counts as not knowing the name.
bool KnownOn(const AVClass* cls, const char* name) {
    return cls && ffapi::av_opt_find(static_cast<void*>(&cls), name, nullptr, 0,
                                     AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// Whether any codec, format or scaler option (private ones included) has this name, also without
// the "a", "v" or "s" prefix the option contexts understand.
bool KnownToLibraries(const std::string& name) {
    // Takes a C string so that the prefix case below can pass the same text one character further
    // on.
    auto known = [](const char* n) {
        return KnownOn(ffapi::avcodec_get_class(), n) || KnownOn(ffapi::avformat_get_class(), n) ||
               KnownOn(ffapi::sws_get_class(), n);
    };
    if (known(name.c_str()))
        return true;
    // The length test keeps a lone "a", "v" or "s" from being looked up as an empty name. For
    // example, "vprofile" is searched again as "profile".
    return name.size() > 1 && (name[0] == 'a' || name[0] == 'v' || name[0] == 's') && known(name.c_str() + 1);
}

} // namespace

// One row of the dispatch table. Rows are compared by exact, case-sensitive equality, in order.
struct TCustomFFmpeg::TOptionRow {
    // Matched against the whole option name, without a leading dash.
    const char* Name;
    void (*Action)(TCustomFFmpeg& e, const std::string& name, const std::string& value);
};

// Gives the rows and their number; the table is static, so the pointer stays valid after the call.
// Each action gets both name and value, so one handler can serve several rows: "apre", "vpre",
// "spre" and "fpre" share OptPreset and differ only in the name passed. Some rows, such as
// "copyts", "xerror" and "vstats", act without looking at the value. Rows that convert a number
// let EConvertError pass to the caller of ParseOption, and the field keeps its old value then.
const TCustomFFmpeg::TOptionRow* TCustomFFmpeg::OptionTable(size_t& count) {
    using E = TCustomFFmpeg;
    using S = const std::string&;
    // The actions capture nothing, which is what lets them convert to the plain function pointers
    // of TOptionRow; whatever they need must come through their three parameters.
    static const TOptionRow rows[] = {
        {"L", [](E& e, S n, S) { e.OptIgnored(n); }},
        {"h", [](E& e, S n, S) { e.OptIgnored(n); }},
        {"version", [](E& e, S n, S) { e.OptIgnored(n); }},
        {"formats", [](E& e, S n, S) { e.OptIgnored(n); }},
        {"codecs", [](E& e, S n, S) { e.OptIgnored(n); }},
        {"bsfs", [](E& e, S n, S) { e.OptIgnored(n); }},
        {"protocols", [](E& e, S n, S) { e.OptIgnored(n); }},
        {"filters", [](E& e, S n, S) { e.OptIgnored(n); }},
        {"loglevel", [](E&, S, S v) { GetFFLogger()->SetLogLevelByName(v); }},
        {"f", [](E& e, S, S v) { e.OptFormat(v); }},
        {"i", [](E& e, S n, S) { e.OptIgnored(n); }},
        {"y", [](E& e, S n, S) { e.OptIgnored(n); }},
        {"map", [](E& e, S, S v) { e.OptMap(v.c_str()); }},
        {"map_meta_data", [](E& e, S, S v) { e.OptMapMetaData(v.c_str()); }},
        {"t", [](E& e, S n, S v) { e.OptRecordingTime(n.c_str(), v.c_str()); }},
        {"fs", [](E& e, S, S v) { e.FLimitFileSize = StrToInt64(v); }},
        {"ss", [](E& e, S n, S v) { e.OptStartTime(n.c_str(), v.c_str()); }},
        {"itsoffset", [](E& e, S n, S v) { e.OptInputTsOffset(n.c_str(), v.c_str()); }},
        {"itsscale", [](E& e, S, S v) { e.OptInputTsScale(v.c_str()); }},
        {"timestamp", [](E& e, S n, S v) { e.OptRecordingTimestamp(n.c_str(), v.c_str()); }},
        {"metadata", [](E& e, S, S v) { e.OptMetadata(v.c_str()); }},
        {"dframes", [](E& e, S, S v) { e.FMaxFrames[AVMEDIA_TYPE_DATA] = StrToInt(v); }},
        {"benchmark", [](E& e, S n, S) { e.OptIgnored(n); }},
        {"dump", [](E& e, S, S v) { e.FDoPktDump = StrToFlag(v); }},
        {"hex", [](E& e, S, S v) { e.FDoHexDump = StrToFlag(v); }},
        {"re", [](E& e, S, S v) { e.FRateEmu = StrToFlag(v); }},
        {"loop_input", [](E& e, S, S v) { e.FLoopInput = StrToFlag(v); }},
        {"loop_output", [](E& e, S, S v) { e.FLoopOutput = StrToInt(v); }},
        {"v", [](E& e, S, S v) { e.OptVerbose(StrToInt(v)); }},
        {"target", [](E& e, S, S v) { e.OptTarget(v.c_str()); }},
        {"threads", [](E& e, S n, S) { e.OptNotImplemented(n); }},
        {"vsync", [](E& e, S, S v) { e.FVideoSyncMethod = StrToInt(v); }},
        {"async", [](E& e, S, S v) { e.FAudioSyncMethod = StrToInt(v); }},
        {"adrift_threshold", [](E& e, S, S v) { e.FAudioDriftThreshold = float(StrToFloat(v)); }},
        {"vglobal", [](E& e, S, S v) { e.FVideoGlobalHeader = StrToInt(v); }},
        {"copyts", [](E& e, S, S) { e.FCopyTs = true; }},
        {"shortest", [](E& e, S, S v) { e.FShortest = StrToFlag(v); }},
        {"dts_delta_threshold", [](E& e, S, S v) { e.FDtsDeltaThreshold = float(StrToFloat(v)); }},
        {"programid", [](E& e, S, S v) { e.FProgramID = StrToInt(v); }},
        {"xerror", [](E& e, S, S) { e.FExitOnError = true; }},
        {"copyinkf", [](E& e, S, S v) { e.FCopyInitialNonKeyframes = StrToInt(v); }},
        {"b", [](E& e, S n, S v) { e.DispatchBitrate(n, v); }},
        {"vb", [](E& e, S n, S v) { e.DispatchBitrate(n, v); }},
        {"vframes", [](E& e, S, S v) { e.FMaxFrames[AVMEDIA_TYPE_VIDEO] = StrToInt(v); }},
        {"r", [](E& e, S, S v) { e.OptFrameRate(v); }},
        {"s", [](E& e, S, S v) { e.OptFrameSize(v); }},
        {"aspect", [](E& e, S, S v) { e.OptAspect(v); }},
        {"pix_fmt", [](E& e, S, S v) { e.OptPixelFormat(v.c_str()); }},
        {"croptop", [](E& e, S, S v) { e.OptCropTop(StrToInt(v)); }},
        {"cropbottom", [](E& e, S, S v) { e.OptCropBottom(StrToInt(v)); }},
        {"cropleft", [](E& e, S, S v) { e.OptCropLeft(StrToInt(v)); }},
        {"cropright", [](E& e, S, S v) { e.OptCropRight(StrToInt(v)); }},
        {"padtop", [](E& e, S, S v) { e.OptPadTop(StrToInt(v)); }},
        {"padbottom", [](E& e, S, S v) { e.OptPadBottom(StrToInt(v)); }},
        {"padleft", [](E& e, S, S v) { e.OptPadLeft(StrToInt(v)); }},
        {"padright", [](E& e, S, S v) { e.OptPadRight(StrToInt(v)); }},
        {"padcolor", [](E& e, S, S v) { e.OptPadColor(StrToInt(v)); }},
        {"intra", [](E& e, S, S v) { e.FIntraOnly = StrToFlag(v); }},
        {"vn", [](E& e, S, S v) { e.FVideoDisable = StrToFlag(v); }},
        {"vdt", [](E& e, S, S v) { e.FVideoDiscard = StrToInt(v); }},
        {"qscale", [](E& e, S, S v) { e.OptQScale(float(StrToFloat(v))); }},
        {"rc_override", [](E& e, S, S v) { e.OptRcOverride(v.c_str()); }},
        {"vcodec", [](E& e, S, S v) { e.OptVideoCodec(v); }},
        {"me_threshold", [](E& e, S, S v) { e.OptMeThreshold(StrToInt(v)); }},
        {"sameq", [](E& e, S, S v) { e.FSameQuality = StrToFlag(v); }},
        {"pass", [](E& e, S, S v) { e.OptPass(StrToInt(v)); }},
        {"passlogfile", [](E& e, S, S v) { e.FPassLogFileName = v; }},
        {"deinterlace", [](E& e, S, S v) { e.FDoDeinterlace = StrToFlag(v); }},
        {"psnr", [](E& e, S, S v) { e.FDoPsnr = StrToFlag(v); }},
        {"vstats", [](E& e, S, S) { e.OptVStats(true); }},
        {"vstats_file", [](E& e, S, S v) { e.OptVStatsFile(v.c_str()); }},
        {"vhook", [](E& e, S, S v) { e.OptVideoHook(v.c_str()); }},
        {"vfilters", [](E& e, S, S v) { e.OptVideoFilters(v); }},
        {"intra_matrix", [](E& e, S, S v) { e.OptIntraMatrix(v.c_str()); }},
        {"inter_matrix", [](E& e, S, S v) { e.OptInterMatrix(v.c_str()); }},
        {"top", [](E& e, S, S v) { e.OptTopFieldFirst(StrToInt(v)); }},
        {"dc", [](E& e, S, S v) { e.FIntraDcPrecision = StrToInt(v); }},
        {"vtag", [](E& e, S, S v) { e.OptVideoTag(v); }},
        {"newvideo", [](E& e, S, S) { e.OptNewVideoStream(); }},
        {"vlang", [](E& e, S, S v) { e.FVideoLanguage = v; }},
        {"qphist", [](E& e, S, S v) { e.FQpHist = StrToFlag(v); }},
        {"force_fps", [](E& e, S, S v) { e.FForceFps = StrToFlag(v); }},
        {"ab", [](E& e, S n, S v) { e.DispatchBitrate(n, v); }},
        {"aframes", [](E& e, S, S v) { e.FMaxFrames[AVMEDIA_TYPE_AUDIO] = StrToInt(v); }},
        {"aq", [](E& e, S, S v) { e.FAudioQScale = float(StrToFloat(v)); }},
        {"ar", [](E& e, S, S v) { e.OptAudioRate(StrToInt(v)); }},
        {"ac", [](E& e, S, S v) { e.OptAudioChannels(StrToInt(v)); }},
        {"an", [](E& e, S, S v) { e.FAudioDisable = StrToFlag(v); }},
        {"acodec", [](E& e, S, S v) { e.OptAudioCodec(v); }},
        {"atag", [](E& e, S, S v) { e.OptAudioTag(v); }},
        {"vol", [](E& e, S, S v) { e.FAudioVolume = StrToInt(v); }},
        {"newaudio", [](E& e, S, S) { e.OptNewAudioStream(); }},
        {"alang", [](E& e, S, S v) { e.FAudioLanguage = v; }},
        {"sample_fmt", [](E& e, S, S v) { e.OptSampleFormat(v.c_str()); }},
        {"sn", [](E& e, S, S v) { e.FSubtitleDisable = StrToFlag(v); }},
        {"scodec", [](E& e, S, S v) { e.OptSubtitleCodec(v); }},
        {"newsubtitle", [](E& e, S, S) { e.OptNewSubtitleStream(); }},
        {"slang", [](E& e, S, S v) { e.FSubtitleLanguage = v; }},
        {"stag", [](E& e, S, S v) { e.OptSubtitleTag(v); }},
        {"vc", [](E& e, S, S v) { e.OptVideoChannel(StrToInt(v)); }},
        {"tvstd", [](E& e, S, S v) { e.OptVideoStandard(v.c_str()); }},
        {"isync", [](E& e, S, S v) { e.FInputSync = StrToFlag(v); }},
        {"muxdelay", [](E& e, S, S v) { e.FMuxMaxDelay = float(StrToFloat(v)); }},
        {"muxpreload", [](E& e, S, S v) { e.FMuxPreload = float(StrToFloat(v)); }},
        {"absf", [](E& e, S n, S v) { e.OptBitstreamFilter(n, v); }},
        {"vbsf", [](E& e, S n, S v) { e.OptBitstreamFilter(n, v); }},
        {"sbsf", [](E& e, S n, S v) { e.OptBitstreamFilter(n, v); }},
        {"apre", [](E& e, S n, S v) { e.OptPreset(n, v); }},
        {"vpre", [](E& e, S n, S v) { e.OptPreset(n, v); }},
        {"spre", [](E& e, S n, S v) { e.OptPreset(n, v); }},
        {"fpre", [](E& e, S n, S v) { e.OptPreset(n, v); }},
    };
    // Taken from the array itself, so a new row needs no other change to be found and listed.
    count = sizeof(rows) / sizeof(rows[0]);
    return rows;
}

// Lists the names in table order. Options that only the libraries know are not in it, although
// ParseOption accepts them too.
std::vector<std::string> TCustomFFmpeg::OptionNames() {
    size_t count = 0;
    const TOptionRow* rows = OptionTable(count);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
        names.emplace_back(rows[i].Name);
    return names;
}

// Tries the table first and the library option contexts second, so a row hides a library option of
// the same name. A row's action is final: its result is not checked here, and an action that can
// be refused has to raise the error itself, as DispatchBitrate does.
void TCustomFFmpeg::ParseOption(const std::string& Name, const std::string& Value) {
    size_t count = 0;
    const TOptionRow* rows = OptionTable(count);
    for (size_t i = 0; i < count; ++i)
        if (Name == rows[i].Name) {
            // Runs even for a blank value, because the blank check comes after the loop; "copyts"
            // with an empty value still takes effect, while "fs" with one raises a conversion
            // error.
            rows[i].Action(*this, Name, Value);
            return;
        }
    // A blank name or value is no option at all; anything else the libraries must take, or the
    // caller hears of it (a lost option would change the conversion silently).
    if (TrimText(Name).empty() || TrimText(Value).empty())
        return;
    // Reached only for names without a row, with neither text blank. A false result becomes an
    // exception.
    if (!SetDefaultOption(Name.c_str(), Value.c_str()))
        RaiseRefusedOption(Name, Value);
}

// Throws in either case; the lookup only picks the message. A name some library class knows must
// have failed because of its value, so the user is told about the value; otherwise the name itself
// is reported.
void TCustomFFmpeg::RaiseRefusedOption(const std::string& Name, const std::string& Value) {
    if (KnownToLibraries(Name))
        throw FFmpegException(StrFmt("Invalid value \"%s\" for option \"%s\"", Value.c_str(), Name.c_str()));
    throw FFmpegException(StrFmt("Unrecognized option '%s'", Name.c_str()));
}

// The "b", "vb" and "ab" rows end the search in ParseOption, so its refusal check never sees them
// and is repeated here. A blank value that OptBitrate does not take is dropped quietly, just as
// ParseOption does for names without a row.
void TCustomFFmpeg::DispatchBitrate(const std::string& Name, const std::string& Value) {
    if (!OptBitrate(Name, Value) && !TrimText(Value).empty())
        RaiseRefusedOption(Name, Value);
}

// Null becomes an empty text before OptDefault sees it. The result must be looked at: false means
// refused, and nothing is thrown here for it.
bool TCustomFFmpeg::SetDefaultOption(const char* Name, const char* Value) {
    return OptDefault(FOptions, Name ? Name : "", Value ? Value : "");
}

// Goes through decimal text, so a number follows the same path as a typed value.
bool TCustomFFmpeg::SetDefaultOptionInt(const char* Name, int32_t Value) {
    return SetDefaultOption(Name, std::to_string(Value).c_str());
}

// Leaves a log line and changes no engine state, so a command line containing such an option still
// runs on. GetFFLogger makes a logger when none exists, so this needs no setup.
void TCustomFFmpeg::OptIgnored(const std::string& Name) {
    GetFFLogger()->Log(this, llInfo, "Do nothing: option - " + Name);
}

// Unlike OptIgnored this stops the caller: going on without the option could give a result the
// user did not ask for.
[[noreturn]] void TCustomFFmpeg::OptNotImplemented(const std::string& Name) {
    throw FFmpegException("TODO: option - " + Name);
}

void TCustomFFmpeg::OptFormat(const std::string& Value) {
    // Keeps the format and private muxer set earlier.
    if (Value.empty())
        return;
    std::string format = Value;
    // The old name is swapped before anything is stored, so both the forced format and the muxer
    // lookup below see "image2"; only FPgmYuvHack remembers the difference.
    if (format == "pgmyuv") {
        FPgmYuvHack = 1;
        GetFFLogger()->Log(this, llInfo, "pgmyuv format is deprecated, use image2");
        format = "image2";
    }
    // Not checked here: a name that is no muxer is refused only when OpenOutputFile looks it up.
    // That call also clears the field, on success and on its reported failures, so the format has
    // to be set again for each output that needs it.
    FForcedFormat = format;
    // Private options given after this belong to this muxer (none when it only reads).
    FOptions.PrivMuxer = ffapi::av_guess_format(format.c_str(), nullptr, nullptr);
}

// Separate from the log level, which the "loglevel" row sets on the logger.
void TCustomFFmpeg::OptVerbose(int32_t Value) {
    FVerbose = Value;
}

// Reads "file:stream", optionally followed by ":syncfile:syncstream". "0:1" maps stream 1 of file
// 0 and syncs to that same stream; "0:1:0:2" syncs it to stream 2 of file 0 instead. A number left
// out reads as 0.
void TCustomFFmpeg::OptMap(const char* Value) {
    // The table is fixed; a map beyond it is refused rather than written past the end.
    if (FStreamMapCount >= MAX_STREAM_MAPS)
        throw FFmpegException(StrFmt("too many stream maps (max %d)", MAX_STREAM_MAPS));
    // Takes the slot and raises the count in one step, so the limit must be checked before this
    // line.
    TStreamMap& m = FStreamMaps[FStreamMapCount++];
    const char* p = Value;
    m.FileIndex = int32_t(ReadNumber(p));
    SkipOne(p);
    m.StreamIndex = int32_t(ReadNumber(p));
    // Any text left after the second number starts the sync pair, its first character being the
    // separator.
    if (*p) {
        ++p;
        m.SyncFileIndex = int32_t(ReadNumber(p));
        SkipOne(p);
        m.SyncStreamIndex = int32_t(ReadNumber(p));
    } else {
        m.SyncFileIndex = m.FileIndex;
        m.SyncStreamIndex = m.StreamIndex;
    }
}

// The output file comes first: "1:0" gives OutFile 1 and InFile 0. As in OptMap, the limit is
// checked before the slot is taken.
void TCustomFFmpeg::OptMapMetaData(const char* Value) {
    if (FMetaDataMapCount >= MAX_METADATA_MAPS)
        throw FFmpegException(StrFmt("too many metadata maps (max %d)", MAX_METADATA_MAPS));
    TMetaDataMap& m = FMetaDataMaps[FMetaDataMapCount++];
    const char* p = Value;
    m.OutFile = int32_t(ReadNumber(p));
    SkipOne(p);
    m.InFile = int32_t(ReadNumber(p));
}

// Reads "stream:scale", so "2:1.5" stores 1.5 for stream 2. Because the row is chosen by
// FInputFileCount, the option has to come before the input it is meant for is opened.
void TCustomFFmpeg::OptInputTsScale(const char* Value) {
    const char* p = Value;
    const long index = ReadNumber(p);
    SkipOne(p);
    char* end = nullptr;
    const double scale = std::strtod(p, &end);
    // Tested while still a long, before any narrowing, and before it is used as an array index; 0
    // to MAX_STREAMS - 1 pass.
    if (index < 0 || index >= MAX_STREAMS)
        throw FFmpegException(StrFmt("stream index over MAX_STREAMS(%d)", MAX_STREAMS));
    // The row is that of the next input file; with the table full there is no such row.
    if (FInputFileCount < 0 || FInputFileCount >= MAX_FILES)
        throw FFmpegException(StrFmt("input file index over MAX_FILES(%d)", MAX_FILES));
    FInputFilesTsScale[FInputFileCount][index] = scale;
}

// Gives microseconds: a length of time for a duration ("90" and "00:01:30" both give 90000000), or
// the time since the Unix epoch for a date. Context is used only in the error text, where the
// callers pass the option's name.
int64_t TCustomFFmpeg::ParseTime(const char* Context, const char* TimeText, bool IsDuration) {
    int64_t us = 0;
    if (ffapi::av_parse_time(&us, TimeText, IsDuration ? 1 : 0) < 0)
        throw FFmpegException(StrFmt("Invalid %s specification for %s: %s", IsDuration ? "duration" : "date",
                                     Context, TimeText));
    return us;
}

// Goes through SetRecordingTime so that the fields derived from the time change with it.
void TCustomFFmpeg::OptRecordingTime(const char* Name, const char* Value) {
    SetRecordingTime(ParseTime(Name, Value, true));
}

// OpenOutputFile copies this into the output's own entry and then sets it back to 0, so a start
// time given before one output does not carry over to the next.
void TCustomFFmpeg::OptStartTime(const char* Name, const char* Value) {
    FStartTime = ParseTime(Name, Value, true);
}

void TCustomFFmpeg::OptInputTsOffset(const char* Name, const char* Value) {
    FInputTsOffset = ParseTime(Name, Value, true);
}

// Stored in whole seconds, as OpenOutputFile formats it with gmtime_r into "creation_time". In the
// default rounding mode halves go to the even number: 1500000 and 2500000 microseconds both give
// 2. A result of 0 counts as no time stamp there.
void TCustomFFmpeg::OptRecordingTimestamp(const char* Name, const char* Value) {
    FRecordingTimestamp = int64_t(std::nearbyint(double(ParseTime(Name, Value, false)) / 1000000.0));
}

// Keeps three fields in step: 90000000 microseconds also sets 90.0 seconds and the total duration.
// Writing FRecordingTime directly would leave the other two stale. AV_NOPTS_VALUE means no time is
// known and changes nothing.
void TCustomFFmpeg::SetRecordingTime(int64_t Value) {
    if (Value == AV_NOPTS_VALUE)
        return;
    FRecordingTime = Value;
    FRecordingSeconds = double(Value) / 1000000.0;
    FTotalDuration = Value;
}

// Splits at the first "=", so a value may contain more of them: "title=a=b" gives the key "title"
// and the value "a=b". Neither side is trimmed.
void TCustomFFmpeg::OptMetadata(const char* Value) {
    const std::string text = Value;
    const size_t eq = text.find('=');
    if (eq == std::string::npos)
        throw FFmpegException("Missing =");
    AddMetadata(text.substr(0, eq), text.substr(eq + 1));
}

// Appends without looking for an equal key. The order matters: OpenOutputFile walks the list
// backwards and lets later writes replace earlier ones, so the pair added first is kept. It then
// empties the list, so pairs apply to the next output only.
void TCustomFFmpeg::AddMetadata(const std::string& Key, const std::string& Value) {
    FMetadata.emplace_back(Key, Value);
}

} // namespace trx
