// Targets (vcd, svcd, dvd, dv, dv50), codec presets ("apre", "vpre", "spre", "fpre"), bitstream
// filters and the video statistics file name.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegOptionValues.h"
#include "engine/ffapi.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace trx {

namespace {

// One row of the built-in table. Options holds the same "key=value" lines, split by line feeds,
// that a preset file holds, so OptPreset parses both sources with one loop. A value that
// SetDefaultOption refuses makes OptPreset throw, so each key here has to be one it knows.
struct TOptionsPreset {
    const char* Name;
    const char* Options;
};

// The H.264 presets in the option names of the libx264 wrapper of this library generation: boolean
// switches of their own where older wrappers took "flags2" bits, "direct-pred" and "qp" for
// "directpred" and "cqp", and the partitions as the list libx264 reads.
const TOptionsPreset kBuiltinPresets[] = {
    {"libx264-baseline", "coder=0\nbf=0\nweightb=0\n8x8dct=0\nmbtree=1\nwpredp=0"},
    {"libx264-default",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,b8x8\nme_method=hex\nsubq=7\nme_range=16\n"
     "g=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\n"
     "qdiff=4\nbf=3\nrefs=3\ndirect-pred=1\ntrellis=1\nmixed-refs=1\nweightb=1\n8x8dct=1\nfast-pskip=1\n"
     "mbtree=1\nwpredp=2"},
    {"libx264-fastfirstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=none\nme_method=dia\nsubq=2\nme_range=16\ng=250\n"
     "keyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\n"
     "bf=3\nrefs=1\ndirect-pred=3\ntrellis=0\nb-pyramid=none\nweightb=0\nmixed-refs=0\n8x8dct=0\n"
     "fast-pskip=1\nmbtree=1\nwpredp=2"},
    {"libx264-hq",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,b8x8\nme_method=umh\nsubq=8\nme_range=16\n"
     "g=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\nqcomp=0.6\nqmin=10\nqmax=51\n"
     "qdiff=4\nbf=3\nrefs=4\ndirect-pred=3\ntrellis=1\nweightb=1\nmixed-refs=1\n8x8dct=1\nfast-pskip=1\n"
     "mbtree=1\nwpredp=2"},
    {"libx264-ipod320",
     "coder=0\nbf=0\nweightb=0\n8x8dct=0\nmbtree=1\nlevel=13\nmaxrate=768000\nbufsize=3000000\nwpredp=0"},
    {"libx264-ipod640",
     "coder=0\nbf=0\nrefs=1\nweightb=0\n8x8dct=0\nmbtree=1\nlevel=30\nmaxrate=10000000\nbufsize=10000000\n"
     "wpredp=0"},
    {"libx264-lossless_fast",
     "coder=0\nflags=+loop\ncmp=+chroma\npartitions=i4x4,p8x8\nme_method=hex\nsubq=3\nme_range=16\ng=250\n"
     "keyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\n"
     "direct-pred=1\nfast-pskip=1\nmbtree=1\nqp=0\nwpredp=0"},
    {"libx264-lossless_max",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,p4x4\nme_method=esa\nsubq=8\nme_range=16\n"
     "g=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\n"
     "qdiff=4\nrefs=16\ndirect-pred=1\nmixed-refs=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nqp=0\nwpredp=2"},
    {"libx264-lossless_medium",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i4x4,p8x8,p4x4\nme_method=hex\nsubq=5\nme_range=16\n"
     "g=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\n"
     "qdiff=4\ndirect-pred=1\nfast-pskip=1\nmbtree=1\nqp=0\nwpredp=2"},
    {"libx264-lossless_slow",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,p4x4\nme_method=umh\nsubq=6\nme_range=16\n"
     "g=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\n"
     "qdiff=4\nrefs=2\ndirect-pred=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nqp=0\nwpredp=2"},
    {"libx264-lossless_slower",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,p4x4\nme_method=umh\nsubq=8\nme_range=16\n"
     "g=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\n"
     "qdiff=4\nrefs=4\ndirect-pred=1\nmixed-refs=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nqp=0\nwpredp=2"},
    {"libx264-lossless_ultrafast",
     "coder=0\nflags=+loop\ncmp=+chroma\npartitions=none\nme_method=dia\nsubq=0\nme_range=16\ng=250\n"
     "keyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\n"
     "direct-pred=1\nfast-pskip=1\nmbtree=1\nqp=0"},
    {"libx264-main", "8x8dct=0\nmbtree=1"},
    {"libx264-max",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,p4x4,b8x8\nme_method=tesa\nsubq=10\n"
     "me_range=24\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\nqcomp=0.6\nqmin=10\n"
     "qmax=51\nqdiff=4\nbf=3\nrefs=16\ndirect-pred=3\ntrellis=2\nweightb=1\nmixed-refs=1\n8x8dct=1\n"
     "fast-pskip=0\nmbtree=1\nwpredp=2"},
    {"libx264-normal",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,b8x8\nme_method=hex\nsubq=6\nme_range=16\n"
     "g=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\n"
     "qdiff=4\nbf=3\nrefs=2\ndirect-pred=3\ntrellis=0\nweightb=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nwpredp="
     "2"},
    {"libx264-slowfirstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=i8x8,i4x4,p8x8,b8x8\nme_method=hex\nsubq=6\nme_range=16\n"
     "g=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\nqcomp=0.6\nqmin=10\nqmax=51\n"
     "qdiff=4\nbf=3\nrefs=1\ndirect-pred=3\ntrellis=0\nweightb=1\n8x8dct=1\nfast-pskip=1\nmbtree=1\nwpredp="
     "2"},
};

// The values index kFrameRates, so the order of the two must stay the same.
enum TNorm { PAL = 0, NTSC = 1, FILM = 2 };
// Exact fractions rather than decimals for the two rates that are not whole numbers; OptFrameRate
// receives the text as it stands.
const char* const kFrameRates[] = {"25", "30000/1001", "24000/1001"};

// Rate in thousandths of a frame per second, rounded as the guess compares it; 0 when unknown.
long RateMilli(AVRational r) {
    // A zero numerator counts as unknown too, so 0/1 gives 0 just as 0/0 does, and the division
    // below never sees a zero denominator.
    if (r.num <= 0 || r.den <= 0)
        return 0;
    // 30000/1001 is 29.97003 frames per second and becomes 29970; 24000/1001 becomes 23976; 25/1
    // becomes 25000. These are the numbers NormFromRate compares with.
    return long(std::nearbyint(double(r.num) * 1000.0 / double(r.den)));
}

// Writes norm only on a match; otherwise it leaves the caller's value alone and returns false,
// which sends SetTarget on to its next source. The match is exact to the thousandth: 30/1 gives
// 30000 and decides nothing.
bool NormFromRate(long fr, TNorm& norm) {
    if (fr == 25000) {
        norm = PAL;
        return true;
    }
    // A rate of 23976 selects NTSC, not FILM. FILM comes only from the "film" norm or from a
    // default norm of "film".
    if (fr == 29970 || fr == 23976) {
        norm = NTSC;
        return true;
    }
    return false;
}

bool StartsWith(const std::string& s, const char* prefix) {
    // With a start position of 0, rfind can match only at index 0, so the rest of the string is
    // not searched.
    return s.rfind(prefix, 0) == 0;
}

// The folder of the running program, with its trailing separator.
std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The error code overload reports failure through ec instead of throwing. An empty result
    // leaves the file name built in OptVStats relative, so the file then lands in the current
    // directory.
    if (ec || exe.empty())
        return std::string();
    std::string folder = exe.parent_path().string();
    // A program directly under the root has "/" as its folder, which already ends in a separator;
    // a second one is not added.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// Tells two failures apart: a path that is not a regular file gives an empty text, which OptPreset
// reports as a preset not found, while an existing file that cannot be opened throws with the
// system's reason. An empty file also gives an empty text.
std::string ReadPresetFile(const std::string& FileName) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FileName, ec))
        return std::string();
    std::ifstream in(FileName, std::ios::binary);
    if (!in)
        throw std::runtime_error(
            StrFmt("Cannot open file \"%s\". %s", FileName.c_str(), std::strerror(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A carriage return with a line feed, or a lone carriage return, becomes one line feed.
std::string NormaliseLineBreaks(const std::string& text) {
    // "a\r\nb\rc" becomes "a\nb\nc". The result is never longer than the input, so one reservation
    // is enough.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Steps over the line feed of a pair, so that the pair does not turn into two line
            // breaks.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

// Splits an optional norm prefix from the target: "pal-dvd" becomes target "dvd" with norm "pal",
// while plain "dvd" keeps "auto" and leaves the choice to SetTarget. The comparison is
// case-sensitive, so "PAL-dvd" is kept whole and ends as an unknown target.
void TCustomFFmpeg::OptTarget(const char* Value) {
    const std::string value = TrimText(Value);
    std::string norm = "auto";
    std::string target = value;
    if (StartsWith(value, "pal-")) {
        norm = "pal";
        target = value.substr(4);
    } else if (StartsWith(value, "ntsc-")) {
        norm = "ntsc";
        target = value.substr(5);
    } else if (StartsWith(value, "film-")) {
        norm = "film";
        target = value.substr(5);
    }
    // The last argument is only the fallback for "auto", used when neither the set frame rate nor
    // an input settles the norm.
    SetTarget(target, norm, "ntsc");
}

// Works in two stages: first the norm is fixed, then the target name selects a bundle of codec,
// format, size, rate and buffer settings that depend on it. A Norm other than "pal", "ntsc" or
// "film" means guessing, in the order frame rate already set, video streams of the open inputs,
// DefaultNorm.
void TCustomFFmpeg::SetTarget(const std::string& Target, const std::string& Norm,
                              const std::string& DefaultNorm) {
    TNorm norm = PAL;
    if (Norm == "pal") {
        norm = PAL;
    } else if (Norm == "ntsc") {
        norm = NTSC;
    } else if (Norm == "film") {
        norm = FILM;
    } else {
        if (FFrameRate.den == 0)
            throw FFmpegException("frame_rate is invalid.");
        // A frame rate that is already set is asked first and, if it matches a norm, the inputs
        // are not looked at.
        bool decided = NormFromRate(RateMilli(FFrameRate), norm);
        // Then the video streams of the inputs opened so far; a stream without a known rate is skipped.
        for (int i = 0; !decided && i < FInputFileCount && i < MAX_FILES; ++i) {
            const AVFormatContext* ic = FInputFiles[i];
            if (!ic)
                continue;
            for (unsigned j = 0; !decided && j < ic->nb_streams; ++j) {
                const AVStream* st = ic->streams[j];
                if (!st || !st->codecpar || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
                    continue;
                // The average rate is asked only when r_frame_rate is unknown. A known rate that
                // fits no norm, such as 50000, is not retried with the average; the search moves
                // on to the next video stream. The first match ends both loops.
                long fr = RateMilli(st->r_frame_rate);
                if (fr == 0)
                    fr = RateMilli(st->avg_frame_rate);
                decided = NormFromRate(fr, norm);
            }
        }
        // A DefaultNorm other than "film" or "ntsc" falls back to PAL.
        if (!decided)
            norm = DefaultNorm == "film" ? FILM : DefaultNorm == "ntsc" ? NTSC : PAL;
        if (FVerbose > 0)
            GetFFLogger()->Log(this, llVerbose,
                               StrFmt("Assuming %s for target.", norm == PAL ? "PAL" : "NTSC"));
    }

    // FILM takes the non-PAL branch for sizes and group lengths below and differs from NTSC only
    // in the frame rate: "film-dvd" gives 720x480 at 24000/1001.
    const bool pal = norm == PAL;
    const char* rate = kFrameRates[norm];
    // Zero stands for a ratio not yet set, so a ratio chosen before the target is kept. The DV
    // targets do not use this rule.
    auto aspectRule = [this](const char* ratio) {
        if (FFrameAspectRatio == 0.0f) {
            GetFFLogger()->Log(this, llInfo, StrFmt("Assuming %s for aspect ratio", ratio));
            OptAspect(ratio);
        }
    };

    if (Target == "vcd") {
        OptVideoCodec("mpeg1video");
        OptAudioCodec("mp2");
        OptFormat("vcd");
        OptFrameSize(pal ? "352x288" : "352x240");
        OptFrameRate(rate);
        // The group length follows the norm so that a group lasts about as long in both: 15 frames
        // at 25 per second and 18 at 29.97 are each 0.6 seconds.
        SetDefaultOption("g", pal ? "15" : "18");
        SetDefaultOption("b", "1150000");
        // Maximum and minimum both equal the target bit rate, which asks for a constant rate. The
        // svcd and dvd bundles set the minimum to 0 and leave the rate free below their maximum.
        SetDefaultOption("maxrate", "1150000");
        SetDefaultOption("minrate", "1150000");
        SetDefaultOption("bufsize", "327680");
        SetDefaultOption("ab", "224000");
        FAudioSampleRate = 44100;
        FAudioChannels = 2;
        SetDefaultOption("packetsize", "2324");
        SetDefaultOption("muxrate", "1411200");
        FMuxPreload = 0.44f;
        aspectRule("4:3");
    } else if (Target == "svcd") {
        OptVideoCodec("mpeg2video");
        OptAudioCodec("mp2");
        OptFormat("svcd");
        OptFrameSize(pal ? "480x576" : "480x480");
        OptFrameRate(rate);
        SetDefaultOption("g", pal ? "15" : "18");
        SetDefaultOption("b", "2040000");
        SetDefaultOption("maxrate", "2516000");
        SetDefaultOption("minrate", "0");
        SetDefaultOption("bufsize", "1835008");
        // The scan-offset reservation is a private switch of the MPEG-2 encoder here.
        SetDefaultOption("scan_offset", "1");
        SetDefaultOption("ab", "224000");
        FAudioSampleRate = 44100;
        SetDefaultOption("packetsize", "2324");
        // Only mono is raised to stereo; other channel counts stay. The vcd and DV targets set two
        // channels in every case.
        if (FAudioChannels == 1)
            FAudioChannels = 2;
        aspectRule("4:3");
    } else if (Target == "dvd") {
        OptVideoCodec("mpeg2video");
        OptAudioCodec("ac3");
        OptFormat("dvd");
        OptFrameSize(pal ? "720x576" : "720x480");
        OptFrameRate(rate);
        SetDefaultOption("g", pal ? "15" : "18");
        SetDefaultOption("b", "6000000");
        SetDefaultOption("maxrate", "9000000");
        SetDefaultOption("minrate", "0");
        SetDefaultOption("bufsize", "1835008");
        SetDefaultOption("packetsize", "2048");
        SetDefaultOption("muxrate", "10080000");
        SetDefaultOption("ab", "448000");
        FAudioSampleRate = 48000;
        if (FAudioChannels == 1)
            FAudioChannels = 2;
        aspectRule("16:9");
    } else if (Target == "dv" || Target == "dv50") {
        // Sets no codec, bit rate or aspect ratio, only what the container needs from picture and
        // sound.
        OptFormat("dv");
        OptFrameSize(pal ? "720x576" : "720x480");
        // For dv50 the pixel format is the same for both norms; for dv it depends on the norm,
        // 4:2:0 for PAL and 4:1:1 otherwise.
        OptPixelFormat(Target == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
        OptFrameRate(rate);
        FAudioSampleRate = 48000;
        FAudioChannels = 2;
    } else {
        // Reached only after the norm has been settled, so with "auto" an invalid frame rate is
        // reported before an unknown target.
        throw FFmpegException("Unknown target type");
    }
}

// Clears Text first, so an empty Text afterwards means that no name matched; OptPreset relies on
// this. Names compare without regard to case.
void TCustomFFmpeg::FindBuiltinPreset(const std::string& Name, std::string& Text) {
    Text.clear();
    for (const TOptionsPreset& p : kBuiltinPresets)
        if (strcasecmp(p.Name, Name.c_str()) == 0) {
            Text = p.Options;
            return;
        }
}

// The first letter of Name selects the source: "f" reads Value as a file path, the others look
// Value up in the built-in table. The lines found are then applied one by one, in order, so a
// later line can replace what an earlier one set. An empty Name or Value is ignored.
void TCustomFFmpeg::OptPreset(const std::string& Name, const std::string& Value) {
    if (Name.empty() || Value.empty())
        return;
    std::string presetName = Value;
    std::string text;
    if (Name[0] == 'f') {
        text = ReadPresetFile(Value);
    } else {
        FindBuiltinPreset(Value, text);
        // The full name is tried first, then the short form with the codec in front: "hq" with
        // video codec "libx264" is looked up as "libx264-hq". presetName keeps the name tried
        // last, for the error messages.
        if (text.empty()) {
            if (Name[0] == 'v' && FVideoCodecName)
                presetName = *FVideoCodecName + "-" + Value;
            else if (Name[0] == 'a' && FAudioCodecName)
                presetName = *FAudioCodecName + "-" + Value;
            else if (FSubtitleCodecName)
                presetName = *FSubtitleCodecName + "-" + Value;
            FindBuiltinPreset(presetName, text);
        }
    }
    if (text.empty())
        throw FFmpegException(StrFmt("Preset \"%s\" not found", presetName.c_str()));

    // Line breaks are unified first because getline splits at line feeds only, and a file may use
    // lone carriage returns.
    std::istringstream in(NormaliseLineBreaks(TrimText(text)));
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string line = TrimText(raw);
        if (line.empty())
            continue;
        // Splits at the first equals sign, so a value may contain more of them. "flags=+loop"
        // gives key "flags" and value "+loop". A line without the sign has an empty value and is
        // rejected below; there is no syntax for comment lines.
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (key.empty() || value.empty())
            throw FFmpegException(StrFmt("%s: Invalid syntax: \"%s\"", presetName.c_str(), line.c_str()));
        // The three codec keys go to the codec handlers; everything else must be accepted by
        // SetDefaultOption. A refused line throws, and the lines before it have already been
        // applied by then.
        if (strcasecmp(key.c_str(), "acodec") == 0)
            OptAudioCodec(value);
        else if (strcasecmp(key.c_str(), "vcodec") == 0)
            OptVideoCodec(value);
        else if (strcasecmp(key.c_str(), "scodec") == 0)
            OptSubtitleCodec(value);
        else if (!SetDefaultOption(key.c_str(), value.c_str()))
            throw FFmpegException(StrFmt("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                         presetName.c_str(), line.c_str(), key.c_str(), value.c_str()));
    }
}

// Checks the filter name at once, so an unknown one fails while options are read, not in the
// middle of a run. Only the text before the first equals sign is looked up and stored.
void TCustomFFmpeg::OptBitstreamFilter(const std::string& Name, const std::string& Value) {
    if (Name.empty() || Value.empty() || Value[0] == '=')
        return;
    const size_t eq = Value.find('=');
    const std::string filter = eq == std::string::npos ? Value : Value.substr(0, eq);
    if (!ffapi::av_bsf_get_by_name(filter.c_str()))
        throw FFmpegException(StrFmt("Unknown bitstream filter %s", TrimText(Value).c_str()));
    // Any first letter other than "v" or "a" selects the subtitle chain. Each call appends, so the
    // order of the options is the order of the chain, and repeats are kept.
    std::vector<std::string>& chain = Name[0] == 'v'   ? FVideoBitstreamFilters
                                      : Name[0] == 'a' ? FAudioBitstreamFilters
                                                       : FSubtitleBitstreamFilters;
    chain.push_back(filter);
}

// Drops any earlier name first, so passing false turns the statistics file off. Otherwise the name
// carries the local time: at 09:05:07 it ends in "vstats_090507.log", in the program's folder.
void TCustomFFmpeg::OptVStats(bool Enable) {
    FVStatsFileName.reset();
    if (!Enable)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    FVStatsFileName = StrFmt("%svstats_%02d%02d%02d.log", ProgramFolder().c_str(), local.tm_hour,
                             local.tm_min, local.tm_sec);
}

// Takes the path as given and replaces a name made by OptVStats; the later call of the two wins.
void TCustomFFmpeg::OptVStatsFile(const char* Value) {
    FVStatsFileName = std::string(Value);
}

} // namespace trx
