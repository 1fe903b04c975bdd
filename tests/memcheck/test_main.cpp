#include <gtest/gtest.h>

#include "platform/MainThread.h"

// The test thread is the main thread: waits in tests serve the queue of CallInMainThread themselves.
int main(int argc, char** argv) {
    trx::InitMainThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
