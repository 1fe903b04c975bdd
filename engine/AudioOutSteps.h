// The audio sync decision of the audio output: whether a block of input samples is cut, preceded by
// silence, or the resampler asked to stretch, all counted in whole samples.
#pragma once

#include <cstdint>

namespace trx {

struct TAudioSyncStep {
    enum TKind { None, Cut, Fill, Compensate };
    TKind Kind = None;
    int Samples = 0;      // Cut: input samples dropped from the front; Fill: input samples of silence
    int Compensation = 0; // Compensate: samples the resampler adds (>0) or removes (<0)
    bool ClearIsStart = false;
};

// The most input samples one block may hold after silence was added: 65536 / channels, the former
// 131072-byte limit counted in 16-bit samples.
int MaxSamplesAfterSilence(int Channels);

// Delta: samples (at the encoder's rate) the input is ahead of the output, negative when behind.
// InSamples: samples of the incoming block; InRate, EncRate: the two sample rates.
TAudioSyncStep AudioSyncDecision(int32_t Method, double Delta, int InSamples, int InChannels, int InRate,
                                 int EncRate, bool IsStart, float DriftThreshold);

} // namespace trx
