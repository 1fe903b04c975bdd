/*
 * Translates file names to and from the text given to the FFmpeg libraries, and serves
 * "unicode:utf8:" addresses with I/O contexts over plain file descriptors. FileAVIOOpen ties a
 * descriptor and its interrupt to a context through the read, write and seek callbacks, and
 * UnicodeAVIOClose takes all of it apart again. InstallUnicodeIO routes a format's nested opens
 * and closes through the same code, passing other addresses to the library's own handlers. Those
 * handlers and the list of protocol names are shared by the whole process, the first held in
 * atomics, the second under a mutex.
 */
#include "engine/UnicodeProtocol.h"

#include "platform/WideString.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace trx {

const char* const kUnicodeURLPrefix = "unicode:utf8:";

namespace {

// Must equal the length of kUnicodeURLPrefix: "unicode:" is 8 bytes and "utf8:" is 5. Substrings
// are cut at this offset.
constexpr size_t kPrefixLen = 13;
constexpr int kIOBufferSize = 32 * 1024;
// Protocol names never rewritten, each framed by colons.
constexpr const char* kKeptProtocols = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";

// The added colons force a whole-name match: "tcp" is found as ":tcp:", while "tc" and "https" are
// not.
bool InKeptList(const std::string& Prefix) {
    return std::strstr(kKeptProtocols, (":" + Prefix + ":").c_str()) != nullptr;
}

// The list, or a protocol of the loaded libraries (input or output side).
bool IsKnownProtocol(const std::string& Prefix) {
    if (InKeptList(Prefix))
        return true;
    static std::mutex Lock;
    static std::set<std::string> Names;
    std::lock_guard<std::mutex> Guard(Lock);
    // The names are collected once and kept. While the set is still empty, for instance before the
    // libraries are loaded, each call tries again.
    if (Names.empty() && ffapi::avio_enum_protocols) {
        for (int Output = 0; Output < 2; ++Output) {
            void* It = nullptr;
            while (const char* Name = ffapi::avio_enum_protocols(&It, Output))
                Names.insert(Name);
        }
    }
    return Names.count(Prefix) != 0;
}

// How long a read of a pipe or device waits for data before it asks the interrupt again.
constexpr int kPollSliceMs = 20;

// One open file of an address.
struct TUnicodeFile {
    int Fd = -1;
    // A pipe or a device, opened non-blocking: reads wait in poll, a slice at a time.
    bool Streamed = false;
    // A copy of the caller's callback structure, but its opaque pointer is shared and must stay
    // valid as long as the file is open.
    AVIOInterruptCB Interrupt{};
    bool Interrupted() const { return Interrupt.callback && Interrupt.callback(Interrupt.opaque); }
};

int UnicodeRead(void* Opaque, uint8_t* Buf, int Size) {
    auto* F = static_cast<TUnicodeFile*>(Opaque);
    for (;;) {
        // Asked again on every pass, so a retry after an empty poll slice, EINTR or EAGAIN also
        // notices a stop.
        if (F->Interrupted())
            return AVERROR_EXIT;
        if (F->Streamed) {
            // A writer that stalls must not hold the reader beyond a stop. POLLHUP (the writer
            // closed) falls through to the read, which then reports the end.
            pollfd P{F->Fd, POLLIN, 0};
            const int Ready = ::poll(&P, 1, kPollSliceMs);
            if (Ready == 0 || (Ready < 0 && errno == EINTR))
                continue;
            if (Ready < 0)
                return AVERROR(errno);
        }
        ssize_t N = ::read(F->Fd, Buf, static_cast<size_t>(Size));
        if (N > 0)
            return static_cast<int>(N);
        // End of file needs its own code here, because the library does not take a plain 0 as the
        // end.
        if (N == 0)
            return AVERROR_EOF;
        if (errno != EINTR && errno != EAGAIN)
            return AVERROR(errno);
    }
}

// Repeats short writes until the whole buffer is out: if 20000 of 32768 bytes are taken, the next
// pass offers the remaining 12768. An error is returned even when part of the data was already
// written.
int UnicodeWrite(void* Opaque, uint8_t* Buf, int Size) {
    auto* F = static_cast<TUnicodeFile*>(Opaque);
    int Done = 0;
    while (Done < Size) {
        ssize_t N = ::write(F->Fd, Buf + Done, static_cast<size_t>(Size - Done));
        if (N < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        Done += static_cast<int>(N);
    }
    return Done;
}

int64_t UnicodeSeek(void* Opaque, int64_t Pos, int Whence) {
    auto* F = static_cast<TUnicodeFile*>(Opaque);
    // AVSEEK_FORCE is a library flag that lseek does not know, so it is removed before Whence is
    // compared or passed on.
    Whence &= ~AVSEEK_FORCE;
    if (Whence == AVSEEK_SIZE) {
        struct stat St;
        if (::fstat(F->Fd, &St) < 0)
            return AVERROR(errno);
        // Only a regular file has a meaningful length in st_size; for others the size is reported
        // as unsupported.
        return S_ISREG(St.st_mode) ? static_cast<int64_t>(St.st_size) : AVERROR(ENOSYS);
    }
    off_t R = ::lseek(F->Fd, static_cast<off_t>(Pos), Whence);
    return R < 0 ? AVERROR(errno) : static_cast<int64_t>(R);
}

using TIOOpen = int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);
using TIOClose2 = int (*)(AVFormatContext*, AVIOContext*);
// The library's own pair, taken from the contexts InstallUnicodeIO is given.
std::atomic<TIOOpen> DefaultIOOpen{nullptr};
std::atomic<TIOClose2> DefaultIOClose2{nullptr};

} // namespace

bool NeedUnicodeURL(const std::u16string& FileName) {
    size_t Colon = FileName.find(u':');
    // The kept protocols are checked first, so an "http:" address stays as it is even when the
    // locale cannot represent its text.
    if (Colon != std::u16string::npos && InKeptList(WideToUtf8(FileName.substr(0, Colon))))
        return false;
    return !WideRoundTripsAnsi(FileName);
}

bool IsUnicodeURL(const std::string& Text) {
    return Text.size() >= kPrefixLen + 1 && Text.compare(0, kPrefixLen, kUnicodeURLPrefix) == 0;
}

std::string EncodeUnicodeURL(const std::u16string& FileName) {
    return kUnicodeURLPrefix + WideToUtf8(FileName);
}

// Cuts through the first two colons only, so "unicode:utf8:a:b.mkv" gives "a:b.mkv" and colons in
// the name survive.
std::u16string DecodeUnicodeURL(const std::string& Text) {
    std::u16string S = Utf8ToWide(Text);
    for (int I = 0; I < 2; ++I) {
        size_t Colon = S.find(u':');
        if (Colon == std::u16string::npos)
            break;
        S.erase(0, Colon + 1);
    }
    return S;
}

std::string UnicodeToFFmpegFileName(const std::u16string& FileName) {
    if (NeedUnicodeURL(FileName))
        return EncodeUnicodeURL(FileName);
    std::string Name = WideToUtf8(FileName);
    size_t Colon = Name.find(':');
    if (Colon != std::string::npos && !IsKnownProtocol(Name.substr(0, Colon)))
        return "file:" + Name;
    return Name;
}

std::u16string FFmpegFileNameToUnicode(const std::string& Text) {
    if (IsUnicodeURL(Text))
        return DecodeUnicodeURL(Text);
    if (Text.compare(0, 5, "file:") == 0)
        return Utf8ToWide(Text.substr(5));
    return Utf8ToWide(Text);
}

std::string FileURLOfUnicodeURL(const std::string& Url) {
    return IsUnicodeURL(Url) ? "file:" + Url.substr(kPrefixLen) : Url;
}

void RegisterUnicodeProtocol() {}

// stat follows symbolic links, so a link to a pipe counts too. A path that cannot be examined
// gives false, which leaves the error to the open itself.
bool IsStreamedFile(const std::string& Path) {
    struct stat St;
    return ::stat(Path.c_str(), &St) == 0 && (S_ISFIFO(St.st_mode) || S_ISCHR(St.st_mode));
}

int UnicodeAVIOOpen(AVIOContext** Pb, const std::string& Url, int Flags, const AVIOInterruptCB* Interrupt) {
    *Pb = nullptr;
    if (!IsUnicodeURL(Url))
        return AVERROR(EINVAL);
    return FileAVIOOpen(Pb, Url.substr(kPrefixLen), Flags, Interrupt);
}

int FileAVIOOpen(AVIOContext** Pb, const std::string& Path, int Flags, const AVIOInterruptCB* Interrupt) {
    *Pb = nullptr;
    const bool Write = (Flags & AVIO_FLAG_WRITE) != 0;
    // A pipe read non-blocking: its open does not wait for a writer, its reads wait in poll.
    const bool Streamed = !Write && IsStreamedFile(Path);
    int OFlags = O_CLOEXEC;
    if (Write)
        OFlags |= ((Flags & AVIO_FLAG_READ) ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    else
        OFlags |= O_RDONLY | (Streamed ? O_NONBLOCK : 0);
    int Fd = ::open(Path.c_str(), OFlags, 0666);
    if (Fd < 0)
        return AVERROR(errno);

    // From here the descriptor belongs to File, and once the context exists, File is reached
    // through its opaque pointer until UnicodeAVIOClose.
    auto* File = new TUnicodeFile{Fd, Streamed, Interrupt ? *Interrupt : AVIOInterruptCB{}};
    auto* Buffer = static_cast<unsigned char*>(ffapi::av_malloc(kIOBufferSize));
    AVIOContext* C =
        Buffer ? ffapi::avio_alloc_context(Buffer, kIOBufferSize, Write ? 1 : 0, File,
                                           (Flags & AVIO_FLAG_READ) || !Write ? UnicodeRead : nullptr,
                                           Write ? UnicodeWrite : nullptr, UnicodeSeek)
               : nullptr;
    // A failed avio_alloc_context leaves the buffer with the caller, so buffer, descriptor and
    // File are all released here.
    if (!C) {
        ffapi::av_free(Buffer);
        ::close(Fd);
        delete File;
        return AVERROR(ENOMEM);
    }
    // Supplying a seek callback makes the context seekable, so this is reset for streams. The
    // callback itself stays, because IsUnicodeAVIO recognises our contexts by it.
    if (Streamed)
        C->seekable = 0; // what the demuxers must know of a pipe
    *Pb = C;
    return 0;
}

bool IsUnicodeAVIO(const AVIOContext* Pb) {
    return Pb && Pb->seek == UnicodeSeek;
}

int UnicodeAVIOClose(AVIOContext** Pb) {
    if (!Pb || !*Pb)
        return 0;
    AVIOContext* C = *Pb;
    int Err = 0;
    // The flush must come before the close: buffered bytes still go out through UnicodeWrite,
    // which needs the descriptor.
    if (C->write_flag) {
        ffapi::avio_flush(C);
        Err = C->error;
    }
    if (auto* File = static_cast<TUnicodeFile*>(C->opaque)) {
        // A failed close is reported only when no write error came before it.
        if (::close(File->Fd) < 0 && Err >= 0)
            Err = AVERROR(errno);
        delete File;
    }
    // The library may have replaced the buffer since the open, so the context's current pointer is
    // freed. avio_context_free does not free it, but does null *Pb.
    ffapi::av_freep(&C->buffer);
    ffapi::avio_context_free(Pb);
    return Err < 0 ? Err : 0;
}

int CloseFFmpegIO(AVIOContext** Pb) {
    if (!Pb || !*Pb)
        return 0;
    if (IsUnicodeAVIO(*Pb))
        return UnicodeAVIOClose(Pb);
    return ffapi::avio_closep(Pb);
}

void InstallUnicodeIO(AVFormatContext* S) {
    if (!S)
        return;
    // Our own function is never stored as the default: on a second install for the same context,
    // UnicodeIOOpen would otherwise end up calling itself without end.
    if (S->io_open && S->io_open != UnicodeIOOpen)
        DefaultIOOpen.store(S->io_open);
    if (S->io_close2 && S->io_close2 != UnicodeIOClose2)
        DefaultIOClose2.store(S->io_close2);
    S->io_open = UnicodeIOOpen;
    S->io_close2 = UnicodeIOClose2;
}

int UnicodeIOOpen(AVFormatContext* S, AVIOContext** Pb, const char* Url, int Flags, AVDictionary** Options) {
    TIOOpen Default = DefaultIOOpen.load();
    if (Url && IsUnicodeURL(Url)) {
        // The context's main I/O is freed by the library with avio_close, which must never see a
        // context of ours: that one goes through the library's file protocol by its UTF-8 name.
        if (Pb != &S->pb)
            return UnicodeAVIOOpen(Pb, Url, Flags, &S->interrupt_callback);
        const std::string File = FileURLOfUnicodeURL(Url);
        return Default ? Default(S, Pb, File.c_str(), Flags, Options)
                       : ffapi::avio_open2(Pb, File.c_str(), Flags, &S->interrupt_callback, Options);
    }
    if (Default)
        return Default(S, Pb, Url, Flags, Options);
    return ffapi::avio_open2(Pb, Url, Flags, &S->interrupt_callback, Options);
}

int UnicodeIOClose2(AVFormatContext* S, AVIOContext* Pb) {
    // Pb is a local copy here, so the caller's pointer is not nulled and must not be used
    // afterwards.
    if (IsUnicodeAVIO(Pb))
        return UnicodeAVIOClose(&Pb);
    TIOClose2 Default = DefaultIOClose2.load();
    if (Default)
        return Default(S, Pb);
    return ffapi::avio_close(Pb);
}

} // namespace trx
