// The encoder component: the one way the application drives the engine. It loads the libraries,
// owns a probe for the application, turns input files and option records into conversion tasks,
// runs them N at a time on conversion threads (or one after another on the calling thread), and
// turns each task's notices into the component's four events, each record under a lock of its own.
//
// Threads: every operation is called on the main thread. Progress and preview events are handed to
// the main thread (when TriggerEventInMainThread is set) while their record's lock is held, so
// notices of parallel tasks reach the handler one at a time. Terminate notices of a threaded batch
// come from one notice thread of the component, in the order the tasks ended, the all-done notice
// (TaskIndex -1) last. Every wait of the main thread keeps serving handed-over calls.
#pragma once

#include "engine/FFmpegTask.h"
#include "platform/Bitmap.h"
#include "platform/Locks.h"
#include "platform/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace trx {

class TAVProbe;

struct THookInfo {
    int32_t TaskIndex = 0;
    TBitmap* Bitmap = nullptr; // the frame; the handler may change it and set Update
    int32_t FrameNumber = 0;
    int64_t PTS = 0;          // us
    bool Update = false;      // in and out
    bool StopHooking = false; // in and out
};
using PHookInfo = THookInfo*;

struct TProgressInfo {
    int32_t TaskIndex = 0;
    int32_t FileIndex = 0;
    int32_t FrameNumber = 0;
    int32_t FPS = 0;
    float Quality = 0.0f;
    float BitRate = 0.0f;        // kbit/s
    int64_t CurrentSize = 0;     // bytes
    int64_t CurrentDuration = 0; // us
    int64_t TotalDuration = 0;   // us
};
using PProgressInfo = TProgressInfo*;

struct TPreviewInfo {
    int32_t TaskIndex = 0;
    TBitmap* Bitmap = nullptr;
    int32_t FrameNumber = 0;
    int64_t PTS = 0; // us
};

struct TTerminateInfo {
    int32_t TaskIndex = 0; // -1: the all-done notice
    bool Finished = false; // ran to its end without a stop
    bool Exception = false;
    std::string ExceptionMsg;
};

class TCustomVexlo;

// Sender is always the component.
using TCustomHookEvent = std::function<void(TCustomVexlo& Sender, PHookInfo AHookInfo)>;
using TPreviewBitmapEvent = std::function<void(TCustomVexlo& Sender, const TPreviewInfo& APreviewInfo)>;
using TProgressEvent = std::function<void(TCustomVexlo& Sender, PProgressInfo AProgressInfo)>;
using TTerminateEvent = std::function<void(TCustomVexlo& Sender, const TTerminateInfo& ATerminateInfo)>;

// Misuse of the component ("Cannot %s while working."); not an engine failure.
class VexloException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

namespace Vexlo {

// Raises the terminate and all-done notices of a threaded batch, one after another in the order
// they were posted. One per component, joined when the component goes, so no notice outlives it.
class TDoTerminateThread : public TThread {
public:
    explicit TDoTerminateThread(TCustomVexlo& Owner) : FOwner(Owner) {}

    void Post(const TTerminateInfo& Info);
    // No further posts: the thread ends once every posted notice has been raised.
    void Finish();
    // Every posted notice has been raised.
    bool Idle() const;

protected:
    void Execute() override;

private:
    TCustomVexlo& FOwner;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TTerminateInfo> FQueue;
    bool FBusy = false;
    bool FClosing = false;
};

} // namespace Vexlo

class TCustomVexlo {
public:
    TCustomVexlo();
    virtual ~TCustomVexlo();
    TCustomVexlo(const TCustomVexlo&) = delete;
    TCustomVexlo& operator=(const TCustomVexlo&) = delete;

    static std::string Version() { return "3.0"; }

    bool AVLibLoaded() const;
    bool LoadAVLib(const std::u16string& Folder);

    int TasksCount() const { return FTasks.Count(); }
    // The new task's index, or -1 with LastErrMsg. A given record whose FileName is empty gets
    // the call's file name.
    int AddTask(const std::u16string& FileName, TInputOptions* Options = nullptr);
    bool SetOutputFile(int TaskIndex, const std::u16string& FileName, TOutputOptions* Options = nullptr);
    // N > 0: N tasks at a time on conversion threads; 0: every task to its end inside the call.
    void StartTask(int N);
    void PauseTask();
    void ResumeTask();
    void StopTask(bool AWait);
    void RemoveTask(int TaskIndex);
    void ClearTasks();

    TAVProbe& Probe() { return *FProbe; }
    TFFmpeg* Task(int Index) const { return FTasks.GetItem(Index); }

    // Threads of each task's decoders and encoders: 0 (the default) shares the machine's
    // processors among the tasks that run at once; any other value is taken as it is.
    int CodecThreads() const { return FCodecThreads.load(); }
    void SetCodecThreads(int Threads) { FCodecThreads = Threads > 0 ? Threads : 0; }

    bool Working() const { return FWorking.load(); }
    bool AllDone() const { return FAllDone.load(); }

    // Text of the last failed LoadAVLib, AddTask or SetOutputFile.
    std::string LastErrMsg;

    // Events: set and read without waiting, even while conversion threads raise them.
    TCustomHookEvent OnCustomHook() const;
    void SetOnCustomHook(TCustomHookEvent Handler);
    TPreviewBitmapEvent OnPreviewBitmap() const;
    void SetOnPreviewBitmap(TPreviewBitmapEvent Handler);
    TProgressEvent OnProgress() const;
    void SetOnProgress(TProgressEvent Handler);
    TTerminateEvent OnTerminate() const;
    void SetOnTerminate(TTerminateEvent Handler);

protected:
    virtual void DoCustomHook(TCustomFFmpeg& Sender, TBitmap& Bitmap, int32_t FrameNumber, int64_t PTS,
                              bool& Update, bool& StopHooking);
    virtual void DoPreviewBitmap(TCustomFFmpeg& Sender, TBitmap& Bitmap, int32_t FrameNumber, int64_t PTS);
    virtual void DoProgress(TCustomFFmpeg& Sender, int32_t FileIndex, int32_t FrameNumber, int32_t FPS,
                            float Quality, float BitRate, int64_t CurrentSize, int64_t CurrentDuration,
                            int64_t TotalDuration);
    virtual void DoTerminate(TCustomFFmpeg& Sender);

    // A new, empty task; the component sets it up.
    virtual std::unique_ptr<TFFmpeg> CreateTask();

    void CheckWorking(const char* Operation);
    void StartNextTask();

    // Property values, published by TVexlo.
    std::atomic<bool> FPreview{false};
    std::atomic<bool> FPreviewBitmap{false};
    std::atomic<int32_t> FProgressInterval{500}; // ms
    std::atomic<TThreadPriority> FThreadPriority{tpNormal};
    std::atomic<bool> FTriggerEventInMainThread{true};
    std::atomic<int32_t> FCodecThreads{0};

    int32_t FVerbose = 1;
    THookInfo FHookInfo;
    TProgressInfo FProgressInfo;
    TTerminateInfo FTerminateInfo;
    TPreviewInfo FPreviewInfo;
    TCriticalSection FHookLock;
    TCriticalSection FPreviewLock;
    TCriticalSection FProgressLock;
    TCriticalSection FTerminateLock; // the holder may take it again
    std::unique_ptr<TAVProbe> FProbe;
    TFFmpegList FTasks;
    // Batch state, under FTerminateLock.
    int32_t FFinishedCount = 0;
    int32_t FNextTaskIndex = -1;
    int32_t FPendingCount = 0;
    int32_t FBatchCodecThreads = 1; // what every task of the running batch gets
    // The batch is paused: a task it starts meanwhile starts paused.
    bool FPaused = false;
    // Per task index: the batch started it, so its end hands a place on. A waiting task stopped
    // on its own never held one.
    std::vector<char> FStartedByBatch;
    // Read anywhere without the lock.
    std::atomic<bool> FAllDone{false};
    std::atomic<bool> FThreadMode{false};
    std::atomic<bool> FWorking{false};

private:
    friend class Vexlo::TDoTerminateThread;
    // Raises a terminate record: on the notice thread in thread mode, else at once.
    void RaiseTerminate(const TTerminateInfo& Info);
    void RaiseAllDone();
    // Waits, serving handed-over calls, until a stopped threaded batch has raised everything.
    void WaitForBatchEnd();

    template <class T> using TEventSlot = std::atomic<std::shared_ptr<const T>>;
    TEventSlot<TCustomHookEvent> FOnCustomHook;
    TEventSlot<TPreviewBitmapEvent> FOnPreviewBitmap;
    TEventSlot<TProgressEvent> FOnProgress;
    TEventSlot<TTerminateEvent> FOnTerminate;

    std::shared_ptr<Vexlo::TDoTerminateThread> FNotifier;
};

class TVexlo : public TCustomVexlo {
public:
    bool Preview() const { return FPreview.load(); }
    void SetPreview(bool Value);
    bool PreviewBitmap() const { return FPreviewBitmap.load(); }
    void SetPreviewBitmap(bool Value);
    // Milliseconds; any value below 101 is stored as 100.
    int32_t ProgressInterval() const { return FProgressInterval.load(); }
    void SetProgressInterval(int32_t Value);
    TThreadPriority ThreadPriority() const { return FThreadPriority.load(); }
    void SetThreadPriority(TThreadPriority Value) { FThreadPriority.store(Value); }
    bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
    void SetTriggerEventInMainThread(bool Value) { FTriggerEventInMainThread.store(Value); }
};

} // namespace trx
