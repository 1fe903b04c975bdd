// The engine's one log. Engine lines arrive whole through TFFLogger::Log; library messages arrive
// in pieces through AVLogCallback and are assembled into whole lines per thread. Every complete
// line becomes one OnLog call, by default on the main thread.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace trx {

enum TLogLevel : int { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// Library level = (ordinal - 1) * 8.
int32_t LogLevelToAV(TLogLevel Level);
// Library level / 8 (toward zero) + 1, clamped to llQuiet..llDebug.
TLogLevel AVToLogLevel(int32_t AVLevel);

using TLogEvent = std::function<void(const void* Sender, uint32_t AThreadID, TLogLevel ALogLevel,
                                     const std::string& ALogMsg)>;

// The values of one OnLog call; each call carries its own copy to the handler.
struct TLogInfo {
    const void* Sender = nullptr;
    uint32_t ThreadID = 0;
    TLogLevel LogLevel = llInfo;
    std::string LogMsg;
};

// One thread's library text received since its last complete line.
struct TLogItem {
    uint32_t ThreadID = 0;
    std::string Line;
};

// Pending library text, one item per thread. Items are thread-local: a finished thread's unfinished
// text dies with it and never reaches a new thread that is given the same id.
class TLogList {
public:
    TLogItem& FindOrAdd(uint32_t ThreadID);
};

extern TLogList LogList;

// The library level last applied; the callback drops every message above it.
extern std::atomic<int32_t> CurrentAVLogLevel;

// Size of the buffer one library message is formatted into; longer messages are cut.
constexpr size_t kAVLogBufferSize = 2048;

class TFFLogger {
public:
    // Becomes the process-wide instance; a second live logger is refused with std::logic_error
    // "Allow creating only one instance of TFFLogger.".
    TFFLogger();
    ~TFFLogger();
    TFFLogger(const TFFLogger&) = delete;
    TFFLogger& operator=(const TFFLogger&) = delete;

    std::atomic<bool> TriggerEventInMainThread{true};

    TLogLevel LogLevel() const { return FLogLevel.load(); }
    void SetLogLevel(TLogLevel Value);
    // The "loglevel" option: a level name (any case) or a decimal library level.
    void SetLogLevelByName(const std::string& Name);

    TLogEvent OnLog() const;
    void SetOnLog(TLogEvent Handler);

    void HookAVLog();
    void ApplyAVLogLevel();

    void Log(const void* Sender, TLogLevel Level, const std::string& Msg);
    void LogAVLine(uint32_t ThreadID, int32_t AVLevel, const std::string& Line);
    void DoLog(const TLogInfo& Info);

private:
    void Dispatch(TLogInfo Info);

    std::atomic<TLogLevel> FLogLevel{llInfo};
    mutable std::mutex FOnLogLock;
    TLogEvent FOnLog;
};

// Marks the calling thread as holding CodecLock or PreviewLock for the scope's life. Such a thread
// never waits for the main thread, which may itself be waiting for that lock: its lines are queued
// to the main thread instead of handed over. Nested scopes count.
class TEngineLockScope {
public:
    TEngineLockScope();
    ~TEngineLockScope();
    TEngineLockScope(const TEngineLockScope&) = delete;
    TEngineLockScope& operator=(const TEngineLockScope&) = delete;
};

bool HoldsEngineLock();

// The process-wide logger; made (without owner) when none exists yet.
TFFLogger* GetFFLogger();

// One formatted line of Sender to the process-wide logger (cut at 512 bytes).
void LogFmt(const void* Sender, TLogLevel Level, const char* Fmt, ...) __attribute__((format(printf, 3, 4)));

// The callback installed into libavutil.
extern "C" void AVLogCallback(void* Context, int Level, const char* Format, va_list Args);

} // namespace trx
