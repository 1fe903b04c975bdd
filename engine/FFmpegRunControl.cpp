// Construction, defaults, reset and clean-up of the engine object, and the control of a run:
// start inline or on a conversion thread, stop, pause and resume, and the end-of-task notice.
#include "engine/FFmpeg.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegThreads.h"
#include "engine/UnicodeProtocol.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <cstdarg>
#include <filesystem>
#include <limits>
#include <system_error>

namespace trx {

FFmpegException FFmpegException::CreateFmt(const char* Fmt, ...) {
    va_list Args;
    va_start(Args, Fmt);
    va_list Copy;
    va_copy(Copy, Args);
    int Len = std::vsnprintf(nullptr, 0, Fmt, Copy);
    va_end(Copy);
    std::string Msg(Len > 0 ? size_t(Len) : 0, '\0');
    if (Len > 0)
        std::vsnprintf(Msg.data(), Msg.size() + 1, Fmt, Args);
    va_end(Args);
    return FFmpegException(Msg);
}

namespace {

bool EngineLibsLoaded() {
    return FFLoader.LibsLoaded(EngineLibraries);
}

// An output still empty after the run goes. Only a regular file: /dev/null, a FIFO or a device
// also report size 0.
void DeleteIfEmptyRegularFile(const std::string& Path) {
    if (Path.empty())
        return;
    std::error_code Ec;
    std::filesystem::path P(Path);
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(P, Ec)) &&
        std::filesystem::file_size(P, Ec) == 0 && !Ec)
        std::filesystem::remove(P, Ec);
}

// An output that no packet reached: at most a header, which no player reads.
void DeleteRegularFile(const std::string& Path) {
    std::error_code Ec;
    if (!Path.empty() && std::filesystem::is_regular_file(std::filesystem::symlink_status(Path, Ec)))
        std::filesystem::remove(Path, Ec);
}

} // namespace

TCustomFFmpeg::TCustomFFmpeg() : FRunControl(std::make_shared<TRunControl>()) {
    FProgressInterval = 500000;
    FPreviewInterval = 100000;
    FConverting = false;
    FStopRequested = false;
    FCompleted = false;
    FFinished = false;
    FTotalDuration = -1;
    FHookConverter = std::make_unique<TRGBConverter>();
    FPreviewConverter = std::make_unique<TRGBConverter>();
    InitDefaults();
}

TCustomFFmpeg::~TCustomFFmpeg() {
    EndRun();
    try {
        Cleanup();
    } catch (...) {
    }
    if (EngineLibsLoaded()) {
        ResetRGBConverter(*FHookConverter);
        ResetRGBConverter(*FPreviewConverter);
        if (FSubtitleOutBuffer)
            ffapi::av_freep(&FSubtitleOutBuffer);
    }
}

void TCustomFFmpeg::InitDefaults() {
    for (auto& Row : FInputFilesTsScale)
        for (double& Scale : Row)
            Scale = 0.0;
    FInputFileCount = 0;
    FInputFilesCutTime.fill(std::numeric_limits<int64_t>::min());
    FOutputFileCount = 0;
    FOutputFilesStartTime.fill(0);
    FOutputFilesRecordingTime.fill(INT64_MAX);
    FStreamMapCount = 0;
    FMetaDataMapCount = 0;
    FForcedFormat.clear();
    FFrameWidth = 0;
    FFrameHeight = 0;
    FFrameAspectRatio = 0.0f;
    FInputAspectWidth = FInputAspectHeight = 0;
    FInputTurn = 0;
    FFramePixFmt = -1;
    FAudioSampleFmt = -1;
    FPadTop = FPadBottom = FPadLeft = FPadRight = 0;
    FPadColor = {16, 128, 128};
    FCropTop = FCropBottom = FCropLeft = FCropRight = 0;
    FMaxFrames = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    FFrameRate = AVRational{0, 0};
    FVideoQScale = 0.0f;
    FIntraMatrix.reset();
    FInterMatrix.reset();
    FRcOverrideString.reset();
    FVideoDisable = false;
    FSameQuality = false;
    FDoDeinterlace = false;
    FLoopInput = false;
    FQpHist = false;
    FUseVideoFilters = false;
    FIntraOnly = false;
    FVideoDiscard = 0;
    FVideoCodecTag = 0;
    FMeThreshold = 0;
    FVideoCodecName.reset();
    FFilterGraph = nullptr;
    FVideoLanguage.clear();
    FVideoFilters.clear();
    FTopFieldFirst = -1;
    FIntraDcPrecision = 8;
    FLoopOutput = -1;
    FAudioSampleRate = 44100;
    FChannelLayout = 0;
    FAudioQScale = -99999.0f;
    FAudioDisable = false;
    FSubtitleDisable = false;
    FAudioChannels = 2;
    FAudioCodecName.reset();
    FSubtitleCodecName.reset();
    FAudioCodecTag = 0;
    FSubtitleCodecTag = 0;
    FAudioLanguage.clear();
    FSubtitleLanguage.clear();
    FMuxPreload = 0.5f;
    FMuxMaxDelay = 0.7f;
    FRecordingTime = INT64_MAX;
    FRecordingSeconds = double(FRecordingTime) / 1000000;
    FStartTime = 0;
    FRecordingTimestamp = 0;
    FInputTsOffset = 0;
    FDoHexDump = false;
    FDoPktDump = false;
    FDoPsnr = false;
    FDoPass = 0;
    FPassLogFileName.clear();
    FAudioStreamCopy = 0;
    FVideoStreamCopy = 0;
    FSubtitleStreamCopy = 0;
    FVideoSyncMethod = -1;
    FAudioSyncMethod = 0;
    FAudioDriftThreshold = 0.1f;
    FCopyTs = false;
    FShortest = false;
    FVideoGlobalHeader = 0;
    FProgramID = 0;
    FCopyInitialNonKeyframes = 0;
    FVideoChannel = 0;
    FVStatsFileName.reset();
    FVStatsFile = nullptr;
    FVideoStandard.reset();
    FRateEmu = false;
    FExitOnError = false;
    FUsingVHook = false;
    FInputSync = false;
    FForceFps = false;
    FAudioVolume = 256;
    FVerbose = 1;
    FThreadCount = 1;
    FCodecThreads = 1;
    FVideoSize = 0;
    FAudioSize = 0;
    FExtraSize = 0;
    FFramesDup = 0;
    FFramesDrop = 0;
    FLimitFileSize = 0;
    FPgmYuvHack = 0;
    FDtsDeltaThreshold = 10.0f;
    FSwsFlags = 4;
    ClearOptionContexts(FOptions);
    FAudioBuf = nullptr;
    FAudioOut = nullptr;
    FInputTmp = nullptr;
    FSamples = nullptr;
    FAllocatedAudioBufSize = 0;
    FAllocatedAudioOutSize = 0;
    FSamplesSize = 0;
    FVideoBitstreamFilters.clear();
    FAudioBitstreamFilters.clear();
    FSubtitleBitstreamFilters.clear();
    FBitBufferSize = 262144;
    FBitBuffer = nullptr;
    {
        std::lock_guard<std::mutex> G(FRunControl->Lock);
        FWorkerThread.reset();
        FRunControl->WorkerActive = false;
    }
    FHookList = nullptr;
    FPreProcessBuffer = nullptr;
    FTotalDuration = -1;
    ResetRGBConverter(*FHookConverter);
    FHookFrameNumber = 0;
    FreePreview();
    FPreviewFlags = 0;
    FErrorOccurred = false;
}

void TCustomFFmpeg::Reset() {
    if (!EngineLibsLoaded())
        return;
    // A task stopped before it started becomes startable again once its notice has been raised.
    if (FTerminateThreadStarted.load()) {
        WaitForRunThreads();
        FTerminateThread.reset();
        FTerminateThreadStarted = false;
    }
    Cleanup();
    InitDefaults();
    FJoinMode = false;
    FLimitByFurthestStream = false;
    FConverting = false;
    FStopRequested = false;
    FCompleted = false;
    FFinished = false;
    FTotalDuration = -1;
    InitOpts(FOptions, FSwsFlags);
}

void TCustomFFmpeg::Cleanup() {
    if (!EngineLibsLoaded())
        return;
    // 1-2: option contexts and audio work buffers.
    UninitOpts(FOptions);
    ffapi::av_freep(&FAudioBuf);
    ffapi::av_freep(&FAudioOut);
    FAllocatedAudioBufSize = 0;
    FAllocatedAudioOutSize = 0;
    ffapi::av_freep(&FInputTmp);
    ffapi::av_freep(&FSamples);
    FSamplesSize = 0;

    // 3-4: outputs. In join mode every entry is the same file: it is closed, tested and freed once.
    for (int I = 0; I < FOutputFileCount && I < MAX_FILES; ++I) {
        AVFormatContext* Oc = FOutputFiles[I];
        if (Oc) {
            if (Oc->oformat && !(Oc->oformat->flags & AVFMT_NOFILE) && Oc->pb)
                CloseFFmpegIO(&Oc->pb); // ours for a "unicode:" address, else the library's
            const std::string Path = Oc->url ? WideToUtf8(FFmpegFileNameToUnicode(Oc->url)) : std::string();
            ffapi::avformat_free_context(Oc);
            DeleteIfEmptyRegularFile(Path);
        }
        if (FJoinMode) {
            FOutputFiles.fill(nullptr);
            break;
        }
        FOutputFiles[I] = nullptr;
    }
    FOutputFileCount = 0;
    FOutputWritten.fill(false);
    FOutputStarved.fill(false);

    // 5: inputs.
    for (int I = 0; I < FInputFileCount && I < MAX_FILES; ++I)
        if (FInputFiles[I])
            ffapi::avformat_close_input(&FInputFiles[I]);
    for (AVIOContext*& Pb : FInputFilesIO)
        if (Pb)
            UnicodeAVIOClose(&Pb);
    FInputFileCount = 0;
    // Decoder and encoder contexts that no run took over.
    FreeStreamSlots();

    // 6-7: option state of the last output.
    FIntraMatrix.reset();
    FInterMatrix.reset();
    if (FVStatsFile) {
        ffapi::my_fclose(FVStatsFile);
        FVStatsFile = nullptr;
    }
    FVStatsFileName.reset();
    FVideoCodecName.reset();
    FAudioCodecName.reset();
    FSubtitleCodecName.reset();
    FVideoStandard.reset();
    FRcOverrideString.reset();
    FVideoLanguage.clear();
    FAudioLanguage.clear();
    FSubtitleLanguage.clear();
    FSubtitleCodecTag = 0;

    // 8-12: buffers, hooks, filter graph, converters and preview.
    ffapi::av_freep(&FBitBuffer);
    ReleaseFrameHooks();
    ffapi::av_freep(&FPreProcessBuffer);
    FPreProcessBufferSize = 0;
    if (FFilterGraph)
        ffapi::avfilter_graph_free(&FFilterGraph);
    ResetRGBConverter(*FHookConverter);
    FreePreview();
}

std::shared_ptr<TConvertThread> TCustomFFmpeg::Start(bool ABackground, TThreadPriority APriority) {
    // Test and claim under the run lock, as a stop claims a task never started: a batch starting
    // this task on one thread and its own Stop on another cannot both act, so the task runs or
    // ends unstarted, with one notice. The claimed run is visible to a stop at once, its
    // conversion thread included, so a stop breaks it (and waits for it) from here on.
    std::shared_ptr<TConvertThread> Thread;
    {
        std::lock_guard<std::mutex> G(FRunControl->Lock);
        if (FConverting || FFinished || FTerminateThreadStarted)
            return nullptr;
        FConverting = true;
        FStopSeenAt = 0;
        FStopRequested = false;
        FCompleted = false;
        FFinished = false;
        if (ABackground && FOutputFileCount > 0 && FInputFileCount > 0) {
            Thread = std::make_shared<TConvertThread>(*this);
            Thread->FreeOnTerminate = true;
            Thread->SetPriority(APriority);
            FWorkerThread = Thread;
            FRunControl->WorkerActive = true;
            FRunControl->Paused = false;
        }
    }
    try {
        if (FOutputFileCount <= 0) {
            Cleanup();
            throw FFmpegException("At least one output file must be specified");
        }
        if (FInputFileCount == 0) {
            Cleanup();
            throw FFmpegException("At least one input file must be specified");
        }
    } catch (const std::exception& E) {
        GetFFLogger()->Log(this, llQuiet, E.what());
        FErrorOccurred = true;
        FExceptionMessage = E.what();
        DoTerminate(); // the handler may free this object: nothing is touched afterwards
        return nullptr;
    }

    if (Thread) {
        FRunThreads.push_back(Thread);
        return Thread;
    }
    DoConvert();
    return nullptr;
}

void TCustomFFmpeg::DoConvert() {
    FCompleted = false;
    // A run started while its batch is paused does nothing, not even its set-up, until resumed.
    WaitWhilePaused();
    auto Record = [this](const std::string& Msg) {
        GetFFLogger()->Log(this, llQuiet, Msg);
        FErrorOccurred = true;
        FExceptionMessage = Msg;
    };
    try {
        Transcode();
    } catch (const std::exception& E) {
        Record(E.what());
    } catch (...) {
        Record("Unknown exception");
    }
    // The tail always runs to the notice; a failure in it is recorded unless the run already failed.
    try {
        // A run that did not complete removes the outputs it made and no packet reached: they
        // hold a header at most, which no player reads. A stopped run also removes those that lack
        // a stream's first packet: a file without its picture or sound.
        std::vector<std::string> Unwritten;
        if (!FCompleted)
            for (int I = 0; I < FOutputFileCount && I < MAX_FILES; ++I)
                if (FOutputFiles[size_t(I)] && FOutputFiles[size_t(I)]->url &&
                    (!FOutputWritten[size_t(I)] || FOutputStarved[size_t(I)]))
                    Unwritten.push_back(WideToUtf8(FFmpegFileNameToUnicode(FOutputFiles[size_t(I)]->url)));
        CloseOpenEncoders(FOpenedEncoders);
        CloseOpenDecoders(FOpenedDecoders);
        Cleanup();
        for (const std::string& Path : Unwritten)
            DeleteRegularFile(Path);
    } catch (const std::exception& E) {
        if (!FErrorOccurred)
            Record(E.what());
    }
    DoTerminate(); // last step: the notice may free this object
}

void TCustomFFmpeg::DoTerminate() {
    std::shared_ptr<TRunControl> Control = FRunControl;
    {
        // Together under the lock: a stop never finds the task neither running nor finished.
        std::lock_guard<std::mutex> G(Control->Lock);
        FFinished = true;
        FConverting = false;
        FWorkerThread.reset();
        Control->WorkerActive = false;
        Control->Paused = false;
    }
    Control->Changed.notify_all();
    SignalMainThread();
    // A copy: a handler that frees this object must not free the function it is running.
    TNotifyEvent Handler = FOnTerminate;
    if (Handler)
        Handler(*this);
}

std::shared_ptr<TConvertThread> TCustomFFmpeg::WorkerThread() const {
    std::lock_guard<std::mutex> G(FRunControl->Lock);
    return FWorkerThread;
}

bool TCustomFFmpeg::Paused() const {
    std::lock_guard<std::mutex> G(FRunControl->Lock);
    return FRunControl->Paused;
}

std::shared_ptr<TConvertThread> TCustomFFmpeg::RequestBreak() {
    // The first request starts the stop's drain budget.
    int64_t None = 0;
    FStopSeenAt.compare_exchange_strong(None, SteadyMicroseconds());
    FStopRequested = true;
    std::shared_ptr<TConvertThread> Worker;
    {
        std::lock_guard<std::mutex> G(FRunControl->Lock);
        Worker = FWorkerThread;
        FRunControl->Paused = false; // a paused run goes on to see the stop
    }
    FRunControl->Changed.notify_all();
    // A run whose thread was never started ends through its normal path, seeing the stop at once.
    if (Worker && Worker->Suspended())
        Worker->Start();
    return Worker;
}

void TCustomFFmpeg::BreakConversion(bool AWait) {
    std::shared_ptr<TConvertThread> Worker = RequestBreak();
    if (!Worker)
        return;
    auto Wait = std::make_shared<TWaitThread>(FRunControl);
    Wait->FreeOnTerminate = !AWait;
    Wait->Start();
    // The conversion thread itself (a notice handler) cannot wait for its own end.
    if (AWait && Worker->ThreadID() != CurrentThreadID())
        Wait->WaitFor();
}

TCustomFFmpeg::TStopAction TCustomFFmpeg::ClaimStop() {
    std::lock_guard<std::mutex> G(FRunControl->Lock);
    if (FConverting)
        return TStopAction::Break;
    if (FFinished || FTerminateThreadStarted)
        return TStopAction::None; // ended, or its notice is on its way
    FTerminateThreadStarted = true;
    return TStopAction::Notice;
}

void TCustomFFmpeg::Stop(bool AWait) {
    switch (ClaimStop()) {
    case TStopAction::Break:
        BreakConversion(AWait);
        break;
    case TStopAction::Notice:
        RaiseTerminateFromThread(AWait);
        break;
    case TStopAction::None:
        break;
    }
}

void TCustomFFmpeg::AskToStop() {
    switch (ClaimStop()) {
    case TStopAction::Break:
        RequestBreak();
        break;
    case TStopAction::Notice:
        RaiseTerminateFromThread(false);
        break;
    case TStopAction::None:
        break;
    }
}

void TCustomFFmpeg::WaitForStop() {
    const TThreadID Self = CurrentThreadID();
    if (std::shared_ptr<TConvertThread> Worker = WorkerThread(); Worker && Worker->ThreadID() != Self) {
        auto Wait = std::make_shared<TWaitThread>(FRunControl);
        Wait->Start();
        Wait->WaitFor();
    }
    if (FTerminateThread && FTerminateThread->ThreadID() != Self)
        FTerminateThread->WaitFor();
}

void TCustomFFmpeg::RaiseTerminateFromThread(bool AWait) {
    auto Thread = std::make_shared<FFmpeg::TDoTerminateThread>(*this);
    Thread->FreeOnTerminate = !AWait;
    FRunThreads.push_back(Thread);
    FTerminateThread = Thread;
    Thread->Start();
    if (AWait)
        Thread->WaitFor();
}

void TCustomFFmpeg::Pause() {
    std::lock_guard<std::mutex> G(FRunControl->Lock);
    if (FWorkerThread && !FRunControl->Paused)
        FRunControl->Paused = true;
}

void TCustomFFmpeg::Resume() {
    {
        std::lock_guard<std::mutex> G(FRunControl->Lock);
        if (!FWorkerThread || !FRunControl->Paused)
            return;
        FRunControl->Paused = false;
    }
    FRunControl->Changed.notify_all();
}

void TCustomFFmpeg::WaitWhilePaused() {
    std::unique_lock<std::mutex> L(FRunControl->Lock);
    FRunControl->Changed.wait(L, [this] { return !FRunControl->Paused || FStopRequested.load(); });
}

void TCustomFFmpeg::EndRun() {
    try {
        BreakConversion(true);
    } catch (...) {
    }
    WaitForRunThreads();
}

void TCustomFFmpeg::WaitForRunThreads() {
    const TThreadID Self = CurrentThreadID();
    for (auto& Thread : FRunThreads) {
        // Freed from its own notice: that thread touches nothing of this object afterwards.
        if (Thread->ThreadID() == Self)
            continue;
        if (!Thread->Suspended())
            Thread->WaitFor();
    }
    FRunThreads.clear();
}

void TConvertThread::Execute() {
    FEngine.DoConvert();
}

void TWaitThread::Execute() {
    std::unique_lock<std::mutex> L(FControl->Lock);
    FControl->Changed.wait(L, [this] { return !FControl->WorkerActive; });
}

void FFmpeg::TDoTerminateThread::Execute() {
    FEngine.DoTerminate();
}

} // namespace trx
