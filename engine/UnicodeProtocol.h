// File names handed to the libraries. A name that survives the locale's character set goes to the
// libraries as its UTF-8 bytes (the libraries open file names as bytes); any other becomes the
// address "unicode:utf8:" + name (UTF-8), which the engine's own I/O context serves.
//
// Using the addresses (input opening, output opening, the probe):
//
//   Input, probe:
//     std::string Url = UnicodeToFFmpegFileName(Name);
//     AVFormatContext* Ic = avformat_alloc_context();
//     AVIOContext* Pb = nullptr;
//     if (IsUnicodeURL(Url)) {
//         int Err = UnicodeAVIOOpen(&Pb, Url, AVIO_FLAG_READ);  // < 0: PrintError(Name, Err)
//         Ic->pb = Pb;
//         Ic->flags |= AVFMT_FLAG_CUSTOM_IO;
//     }
//     InstallUnicodeIO(Ic);            // files the demuxer opens itself (image sequences, playlists)
//     avformat_open_input(&Ic, Url.c_str(), Fmt, &Dict);  // frees Ic on failure, never Pb
//     ...
//     avformat_close_input(&Ic);       // leaves a custom Pb alone
//     UnicodeAVIOClose(&Pb);
//
//   Output (in place of avio_open2/avio_closep, only without AVFMT_NOFILE):
//     InstallUnicodeIO(Oc);
//     if (IsUnicodeURL(Url)) Err = UnicodeAVIOOpen(&Oc->pb, Url, AVIO_FLAG_WRITE);
//     else Err = avio_open2(&Oc->pb, Url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
//     ...
//     CloseFFmpegIO(&Oc->pb);          // either kind
//
//   Image-sequence input ("img-%03d.png" on the image2 demuxer): the demuxer looks for its pictures
//   through the library's own protocols (avio_check), which do not know the address; give it
//   FileURLOfUnicodeURL(Url) instead.
//
// A context of ours must never reach avio_close (the library would take its state for a URL).
// All functions are safe to call from several threads at once; each call returns its own text.
#pragma once

#include "engine/ffapi.h"

#include <string>

namespace trx {

// The address prefix "unicode:utf8:" (13 bytes).
extern const char* const kUnicodeURLPrefix;

// False for names whose text before the first colon is one of the never-rewritten protocols
// (":unicode:stream:gopher:http:pipe:rtp:tcp:udp:", case-sensitive); otherwise True exactly when
// the name does not survive the trip to the locale's character set and back.
bool NeedUnicodeURL(const std::u16string& FileName);
// At least 14 bytes, beginning with "unicode:utf8:".
bool IsUnicodeURL(const std::string& Text);
// "unicode:utf8:" + name, in UTF-8.
std::string EncodeUnicodeURL(const std::u16string& FileName);
// The UTF-8 text decoded, with the protocol name and "utf8:" removed.
std::u16string DecodeUnicodeURL(const std::string& Text);

// The text to give the libraries for a file name: EncodeUnicodeURL when NeedUnicodeURL, else the
// UTF-8 name, with "file:" in front when it holds a colon and the text before the colon names no
// protocol the libraries or the list know ("a:b.mkv" is a file, not protocol "a").
std::string UnicodeToFFmpegFileName(const std::u16string& FileName);
// Undoes UnicodeToFFmpegFileName: decodes an address, strips a leading "file:".
std::u16string FFmpegFileNameToUnicode(const std::string& Text);

// The library's "file:" URL of an address's UTF-8 name (Linux opens names as bytes); other
// texts unchanged.
std::string FileURLOfUnicodeURL(const std::string& Url);

// Nothing to register: the addresses are served by UnicodeAVIOOpen and InstallUnicodeIO.
void RegisterUnicodeProtocol();

// Opens the file of a "unicode:utf8:" address by its UTF-8 name and makes an I/O context over it
// (32 KiB buffer, seekable). Flags: AVIO_FLAG_READ (existing file), AVIO_FLAG_WRITE or
// AVIO_FLAG_READ_WRITE (created, or emptied when it exists). Returns 0, or AVERROR(errno) of the
// failed open (AVERROR(EINVAL) for a text that is no address); *Pb is null then.
// Interrupt, when given, is asked before every read; once it answers non-zero the read gives up
// with AVERROR_EXIT. A pipe or a device is read non-blocking (not seekable), so a stalled writer
// holds a read only until the interrupt answers.
int UnicodeAVIOOpen(AVIOContext** Pb, const std::string& Url, int Flags,
                    const AVIOInterruptCB* Interrupt = nullptr);
// The same for a file given by its path (no address).
int FileAVIOOpen(AVIOContext** Pb, const std::string& Path, int Flags, const AVIOInterruptCB* Interrupt);
// Whether Path names a pipe or a character device: the library's own file reads of it would
// block without end when its writer stalls.
bool IsStreamedFile(const std::string& Path);
// Flushes, closes the file and frees a context made by UnicodeAVIOOpen; *Pb becomes null.
// Returns 0 or the first error of writing or closing.
int UnicodeAVIOClose(AVIOContext** Pb);
// Whether Pb was made by UnicodeAVIOOpen.
bool IsUnicodeAVIO(const AVIOContext* Pb);
// Closes either kind: ours by UnicodeAVIOClose, the library's by avio_closep.
int CloseFFmpegIO(AVIOContext** Pb);

// Serves "unicode:utf8:" addresses among the files a format opens itself (image sequences,
// segments, playlists) by setting the context's io_open/io_close2; other addresses keep the
// library's own handling.
void InstallUnicodeIO(AVFormatContext* S);
// The io_open/io_close2 pair InstallUnicodeIO sets.
int UnicodeIOOpen(AVFormatContext* S, AVIOContext** Pb, const char* Url, int Flags, AVDictionary** Options);
int UnicodeIOClose2(AVFormatContext* S, AVIOContext* Pb);

} // namespace trx
