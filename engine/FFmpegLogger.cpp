/*
 * Collects log messages from FFmpeg and from the engine and hands them to one user handler, on the
 * main thread when a trigger for it is set. FFmpeg text enters through AVLogCallback, which
 * filters it by level and joins fragments into whole lines per thread; engine text enters through
 * Log or LogFmt. Both paths end in Dispatch, which calls the handler directly, waits for the main
 * thread, or queues the line when the calling thread holds an engine lock.
 */
#include "engine/FFmpegLogger.h"

#include "engine/ffapi.h"
#include "platform/MainThread.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <strings.h>

namespace trx {

TLogList LogList;
std::atomic<int32_t> CurrentAVLogLevel{32};

namespace {

std::atomic<TFFLogger*> Instance{nullptr};
thread_local int EngineLocksHeld = 0;
std::mutex InstanceLock;
std::unique_ptr<TFFLogger> OwnLogger; // the one GetFFLogger made, freed at exit

// Reads an integer the way the option parser does: optional sign, decimal, or hexadecimal after
// "$" or "0x"; anything else is a conversion error.
int32_t StrToInt(const std::string& Text) {
    const char* P = Text.c_str();
    bool Negative = false;
    if (*P == '+' || *P == '-')
        Negative = *P++ == '-';
    int Base = 10;
    if (*P == '$') {
        Base = 16;
        ++P;
    } else if (P[0] == '0' && (P[1] == 'x' || P[1] == 'X')) {
        Base = 16;
        P += 2;
    }
    int64_t Value = 0;
    bool Any = false;
    for (; *P; ++P) {
        int Digit;
        if (*P >= '0' && *P <= '9')
            Digit = *P - '0';
        else if (Base == 16 && *P >= 'a' && *P <= 'f')
            Digit = *P - 'a' + 10;
        else if (Base == 16 && *P >= 'A' && *P <= 'F')
            Digit = *P - 'A' + 10;
        else
            break;
        // The early stop below keeps Value far inside 64 bits for long digit strings, and anything
        // past 2^32 then fails the range check. "$30" gives 3, then 3 * 16 + 0 = 48.
        Value = Value * Base + Digit;
        Any = true;
        if (Value > (int64_t{1} << 32))
            break;
    }
    if (Negative)
        Value = -Value;
    if (!Any || *P || Value < INT32_MIN || Value > INT32_MAX)
        throw std::invalid_argument("'" + Text + "' is not a valid integer value");
    return static_cast<int32_t>(Value);
}

// "[name @ address]" for a context whose first member points to its AVClass; empty without one.
std::string ContextPrefix(void* Context) {
    if (!Context)
        return {};
    const AVClass* Class = *static_cast<const AVClass* const*>(Context);
    if (!Class)
        return {};
    const char* Name = Class->item_name ? Class->item_name(Context) : Class->class_name;
    char Address[2 + 2 * sizeof(void*) + 1];
    std::snprintf(Address, sizeof Address, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<uintptr_t>(Context));
    return std::string("[") + (Name ? Name : "NULL") + " @ " + Address + "]";
}

// Formats one library message, cut to the buffer. A cut message still ends its line when the whole
// text did, so the next message does not get glued onto it.
std::string FormatMessage(const char* Format, va_list Args) {
    char Buffer[kAVLogBufferSize] = {};
    va_list Copy;
    va_copy(Copy, Args);
    int Size;
    if (auto Bounded = ffapi::my_vsprintf)
        Size = Bounded(Buffer, sizeof Buffer, Format, Args);
    else
        Size = std::vsnprintf(Buffer, sizeof Buffer, Format, Args);
    std::string Text(Buffer);
    // vsnprintf returns the full length without the terminator, so a value equal to the buffer
    // size already means that one character was lost.
    if (Size >= static_cast<int>(sizeof Buffer)) {
        std::string Whole(static_cast<size_t>(Size), '\0');
        std::vsnprintf(Whole.data(), Whole.size() + 1, Format, Copy);
        if (Whole.back() == '\n' && Text.back() != '\n')
            Text.back() = '\n';
    }
    va_end(Copy);
    return Text;
}

} // namespace

TEngineLockScope::TEngineLockScope() {
    // A count rather than a flag, so that the end of a nested scope does not clear the mark of the
    // outer one.
    ++EngineLocksHeld;
}
TEngineLockScope::~TEngineLockScope() {
    --EngineLocksHeld;
}
bool HoldsEngineLock() {
    return EngineLocksHeld > 0;
}

int32_t LogLevelToAV(TLogLevel Level) {
    return (static_cast<int32_t>(Level) - 1) * 8;
}

// Library levels step by 8: 32 gives 32 / 8 + 1 = 5, and 35 falls to the same 5. Results outside
// the range are clamped to llQuiet or llDebug.
TLogLevel AVToLogLevel(int32_t AVLevel) {
    int32_t Ordinal = AVLevel / 8 + 1;
    if (Ordinal < llQuiet)
        return llQuiet;
    if (Ordinal > llDebug)
        return llDebug;
    return static_cast<TLogLevel>(Ordinal);
}

// The item is thread-local, so fragments from different threads cannot mix and no lock is needed.
// ThreadID only labels the item; it does not select it.
TLogItem& TLogList::FindOrAdd(uint32_t ThreadID) {
    thread_local TLogItem Item;
    Item.ThreadID = ThreadID;
    return Item;
}

TFFLogger::TFFLogger() : FLogLevel(AVToLogLevel(CurrentAVLogLevel.load())) {
    TFFLogger* Expected = nullptr;
    // The constructor registers the object itself, which is why GetFFLogger only has to create
    // one.
    if (!Instance.compare_exchange_strong(Expected, this))
        throw std::logic_error("Allow creating only one instance of TFFLogger.");
}

TFFLogger::~TFFLogger() {
    TFFLogger* Self = this;
    Instance.compare_exchange_strong(Self, nullptr);
}

TFFLogger* GetFFLogger() {
    if (TFFLogger* Logger = Instance.load())
        return Logger;
    std::lock_guard<std::mutex> Guard(InstanceLock);
    // Another thread may have created the logger while this one waited for the lock.
    if (TFFLogger* Logger = Instance.load())
        return Logger;
    OwnLogger = std::make_unique<TFFLogger>();
    return OwnLogger.get();
}

void TFFLogger::SetLogLevel(TLogLevel Value) {
    if (FLogLevel.exchange(Value) != Value)
        ApplyAVLogLevel();
}

// Accepts a level name in any letter case or a library level number: "INFO" and "32" set the same
// level. Other text makes StrToInt throw, and the level stays as it was.
void TFFLogger::SetLogLevelByName(const std::string& Name) {
    static const struct {
        const char* Name;
        int32_t Level;
    } Names[] = {{"quiet", -8},   {"panic", 0}, {"fatal", 8},    {"error", 16},
                 {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48}};
    for (const auto& Entry : Names) {
        if (strcasecmp(Entry.Name, Name.c_str()) == 0) {
            SetLogLevel(AVToLogLevel(Entry.Level));
            return;
        }
    }
    SetLogLevel(AVToLogLevel(StrToInt(Name)));
}

TLogEvent TFFLogger::OnLog() const {
    // The handler is returned as a copy, so the lock is free again before it runs and a handler
    // may itself call SetOnLog.
    std::lock_guard<std::mutex> Guard(FOnLogLock);
    return FOnLog;
}

void TFFLogger::SetOnLog(TLogEvent Handler) {
    std::lock_guard<std::mutex> Guard(FOnLogLock);
    FOnLog = std::move(Handler);
}

void TFFLogger::HookAVLog() {
    if (!ffapi::av_log_set_callback || !ffapi::av_log_set_level)
        throw std::logic_error("TFFLogger.HookAVLog: av_log_set_callback and av_log_set_level are not bound");
    ffapi::av_log_set_callback(AVLogCallback);
    ApplyAVLogLevel();
}

void TFFLogger::ApplyAVLogLevel() {
    // Until avutil is bound the level is only kept in FLogLevel; HookAVLog applies it later.
    if (!ffapi::av_log_set_level)
        return;
    CurrentAVLogLevel = LogLevelToAV(LogLevel());
    ffapi::av_log_set_level(CurrentAVLogLevel);
}

void TFFLogger::Log(const void* Sender, TLogLevel Level, const std::string& Msg) {
    if (!OnLog())
        return;
    TLogLevel Limit = LogLevel();
    // Verbose engine messages pass at every limit above llQuiet, even where FFmpeg's own verbose
    // lines are filtered out.
    if (!(Level <= Limit || (Level == llVerbose && Limit > llQuiet)))
        return;
    Dispatch({Sender, static_cast<uint32_t>(CurrentThreadID()), Level, Msg});
}

void TFFLogger::LogAVLine(uint32_t ThreadID, int32_t AVLevel, const std::string& Line) {
    if (!OnLog())
        return;
    Dispatch({this, ThreadID, AVToLogLevel(AVLevel), Line});
}

void TFFLogger::Dispatch(TLogInfo Info) {
    // Waiting for the main thread while holding a lock that the main thread may itself be waiting
    // for would deadlock, so lines from a lock holder are queued.
    if (!TriggerEventInMainThread) {
        DoLog(Info);
    } else if (HoldsEngineLock()) {
        // Runs later; by then the logger may be gone, so it is looked up again.
        QueueInMainThread([Info = std::move(Info)] {
            if (TFFLogger* Logger = Instance.load())
                Logger->DoLog(Info);
        });
    } else {
        // Info is captured by reference, which relies on this call returning only after the
        // handler has run.
        CallInMainThread([this, &Info] { DoLog(Info); });
    }
}

void TFFLogger::DoLog(const TLogInfo& Info) {
    if (TLogEvent Handler = OnLog())
        Handler(Info.Sender, Info.ThreadID, Info.LogLevel, Info.LogMsg);
}

extern "C" void AVLogCallback(void* Context, int Level, const char* Format, va_list Args) {
    // Negative levels such as -8 must keep their sign: masked, -8 would become 248 and be dropped
    // as too detailed.
    if (Level >= 0)
        Level &= 0xff; // the upper bits carry a colour hint
    if (Level > CurrentAVLogLevel.load())
        return;
    // Nothing may unwind into the library's C frames.
    try {
        std::string Prefix = ContextPrefix(Context);
        std::string Text = FormatMessage(Format, Args);
        TLogItem& Item = LogList.FindOrAdd(static_cast<uint32_t>(CurrentThreadID()));
        // The prefix is added only when the item is empty. "a" followed by "b\nc" sends the prefix
        // with "ab" and leaves "c" in the item until its newline arrives.
        if (Item.Line.empty())
            Item.Line = Prefix + Text;
        else
            Item.Line += Text;
        size_t Feed;
        while ((Feed = Item.Line.find('\n')) != std::string::npos) {
            std::string Line = Item.Line.substr(0, Feed);
            // Removed before the line is sent, so that a message logged on this thread from within
            // the handler does not find it again.
            Item.Line.erase(0, Feed + 1);
            GetFFLogger()->LogAVLine(Item.ThreadID, Level, Line);
        }
    } catch (...) {
    }
}

void LogFmt(const void* Sender, TLogLevel Level, const char* Fmt, ...) {
    // Text beyond 511 characters is cut off.
    char Buf[512];
    va_list Args;
    va_start(Args, Fmt);
    std::vsnprintf(Buf, sizeof Buf, Fmt, Args);
    va_end(Args);
    if (TFFLogger* L = GetFFLogger())
        L->Log(Sender, Level, Buf);
}

} // namespace trx
