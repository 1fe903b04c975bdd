/*
 * Runs calls from other threads on the one thread recorded by InitMainThread, which must come
 * before the first call is handed over. A worker appends to a shared queue, wakes the main thread
 * and, in CallInMainThread, blocks until its call is done. The queue moves only while the main
 * thread is in CheckSynchronize, directly or through WaitWithDrain. One mutex guards the queue,
 * the signal count and the hooks, and it is released while a handed-over call runs.
 */
#include "platform/MainThread.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>

namespace trx {

namespace {

// A non-null Method marks a call whose sender waits; otherwise Owned holds the function. Done is
// written and read under the dispatcher's Lock.
struct TQueuedCall {
    const TThreadMethod* Method = nullptr; // a waiting caller's call, on its stack
    TThreadMethod Owned;                   // a queued call nobody waits for
    std::exception_ptr Error;
    bool Done = false;
};

// One process-wide queue. Mutex and condition variables are never destroyed, so workers still
// running at exit cannot touch a dead object.
struct TDispatcher {
    std::mutex Lock;
    std::condition_variable MainWake; // main thread: a call was queued or a signal came
    std::condition_variable CallDone; // workers: a call has run
    std::deque<std::shared_ptr<TQueuedCall>> Queue;
    // A count, not a flag, so a waiter compares it with the value it saw and nobody has to reset
    // it.
    uint64_t Signals = 0;
    std::function<void()> WakeUp;
    std::function<void(std::exception_ptr)> OnQueuedError;
};

TDispatcher& Dispatcher() {
    static TDispatcher* D = new TDispatcher;
    return *D;
}

std::atomic<TThreadID> GMainThreadID{0};

} // namespace

TThreadID CurrentThreadID() {
    thread_local const TThreadID Id = gettid();
    return Id;
}

void InitMainThread() {
    GMainThreadID.store(CurrentThreadID());
}

TThreadID MainThreadID() {
    return GMainThreadID.load();
}

bool IsMainThread() {
    return GMainThreadID.load() == CurrentThreadID();
}

void SetMainThreadWakeUp(std::function<void()> wake) {
    TDispatcher& D = Dispatcher();
    std::lock_guard<std::mutex> G(D.Lock);
    D.WakeUp = std::move(wake);
}

void CallInMainThread(const TThreadMethod& Method) {
    if (GMainThreadID.load() == 0)
        throw std::logic_error("CallInMainThread: no main thread has been recorded");
    // Waiting here would never end, since only this thread empties the queue.
    if (IsMainThread()) {
        Method();
        return;
    }
    TDispatcher& D = Dispatcher();
    auto Call = std::make_shared<TQueuedCall>();
    // A bare pointer is enough, because this function does not return before the call has run.
    Call->Method = &Method;
    std::function<void()> Wake;
    {
        std::lock_guard<std::mutex> G(D.Lock);
        D.Queue.push_back(Call);
        // Copied so that the hook runs outside Lock and may itself use the dispatcher.
        Wake = D.WakeUp;
    }
    D.MainWake.notify_all();
    if (Wake)
        Wake();
    std::unique_lock<std::mutex> G(D.Lock);
    D.CallDone.wait(G, [&] { return Call->Done; });
    if (Call->Error)
        std::rethrow_exception(Call->Error);
}

void QueueInMainThread(TThreadMethod Method) {
    if (GMainThreadID.load() == 0)
        throw std::logic_error("QueueInMainThread: no main thread has been recorded");
    if (IsMainThread()) {
        Method();
        return;
    }
    TDispatcher& D = Dispatcher();
    auto Call = std::make_shared<TQueuedCall>();
    Call->Owned = std::move(Method);
    std::function<void()> Wake;
    {
        std::lock_guard<std::mutex> G(D.Lock);
        D.Queue.push_back(std::move(Call));
        Wake = D.WakeUp;
    }
    D.MainWake.notify_all();
    if (Wake)
        Wake();
}

void SetQueuedCallErrorHandler(std::function<void(std::exception_ptr)> Handler) {
    TDispatcher& D = Dispatcher();
    std::lock_guard<std::mutex> G(D.Lock);
    D.OnQueuedError = std::move(Handler);
}

bool CheckSynchronize(int TimeoutMs) {
    if (!IsMainThread())
        return false;
    TDispatcher& D = Dispatcher();
    std::unique_lock<std::mutex> G(D.Lock);
    if (D.Queue.empty() && TimeoutMs > 0) {
        // Only a signal sent after this point ends the wait; a queued call ends it too.
        const uint64_t Seen = D.Signals;
        D.MainWake.wait_for(G, std::chrono::milliseconds(TimeoutMs),
                            [&] { return !D.Queue.empty() || D.Signals != Seen; });
    }
    bool Ran = false;
    // Also runs calls that were queued while earlier ones ran, and returns only once the queue is
    // empty.
    while (!D.Queue.empty()) {
        std::shared_ptr<TQueuedCall> Call = D.Queue.front();
        D.Queue.pop_front();
        if (!Call->Method) {
            std::function<void(std::exception_ptr)> OnError = D.OnQueuedError;
            G.unlock();
            try {
                Call->Owned();
            } catch (...) {
                // Nobody waits for this call, so without a handler its exception is dropped.
                if (OnError)
                    OnError(std::current_exception());
            }
            G.lock();
            Ran = true;
            continue;
        }
        G.unlock();
        try {
            (*Call->Method)();
        } catch (...) {
            // Kept for the waiting worker, where CallInMainThread throws it again.
            Call->Error = std::current_exception();
        }
        G.lock();
        // Set under Lock so the worker cannot miss the notification between its test and its
        // sleep.
        Call->Done = true;
        D.CallDone.notify_all();
        Ran = true;
    }
    return Ran;
}

void SignalMainThread() {
    TDispatcher& D = Dispatcher();
    {
        std::lock_guard<std::mutex> G(D.Lock);
        ++D.Signals;
    }
    D.MainWake.notify_all();
}

bool WaitWithDrain(const std::function<bool()>& Done, int TimeoutMs) {
    using Clock = std::chrono::steady_clock;
    // A negative timeout waits without limit, and the deadline is then not used.
    const auto Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
    const bool Main = IsMainThread();
    for (;;) {
        // Queued calls run before the test because they may be what makes Done true.
        if (Main)
            CheckSynchronize();
        if (Done())
            return true;
        // Limits how late a change in Done is noticed when no signal or call arrives. With 3 ms
        // left the slice shrinks to 3.
        int Slice = 5;
        if (TimeoutMs >= 0) {
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
            if (Left.count() <= 0)
                return Done();
            if (Left.count() < Slice)
                Slice = static_cast<int>(Left.count());
            if (Slice < 1)
                Slice = 1;
        }
        if (Main)
            CheckSynchronize(Slice);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(Slice));
    }
}

} // namespace trx
