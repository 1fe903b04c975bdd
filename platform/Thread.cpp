/*
 * Runs a worker on a std::thread that keeps its own object alive through a shared reference. Start
 * hands that reference to Run, which publishes the kernel id, calls Execute, passes OnTerminate to
 * the main thread and only then marks the run finished. FLock guards the started, finished,
 * priority and id fields, while FChanged tells Start that the id is known and WaitFor that the run
 * is over.
 */
#include "platform/Thread.h"

#include <sys/resource.h>

#include <stdexcept>

namespace trx {

int NiceOfPriority(TThreadPriority Priority) {
    switch (Priority) {
    case tpIdle:
        return 19;
    case tpLowest:
        return 10;
    case tpLower:
        return 5;
    default:
        return 0;
    }
}

TThread::TThread() = default;

TThread::~TThread() {
    if (FHandle.joinable()) {
        // Joining oneself throws std::system_error, and destroying a std::thread that is still
        // joinable ends the program, so one of the two branches has to run.
        if (FHandle.get_id() == std::this_thread::get_id())
            FHandle.detach(); // the last reference was the thread's own
        else
            FHandle.join(); // the run is over; the thread is only returning
    }
}

void TThread::Start() {
    std::shared_ptr<TThread> Self = weak_from_this().lock();
    if (!Self)
        throw std::logic_error("TThread::Start: the thread must be owned by a shared_ptr");
    std::unique_lock<std::mutex> G(FLock);
    if (FStarted)
        return;
    FStarted = true;
    // The new thread blocks on FLock at the top of Run until the wait below releases it, so
    // FHandle is assigned before the run can go on.
    FHandle = std::thread([this, Self = std::move(Self)]() mutable { Run(std::move(Self)); });
    FChanged.wait(G, [this] { return FThreadID != 0; });
}

void TThread::Run(std::shared_ptr<TThread> Self) {
    {
        std::lock_guard<std::mutex> G(FLock);
        FThreadID = CurrentThreadID();
        if (FPrioritySet)
            ApplyPriority();
    }
    FChanged.notify_all();
    try {
        Execute();
    } catch (...) {
        FatalException = std::current_exception();
    }
    if (OnTerminate) {
        try {
            // FLock is not held here, so the handler can call Finished or ThreadID; Finished still
            // returns false at this point.
            CallInMainThread([this] { OnTerminate(*this); });
        } catch (...) {
            if (!FatalException)
                FatalException = std::current_exception();
        }
    }
    {
        std::lock_guard<std::mutex> G(FLock);
        FFinished = true;
    }
    FChanged.notify_all();
    // A main thread in WaitFor sleeps in WaitWithDrain and not on FChanged, so the notification
    // above does not reach it.
    SignalMainThread();
    Self.reset(); // may destroy this object; nothing of it is touched afterwards
}

bool TThread::WaitFor(int TimeoutMs) {
    {
        std::lock_guard<std::mutex> G(FLock);
        if (!FStarted)
            return false;
        if (FThreadID == CurrentThreadID())
            throw std::logic_error("TThread::WaitFor: a thread cannot wait for itself");
    }
    // FLock must be free by now: Finished takes it for each check, and Run needs it to set
    // FFinished.
    if (IsMainThread())
        return WaitWithDrain([this] { return Finished(); }, TimeoutMs);
    std::unique_lock<std::mutex> G(FLock);
    if (TimeoutMs < 0) {
        FChanged.wait(G, [this] { return FFinished; });
        return true;
    }
    return FChanged.wait_for(G, std::chrono::milliseconds(TimeoutMs), [this] { return FFinished; });
}

bool TThread::Suspended() const {
    std::lock_guard<std::mutex> G(FLock);
    return !FStarted;
}

bool TThread::Finished() const {
    std::lock_guard<std::mutex> G(FLock);
    return FFinished;
}

void TThread::SetPriority(TThreadPriority Priority) {
    std::lock_guard<std::mutex> G(FLock);
    FPriority = Priority;
    FPrioritySet = true;
    // Once the run is over the kernel may give the id to another thread, so a late call only
    // stores the value.
    if (FThreadID != 0 && !FFinished)
        ApplyPriority();
}

TThreadPriority TThread::Priority() const {
    std::lock_guard<std::mutex> G(FLock);
    return FPriority;
}

TThreadID TThread::ThreadID() const {
    std::lock_guard<std::mutex> G(FLock);
    return FThreadID;
}

// Raising priority back (a lower nice value) needs privileges a user may lack; the run goes on at
// the old priority then, as nothing depends on it.
void TThread::ApplyPriority() {
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(FThreadID), NiceOfPriority(FPriority));
}

namespace {
class TAnonymousThread : public TThread {
public:
    explicit TAnonymousThread(std::function<void()> Proc) : FProc(std::move(Proc)) {}

protected:
    void Execute() override { FProc(); }

private:
    std::function<void()> FProc;
};
} // namespace

std::shared_ptr<TThread> TThread::CreateAnonymousThread(std::function<void()> Proc) {
    auto T = std::make_shared<TAnonymousThread>(std::move(Proc));
    T->FreeOnTerminate = true;
    return T;
}

} // namespace trx
