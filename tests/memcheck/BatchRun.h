#pragma once
// A component's batch run to its end, for the tests under valgrind: the task's terminate notice is
// kept, the batch's last notice ends the wait.

#include "platform/MainThread.h"

#include "engine/Vexlo.h"

#include <gtest/gtest.h>

#include <mutex>

struct TBatchRun {
    std::mutex Lock; // also guards what the test's own handlers count
    bool Ended = false;
    trx::TTerminateInfo End;

    explicit TBatchRun(trx::TVexlo& V) {
        V.SetOnTerminate([this](trx::TCustomVexlo&, const trx::TTerminateInfo& T) {
            std::lock_guard<std::mutex> G(Lock);
            if (T.TaskIndex >= 0)
                End = T;
            else
                Ended = true;
        });
    }
    // Starts the batch, waits for its end, then lets the component's tasks go.
    void RunToTheEnd(trx::TVexlo& V) {
        V.StartTask(0);
        EXPECT_TRUE(trx::WaitWithDrain(
            [&] {
                std::lock_guard<std::mutex> G(Lock);
                return Ended;
            },
            300000));
        V.StopTask(true);
        V.ClearTasks();
    }
};
