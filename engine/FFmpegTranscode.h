// The transcode loop's choice of the input file to read next, as a pure function of the output
// streams' state, so that its rules (ties, "isync", ended inputs, frame limits) can be checked on
// their own.
#pragma once

#include <cstdint>
#include <vector>

namespace trx {

// One output stream as the choice sees it, in output-stream table order.
struct TInputChoiceEntry {
    int32_t File = 0;        // input file of the stream that feeds it
    bool NoPacket = false;   // that file's last read said no packet is ready yet
    bool FileEnded = false;  // that file has reached its end
    double InputTime = 0.0;  // the feeding input stream's clock (us)
    double OutputTime = 0.0; // seconds written so far
    bool FrameLimitReached = false;
    bool Done = false; // the stream has reached its recording time: it takes no part
};

struct TInputChoice {
    int32_t FileIndex = -1; // -1: nothing to read (or a frame limit ends the run)
    double LeastOutputTime = 1e100;
    double GreatestOutputTime = 0.0;
    bool FrameLimitReached = false;
    bool AnyDone = false; // a stream has reached its recording time
    bool AllDone = true;  // every stream has
};

// Normal mode: the file of the least output time (with InputSync the least input time); the stream
// met first wins a tie. Streams of a file with no packet ready take no part; those of an ended file
// still end the run by their frame limit. Streams past their recording time take no part.
TInputChoice ChooseInputFile(const std::vector<TInputChoiceEntry>& Entries, bool InputSync);

} // namespace trx
