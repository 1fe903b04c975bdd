/*
 * Checks how wide-character file names are turned into the names the FFmpeg libraries receive, how
 * they come back, and that media can be read and written through "unicode:utf8:" addresses. The
 * process locale decides the form of a non-ASCII name, so tests that depend on it start themselves
 * again in a child process and run their checks there. Reading goes through a helper that counts
 * packets to the end, writing through a stream copy whose result is then counted by the separate
 * ffprobe tool. The later tests work on the address form and the I/O layer directly, where error
 * codes, seeking and large sizes matter.
 */
#include "engine/UnicodeProtocol.h"

#include "EngineLibs.h"
#include "FFTestUtil.h"
#include "engine/AVProbe.h"
#include "engine/FFUtils.h"
#include "engine/Vexlo.h"
#include "platform/MainThread.h"
#include "platform/WideString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace trx;
using fftest::FixturePath;
using fftest::ShellQuote;
namespace fs = std::filesystem;

namespace {

// Mixes accented Latin, Cyrillic and Chinese characters, so plain ASCII cannot hold the name. The
// tests expect as many packets from it as from av.mkv, so the two fixtures have to be kept in
// step.
const char* const kNonAsciiFixture = "vidéo-видео-视频.mkv";

// The locale's character set is read once per process, so a test that needs a given locale runs
// itself again in a child process under it.
bool InLocaleChild(const char* Locale) {
    // getenv gives null in the parent process, so the pointer is tested before a string is made
    // from it.
    const char* Child = std::getenv("TRX_LOCALE_CHILD");
    return Child && std::string(Child) == Locale;
}

// Callers return straight after this call, so the parent runs none of the test body and only
// reports how the child fared. A failed ASSERT in here leaves this function alone, which is enough
// for the same reason.
void RerunUnderLocale(const char* Locale) {
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Gives for example "UnicodeFileNamesTest.CLocaleNameTable", a filter without wildcards that
    // selects just the running test.
    const std::string Filter = std::string(Info->test_suite_name()) + "." + Info->name();
    char Exe[4096];
    // readlink does not terminate what it writes. One byte of the buffer is held back so that
    // Exe[N] = 0 stays inside it even when the path fills the rest.
    ssize_t N = readlink("/proc/self/exe", Exe, sizeof Exe - 1);
    ASSERT_GT(N, 0);
    Exe[N] = 0;
    int Status = -1;
    // TRX_LOCALE_CHILD is what makes InLocaleChild true in the child; without it the child would
    // start another child, and so on. The redirection puts the child's error output into Out,
    // where a failed check can show it.
    std::string Out =
        fftest::RunCommand(std::string("env LC_ALL=") + Locale + " TRX_LOCALE_CHILD=" + Locale + " " +
                               ShellQuote(Exe) + " --gtest_filter=" + ShellQuote(Filter) + " 2>&1",
                           &Status);
    EXPECT_EQ(Status, 0) << Out;
    // An exit status of 0 would also come from a filter that matched no test, so the summary line
    // has to show that one test really ran and passed.
    EXPECT_NE(Out.find("[  PASSED  ] 1 test"), std::string::npos) << Out;
}

// A temporary folder, removed at the end.
struct TTempDir {
    fs::path Path;
    TTempDir() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char T[] = "/tmp/trx-unicode-XXXXXX";
        Path = mkdtemp(T);
    }
    ~TTempDir() {
        // The overload with an error code does not throw when a file cannot be removed; an
        // exception leaving a destructor would end the test program.
        std::error_code Ec;
        fs::remove_all(Path, Ec);
    }
    std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
};

// Opens a name the way input opening does (custom I/O for an address, the I/O hooks for files the
// demuxer opens itself), reads every packet to the end and closes. Returns the packet count, -1 on
// failure; *Back gets the name the context holds, converted back.
int CountPackets(const std::string& Url, std::u16string* Back = nullptr) {
    // The context is allocated here and not by avformat_open_input, because the I/O context, the
    // flag and the hooks have to be in it before the open.
    AVFormatContext* Ic = ffapi::avformat_alloc_context();
    AVIOContext* Pb = nullptr;
    // For a plain path, or when this open fails, Pb stays out of the context and
    // avformat_open_input has to open the name itself.
    if (IsUnicodeURL(Url) && UnicodeAVIOOpen(&Pb, Url, AVIO_FLAG_READ) == 0) {
        Ic->pb = Pb;
        // Marks pb as belonging to the caller: avformat_close_input then leaves it open, and
        // UnicodeAVIOClose at the end of the function closes it.
        Ic->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    InstallUnicodeIO(Ic);
    int Count = -1;
    // A failed open frees the context and sets Ic to null, so that branch has nothing to close and
    // Count keeps its -1.
    if (ffapi::avformat_open_input(&Ic, Url.c_str(), nullptr, nullptr) == 0) {
        if (Back)
            *Back = FFmpegFileNameToUnicode(Ic->url);
        if (ffapi::avformat_find_stream_info(Ic, nullptr) >= 0) {
            AVPacket* Pkt = ffapi::av_packet_alloc();
            int R;
            // Counting starts from 0 only once both the open and the stream analysis have
            // succeeded, which keeps an empty file (0) apart from a failure (-1).
            Count = 0;
            while ((R = ffapi::av_read_frame(Ic, Pkt)) == 0) {
                ++Count;
                ffapi::av_packet_unref(Pkt);
            }
            // The loop ends on any non-zero result. Only end of file is a normal end; another
            // error discards the packets counted so far.
            if (R != AVERROR_EOF)
                Count = -1;
            ffapi::av_packet_free(&Pkt);
        }
        ffapi::avformat_close_input(&Ic);
    }
    // Has to follow avformat_close_input, since the demuxer may use the I/O context until it is
    // closed.
    UnicodeAVIOClose(&Pb);
    return Count;
}

// Copies every stream of In into Out (a name as UnicodeToFFmpegFileName gives it) the way output
// opening does. Returns 0 or the first library error.
int Remux(const std::string& In, const std::string& Out, const char* Format = nullptr) {
    // The input is opened without custom I/O or hooks, so In must be a name the library can open
    // by itself.
    AVFormatContext* Ic = nullptr;
    int R = ffapi::avformat_open_input(&Ic, In.c_str(), nullptr, nullptr);
    // Ic is already freed here and nothing else is allocated, so returning at once leaks nothing.
    // Later errors are carried in R instead, and control still reaches the cleanup at the end.
    if (R < 0)
        return R;
    R = ffapi::avformat_find_stream_info(Ic, nullptr);
    AVFormatContext* Oc = nullptr;
    if (R >= 0)
        R = ffapi::avformat_alloc_output_context2(&Oc, nullptr, Format, Out.c_str());
    if (R >= 0) {
        // Needed for muxers that open their own files, such as image2 with one file per picture;
        // they get no pb from this function.
        InstallUnicodeIO(Oc);
        for (unsigned I = 0; I < Ic->nb_streams && R >= 0; ++I) {
            AVStream* St = ffapi::avformat_new_stream(Oc, nullptr);
            R = St ? ffapi::avcodec_parameters_copy(St->codecpar, Ic->streams[I]->codecpar) : AVERROR(ENOMEM);
            if (St) {
                // The tag comes from the input container and may be invalid in the output one.
                // Zero lets the muxer choose its own.
                St->codecpar->codec_tag = 0;
                // This is only a proposal: avformat_write_header may replace it. The packet loop
                // therefore reads the output time base again for the conversion.
                St->time_base = Ic->streams[I]->time_base;
            }
        }
    }
    // Formats with AVFMT_NOFILE do their own opening, so pb stays null for them.
    if (R >= 0 && !(Oc->oformat->flags & AVFMT_NOFILE))
        R = IsUnicodeURL(Out) ? UnicodeAVIOOpen(&Oc->pb, Out, AVIO_FLAG_WRITE)
                              : ffapi::avio_open2(&Oc->pb, Out.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
    if (R >= 0)
        R = ffapi::avformat_write_header(Oc, nullptr);
    if (R >= 0) {
        AVPacket* Pkt = ffapi::av_packet_alloc();
        while (R >= 0 && ffapi::av_read_frame(Ic, Pkt) == 0) {
            // The same index serves both sides because output streams were created in input order.
            // A timestamp of 40 in units of 1/1000 becomes 3600 in units of 1/90000.
            ffapi::av_packet_rescale_ts(Pkt, Ic->streams[Pkt->stream_index]->time_base,
                                        Oc->streams[Pkt->stream_index]->time_base);
            // pos is the byte offset in the input file and means nothing in the output; -1 stands
            // for unknown.
            Pkt->pos = -1;
            // The call takes over the packet's data and leaves Pkt blank, so the loop needs no
            // unref before the next read.
            R = ffapi::av_interleaved_write_frame(Oc, Pkt);
        }
        ffapi::av_packet_free(&Pkt);
        // The trailer is written only after a header and packets that all succeeded.
        if (R >= 0)
            R = ffapi::av_write_trailer(Oc);
    }
    if (Oc) {
        // Closing can report an error of its own, for instance from the last flush. It becomes the
        // result only if nothing failed before, so the first error is the one returned.
        int C = CloseFFmpegIO(&Oc->pb);
        if (R >= 0)
            R = C;
        // Freeing the context does not close pb, which is why the close comes first.
        ffapi::avformat_free_context(Oc);
    }
    ffapi::avformat_close_input(&Ic);
    return R;
}

// Packets of a file as the ffprobe tool counts them, -1 when it cannot read it.
int ToolPacketCount(const std::string& File) {
    int Status = -1;
    std::string Out =
        fftest::RunCommand("ffprobe -v error -count_packets -show_entries stream=nb_read_packets "
                           "-of csv=p=0 " +
                               ShellQuote(File),
                           &Status);
    if (Status != 0 || Out.empty())
        return -1;
    int Sum = 0;
    size_t Pos = 0;
    // Adds one number per line, as atoi stops at the line break. For "50\n87\n" it adds 50, moves
    // to offset 3, adds 87, moves to offset 6, which is the end, and returns 137.
    while (Pos < Out.size()) {
        Sum += std::atoi(Out.c_str() + Pos);
        Pos = Out.find('\n', Pos);
        if (Pos == std::string::npos)
            break;
        ++Pos;
    }
    return Sum;
}

TEST(UnicodeFileNamesTest, CLocaleOpensNonAsciiNameThroughItsAddress) {
    if (!InLocaleChild("C"))
        return RerunUnderLocale("C");
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    // Guards the premise: if the child's character set were UTF-8 after all, the name would need
    // no address and the checks below would test nothing.
    ASSERT_FALSE(AnsiIsUtf8()) << AnsiCodeSet();

    const std::u16string Name = Utf8ToWide(FixturePath(kNonAsciiFixture));
    ASSERT_TRUE(NeedUnicodeURL(Name));
    const std::string Url = UnicodeToFFmpegFileName(Name);
    EXPECT_EQ(Url, "unicode:utf8:" + WideToUtf8(Name));
    EXPECT_EQ(FFmpegFileNameToUnicode(Url), Name);

    std::u16string Back;
    const int Expected = CountPackets(FixturePath("av.mkv"));
    // Both calls return -1 on failure, so without this check two failures would compare as equal.
    ASSERT_GT(Expected, 0);
    EXPECT_EQ(CountPackets(Url, &Back), Expected) << "read to the end through the address";
    EXPECT_EQ(Back, Name);

    // Only with the I/O hooks, no I/O context of our own: still opened by its UTF-8 name.
    AVFormatContext* Ic = ffapi::avformat_alloc_context();
    // Pb is not set this time, so the library's own open of the address has to be answered by the
    // hooks.
    InstallUnicodeIO(Ic);
    ASSERT_EQ(ffapi::avformat_open_input(&Ic, Url.c_str(), nullptr, nullptr), 0);
    ffapi::avformat_close_input(&Ic);

    const std::u16string Missing = Utf8ToWide(FixturePath("нет-такого.mkv"));
    AVIOContext* Pb = nullptr;
    const int Err = UnicodeAVIOOpen(&Pb, UnicodeToFFmpegFileName(Missing), AVIO_FLAG_READ);
    // The system's reason must come through as an error code and not as a general failure, because
    // PrintError builds its text from it.
    EXPECT_EQ(Err, AVERROR(ENOENT));
    EXPECT_EQ(Pb, nullptr);
    EXPECT_EQ(PrintError("x", Err), "x: no such file or directory");
}

TEST(UnicodeFileNamesTest, CLocaleNameTable) {
    if (!InLocaleChild("C"))
        return RerunUnderLocale("C");
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    struct TCase {
        const char* Name;
        const char* Given; // null: the "unicode:utf8:" address of the name
        const char* Back;  // null: the name
    };
    // A non-ASCII path with a colon, "/tmp/a:视频.mkv", gets the address and not the "file:" prefix
    // that the ASCII "/tmp/x:y.mkv" gets in AsciiNameTable. The last row shows that an address is
    // not wrapped a second time.
    const TCase Cases[] = {
        {"/tmp/plain.mkv", "/tmp/plain.mkv", nullptr},
        {"http://例子.cn/视频.mp4", "http://例子.cn/视频.mp4", nullptr}, // a kept protocol, as it is
        {"HTTP://例子.cn/视频.mp4", nullptr, nullptr},                   // the list is case-sensitive
        {"/tmp/视频.mkv", nullptr, nullptr},
        {"/tmp/a:视频.mkv", nullptr, nullptr},
        {"unicode:utf8:/tmp/视频.mkv", "unicode:utf8:/tmp/视频.mkv", "/tmp/视频.mkv"}, // already an address
    };
    for (const TCase& C : Cases) {
        const std::u16string Name = Utf8ToWide(C.Name);
        const std::string Given = UnicodeToFFmpegFileName(Name);
        EXPECT_EQ(Given, C.Given ? std::string(C.Given) : "unicode:utf8:" + std::string(C.Name)) << C.Name;
        EXPECT_EQ(FFmpegFileNameToUnicode(Given), Utf8ToWide(C.Back ? C.Back : C.Name)) << C.Name;
    }
}

TEST(UnicodeFileNamesTest, CLocaleWritesThroughAddresses) {
    if (!InLocaleChild("C"))
        return RerunUnderLocale("C");
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TTempDir Dir;

    // The file exists and is longer than the output: writing empties it first.
    const std::string OutFile = Dir / "выход.mkv";
    { std::ofstream(OutFile) << std::string(4 << 20, 'z'); }
    const std::string Out = UnicodeToFFmpegFileName(Utf8ToWide(OutFile));
    ASSERT_TRUE(IsUnicodeURL(Out));
    ASSERT_EQ(Remux(FixturePath("av.mkv"), Out), 0);
    // The old content was 4 << 20 = 4194304 bytes. Writing over it without emptying it would leave
    // the file at least that long, with the old bytes after the new ones.
    EXPECT_LT(fs::file_size(OutFile), 4u << 20);
    // ffprobe gets the real path and not the address, so this also shows that the file landed
    // under its UTF-8 name.
    EXPECT_EQ(ToolPacketCount(OutFile), ToolPacketCount(FixturePath("av.mkv")));

    // Files the muxer opens itself (one per picture) go through the I/O hooks.
    const std::string Pattern = UnicodeToFFmpegFileName(Utf8ToWide(Dir / "кадр-%03d.bmp"));
    ASSERT_TRUE(IsUnicodeURL(Pattern));
    ASSERT_EQ(Remux(FixturePath("picture320.bmp"), Pattern, "image2"), 0);
    // In a stream copy of a BMP the single packet is the whole picture file, so the sizes have to
    // match exactly.
    EXPECT_EQ(fs::file_size(Dir / "кадр-001.bmp"), fs::file_size(FixturePath("picture320.bmp")));
    EXPECT_EQ(ToolPacketCount(Dir / "кадр-001.bmp"), 1);
    // Read back as a sequence: the demuxer looks for its pictures through the library's protocols.
    EXPECT_EQ(CountPackets(FileURLOfUnicodeURL(Pattern)), 1);
}

// Image sequences in and out of the component under names the locale cannot hold, as single files.
TEST(UnicodeFileNamesTest, CLocaleConvertsImageSequences) {
    if (!InLocaleChild("C"))
        return RerunUnderLocale("C");
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TTempDir Dir;
    int Status = -1;
    fftest::RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48:rate=5:d=1 " +
                           ShellQuote(Dir / "кадр-%03d.png"),
                       &Status);
    ASSERT_EQ(Status, 0);
    // Five pictures a second for one second are numbered 001 to 005, so the last one proves that
    // the sequence is complete.
    ASSERT_TRUE(fs::exists(Dir / "кадр-005.png"));
    TAVProbe Probe;
    EXPECT_TRUE(Probe.LoadFile(Utf8ToWide(Dir / "кадр-%03d.png"))) << Probe.LastErrMsg;
    Probe.Close();
    // The AVI holds all five pictures in one file, hence 5 packets. The PNG output is one file per
    // picture, so ffprobe looks at the fifth alone and finds 1; that it exists shows that
    // numbering reached 05.
    const struct {
        const char* In;
        const char* Out;
        const char* Options;
        const char* Check; // the file ffprobe reads
        int Packets;
    } Cases[] = {
        {"кадр-%03d.png", "выход.avi", "vcodec=mpeg4", "выход.avi", 5},
        {"кадр-%03d.png", "снимок-%02d.png", "vcodec=png", "снимок-05.png", 1},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Out);
        TVexlo V;
        std::atomic<int> Finished{0}, Notices{0};
        V.SetOnTerminate([&](TCustomVexlo&, const TTerminateInfo& T) {
            // Finished is raised before Notices, so once the wait below sees two notices both
            // results are counted. One notice is for the task and one for the whole batch.
            Finished += T.Finished ? 1 : 0;
            ++Notices;
        });
        const int T = V.AddTask(Utf8ToWide(Dir / C.In));
        ASSERT_GE(T, 0) << V.LastErrMsg;
        TOutputOptions Rec;
        Rec.ExtOptions = C.Options;
        ASSERT_TRUE(V.SetOutputFile(T, Utf8ToWide(Dir / C.Out), &Rec)) << V.LastErrMsg;
        V.StartTask(1);
        ASSERT_TRUE(WaitWithDrain([&] { return Notices == 2; }, 60000));
        EXPECT_EQ(Finished, 2);
        EXPECT_EQ(ToolPacketCount(Dir / C.Check), C.Packets);
    }
}

TEST(UnicodeFileNamesTest, Utf8LocalePassesNamesUnchanged) {
    if (!InLocaleChild("C.UTF-8"))
        return RerunUnderLocale("C.UTF-8");
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    ASSERT_TRUE(AnsiIsUtf8()) << AnsiCodeSet();
    const std::u16string Name = Utf8ToWide(FixturePath(kNonAsciiFixture));
    // The same name needs an address in the C locale. Here the locale's character set can hold it,
    // so the library gets plain UTF-8.
    EXPECT_FALSE(NeedUnicodeURL(Name));
    const std::string Url = UnicodeToFFmpegFileName(Name);
    EXPECT_EQ(Url, WideToUtf8(Name));
    EXPECT_EQ(FFmpegFileNameToUnicode(Url), Name);

    AVFormatContext* Ic = nullptr; // the library's own file protocol, no hooks
    ASSERT_EQ(ffapi::avformat_open_input(&Ic, Url.c_str(), nullptr, nullptr), 0);
    ffapi::avformat_close_input(&Ic);
    // Url is no address, so CountPackets skips its custom I/O and the library opens the path.
    EXPECT_EQ(CountPackets(Url), CountPackets(FixturePath("av.mkv")));
}

// Names that survive every locale: what the libraries get, and what comes back.
TEST(UnicodeFileNamesTest, AsciiNameTable) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    struct TCase {
        const char* Name;
        const char* Given;
        const char* Back;
    };
    // A colon could make the library take the text before it for a protocol. "file:" is put in
    // front when that text is none, while names with a known protocol pass as they are.
    const TCase Cases[] = {
        {"/tmp/a.mkv", "/tmp/a.mkv", "/tmp/a.mkv"},
        {"a:b.mkv", "file:a:b.mkv", "a:b.mkv"}, // "a" is no protocol
        {"/tmp/x:y.mkv", "file:/tmp/x:y.mkv", "/tmp/x:y.mkv"},
        {"http://host/a.mp4", "http://host/a.mp4", "http://host/a.mp4"},
        {"https://host/a.mp4", "https://host/a.mp4", "https://host/a.mp4"}, // a protocol of the libraries
        {"pipe:1", "pipe:1", "pipe:1"},
        {"file:/tmp/a.mkv", "file:/tmp/a.mkv", "/tmp/a.mkv"},
    };
    for (const TCase& C : Cases) {
        const std::string Given = UnicodeToFFmpegFileName(Utf8ToWide(C.Name));
        EXPECT_EQ(Given, C.Given) << C.Name;
        // "file:" is dropped on the way back whether it was added or given: "file:/tmp/a.mkv"
        // returns as "/tmp/a.mkv", so that row does not come back as it went in.
        EXPECT_EQ(WideToUtf8(FFmpegFileNameToUnicode(Given)), C.Back) << C.Name;
    }
}

TEST(UnicodeFileNamesTest, AddressForm) {
    // An address needs the full prefix at the very start and at least one character after it.
    EXPECT_FALSE(IsUnicodeURL("unicode:utf8:"));
    EXPECT_FALSE(IsUnicodeURL("unicode:utf8"));
    EXPECT_FALSE(IsUnicodeURL("/tmp/unicode:utf8:a"));
    EXPECT_TRUE(IsUnicodeURL("unicode:utf8:a"));

    const std::u16string Name = u"/tmp/视频 a:b.mkv";
    const std::string Url = EncodeUnicodeURL(Name);
    // EncodeUnicodeURL is expected to give an address in any locale, unlike
    // UnicodeToFFmpegFileName, so this test needs no child process.
    EXPECT_EQ(Url, "unicode:utf8:" + WideToUtf8(Name));
    EXPECT_EQ(DecodeUnicodeURL(Url), Name);
    RegisterUnicodeProtocol(); // nothing to do, any number of times
    RegisterUnicodeProtocol();
}

TEST(UnicodeFileNamesTest, RelativeNameWithColonOpensAsFile) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TTempDir Dir;
    fs::copy_file(FixturePath("av.mkv"), Dir / "a:b.mkv");
    const fs::path Old = fs::current_path();
    // The working folder belongs to the whole process. No ASSERT stands between this line and the
    // restore, since its early return would leave later tests in a folder that TTempDir removes.
    fs::current_path(Dir.Path);
    const std::string Given = UnicodeToFFmpegFileName(u"a:b.mkv");
    AVFormatContext* Ic = nullptr;
    const int R = ffapi::avformat_open_input(&Ic, Given.c_str(), nullptr, nullptr);
    // After a failed open Ic is null, which avformat_close_input accepts.
    ffapi::avformat_close_input(&Ic);
    fs::current_path(Old);
    EXPECT_EQ(Given, "file:a:b.mkv");
    EXPECT_EQ(R, 0);
}

TEST(UnicodeIOTest, OpenFailuresKeepTheirReason) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TTempDir Dir;
    AVIOContext* Pb = nullptr;
    // The file does not exist either, yet the result is EINVAL and not ENOENT: the form of the
    // name is judged before the file is looked for.
    EXPECT_EQ(UnicodeAVIOOpen(&Pb, Dir / "x.mkv", AVIO_FLAG_READ), AVERROR(EINVAL)) << "no address";
    EXPECT_EQ(UnicodeAVIOOpen(&Pb, "unicode:utf8:" + (Dir / "missing.mkv"), AVIO_FLAG_READ), AVERROR(ENOENT));
    EXPECT_EQ(UnicodeAVIOOpen(&Pb, "unicode:utf8:" + Dir.Path.string(), AVIO_FLAG_WRITE), AVERROR(EISDIR));
    EXPECT_EQ(Pb, nullptr);
}

TEST(UnicodeIOTest, ReadsToEofSeeksAndSizesBeyond4GiB) {
    ASSERT_TRUE(EnsureEngineLibsLoaded());
    TTempDir Dir;
    const std::string Small = Dir / "small.bin";
    { std::ofstream(Small) << "0123456789"; }
    AVIOContext* Pb = nullptr;
    ASSERT_EQ(UnicodeAVIOOpen(&Pb, "unicode:utf8:" + Small, AVIO_FLAG_READ), 0);
    EXPECT_TRUE(IsUnicodeAVIO(Pb));
    unsigned char Buf[64];
    // Asking for 64 bytes of a 10-byte file gives the 10 that are there; end of file is reported
    // only by the next read.
    EXPECT_EQ(ffapi::avio_read(Pb, Buf, sizeof Buf), 10);
    EXPECT_EQ(ffapi::avio_read(Pb, Buf, sizeof Buf), AVERROR_EOF);
    // The seek comes after end of file was reached, so it also has to make reading possible again.
    // Offset 4 is the character '4', and three bytes from there are "456".
    EXPECT_EQ(ffapi::avio_seek(Pb, 4, SEEK_SET | AVSEEK_FORCE), 4);
    EXPECT_EQ(ffapi::avio_read(Pb, Buf, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buf), 3), "456");
    EXPECT_EQ(UnicodeAVIOClose(&Pb), 0);
    EXPECT_EQ(Pb, nullptr);

    const std::string Big = Dir / "big.bin";
    { std::ofstream Create(Big); }
    // This is 5 * 2^30 bytes. A size cut to 32 bits would come out as 1073741824, so the check
    // below needs 64-bit sizes all the way.
    fs::resize_file(Big, 5368709120ull); // sparse
    ASSERT_EQ(UnicodeAVIOOpen(&Pb, "unicode:utf8:" + Big, AVIO_FLAG_READ), 0);
    EXPECT_EQ(ffapi::avio_size(Pb), 5368709120ll);
    // Closes through the function Remux uses for both kinds of I/O context, so it has to handle
    // one opened by UnicodeAVIOOpen too.
    EXPECT_EQ(CloseFFmpegIO(&Pb), 0);
}

} // namespace
