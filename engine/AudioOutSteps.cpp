/*
 * Decides from the drift between input and output how one block is corrected: small drift is
 * ignored or left to the resampler, large or starting drift is cut or filled with silence.
 */
#include "engine/AudioOutSteps.h"

#include <algorithm>
#include <cmath>

namespace trx {

int MaxSamplesAfterSilence(int Channels) {
    return 65536 / std::max(1, Channels);
}

TAudioSyncStep AudioSyncDecision(int32_t Method, double Delta, int InSamples, int InChannels, int InRate,
                                 int EncRate, bool IsStart, float DriftThreshold) {
    TAudioSyncStep S;
    if (Method == 0 || std::fabs(Delta) <= 50 || EncRate <= 0)
        return S;
    if (IsStart || std::fabs(Delta) > double(EncRate) * DriftThreshold) {
        // Delta counts samples at the encoder's rate, the block at the input's: -480 at 48000
        // becomes -441 at 44100.
        const double InDelta = Delta * InRate / EncRate;
        const int64_t N = int64_t(InDelta); // whole input samples, toward zero
        if (N < 0) {
            S.Kind = TAudioSyncStep::Cut;
            S.Samples = int(std::min<int64_t>(-N, InSamples));
            S.ClearIsStart = true;
            return S;
        }
        const int Cap = MaxSamplesAfterSilence(InChannels);
        S.Kind = TAudioSyncStep::Fill;
        if (N + InSamples <= Cap) {
            S.Samples = int(N);
            S.ClearIsStart = true;
        } else {
            // Silence stops at the cap, 32768 samples for stereo; ClearIsStart stays false because
            // part of the gap remains.
            S.Samples = std::max(0, Cap - InSamples);
        }
        return S;
    }
    if (Method > 1) {
        S.Kind = TAudioSyncStep::Compensate;
        S.Compensation = int(std::clamp<int64_t>(int64_t(Delta), -Method, Method));
    }
    return S;
}

} // namespace trx
