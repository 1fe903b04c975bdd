// The thread class the engine's workers derive from: created suspended, started once, waited for,
// freed when it ends, with a scheduling priority that becomes the thread's nice value.
//
// Ownership: create threads with std::make_shared. A running thread holds a reference to itself
// until its last step, so a thread may outlive every other holder (FreeOnTerminate) and a holder's
// copy stays valid at the very moment the thread ends. Linux cannot suspend a running thread from
// outside, so "suspended" only means "not started yet"; halting a run is cooperative (a gate the
// run itself waits on).
#pragma once

#include "platform/MainThread.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace trx {

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The nice value a priority maps to: tpIdle 19, tpLowest 10, tpLower 5, every other 0.
int NiceOfPriority(TThreadPriority Priority);

class TThread : public std::enable_shared_from_this<TThread> {
public:
    using TThreadNotify = std::function<void(TThread& Sender)>;

    TThread();
    // A running thread holds itself, so the destructor only runs before the start or after the run.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread if it has not been started; does nothing afterwards. Returns once the thread
    // runs, so ThreadID is known. Throws std::logic_error unless the thread is owned by a shared_ptr.
    void Start();
    void Resume() { Start(); }

    // Waits for the end of the run (Execute and OnTerminate). On the main thread the queue of
    // CallInMainThread is served meanwhile. Returns true when the thread has ended, false on timeout
    // or when it was never started. Must not be called by the thread itself.
    bool WaitFor(int TimeoutMs = kInfinite);

    void Terminate() { FTerminated.store(true); }
    bool Terminated() const { return FTerminated.load(); }

    bool Suspended() const;
    bool Finished() const;

    // Stored before the start and applied by the thread as it begins; applied at once afterwards.
    void SetPriority(TThreadPriority Priority);
    TThreadPriority Priority() const;

    // The kernel id of the thread (0 until it has started).
    TThreadID ThreadID() const;

    // Informational: every thread is released when it ends and its last holder lets go.
    bool FreeOnTerminate = false;
    // Runs on the main thread (through CallInMainThread) after Execute, before the thread counts as
    // finished. Its exception is kept in FatalException when Execute left none.
    TThreadNotify OnTerminate;
    std::atomic<int> ReturnValue{0};
    // What escaped Execute, if anything; read after the end.
    std::exception_ptr FatalException;

    // A thread running Proc, created suspended with FreeOnTerminate set.
    static std::shared_ptr<TThread> CreateAnonymousThread(std::function<void()> Proc);

protected:
    virtual void Execute() = 0;

private:
    void Run(std::shared_ptr<TThread> Self);
    void ApplyPriority();

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::thread FHandle;
    bool FStarted = false;
    bool FFinished = false;
    bool FPrioritySet = false;
    TThreadPriority FPriority = tpNormal;
    TThreadID FThreadID = 0;
    std::atomic<bool> FTerminated{false};
};

} // namespace trx
