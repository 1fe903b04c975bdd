// Lock names of the engine. A critical section may be entered again by its holder, as the engine's
// locks always allowed; take CodecLock and PreviewLock with MainAwareLock/TMainAwareGuard
// (platform/MainThread.h) so the main thread keeps serving handed-over calls while it waits.
#pragma once

#include <mutex>

namespace trx {

using TCriticalSection = std::recursive_mutex;

} // namespace trx
