// Output opening: the container is chosen, the output's streams are created from the options, its
// metadata set, the file created and the muxer options kept for the header. Join mode makes one
// output of several inputs played one after another.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegOptionValues.h"
#include "engine/FileIdentity.h"
#include "engine/UnicodeProtocol.h"
#include "platform/WideString.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace trx {

namespace {

bool HasPrivateOption(const AVOutputFormat* F, const char* Name) {
    return F->priv_class && ffapi::av_opt_find(const_cast<AVClass**>(&F->priv_class), Name, nullptr, 0,
                                               AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// Subtitle codecs are text or bitmap; a default of the other kind could not encode the input.
int SubtitleKind(AVCodecID Id) {
    const AVCodecDescriptor* D = ffapi::avcodec_descriptor_get(Id);
    if (!D)
        return 0;
    return (D->props & AV_CODEC_PROP_TEXT_SUB) ? 1 : (D->props & AV_CODEC_PROP_BITMAP_SUB) ? 2 : 0;
}

} // namespace

bool TCustomFFmpeg::FiltersKeepFrameSize(const std::string& Chain) {
    std::string L = Chain;
    std::transform(L.begin(), L.end(), L.begin(), [](unsigned char C) { return char(std::tolower(C)); });
    const std::string Resizing = ",crop,rotate,scale,transpose,";
    size_t Pos = 0;
    while (Pos <= L.size()) {
        size_t Comma = L.find(',', Pos);
        std::string Desc = L.substr(Pos, Comma == std::string::npos ? std::string::npos : Comma - Pos);
        std::string Name = Desc.substr(0, Desc.find('='));
        if (!Name.empty() && Resizing.find("," + Name + ",") != std::string::npos)
            return false;
        if (Comma == std::string::npos)
            break;
        Pos = Comma + 1;
    }
    return true;
}

int32_t TCustomFFmpeg::OpenOutputFile(const std::u16string& FileName, bool Join) {
    const std::string Name8 = WideToUtf8(FileName);
    AVFormatContext* Oc = nullptr;
    bool Entered = false;
    const int32_t FirstCodec = FOutputCodecCount;
    const int32_t Index = FOutputFileCount;

    // Every failure leaves the output tables as they were before the call.
    auto Fail = [&](const std::string& Msg) -> int32_t {
        FLastErrMsg = Msg;
        // The forced format was this output's: a later output must not be opened in it.
        FForcedFormat.clear();
        if (Entered) {
            --FOutputFileCount;
            FOutputFiles[FOutputFileCount] = nullptr;
        }
        if (Oc) {
            if (Oc->pb)
                CloseFFmpegIO(&Oc->pb);
            ffapi::avformat_free_context(Oc);
        }
        while (FOutputCodecCount > FirstCodec) {
            --FOutputCodecCount;
            TOutputStreamSlot& S = FOutputStreamSlots[FOutputCodecCount];
            ffapi::avcodec_free_context(&S.EncCtx);
            ffapi::av_dict_free(&S.Opts);
            S = TOutputStreamSlot{};
            FOutputCodecs[FOutputCodecCount] = nullptr;
        }
        if (Index < MAX_FILES) {
            for (auto& B : FBitstreamFilters[Index])
                B.clear();
            ffapi::av_dict_free(&FOutputFilesOpts[Index]);
            FOutputUseVideoFilters[Index] = false;
            FOutputVideoFilters[Index].clear();
        }
        return -1;
    };

    // 1. Join mode takes the whole task; a join also cannot follow another output.
    if (FJoinMode || (Join && FOutputFileCount > 0 && FInputFileCount > 1))
        return Fail("Cannot join more than one output file.");
    // The output table holds MAX_FILES entries; a join takes one per input.
    if (FOutputFileCount >= MAX_FILES)
        return Fail(StrFmt("Cannot open more than %d output files", MAX_FILES));
    if (Join && FInputFileCount > MAX_FILES)
        return Fail(StrFmt("Cannot join more than %d input files", MAX_FILES));
    // Opening empties the file: one of the task's own files would be destroyed.
    {
        const std::string Refusal = SameFileRefusal(*this, UnicodeToFFmpegFileName(FileName), false);
        if (!Refusal.empty())
            return Fail(Refusal);
    }
    // 2, 3. Crop, pad and filters.
    if (!FVideoFilters.empty() && FCropTop + FCropBottom + FCropLeft + FCropRight != 0)
        return Fail("Cannot enable crop options and filters at the same time.");
    if (FPadTop + FPadBottom + FPadLeft + FPadRight != 0 && !FiltersKeepFrameSize(FVideoFilters))
        return Fail("Cannot enable pad options and the filters which resize frame at the same time. (crop, "
                    "rotate, scale, transpose, etc.)");
    // 4. Kept per output too: a later output without filters must not switch off this one's.
    FUseVideoFilters = !FVideoFilters.empty();
    FOutputUseVideoFilters[Index] = FUseVideoFilters;
    FOutputVideoFilters[Index] = FVideoFilters;

    // 5. Context.
    Oc = ffapi::avformat_alloc_context();
    if (!Oc)
        throw FFmpegException("avformat_alloc_context failed");

    // 6, 7. Container format and file name.
    const std::string Url = UnicodeToFFmpegFileName(FileName);
    const AVOutputFormat* FileOFormat = nullptr;
    if (!FForcedFormat.empty()) {
        FileOFormat = ffapi::av_guess_format(FForcedFormat.c_str(), nullptr, nullptr);
        if (!FileOFormat)
            return Fail(StrFmt("Requested output format '%s' is not a suitable output format",
                               FForcedFormat.c_str()));
        FForcedFormat.clear();
    } else {
        FileOFormat = ffapi::av_guess_format(nullptr, Url.c_str(), nullptr);
        if (!FileOFormat)
            return Fail(StrFmt("Unable to find a suitable output format for '%s'", Name8.c_str()));
    }
    Oc->oformat = FileOFormat;
    Oc->url = ffapi::av_strdup(Url.c_str());
    if (!Oc->url)
        return Fail("Out of memory");

    // 9. Stream choice.
    bool UseVideo = FileOFormat->video_codec != AV_CODEC_ID_NONE || FVideoStreamCopy || FVideoCodecName;
    bool UseAudio = FileOFormat->audio_codec != AV_CODEC_ID_NONE || FAudioStreamCopy || FAudioCodecName;
    bool UseSubtitle =
        FileOFormat->subtitle_codec != AV_CODEC_ID_NONE || FSubtitleStreamCopy || FSubtitleCodecName;

    // 10. Only types the inputs hold.
    if (FInputFileCount > 0) {
        bool HasVideo, HasAudio, HasSubtitle;
        try {
            check_audio_video_sub_inputs(HasVideo, HasAudio, HasSubtitle, Join);
        } catch (const std::exception& E) {
            return Fail(StrFmt("check_audio_video_sub_inputs fail: %s", E.what()));
        }
        UseVideo = UseVideo && HasVideo;
        UseAudio = UseAudio && HasAudio;
        UseSubtitle = UseSubtitle && HasSubtitle;

        // A muxer whose default video is cover art (mp3) gets video only from a cover picture, and
        // a default subtitle codec counts only for input subtitles of its own kind.
        int Files = Join ? 1 : FInputFileCount;
        if (UseVideo && !FVideoStreamCopy && !FVideoCodecName &&
            ffapi::avformat_query_codec(FileOFormat, FileOFormat->video_codec, 0) ==
                MKTAG('A', 'P', 'I', 'C')) {
            bool Cover = false;
            for (int J = 0; J < Files; ++J)
                for (unsigned I = 0; I < FInputFiles[J]->nb_streams; ++I)
                    if (FInputFiles[J]->streams[I]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                        (FInputFiles[J]->streams[I]->disposition & AV_DISPOSITION_ATTACHED_PIC))
                        Cover = true;
            if (!Cover)
                GetFFLogger()->Log(
                    this, llVerbose,
                    StrFmt("%s: no video stream (the format takes only cover pictures)", Name8.c_str()));
            UseVideo = Cover;
        }
        if (UseSubtitle && !FSubtitleStreamCopy && !FSubtitleCodecName) {
            int Kind = SubtitleKind(FileOFormat->subtitle_codec);
            bool Same = false;
            for (int J = 0; J < Files; ++J)
                for (unsigned I = 0; I < FInputFiles[J]->nb_streams; ++I) {
                    const AVCodecParameters* P = FInputFiles[J]->streams[I]->codecpar;
                    if (P->codec_type == AVMEDIA_TYPE_SUBTITLE &&
                        (Kind == 0 || SubtitleKind(P->codec_id) == Kind))
                        Same = true;
                }
            if (!Same)
                GetFFLogger()->Log(
                    this, llVerbose,
                    StrFmt("%s: no subtitle stream (the format's subtitle codec cannot take the input's)",
                           Name8.c_str()));
            UseSubtitle = Same;
        }
    }

    // 11. Disabled types.
    if (FAudioDisable)
        UseAudio = false;
    if (FVideoDisable)
        UseVideo = false;
    if (FSubtitleDisable)
        UseSubtitle = false;

    // 12. Streams.
    if (UseVideo) {
        try {
            new_video_stream(Oc);
        } catch (const std::exception& E) {
            return Fail(StrFmt("new_video_stream fail: %s", E.what()));
        }
    }
    if (UseAudio) {
        try {
            new_audio_stream(Oc);
        } catch (const std::exception& E) {
            return Fail(StrFmt("new_audio_stream fail: %s", E.what()));
        }
    }
    if (UseSubtitle) {
        try {
            new_subtitle_stream(Oc);
        } catch (const std::exception& E) {
            return Fail(StrFmt("new_subtitle_stream fail: %s", E.what()));
        }
    }

    // 13. Recording time stamp and metadata; of a key given twice the first pair wins.
    if (FRecordingTimestamp != 0) {
        time_t T = time_t(FRecordingTimestamp);
        struct tm Tm;
        char Buf[64];
        if (gmtime_r(&T, &Tm) && std::strftime(Buf, sizeof Buf, "%Y-%m-%dT%H:%M:%S.000000Z", &Tm))
            ffapi::av_dict_set(&Oc->metadata, "creation_time", Buf, 0);
    }
    for (auto It = FMetadata.rbegin(); It != FMetadata.rend(); ++It)
        ffapi::av_dict_set(&Oc->metadata, It->first.c_str(), It->second.c_str(), 0);
    FMetadata.clear();

    // 14. Enter.
    FOutputFiles[FOutputFileCount] = Oc;
    FOutputFilesStartTime[size_t(FOutputFileCount)] = FStartTime;
    FOutputFilesRecordingTime[size_t(FOutputFileCount)] = FRecordingTime;
    ++FOutputFileCount;
    Entered = true;

    // 15. A numbered image sequence needs the number in the name (image2 unless it only updates
    // one picture).
    bool NeedNumber = (FileOFormat->flags & AVFMT_NEEDNUMBER) != 0;
    if (std::string(FileOFormat->name) == "image2") {
        const AVDictionaryEntry* U =
            ffapi::av_dict_get(FOptions.PrivOpts[kFormatPrivOpts], "update", nullptr, 0);
        NeedNumber = !(U && std::string(U->value) != "0");
    }
    if (NeedNumber && !ffapi::av_filename_number_test(Oc->url))
        return Fail(PrintError(WideToUtf8(FFmpegFileNameToUnicode(Oc->url)), AVERROR(EDOM)));

    // 16. The file; an existing one is replaced. A format that opens its files itself (one per
    // picture) opens them through the same hooks, which know the "unicode:" address.
    InstallUnicodeIO(Oc);
    if (!(FileOFormat->flags & AVFMT_NOFILE)) {
        int Err = IsUnicodeURL(Url)
                      ? UnicodeAVIOOpen(&Oc->pb, Url, AVIO_FLAG_WRITE)
                      : ffapi::avio_open2(&Oc->pb, Url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
        if (Err < 0) {
            // The cause ("Permission denied", "Read-only file system") tells the user what to change.
            const std::string Cause = SystemErrorText(Err);
            return Fail(Cause.empty() ? StrFmt("Could not open '%s'", Name8.c_str())
                                      : StrFmt("Could not open '%s': %s", Name8.c_str(), Cause.c_str()));
        }
    }

    // 18. Muxer parameters; private ones wait in the file's dictionary for the header.
    AVDictionary** Dict = &FOutputFilesOpts[Index];
    if (HasPrivateOption(FileOFormat, "preload"))
        ffapi::av_dict_set(Dict, "preload", std::to_string(int64_t(FMuxPreload * 1000000)).c_str(), 0);
    Oc->max_delay = int(FMuxMaxDelay * 1000000);
    if (HasPrivateOption(FileOFormat, "loop") && std::string(FileOFormat->name) == "gif")
        ffapi::av_dict_set(Dict, "loop", std::to_string(FLoopOutput).c_str(), 0);
    Oc->flags |= AVFMT_FLAG_NONBLOCK;
    SetContextOpts(FOptions, Oc, FOptions.FormatOpts, AV_OPT_FLAG_ENCODING_PARAM, Dict);

    // 19. Join.
    if (Join && FInputFileCount > 1) {
        FJoinMode = true;
        JoinInputFiles();
    }
    // The start and recording time were this output's: the next output has its own.
    FStartTime = 0;
    FRecordingTime = INT64_MAX;
    FRecordingSeconds = double(FRecordingTime) / 1000000;
    return FOutputFileCount;
}

void TCustomFFmpeg::JoinInputFiles() {
    int64_t Sum = 0;
    for (int I = 0; I < FInputFileCount; ++I)
        if (FInputFiles[I] && FInputFiles[I]->duration != AV_NOPTS_VALUE)
            Sum += FInputFiles[I]->duration;
    FTotalDuration = Sum == 0 ? -1 : Sum;
    for (int I = 1; I < FInputFileCount; ++I) {
        FOutputFiles[FOutputFileCount] = FOutputFiles[FOutputFileCount - 1];
        FOutputFilesStartTime[size_t(FOutputFileCount)] = FOutputFilesStartTime[size_t(FOutputFileCount - 1)];
        FOutputFilesRecordingTime[size_t(FOutputFileCount)] =
            FOutputFilesRecordingTime[size_t(FOutputFileCount - 1)];
        ++FOutputFileCount;
    }
}

} // namespace trx
