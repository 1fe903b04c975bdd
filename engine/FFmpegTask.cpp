// Option records, option text, the engine setters the records use, local time, the task class and
// the task list.
#include "engine/FFmpegTask.h"
#include "engine/AVProbe.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

namespace trx {

void ResetInputOptions(TInputOptions& Options) {
    Options = TInputOptions{};
}
void ResetOutputOptions(TOutputOptions& Options) {
    Options = TOutputOptions{};
}

// ---- Option text ----

namespace {

int PassOfOption(const std::string& Name) {
    if (Name == "newvideo" || Name == "newaudio" || Name == "newsubtitle")
        return 0;
    if (Name == "apre" || Name == "vpre" || Name == "spre")
        return 1;
    return 2;
}

std::string TrimControls(const std::string& S) {
    size_t B = 0, E = S.size();
    while (B < E && static_cast<unsigned char>(S[B]) <= 32)
        ++B;
    while (E > B && static_cast<unsigned char>(S[E - 1]) <= 32)
        --E;
    return S.substr(B, E - B);
}

// Every line break (CR LF, lone CR, lone LF) and every "<CRLF>" becomes one line feed.
std::string NormaliseLines(const std::string& S) {
    std::string R;
    R.reserve(S.size());
    for (size_t I = 0; I < S.size(); ++I) {
        if (S[I] == '\r') {
            R += '\n';
            if (I + 1 < S.size() && S[I + 1] == '\n')
                ++I;
        } else {
            R += S[I];
        }
    }
    const std::string Mark = "<CRLF>";
    std::string Out;
    Out.reserve(R.size());
    for (size_t I = 0; I < R.size();) {
        if (R.compare(I, Mark.size(), Mark) == 0) {
            Out += '\n';
            I += Mark.size();
        } else {
            Out += R[I++];
        }
    }
    return Out;
}

} // namespace

void ForEachOptionOfPass(const std::string& Text, int Pass, const TOptionApply& Apply) {
    const std::string S = NormaliseLines(TrimControls(Text));
    size_t Pos = 0;
    while (Pos < S.size()) {
        size_t Eol = S.find('\n', Pos);
        if (Eol == std::string::npos)
            Eol = S.size();
        const std::string Line = S.substr(Pos, Eol - Pos);
        Pos = Eol + 1;
        const size_t Eq = Line.find('=');
        const std::string Name = Eq == std::string::npos ? Line : Line.substr(0, Eq);
        const std::string Value = Eq == std::string::npos ? std::string() : Line.substr(Eq + 1);
        if (PassOfOption(Name) == Pass)
            Apply(Name, Value);
    }
}

// ---- Engine setters used by the records ----

void TCustomFFmpeg::SetStartTime(int64_t Value) {
    if (Value != kUnsetTime)
        FStartTime = Value;
}

void TCustomFFmpeg::SetProgramID(int32_t Value) {
    if (Value >= 0)
        FProgramID = Value;
}

void TCustomFFmpeg::SetVolume(int32_t Value) {
    if (Value >= 0)
        FAudioVolume = Value;
}

void TCustomFFmpeg::SetAudioSync(int32_t Value) {
    FAudioSyncMethod = Value;
}
void TCustomFFmpeg::SetVideoSync(int32_t Value) {
    FVideoSyncMethod = Value;
}

void TCustomFFmpeg::SetMuxDelay(float Value) {
    if (Value > 0.0f)
        FMuxMaxDelay = Value;
}

void TCustomFFmpeg::SetMuxPreload(float Value) {
    if (Value > 0.0f)
        FMuxPreload = Value;
}

// ---- Local time ----

namespace {

constexpr double kUnixEpochDateTime = 25569.0; // 1970-01-01 in days since 1899-12-30

} // namespace

double GetTimeZoneOffset() {
    tzset();
    // timezone: seconds west of UTC in standard time, the base bias.
    return -double(timezone) / 86400.0;
}

int64_t LocalDateTimeToUnixTime(double LocalDateTime) {
    // The local wall-clock time, seconds since the epoch as if it were UTC, rounded to the second.
    const double WallSeconds = (LocalDateTime - kUnixEpochDateTime) * 86400.0;
    const int64_t Wall = std::llround(WallSeconds);
    int64_t Days = Wall / 86400;
    int64_t SecOfDay = Wall % 86400;
    if (SecOfDay < 0) {
        SecOfDay += 86400;
        --Days;
    }
    // mktime normalises the day count and applies the zone's rules for that date, daylight
    // saving included.
    std::tm Tm{};
    Tm.tm_year = 70;
    Tm.tm_mon = 0;
    Tm.tm_mday = 1 + int(Days);
    Tm.tm_hour = int(SecOfDay / 3600);
    Tm.tm_min = int(SecOfDay / 60 % 60);
    Tm.tm_sec = int(SecOfDay % 60);
    Tm.tm_isdst = -1;
    return int64_t(std::mktime(&Tm));
}

double NowLocalDateTime() {
    const std::time_t Now = std::time(nullptr);
    std::tm Tm{};
    localtime_r(&Now, &Tm);
    // Seconds of the local wall clock since the epoch, as days.
    const int64_t Wall = int64_t(Now) + Tm.tm_gmtoff;
    return kUnixEpochDateTime + double(Wall) / 86400.0;
}

// ---- The task ----

namespace {

void CheckSlot(int Index) {
    if (Index < 0 || Index >= MAX_FILES)
        throw FFmpegException::CreateFmt("file index %d out of range (max %d files)", Index, MAX_FILES);
}

} // namespace

TFFmpeg::~TFFmpeg() {
    // The run may still read the task's tables: it is stopped and waited for first.
    EndRun();
    for (auto& Probe : FProbes)
        Probe.reset();
    for (auto& Options : FInputOptions)
        Options.reset();
    for (auto& Options : FOutputOptions)
        Options.reset();
}

TAVProbe* TFFmpeg::GetProbe(int Index) {
    CheckSlot(Index);
    if (!FProbes[Index])
        FProbes[Index] = std::make_shared<TAVProbe>();
    return FProbes[Index].get();
}

void TFFmpeg::SetInputOptions(int Index, const TInputOptions& Options) {
    CheckSlot(Index);
    if (!FInputOptions[Index])
        FInputOptions[Index] = std::make_unique<TInputOptions>();
    *FInputOptions[Index] = Options;
}

void TFFmpeg::SetOutputOptions(int Index, const TOutputOptions& Options) {
    CheckSlot(Index);
    if (!FOutputOptions[Index])
        FOutputOptions[Index] = std::make_unique<TOutputOptions>();
    *FOutputOptions[Index] = Options;
}

void TFFmpeg::ClearOutputOptions(int Index) {
    CheckSlot(Index);
    if (FOutputOptions[Index])
        ResetOutputOptions(*FOutputOptions[Index]);
}

const TInputOptions* TFFmpeg::InputOptions(int Index) const {
    return Index >= 0 && Index < MAX_FILES ? FInputOptions[Index].get() : nullptr;
}

const TOutputOptions* TFFmpeg::OutputOptions(int Index) const {
    return Index >= 0 && Index < MAX_FILES ? FOutputOptions[Index].get() : nullptr;
}

void TFFmpeg::ApplyOptionText(const std::string& Text, int Pass) {
    ForEachOptionOfPass(
        Text, Pass, [this](const std::string& Name, const std::string& Value) { ParseOption(Name, Value); });
}

// ---- The task list ----

TFFmpegList::~TFFmpegList() {
    Clear();
}

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> Task) {
    FList.push_back(std::move(Task));
    return int(FList.size()) - 1;
}

void TFFmpegList::Delete(int Index) {
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    // Taken out first, so the list never holds a task being destroyed.
    std::unique_ptr<TFFmpeg> Task = std::move(FList[Index]);
    FList.erase(FList.begin() + Index);
    Task.reset();
}

void TFFmpegList::Clear() {
    std::vector<std::unique_ptr<TFFmpeg>> Tasks;
    Tasks.swap(FList);
    for (auto& Task : Tasks)
        Task.reset();
}

TFFmpeg* TFFmpegList::GetItem(int Index) const {
    if (Index < 0 || Index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return FList[Index].get();
}

int TFFmpegList::IndexOf(const TCustomFFmpeg* Task) const {
    for (size_t I = 0; I < FList.size(); ++I)
        if (FList[I].get() == Task)
            return int(I);
    return -1;
}

void TFFmpegList::PauseAll() {
    for (auto& Task : FList)
        Task->Pause();
}

void TFFmpegList::ResumeAll() {
    for (auto& Task : FList)
        Task->Resume();
}

void TFFmpegList::StopAll(bool AWait) {
    // Every task is asked first, in index order, and only then waited for: the runs end together,
    // and none goes on converting while an earlier one winds down.
    for (size_t I = 0; I < FList.size(); ++I)
        FList[I]->AskToStop();
    if (AWait)
        for (size_t I = 0; I < FList.size(); ++I)
            FList[I]->WaitForStop();
}

// The flags are read and changed under the preview lock: a run clearing its window flag (the
// window closed) between a read here and the write would be undone.
void TFFmpegList::SetPreview(bool Value) {
    for (auto& Task : FList)
        Task->ChangePreviewFlags(1u, Value);
}

void TFFmpegList::SetPreviewBitmap(bool Value) {
    for (auto& Task : FList)
        Task->ChangePreviewFlags(2u, Value);
}

} // namespace trx
