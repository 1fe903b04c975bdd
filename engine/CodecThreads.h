// How many threads each conversion's decoders and encoders get: the machine's processors shared
// among the conversions that run at once.
#pragma once

namespace trx {

// Processors this process may run on (its affinity mask; at least 1).
int MachineCores();

// Threads per codec for one of TasksAtOnce conversions on Cores processors: an equal share, at
// least 1 and at most 16 (beyond that frame threads only add delay and memory, which is why the
// libraries' own automatic choice stops there too).
int CodecThreadsPerTask(int Cores, int TasksAtOnce);

} // namespace trx
