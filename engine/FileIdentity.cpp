/*
 * Decides whether an output name would land on a file that a task already reads or writes, and
 * words the refusal. SameFileRefusal puts the output and the task's urls through the same UTF-8
 * conversion, then asks SameFile about inputs first and outputs second, returning at the first
 * hit. SameFile compares device and inode when both names can be examined, and normalised text
 * when neither can.
 */
#include "engine/FileIdentity.h"

#include "engine/FFmpeg.h"
#include "engine/FFmpegOptionValues.h"
#include "engine/UnicodeProtocol.h"
#include "platform/WideString.h"

#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace trx {

namespace {

std::string NormalName(const std::string& Name) {
    std::error_code Ec;
    std::filesystem::path P = std::filesystem::weakly_canonical(Name, Ec);
    // A successful absolute resets Ec, so the raw name is returned below only when both calls
    // failed.
    if (Ec)
        P = std::filesystem::absolute(Name, Ec).lexically_normal();
    return Ec ? Name : P.string();
}

std::string PathOfUrl(const char* Url) {
    return Url ? WideToUtf8(FFmpegFileNameToUnicode(Url)) : std::string();
}

} // namespace

bool SameFile(const std::string& A, const std::string& B) {
    if (A.empty() || B.empty())
        return false;
    struct stat Sa, Sb;
    const bool Ea = ::stat(A.c_str(), &Sa) == 0;
    const bool Eb = ::stat(B.c_str(), &Sb) == 0;
    if (Ea && Eb)
        return S_ISREG(Sa.st_mode) && S_ISREG(Sb.st_mode) && Sa.st_dev == Sb.st_dev && Sa.st_ino == Sb.st_ino;
    if (Ea || Eb)
        return false;
    return NormalName(A) == NormalName(B);
}

std::string SameFileRefusal(const TCustomFFmpeg& Task, const std::string& Output, bool OtherTask) {
    const std::string Out = PathOfUrl(Output.c_str());
    for (int I = 0; I < Task.FInputFileCount && I < MAX_FILES; ++I) {
        // An empty slot yields an empty name, which SameFile answers with false.
        const std::string In = Task.FInputFiles[size_t(I)] ? PathOfUrl(Task.FInputFiles[size_t(I)]->url) : "";
        if (SameFile(Out, In))
            return OtherTask
                       ? StrFmt("Output '%s' is the input '%s' of another task", Out.c_str(), In.c_str())
                       : StrFmt("Output '%s' is the same file as the input '%s'", Out.c_str(), In.c_str());
    }
    for (int I = 0; I < Task.FOutputFileCount && I < MAX_FILES; ++I)
        if (Task.FOutputFiles[size_t(I)] && SameFile(Out, PathOfUrl(Task.FOutputFiles[size_t(I)]->url)))
            return OtherTask ? StrFmt("Output '%s' is already the output of another task", Out.c_str())
                             : StrFmt("Output '%s' is already an output of this task", Out.c_str());
    return {};
}

} // namespace trx
