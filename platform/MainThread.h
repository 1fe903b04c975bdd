// The main-thread dispatcher: worker threads hand calls to the main thread and wait until they have
// run. The main thread serves the queue from its event loop (through the wake-up callback the
// application installs) and from every wait it makes: WaitWithDrain, TThread::WaitFor and
// MainAwareLock. Nothing here knows Qt; engine tests have the test thread drain the queue itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>

namespace trx {

using TThreadID = pid_t;
using TThreadMethod = std::function<void()>;

// Wait time for the waiting helpers; kInfinite waits until the condition holds.
constexpr int kInfinite = -1;

// The kernel id of the calling thread (gettid).
TThreadID CurrentThreadID();

// Records the calling thread as the main thread. Called once at start-up (and by every test main)
// before any worker may hand over a call; calling it again moves the role to the calling thread.
void InitMainThread();
TThreadID MainThreadID();
bool IsMainThread();

// Called on the worker's thread each time a call is queued, so the main thread can be woken to run
// CheckSynchronize. The application installs
//   [] { QMetaObject::invokeMethod(qApp, [] { trx::CheckSynchronize(); }, Qt::QueuedConnection); }
// Empty: nobody is woken, the main thread finds the call at its next wait. Install before workers
// start.
void SetMainThreadWakeUp(std::function<void()> wake);

// Runs Method on the main thread. On the main thread: at once. On any other thread: queued, the
// wake-up callback is called, and the caller waits until the main thread has run it; an exception
// thrown by the call is rethrown here, in the caller. Throws std::logic_error when no main thread
// has been recorded.
void CallInMainThread(const TThreadMethod& Method);

// Like CallInMainThread, but a worker does not wait: the call is queued (in order with the waiting
// ones) and runs later on the main thread. For a thread that holds a lock the main thread may want
// (CodecLock, PreviewLock): it must never wait for the main thread. Its exception goes to the
// handler below.
void QueueInMainThread(TThreadMethod Method);

// Receives, on the main thread, what a queued (not waited-for) call threw; none installed: dropped.
void SetQueuedCallErrorHandler(std::function<void(std::exception_ptr)> Handler);

// Main thread only (does nothing elsewhere): runs every queued call, then returns whether any ran.
// With TimeoutMs > 0 and an empty queue, first waits up to that long for a call or a signal.
bool CheckSynchronize(int TimeoutMs = 0);

// Wakes a main thread that sleeps inside CheckSynchronize/WaitWithDrain so it checks its condition
// again. Threads call it when they end; anything a main-thread wait may depend on can call it.
void SignalMainThread();

// Waits until Done() is true or TimeoutMs has passed (kInfinite: no limit); returns Done()'s last
// value. On the main thread the queue is served meanwhile; elsewhere it simply polls. Done is
// checked often (every few milliseconds at worst), so it may be any cheap test.
bool WaitWithDrain(const std::function<bool()>& Done, int TimeoutMs = kInfinite);

// Takes a lock the way every thread may safely take CodecLock or PreviewLock: on the main thread a
// try-lock loop that keeps serving the queue (a worker holding the lock may be waiting for the main
// thread); on other threads a plain lock(). MainAwareLockFor gives up after TimeoutMs (kInfinite:
// never) and returns whether the lock is held.
template <class TMutex> bool MainAwareLockFor(TMutex& Lock, int TimeoutMs) {
    if (!IsMainThread() && TimeoutMs < 0) {
        Lock.lock();
        return true;
    }
    if (Lock.try_lock())
        return true;
    return WaitWithDrain([&Lock] { return Lock.try_lock(); }, TimeoutMs);
}

template <class TMutex> void MainAwareLock(TMutex& Lock) {
    MainAwareLockFor(Lock, kInfinite);
}

// A guard over MainAwareLock, for use as std::lock_guard.
template <class TMutex> class TMainAwareGuard {
public:
    explicit TMainAwareGuard(TMutex& Lock) : FLock(Lock) { MainAwareLock(FLock); }
    ~TMainAwareGuard() { FLock.unlock(); }
    TMainAwareGuard(const TMainAwareGuard&) = delete;
    TMainAwareGuard& operator=(const TMainAwareGuard&) = delete;

private:
    TMutex& FLock;
};

} // namespace trx
