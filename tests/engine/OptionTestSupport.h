// Shared pieces of the option tests: an engine object with its option contexts made, the log lines
// it writes, and read-back of what the library contexts hold.
#pragma once

#include "EngineLibs.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegLogger.h"
#include "engine/ffapi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace trx::test {

// Collects the log lines written while it lives (synchronously, on the calling thread).
class LogCapture {
public:
    LogCapture() {
        TFFLogger* log = GetFFLogger();
        FSavedHandler = log->OnLog();
        FSavedMainThread = log->TriggerEventInMainThread.load();
        FSavedLevel = log->LogLevel();
        log->TriggerEventInMainThread = false;
        log->SetLogLevel(llDebug);
        log->SetOnLog([this](const void* Sender, uint32_t, TLogLevel Level, const std::string& Msg) {
            std::lock_guard<std::mutex> lock(FLock);
            FLines.push_back({Sender, Level, Msg});
        });
    }
    ~LogCapture() {
        TFFLogger* log = GetFFLogger();
        log->SetOnLog(FSavedHandler);
        log->TriggerEventInMainThread = FSavedMainThread;
        log->SetLogLevel(FSavedLevel);
    }
    struct Line {
        const void* Sender;
        TLogLevel Level;
        std::string Msg;
    };
    std::vector<Line> Lines() {
        std::lock_guard<std::mutex> lock(FLock);
        return FLines;
    }
    bool Has(TLogLevel Level, const std::string& Msg, const void* Sender = nullptr) {
        for (const Line& l : Lines())
            if (l.Level == Level && l.Msg == Msg && (!Sender || l.Sender == Sender))
                return true;
        return false;
    }
    size_t Count(TLogLevel Level) {
        size_t n = 0;
        for (const Line& l : Lines())
            n += l.Level == Level;
        return n;
    }

private:
    TLogEvent FSavedHandler;
    bool FSavedMainThread = true;
    TLogLevel FSavedLevel = llInfo;
    std::mutex FLock;
    std::vector<Line> FLines;
};

// The message of the exception F raises, or "(nothing raised)".
template <typename F> std::string RaisedBy(F f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// A file in the test temporary folder, named per process (tests run in parallel processes).
inline std::string WriteFile(const std::string& Name, const std::string& Text) {
    const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + Name;
    std::ofstream(path, std::ios::binary) << Text;
    return path;
}

inline int64_t OptInt(void* Ctx, const char* Name) {
    int64_t v = -12345;
    if (!Ctx || ffapi::av_opt_get_int(Ctx, Name, 0, &v) < 0)
        return -12345;
    return v;
}

// A private option kept for the opener (index = media type, or kFormatPrivOpts), "" if none.
inline std::string PrivOpt(const TOptionContexts& Opts, int Index, const char* Name) {
    const AVDictionaryEntry* e = ffapi::av_dict_get(Opts.PrivOpts[Index], Name, nullptr, 0);
    return e ? e->value : "";
}

// An engine object ready for options, as the component has it after Reset.
class EngineOptions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(EnsureEngineLibsLoaded());
        E = std::make_unique<TCustomFFmpeg>();
        E->Reset();
    }
    void TearDown() override { E.reset(); }

    void* VideoCtx() { return E->FOptions.CodecOpts[AVMEDIA_TYPE_VIDEO]; }
    void* AudioCtx() { return E->FOptions.CodecOpts[AVMEDIA_TYPE_AUDIO]; }
    void* FormatCtx() { return E->FOptions.FormatOpts; }

    std::unique_ptr<TCustomFFmpeg> E;
};

} // namespace trx::test
