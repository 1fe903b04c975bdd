// The threads of a run: the conversion thread, the short-lived wait of a stop, and the thread that
// ends a task stopped before it started. Each holds what it needs by shared_ptr, so it never
// touches freed memory when the run ends, or the engine object goes, while it is still running.
#pragma once

#include "engine/FFmpeg.h"
#include "platform/Thread.h"

#include <memory>

namespace trx {

// Runs DoConvert of its engine. Nothing of the engine is touched after DoConvert returns: the
// terminate notice at its end may have freed the engine object.
class TConvertThread : public TThread {
public:
    explicit TConvertThread(TCustomFFmpeg& Engine) : FEngine(Engine) {}

protected:
    void Execute() override;

private:
    TCustomFFmpeg& FEngine;
};

// Ends once the engine has cleared its conversion thread (the run has ended and freed its state;
// the terminate notice may still be in progress).
class TWaitThread : public TThread {
public:
    explicit TWaitThread(std::shared_ptr<TRunControl> Control) : FControl(std::move(Control)) {}

protected:
    void Execute() override;

private:
    std::shared_ptr<TRunControl> FControl;
};

namespace FFmpeg {

// Raises the terminate notice of a task stopped before it started, from a thread of its own.
class TDoTerminateThread : public TThread {
public:
    explicit TDoTerminateThread(TCustomFFmpeg& Engine) : FEngine(Engine) {}

protected:
    void Execute() override;

private:
    TCustomFFmpeg& FEngine;
};

} // namespace FFmpeg

} // namespace trx
