/*
 * Exercises the hand-over of calls from worker threads to the main thread, the locks that keep
 * serving that queue, and TThread, whose runs rely on the same queue. Each test body acts as the
 * main thread, so a worker blocked in CallInMainThread gets on only while the body is inside a
 * call that serves the queue, such as WaitWithDrain, MainAwareLockFor or WaitFor. Results come
 * back through locals captured by reference. Those locals are declared before the TJoinAll object,
 * so they are still alive when its destructor joins the workers.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "platform/Locks.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace trx;

namespace {

// A limit for waits that are expected to succeed. Where running out of time is the expected
// result, the tests pass a short limit such as 30 instead.
constexpr int kWaitMs = 10000;

// Plain std::threads that are joined at scope end, serving the queue until they are done, so a
// failed expectation cannot leave one running or blocked on this thread.
struct TJoinAll {
    std::vector<std::thread> Threads;
    // Counts bodies that have returned. Workers raise it while the destructor polls it, hence the
    // atomic.
    std::atomic<int> Ended{0};
    template <class F> void Spawn(F Body) {
        // The closure owns a copy of Body but only a pointer to this object, so the object has to
        // stay in place until its threads are joined.
        Threads.emplace_back([this, Body]() mutable {
            Body();
            ++Ended;
        });
    }
    // A bare join would block this thread, and a worker inside CallInMainThread would then never
    // return. Once Ended equals the number of threads, no body needs the queue any more and the
    // joins only wait for the threads to exit. With no threads, 0 == 0 holds at once.
    ~TJoinAll() {
        if (!WaitWithDrain([this] { return Ended == static_cast<int>(Threads.size()); }, kWaitMs))
            std::abort(); // a worker hangs: joining would hang the test run
        for (auto& T : Threads)
            T.join();
    }
};

} // namespace

TEST(MainThread, CallsFromSeveralWorkersRunOnMainWhileEachWorkerWaits) {
    constexpr int kWorkers = 6, kCalls = 20;
    std::atomic<int> Ran{0}, OffMain{0}, WorkerNotWaiting{0}, Returned{0};
    // One flag per worker. Atomics cannot be moved, so the vector gets its final size here and
    // cannot grow later.
    std::vector<std::atomic<bool>> Waiting(kWorkers);
    TJoinAll Workers;
    for (int W = 0; W < kWorkers; ++W)
        Workers.Spawn([&, W] {
            for (int C = 0; C < kCalls; ++C) {
                // A plain local that the handed-over call writes through a reference. This works
                // only because CallInMainThread returns after the call has run.
                bool Done = false;
                Waiting[W] = true;
                CallInMainThread([&] {
                    if (!IsMainThread())
                        ++OffMain;
                    // The flag is true from just before the hand-over until CallInMainThread has
                    // returned, so false here means that the worker went on too early.
                    if (!Waiting[W])
                        ++WorkerNotWaiting;
                    Done = true;
                    ++Ran;
                });
                Waiting[W] = false;
                if (!Done) // the call must have run before the worker goes on
                    ++WorkerNotWaiting;
            }
            // Reached after all 20 calls of this worker. When Returned is 6, the other counters
            // are final and Ran must be 6 * 20 = 120.
            ++Returned;
        });
    EXPECT_TRUE(WaitWithDrain([&] { return Returned == kWorkers; }, kWaitMs));
    EXPECT_EQ(Ran, kWorkers * kCalls);
    EXPECT_EQ(OffMain, 0);
    EXPECT_EQ(WorkerNotWaiting, 0);
}

TEST(MainThread, OnMainThreadTheCallRunsAtOnce) {
    bool Ran = false;
    CallInMainThread([&] { Ran = true; });
    // Nothing serves the queue between the call and this check, so a call that was merely queued
    // would leave Ran false.
    EXPECT_TRUE(Ran);
}

TEST(MainThread, ExceptionOfAHandedOverCallReachesTheWorker) {
    std::string Caught;
    std::atomic<bool> Over{false};
    TJoinAll Workers;
    Workers.Spawn([&] {
        try {
            CallInMainThread([] { throw std::runtime_error("call failed"); });
        } catch (const std::runtime_error& E) {
            Caught = E.what();
        }
        // Has to stay the last step: seeing Over as true is what allows the main thread to read
        // the plain string Caught.
        Over = true;
    });
    ASSERT_TRUE(WaitWithDrain([&] { return Over.load(); }, kWaitMs));
    EXPECT_EQ(Caught, "call failed");
}

TEST(MainThread, CheckSynchronizeOffTheMainThreadRunsNothing) {
    // Starts as true, so the expected false can only come from CheckSynchronize.
    std::atomic<bool> Result{true};
    std::thread([&] { Result = CheckSynchronize(); }).join();
    EXPECT_FALSE(Result);
}

// A worker holding a lock hands a call to the main thread; the main thread taking that lock must
// keep serving the queue, or both would wait for ever.
TEST(MainThread, MainAwareLockServesTheQueueWhileTheLockIsHeld) {
    std::mutex CodecLockStandIn;
    std::atomic<bool> Locked{false}, CallRan{false};
    TJoinAll Workers;
    Workers.Spawn([&] {
        std::lock_guard<std::mutex> G(CodecLockStandIn);
        // Set while the mutex is held, so the main thread tries the mutex only after the worker
        // owns it.
        Locked = true;
        CallInMainThread([&] { CallRan = true; });
    });
    ASSERT_TRUE(WaitWithDrain([&] { return Locked.load(); }, kWaitMs));
    // Success implies that the worker has released the mutex, which it does only after its call
    // has run. That call may already have been served by the wait above, depending on timing.
    ASSERT_TRUE(MainAwareLockFor(CodecLockStandIn, kWaitMs));
    EXPECT_TRUE(CallRan);
    // A successful MainAwareLockFor leaves the mutex locked, so it has to be given back by hand.
    CodecLockStandIn.unlock();
}

TEST(MainThread, MainAwareLockForTimesOutOnAHeldLock) {
    std::mutex M;
    std::atomic<bool> Locked{false}, Release{false};
    TJoinAll Workers;
    Workers.Spawn([&] {
        std::lock_guard<std::mutex> G(M);
        Locked = true;
        // Keeps the mutex held beyond the 30 ms limit below.
        while (!Release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(WaitWithDrain([&] { return Locked.load(); }, kWaitMs));
    EXPECT_FALSE(MainAwareLockFor(M, 30));
    // Without this the worker would loop on, and the destructor of Workers would run into its
    // limit and abort.
    Release = true;
}

namespace {

// Its run needs the main thread ten times, so it can finish only while somebody serves the queue.
class TCallingThread : public TThread {
public:
    std::atomic<int> Calls{0};
    std::atomic<bool> ExecuteRan{false};

protected:
    void Execute() override {
        ExecuteRan = true;
        for (int I = 0; I < 10; ++I)
            CallInMainThread([this] { ++Calls; });
    }
};

// Stays alive until Go or Terminate, which lets a test look at a running thread.
class TWaitingThread : public TThread {
public:
    std::atomic<bool> Go{false};
    // -100 lies outside the Linux nice range of -20 to 19, so it cannot pass for a value that was
    // read.
    std::atomic<int> NiceSeen{-100};

protected:
    void Execute() override {
        // On Linux, PRIO_PROCESS with a thread id gives the nice value of that single thread. It
        // is read once, before the loop, so a priority set later does not show up here.
        NiceSeen = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadID()));
        while (!Go && !Terminated())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

} // namespace

TEST(Thread, IsCreatedSuspendedAndWaitForServesTheQueue) {
    auto T = std::make_shared<TCallingThread>();
    EXPECT_TRUE(T->Suspended());
    EXPECT_FALSE(T->WaitFor(10)); // never started: nothing to wait for
    EXPECT_FALSE(T->ExecuteRan);
    EXPECT_EQ(T->ThreadID(), 0);
    TThreadID TerminateOn = 0;
    // The handler captures T by reference; a copied shared_ptr would make the thread object own
    // itself.
    T->OnTerminate = [&](TThread& Sender) {
        EXPECT_EQ(&Sender, T.get());
        TerminateOn = CurrentThreadID();
    };
    T->Start();
    EXPECT_NE(T->ThreadID(), 0);
    EXPECT_NE(T->ThreadID(), CurrentThreadID());
    ASSERT_TRUE(T->WaitFor(kWaitMs)); // the worker's ten hand-overs need this thread
    EXPECT_EQ(T->Calls, 10);
    // The handler is expected on the main thread, which is why TerminateOn can be a plain
    // variable.
    EXPECT_EQ(TerminateOn, MainThreadID());
    EXPECT_TRUE(T->Finished());
    T->Start(); // a second start does nothing
    EXPECT_TRUE(T->Finished());
}

TEST(Thread, ExceptionOfExecuteIsKept) {
    auto T = TThread::CreateAnonymousThread([] { throw std::runtime_error("run failed"); });
    T->Start();
    ASSERT_TRUE(T->WaitFor(kWaitMs));
    // Has to stop the test on null, because rethrow_exception must not be given an empty pointer.
    ASSERT_TRUE(T->FatalException);
    EXPECT_THROW(std::rethrow_exception(T->FatalException), std::runtime_error);
}

TEST(Thread, FreeOnTerminateThreadReleasesItselfWhenItEnds) {
    std::atomic<bool> Go{false};
    auto T = TThread::CreateAnonymousThread([&] {
        while (!Go)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_TRUE(T->FreeOnTerminate);
    // Observes the object without owning it, so expiry shows that the last owner is gone.
    std::weak_ptr<TThread> Weak = T;
    T->Start();
    T.reset(); // the running thread keeps itself alive
    EXPECT_FALSE(Weak.expired());
    Go = true;
    // The run refers to the local Go, so the test must not return before the thread has ended.
    EXPECT_TRUE(WaitWithDrain([&] { return Weak.expired(); }, kWaitMs));
}

TEST(Thread, StartNeedsSharedOwnership) {
    // Lives on the stack and so has no shared_ptr owner, unlike the threads made with make_shared
    // in the other tests.
    TCallingThread T;
    EXPECT_THROW(T.Start(), std::logic_error);
}

TEST(Thread, TerminateIsSeenByTheRun) {
    auto T = std::make_shared<TWaitingThread>();
    T->Start();
    EXPECT_FALSE(T->Terminated());
    // Go stays false, so only this request can end the loop in Execute.
    T->Terminate();
    EXPECT_TRUE(T->Terminated());
    EXPECT_TRUE(T->WaitFor(kWaitMs));
}

struct TPriorityCase {
    TThreadPriority Priority;
    int Nice;
};
// Keeps test names and failure output short (the cases hold pointers and strings).
void PrintTo(const TPriorityCase&, std::ostream* Os) {
    *Os << "case";
}

class ThreadPriority : public ::testing::TestWithParam<TPriorityCase> {};

TEST_P(ThreadPriority, SetBeforeStartIsAppliedByTheThread) {
    auto T = std::make_shared<TWaitingThread>();
    T->SetPriority(GetParam().Priority);
    // Set before the start, so Execute records its nice value and then leaves the loop at once.
    T->Go = true;
    T->Start();
    ASSERT_TRUE(T->WaitFor(kWaitMs));
    EXPECT_EQ(T->NiceSeen, GetParam().Nice);
    EXPECT_EQ(T->Priority(), GetParam().Priority);
}

// The expected nice values are all positive: Linux lets an ordinary process raise its nice value,
// while lowering it needs extra rights.
INSTANTIATE_TEST_SUITE_P(Nice, ThreadPriority,
                         ::testing::Values(TPriorityCase{tpIdle, 19}, TPriorityCase{tpLowest, 10},
                                           TPriorityCase{tpLower, 5}),
                         [](const auto& Info) { return "case" + std::to_string(Info.index); });

TEST(Thread, PrioritySetWhileRunningChangesThatThreadOnly) {
    // Measured and not assumed to be 0, since the test run may itself have been started with
    // another nice value.
    const int MainNice = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadID()));
    auto T = std::make_shared<TWaitingThread>();
    T->Start();
    T->SetPriority(tpLower);
    // The thread is still looping on Go, so its id is valid. An id of 0 would make getpriority
    // report on the calling thread.
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(T->ThreadID())), 5);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadID())), MainNice);
    T->Go = true;
    EXPECT_TRUE(T->WaitFor(kWaitMs));
}

TEST(MainThread, MainAwareGuardOnACriticalSectionMayBeTakenAgainByItsHolder) {
    TCriticalSection Cs;
    TMainAwareGuard<TCriticalSection> Outer(Cs);
    EXPECT_TRUE(MainAwareLockFor(Cs, 1000)); // held by this thread: entered again at once
    // Gives back only the second entry; the destructor of Outer gives back the first.
    Cs.unlock();
}

TEST(MainThread, QueuedCallsRunLaterOnMainInOrderWithWaitingOnes) {
    // Needs no lock: the worker only queues the calls, and the pushes happen on the main thread
    // while it serves the queue.
    std::vector<int> Order;
    std::atomic<bool> WorkerBack{false};
    std::string Error;
    SetQueuedCallErrorHandler([&](std::exception_ptr E) {
        try {
            std::rethrow_exception(E);
        } catch (const std::exception& X) {
            Error = X.what();
        }
    });
    TJoinAll Workers;
    Workers.Spawn([&] {
        QueueInMainThread([&] { Order.push_back(1); });
        // Sits between two good calls to show that a failing one goes to the handler and does not
        // stop those behind it.
        QueueInMainThread([] { throw std::runtime_error("queued failed"); });
        WorkerBack = true; // did not wait for the main thread
        CallInMainThread([&] { Order.push_back(2); });
    });
    // Not serving the queue here: a queuing worker must come back all the same.
    for (int Ms = 0; Ms < kWaitMs && !WorkerBack; ++Ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(WorkerBack);
    EXPECT_TRUE(Order.empty());
    // The failing call was queued before the one that adds 2, so once the size is 2 Error has been
    // set as well.
    ASSERT_TRUE(WaitWithDrain([&] { return Order.size() == 2; }, kWaitMs));
    EXPECT_EQ(Order, (std::vector<int>{1, 2}));
    EXPECT_EQ(Error, "queued failed");
    // The handler refers to the local Error, so it has to be removed before that string goes away.
    SetQueuedCallErrorHandler(nullptr);
}
