// Shared by the input, output and set-up tests: an engine ready for options, a log capture, a
// temporary folder, ffprobe queries and a watch on codec opening and freeing.
#pragma once

#include "EngineLibs.h"
#include "FFTestUtil.h"

#include "engine/FFmpeg.h"
#include "engine/FFmpegLoader.h"
#include "engine/FFmpegLogger.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace opening {

namespace fs = std::filesystem;

inline std::string Fixture(const std::string& Name) {
    return fftest::FixturePath(Name);
}

inline std::u16string W(const std::string& S) {
    return trx::Utf8ToWide(S);
}

// An engine object with its option contexts made, as a task has it before its options arrive.
struct TEngine : trx::TCustomFFmpeg {
    TEngine() { Reset(); }
    ~TEngine() override { EndRun(); }
};

// A whole conversion run inline: paths opened as given, options as a task's option text, and the
// run judged by its end (completed, no error, one terminate notice).
struct TInlineRun : TEngine {
    std::atomic<int> Terminates{0};
    TInlineRun() {
        FOnTerminate = [this](trx::TCustomFFmpeg&) { Terminates++; };
        FSubtitleDisable = true;
    }
    void Input(const std::string& Path) { ASSERT_TRUE(OpenInputFile(W(Path))) << FLastErrMsg; }
    void Output(const std::string& Path) { ASSERT_GE(OpenOutputFile(W(Path), false), 0) << FLastErrMsg; }
    // "name=value;name=value" through the option handlers.
    void Options(const std::string& Text) {
        std::istringstream In(Text);
        for (std::string Item; std::getline(In, Item, ';');) {
            const size_t Eq = Item.find('=');
            ASSERT_NO_THROW(
                ParseOption(Item.substr(0, Eq), Eq == std::string::npos ? "" : Item.substr(Eq + 1)))
                << Item;
        }
    }
    bool Run() {
        Start(false, trx::tpNormal);
        return FCompleted && !FErrorOccurred && Terminates == 1;
    }
};

// Every log line while alive, delivered on the calling thread.
class TLogCapture {
public:
    explicit TLogCapture(trx::TLogLevel Level = trx::llVerbose) {
        auto* L = trx::GetFFLogger();
        L->TriggerEventInMainThread = false;
        L->SetLogLevel(Level);
        L->SetOnLog([this](const void*, uint32_t, trx::TLogLevel Lv, const std::string& Msg) {
            std::lock_guard<std::mutex> G(FLock);
            FLines.emplace_back(Lv, Msg);
        });
    }
    ~TLogCapture() {
        auto* L = trx::GetFFLogger();
        L->SetOnLog(nullptr);
        L->TriggerEventInMainThread = true;
        L->SetLogLevel(trx::llInfo);
    }
    // Whether a line at exactly that level contains the text.
    bool Has(trx::TLogLevel Level, const std::string& Text) {
        std::lock_guard<std::mutex> G(FLock);
        for (auto& [Lv, Msg] : FLines)
            if (Lv == Level && Msg.find(Text) != std::string::npos)
                return true;
        return false;
    }
    bool HasAny(const std::string& Text) {
        std::lock_guard<std::mutex> G(FLock);
        for (auto& L : FLines)
            if (L.second.find(Text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex FLock;
    std::vector<std::pair<trx::TLogLevel, std::string>> FLines;
};

// A fresh folder, removed with everything in it.
class TTempDir {
public:
    TTempDir() {
        std::string T = (fs::temp_directory_path() / "trx-opening-XXXXXX").string();
        FPath = mkdtemp(T.data()) ? T : std::string();
    }
    ~TTempDir() {
        std::error_code Ec;
        fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, Ec);
        fs::remove_all(FPath, Ec);
    }
    std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }
    const std::string& Path() const { return FPath; }
    std::vector<std::string> Files() const {
        std::vector<std::string> R;
        std::error_code Ec;
        for (auto& E : fs::directory_iterator(FPath, Ec))
            R.push_back(E.path().filename().string());
        return R;
    }

private:
    std::string FPath;
};

// One ffprobe entry ("stream=codec_type", "format=duration") of a file, one value per line.
inline std::string Probe(const std::string& File, const std::string& Entries) {
    return fftest::RunCommand("ffprobe -v error -show_entries " + Entries + " -of default=nw=1:nk=1 " +
                              fftest::ShellQuote(File) + " 2>/dev/null");
}

// Whether the calling thread holds CodecLock: another thread cannot take it then.
inline bool CodecLockHeld() {
    bool Free = false;
    std::thread T([&] {
        if (trx::CodecLock.try_lock()) {
            Free = true;
            trx::CodecLock.unlock();
        }
    });
    T.join();
    return !Free;
}

// Watches every codec opening and freeing of the engine; can make the N-th encoder fail to open.
class TCodecWatch {
public:
    TCodecWatch() {
        Instance() = this;
        FRealOpen = ffapi::avcodec_open2;
        FRealFree = ffapi::avcodec_free_context;
        ffapi::avcodec_open2 = &Open;
        ffapi::avcodec_free_context = &Free;
    }
    ~TCodecWatch() {
        ffapi::avcodec_open2 = FRealOpen;
        ffapi::avcodec_free_context = FRealFree;
        Instance() = nullptr;
    }

    int FailEncoderAt = 0; // 1-based encoder open that fails; 0 = none
    int EncoderOpens = 0, DecoderOpens = 0;
    int Closes = 0; // frees of a context that was open
    bool UnlockedOpen = false;
    bool UnlockedDecoderClose = false; // encoders close outside the lock
    std::set<AVCodecContext*> OpenNow;
    std::map<std::string, int> OpenedByName;
    std::vector<std::string> OptionsSeen; // "codec:key=value" of every open

private:
    static TCodecWatch*& Instance() {
        static TCodecWatch* P = nullptr;
        return P;
    }
    static int Open(AVCodecContext* C, const AVCodec* Codec, AVDictionary** Opts) {
        TCodecWatch& W = *Instance();
        if (!CodecLockHeld())
            W.UnlockedOpen = true;
        if (Opts) {
            const AVDictionaryEntry* E = nullptr;
            while ((E = ffapi::av_dict_get(*Opts, "", E, AV_DICT_IGNORE_SUFFIX)))
                W.OptionsSeen.push_back(std::string(Codec->name) + ":" + E->key + "=" + E->value);
        }
        bool Encoder = ffapi::av_codec_is_encoder(Codec);
        if (Encoder && ++W.EncoderOpens == W.FailEncoderAt)
            return AVERROR(EINVAL);
        if (!Encoder)
            ++W.DecoderOpens;
        int R = W.FRealOpen(C, Codec, Opts);
        if (R >= 0) {
            W.OpenNow.insert(C);
            ++W.OpenedByName[Codec->name];
        }
        return R;
    }
    static void Free(AVCodecContext** C) {
        TCodecWatch& W = *Instance();
        if (C && *C && W.OpenNow.erase(*C)) {
            ++W.Closes;
            if (!CodecLockHeld() && !ffapi::av_codec_is_encoder((*C)->codec))
                W.UnlockedDecoderClose = true;
        }
        W.FRealFree(C);
    }

    decltype(ffapi::avcodec_open2) FRealOpen;
    decltype(ffapi::avcodec_free_context) FRealFree;
};

} // namespace opening
