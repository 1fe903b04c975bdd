// The encoder component: tasks, scheduling, events and their locks.
#include "engine/Vexlo.h"

#include "engine/AVProbe.h"
#include "engine/CodecThreads.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "engine/FFmpegThreads.h"
#include "engine/FileIdentity.h"
#include "engine/UnicodeProtocol.h"
#include "engine/VexloOptions.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace trx {

namespace {

using TGuard = TMainAwareGuard<TCriticalSection>;

template <class T> std::shared_ptr<const T> Wrap(T Handler) {
    return Handler ? std::make_shared<const T>(std::move(Handler)) : nullptr;
}

template <class T> T Unwrap(const std::shared_ptr<const T>& Slot) {
    return Slot ? *Slot : T();
}

} // namespace

// ---- The notice thread ----

namespace Vexlo {

void TDoTerminateThread::Post(const TTerminateInfo& Info) {
    {
        std::lock_guard<std::mutex> G(FLock);
        FQueue.push_back(Info);
    }
    FChanged.notify_all();
}

void TDoTerminateThread::Finish() {
    {
        std::lock_guard<std::mutex> G(FLock);
        FClosing = true;
    }
    FChanged.notify_all();
}

bool TDoTerminateThread::Idle() const {
    std::lock_guard<std::mutex> G(FLock);
    return FQueue.empty() && !FBusy;
}

void TDoTerminateThread::Execute() {
    std::unique_lock<std::mutex> L(FLock);
    for (;;) {
        FChanged.wait(L, [this] { return !FQueue.empty() || FClosing; });
        if (FQueue.empty())
            break;
        TTerminateInfo Info = std::move(FQueue.front());
        FQueue.pop_front();
        FBusy = true;
        L.unlock();
        // The handler of the moment: one detached meanwhile (a closing window) is not called.
        if (TTerminateEvent Handler = FOwner.OnTerminate()) {
            try {
                Handler(FOwner, Info);
            } catch (const std::exception& E) {
                GetFFLogger()->Log(&FOwner, llError, E.what());
            } catch (...) {
                GetFFLogger()->Log(&FOwner, llError, "Unknown exception in the terminate handler");
            }
        }
        L.lock();
        FBusy = false;
        SignalMainThread();
    }
}

} // namespace Vexlo

// ---- Construction ----

TCustomVexlo::TCustomVexlo()
    : FProbe(std::make_unique<TAVProbe>()), FNotifier(std::make_shared<Vexlo::TDoTerminateThread>(*this)) {}

TCustomVexlo::~TCustomVexlo() {
    // Nothing starts any more; a batch still running is stopped and its notices raised.
    try {
        StopTask(true);
    } catch (...) {
    }
    if (!FNotifier->Suspended()) {
        FNotifier->Finish();
        FNotifier->WaitFor();
    }
    FTasks.Clear();
    FProbe.reset();
    // No notice may still hold a lock when it goes.
    for (TCriticalSection* Lock : {&FHookLock, &FPreviewLock, &FProgressLock, &FTerminateLock}) {
        MainAwareLock(*Lock);
        Lock->unlock();
    }
}

// ---- Events ----

TCustomHookEvent TCustomVexlo::OnCustomHook() const {
    return Unwrap(FOnCustomHook.load());
}
void TCustomVexlo::SetOnCustomHook(TCustomHookEvent Handler) {
    FOnCustomHook.store(Wrap(std::move(Handler)));
}
TPreviewBitmapEvent TCustomVexlo::OnPreviewBitmap() const {
    return Unwrap(FOnPreviewBitmap.load());
}
void TCustomVexlo::SetOnPreviewBitmap(TPreviewBitmapEvent Handler) {
    FOnPreviewBitmap.store(Wrap(std::move(Handler)));
}
TProgressEvent TCustomVexlo::OnProgress() const {
    return Unwrap(FOnProgress.load());
}
void TCustomVexlo::SetOnProgress(TProgressEvent Handler) {
    FOnProgress.store(Wrap(std::move(Handler)));
}
TTerminateEvent TCustomVexlo::OnTerminate() const {
    return Unwrap(FOnTerminate.load());
}
void TCustomVexlo::SetOnTerminate(TTerminateEvent Handler) {
    FOnTerminate.store(Wrap(std::move(Handler)));
}

// ---- Libraries ----

bool TCustomVexlo::AVLibLoaded() const {
    return FFLoader.LibsLoaded(EngineLibraries);
}

bool TCustomVexlo::LoadAVLib(const std::u16string& Folder) {
    FFLoader.SetLibraryPath(Folder);
    if (FFLoader.LoadLibs(EngineLibraries))
        return true;
    LastErrMsg = FFLoader.GetLastErrMsg();
    return false;
}

// ---- Tasks and outputs ----

void TCustomVexlo::CheckWorking(const char* Operation) {
    if (FWorking.load()) {
        char Msg[96];
        std::snprintf(Msg, sizeof Msg, "Cannot %s while working.", Operation);
        throw VexloException(Msg);
    }
}

std::unique_ptr<TFFmpeg> TCustomVexlo::CreateTask() {
    return std::make_unique<TFFmpeg>();
}

int TCustomVexlo::AddTask(const std::u16string& FileName, TInputOptions* Options) {
    CheckWorking("AddTask");
    std::unique_ptr<TFFmpeg> Task = CreateTask();
    try {
        Task->Reset();
        Task->OptVerbose(FVerbose);
        Task->SetPreviewFlags((FPreview.load() ? 1u : 0u) | (FPreviewBitmap.load() ? 2u : 0u));
        Task->FOnPreviewBitmap = [this](TCustomFFmpeg& Sender, TBitmap& Bitmap, int32_t FrameNumber,
                                        int64_t PTS) { DoPreviewBitmap(Sender, Bitmap, FrameNumber, PTS); };
        if (Options) {
            if (Options->FileName.empty())
                Options->FileName = FileName;
            Task->SetInputOptions(Task->FInputFileCount, *Options);
            Task->ApplyOptionText(Options->ExtOptions, 2);
            Task->OptFormat(Options->FileFormat);
            Task->SetStartTime(Options->StartTime);
            Task->SetProgramID(Options->ProgramID);
        }
        if (!Task->OpenInputFile(FileName)) {
            LastErrMsg = Task->FLastErrMsg;
            return -1;
        }
        const int Input = Task->FInputFileCount - 1;
        Task->GetProbe(Input)->AttachContext(Task->FInputFiles[Input]);
        Task->FOnProgress = [this](TCustomFFmpeg& Sender, int32_t FileIndex, int32_t FrameNumber, int32_t FPS,
                                   float Quality, float BitRate, int64_t CurrentSize, int64_t CurrentDuration,
                                   int64_t TotalDuration) {
            DoProgress(Sender, FileIndex, FrameNumber, FPS, Quality, BitRate, CurrentSize, CurrentDuration,
                       TotalDuration);
        };
        Task->FOnTerminate = [this](TCustomFFmpeg& Sender) { DoTerminate(Sender); };
    } catch (const std::exception& E) {
        LastErrMsg = E.what();
        return -1;
    }
    return FTasks.Add(std::move(Task));
}

bool TCustomVexlo::SetOutputFile(int TaskIndex, const std::u16string& FileName, TOutputOptions* Options) {
    CheckWorking("SetOutputFile");
    TFFmpeg* Task = FTasks.GetItem(TaskIndex);
    if (Task->FOutputFileCount >= MAX_FILES) {
        char Msg[64];
        std::snprintf(Msg, sizeof Msg, "max output files %d reached", MAX_FILES);
        LastErrMsg = Msg;
        return false;
    }
    // Opening empties the file: no other task of the batch may read or write it.
    const std::string Url = UnicodeToFFmpegFileName(FileName);
    for (int I = 0; I < FTasks.Count(); ++I) {
        if (I == TaskIndex)
            continue;
        const std::string Refusal = SameFileRefusal(*FTasks.GetItem(I), Url, true);
        if (!Refusal.empty()) {
            LastErrMsg = Refusal;
            return false;
        }
    }
    const int Index = Task->FOutputFileCount;
    try {
        bool Join = false;
        if (Options) {
            if (Options->FileName.empty())
                Options->FileName = FileName;
            Task->SetOutputOptions(Index, *Options);
            ApplyTarget(*Task, *Options);
            Task->ApplyOptionText(Options->ExtOptions, 2);
            ApplyOutputOptions(*Task, *Options);
            Task->ApplyOptionText(Options->ExtOptions, 1);
            if (Options->CustomHook)
                Task->FOnCustomHook = [this](TCustomFFmpeg& Sender, TBitmap& Bitmap, int32_t FrameNumber,
                                             int64_t PTS, bool& Update, bool& StopHooking) {
                    DoCustomHook(Sender, Bitmap, FrameNumber, PTS, Update, StopHooking);
                };
            Join = Options->Join;
        } else {
            Task->ClearOutputOptions(Index);
        }
        if (Task->OpenOutputFile(FileName, Join) < 0) {
            LastErrMsg = Task->FLastErrMsg;
            Task->ClearOutputOptions(Index);
            return false;
        }
        if (Options)
            Task->ApplyOptionText(Options->ExtOptions, 0);
    } catch (const std::exception& E) {
        LastErrMsg = E.what();
        // What this output's options had set stays behind in the task: its forced format must not
        // open the task's next output.
        Task->FForcedFormat.clear();
        return false;
    }
    return true;
}

void TCustomVexlo::RemoveTask(int TaskIndex) {
    CheckWorking("RemoveTask");
    FTasks.Delete(TaskIndex);
}

void TCustomVexlo::ClearTasks() {
    {
        TGuard G(FTerminateLock);
        if (FWorking.load() && !FAllDone.load())
            throw VexloException("Cannot ClearTasks while working.");
    }
    // The last task's thread may still be leaving its notice: freeing a task waits for its threads.
    FTasks.Clear();
    LastErrMsg.clear();
    TGuard G(FTerminateLock);
    FFinishedCount = 0;
    FNextTaskIndex = -1;
    FPendingCount = 0;
    FPaused = false;
    FStartedByBatch.clear();
    FAllDone = false;
    FThreadMode = false;
    FWorking = false;
}

// ---- Scheduling ----

void TCustomVexlo::StartTask(int N) {
    CheckWorking("StartTask");
    const bool Threaded = N > 0;
    {
        TGuard G(FTerminateLock);
        FFinishedCount = 0;
        FNextTaskIndex = 0;
        FPendingCount = FTasks.Count();
        // Inline, one task has the machine to itself.
        const int AtOnce = Threaded ? std::min(N, FTasks.Count()) : 1;
        FBatchCodecThreads =
            FCodecThreads.load() > 0 ? FCodecThreads.load() : CodecThreadsPerTask(MachineCores(), AtOnce);
        FPaused = false;
        FStartedByBatch.assign(size_t(FTasks.Count()), 0);
        FAllDone = false;
        FThreadMode = Threaded;
        FWorking = true;
    }
    if (Threaded)
        FNotifier->Start();
    if (FTasks.Count() == 0) {
        // An empty batch is done at once: otherwise it would stay running and refuse Clear.
        TGuard G(FTerminateLock);
        RaiseAllDone();
        return;
    }
    if (!Threaded) {
        for (;;) {
            {
                TGuard G(FTerminateLock);
                if (FPendingCount <= 0)
                    break;
            }
            StartNextTask();
        }
        return;
    }
    // The first N; each ending task starts the next. A task refused at its start has already
    // handed its place on when StartNextTask returns. Held throughout, so an ending task cannot
    // take a task from under the loop.
    TGuard G(FTerminateLock);
    for (int I = 0; I < N && FPendingCount > 0; ++I)
        StartNextTask();
}

void TCustomVexlo::StartNextTask() {
    MainAwareLock(FTerminateLock);
    std::unique_lock<TCriticalSection> L(FTerminateLock, std::adopt_lock);
    TFFmpeg* Task = nullptr;
    while (!Task && FPendingCount > 0) {
        --FPendingCount;
        const int Index = FNextTaskIndex++;
        Task = FTasks.GetItem(Index);
        // Stopped on its own while it waited: it has ended (or its notice is on the way) and
        // takes no place; the next waiting task has it.
        if (Task->Ended())
            Task = nullptr;
        else
            FStartedByBatch[size_t(Index)] = 1;
    }
    if (!Task)
        return;
    Task->FProgressInterval = int64_t(FProgressInterval.load()) * 1000;
    Task->FCodecThreads = FBatchCodecThreads;
    if (FThreadMode.load()) {
        // Started under the lock: a stop taking the lock next sees it running and stops it, and a
        // pause taking it next finds it to pause.
        if (std::shared_ptr<TConvertThread> Thread = Task->Start(true, FThreadPriority.load())) {
            if (FPaused)
                Task->Pause();
            Thread->Start();
        }
        return;
    }
    // Inline the run is the whole conversion: the lock is not held across it, since a stop from a
    // handler ends the waiting tasks on other threads, which take it.
    L.unlock();
    Task->Start(false, FThreadPriority.load());
}

void TCustomVexlo::RaiseTerminate(const TTerminateInfo& Info) {
    TTerminateEvent Handler = OnTerminate();
    if (!Handler)
        return;
    FTerminateInfo = Info;
    if (FThreadMode.load())
        FNotifier->Post(FTerminateInfo);
    else
        Handler(*this, FTerminateInfo);
}

void TCustomVexlo::RaiseAllDone() {
    TTerminateInfo Info;
    Info.TaskIndex = -1;
    Info.Finished = true;
    Info.Exception = false;
    // Set first: a handler of the notice finds the batch done (and Clear allowed).
    FAllDone = true;
    RaiseTerminate(Info);
    SignalMainThread();
}

void TCustomVexlo::DoTerminate(TCustomFFmpeg& Sender) {
    TGuard G(FTerminateLock);
    TTerminateInfo Info;
    Info.TaskIndex = FTasks.IndexOf(&Sender);
    Info.Finished = Sender.FCompleted.load();
    Info.Exception = Sender.FErrorOccurred;
    Info.ExceptionMsg = Sender.FExceptionMessage;
    RaiseTerminate(Info);
    ++FFinishedCount;
    const bool HeldPlace = Info.TaskIndex >= 0 && size_t(Info.TaskIndex) < FStartedByBatch.size() &&
                           FStartedByBatch[size_t(Info.TaskIndex)];
    if (FPendingCount > 0) {
        if (FThreadMode.load() && HeldPlace)
            StartNextTask();
    } else if (FFinishedCount >= FTasks.Count() && FWorking.load() && !FAllDone.load()) {
        RaiseAllDone();
    }
}

// ---- Pause, resume, stop ----

// Under the batch lock, so a task that an ending one starts meanwhile is either paused here or
// starts paused.
void TCustomVexlo::PauseTask() {
    TGuard G(FTerminateLock);
    FPaused = true;
    FTasks.PauseAll();
}

void TCustomVexlo::ResumeTask() {
    TGuard G(FTerminateLock);
    FPaused = false;
    FTasks.ResumeAll();
}

void TCustomVexlo::StopTask(bool AWait) {
    // Only a running batch: stopping idle tasks would end them unstarted, and a later start would
    // then wait forever for their notices.
    if (!FWorking.load() || FAllDone.load())
        return;
    {
        TGuard G(FTerminateLock);
        FPendingCount = 0;
    }
    FTasks.StopAll(AWait);
    if (AWait)
        WaitForBatchEnd();
}

void TCustomVexlo::WaitForBatchEnd() {
    // Inline, the batch is further up this very stack; off the main thread (a handler of a
    // conversion or of the notice thread) waiting could wait for the waiter itself.
    if (!FThreadMode.load() || !IsMainThread())
        return;
    WaitWithDrain([this] { return FAllDone.load() && FNotifier->Idle(); });
}

// ---- Notices of the tasks ----

void TCustomVexlo::DoProgress(TCustomFFmpeg& Sender, int32_t FileIndex, int32_t FrameNumber, int32_t FPS,
                              float Quality, float BitRate, int64_t CurrentSize, int64_t CurrentDuration,
                              int64_t TotalDuration) {
    TProgressEvent Handler = OnProgress();
    if (!Handler)
        return;
    TGuard G(FProgressLock);
    FProgressInfo.TaskIndex = FTasks.IndexOf(&Sender);
    FProgressInfo.FileIndex = FileIndex;
    FProgressInfo.FrameNumber = FrameNumber;
    FProgressInfo.FPS = FPS;
    FProgressInfo.Quality = Quality;
    FProgressInfo.BitRate = BitRate;
    FProgressInfo.CurrentSize = CurrentSize;
    FProgressInfo.CurrentDuration = CurrentDuration;
    FProgressInfo.TotalDuration = TotalDuration;
    if (!FTriggerEventInMainThread.load()) {
        Handler(*this, &FProgressInfo);
    } else if (HoldsEngineLock()) {
        // A holder of CodecLock or PreviewLock never waits for the main thread: it gets a copy.
        auto Copy = std::make_shared<TProgressInfo>(FProgressInfo);
        QueueInMainThread([this, Handler, Copy] { Handler(*this, Copy.get()); });
    } else {
        CallInMainThread([&] { Handler(*this, &FProgressInfo); });
    }
}

void TCustomVexlo::DoPreviewBitmap(TCustomFFmpeg& Sender, TBitmap& Bitmap, int32_t FrameNumber, int64_t PTS) {
    TPreviewBitmapEvent Handler = OnPreviewBitmap();
    if (!Handler)
        return;
    TGuard G(FPreviewLock);
    FPreviewInfo.TaskIndex = FTasks.IndexOf(&Sender);
    FPreviewInfo.Bitmap = &Bitmap;
    FPreviewInfo.FrameNumber = FrameNumber;
    FPreviewInfo.PTS = PTS;
    if (!FTriggerEventInMainThread.load()) {
        Handler(*this, FPreviewInfo);
    } else if (HoldsEngineLock()) {
        // The engine's preview step holds PreviewLock: the picture travels as a copy, unwaited.
        auto Picture = std::make_shared<TBitmap>(Bitmap);
        TPreviewInfo Info = FPreviewInfo;
        Info.Bitmap = nullptr;
        QueueInMainThread([this, Handler, Picture, Info]() mutable {
            Info.Bitmap = Picture.get();
            Handler(*this, Info);
        });
    } else {
        CallInMainThread([&] { Handler(*this, FPreviewInfo); });
    }
    FPreviewInfo.Bitmap = nullptr;
}

void TCustomVexlo::DoCustomHook(TCustomFFmpeg& Sender, TBitmap& Bitmap, int32_t FrameNumber, int64_t PTS,
                                bool& Update, bool& StopHooking) {
    TCustomHookEvent Handler = OnCustomHook();
    if (!Handler)
        return;
    TGuard G(FHookLock);
    FHookInfo.TaskIndex = FTasks.IndexOf(&Sender);
    FHookInfo.Bitmap = &Bitmap;
    FHookInfo.FrameNumber = FrameNumber;
    FHookInfo.PTS = PTS;
    FHookInfo.Update = Update;
    FHookInfo.StopHooking = StopHooking;
    Handler(*this, &FHookInfo); // on the conversion thread, never handed over
    Update = FHookInfo.Update;
    StopHooking = FHookInfo.StopHooking;
    FHookInfo.Bitmap = nullptr;
}

// ---- Published properties ----

void TVexlo::SetPreview(bool Value) {
    FTasks.SetPreview(Value);
    FPreview = Value;
}

void TVexlo::SetPreviewBitmap(bool Value) {
    FTasks.SetPreviewBitmap(Value);
    FPreviewBitmap = Value;
}

void TVexlo::SetProgressInterval(int32_t Value) {
    FProgressInterval = Value < 101 ? 100 : Value;
}

} // namespace trx
