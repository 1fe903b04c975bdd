/*
 * Counts the usable processors and divides them among simultaneous conversions.
 */
#include "engine/CodecThreads.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace trx {

int MachineCores() {
    cpu_set_t Set;
    CPU_ZERO(&Set);
    if (sched_getaffinity(0, sizeof(Set), &Set) == 0) {
        const int N = CPU_COUNT(&Set);
        if (N > 0)
            return N;
    }
    // hardware_concurrency may return 0, hence the floor.
    return std::max(1, int(std::thread::hardware_concurrency()));
}

int CodecThreadsPerTask(int Cores, int TasksAtOnce) {
    constexpr int kMostThreads = 16;
    if (Cores < 1)
        Cores = 1;
    if (TasksAtOnce < 1)
        TasksAtOnce = 1;
    // Rounds down: 8 cores for 3 tasks give 2; 4 for 8 give 0, raised to 1.
    return std::clamp(Cores / TasksAtOnce, 1, kMostThreads);
}

} // namespace trx
