// What the stream set-up of a run puts into the written file and the log, read back with ffprobe,
// the ffmpeg tool's header trace or the file's bytes: the SDP text of RTP outputs, the block size
// and codec tag of copied streams, the intra DC precision and initial buffer occupancy of MPEG
// video, and the program stream's preload.
#include "OpeningTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace trx;
using namespace opening;

namespace {

using TTask = TInlineRun;
using fftest::ReadAll;

// The ffmpeg tool's standard output and error together; its exit status must be 0.
std::string Tool(const std::string& Args) {
    int Status = -1;
    std::string Out = fftest::RunCommand("ffmpeg -nostdin -hide_banner -y " + Args + " 2>&1", &Status);
    EXPECT_EQ(Status, 0) << Args << "\n" << Out;
    return Out;
}

std::string Q(const std::string& S) {
    return fftest::ShellQuote(S);
}

// The values of one field of the ffmpeg tool's header trace of a file's video stream, in order.
std::vector<long> TracedField(const std::string& File, const std::string& Field) {
    std::istringstream In(Tool("-v info -i " + Q(File) + " -map 0:v -c copy -bsf:v trace_headers -f null -"));
    std::vector<long> V;
    for (std::string Line; std::getline(In, Line);) {
        std::istringstream Words(Line);
        std::vector<std::string> W;
        for (std::string S; Words >> S;)
            W.push_back(S);
        // "[trace_headers @ 0x...] 28  intra_dc_precision  10 = 2"
        if (W.size() >= 7 && W[0] == "[trace_headers" && W[4] == Field && W[W.size() - 2] == "=")
            V.push_back(std::atol(W.back().c_str()));
    }
    return V;
}

uint32_t Le32(const std::string& B, size_t At) {
    uint32_t V = 0;
    for (int I = 3; I >= 0; --I)
        V = (V << 8) | static_cast<unsigned char>(B.at(At + size_t(I)));
    return V;
}

// An AVI file's sample size (dwSampleSize) of its first audio stream header; -1 without one.
long AviAudioSampleSize(const std::string& File) {
    const std::string B = ReadAll(File);
    for (size_t At = B.find("strh"); At != std::string::npos; At = B.find("strh", At + 4))
        if (B.compare(At + 8, 4, "auds") == 0)
            return long(Le32(B, At + 8 + 44));
    return -1;
}

// A UDP port of the local host that nothing uses now.
int FreeUdpPort() {
    const int S = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Len = sizeof A;
    int Port = 0;
    if (S >= 0 && bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 &&
        getsockname(S, reinterpret_cast<sockaddr*>(&A), &Len) == 0)
        Port = ntohs(A.sin_port);
    if (S >= 0)
        close(S);
    return Port;
}

// The texts of every log line while alive, delivered on the calling thread.
class TLogLines {
public:
    TLogLines() {
        auto* L = GetFFLogger();
        L->TriggerEventInMainThread = false;
        L->SetLogLevel(llInfo);
        L->SetOnLog([this](const void*, uint32_t, TLogLevel, const std::string& Msg) {
            std::lock_guard<std::mutex> G(FLock);
            FLines.push_back(Msg);
        });
    }
    ~TLogLines() {
        auto* L = GetFFLogger();
        L->SetOnLog(nullptr);
        L->TriggerEventInMainThread = true;
    }
    // The lines that begin with the text.
    std::vector<std::string> Starting(const std::string& Text) {
        std::lock_guard<std::mutex> G(FLock);
        std::vector<std::string> R;
        for (const std::string& L : FLines)
            if (L.rfind(Text, 0) == 0)
                R.push_back(L);
        return R;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FLines;
};

// Surrounding blanks and line ends off.
std::string Trimmed(const std::string& S) {
    const size_t B = S.find_first_not_of(" \t\r\n");
    const size_t E = S.find_last_not_of(" \t\r\n");
    return B == std::string::npos ? std::string() : S.substr(B, E - B + 1);
}

// What every encoder opened while alive receives from the engine (where no written file can tell
// the engine's value from the library's own default).
struct TEncoderSeen {
    int BufferSize, InitialOccupancy, IntraDcPrecision;
};
class TEncoderAtOpen {
public:
    TEncoderAtOpen() {
        Seen().clear();
        Real() = ffapi::avcodec_open2;
        ffapi::avcodec_open2 = &Open;
    }
    ~TEncoderAtOpen() { ffapi::avcodec_open2 = Real(); }
    static std::vector<TEncoderSeen>& Seen() {
        static std::vector<TEncoderSeen> V;
        return V;
    }

private:
    static decltype(ffapi::avcodec_open2)& Real() {
        static decltype(ffapi::avcodec_open2) P = nullptr;
        return P;
    }
    static int Open(AVCodecContext* C, const AVCodec* Codec, AVDictionary** Opts) {
        if (ffapi::av_codec_is_encoder(Codec ? Codec : C->codec))
            Seen().push_back({C->rc_buffer_size, C->rc_initial_buffer_occupancy, C->intra_dc_precision});
        return Real()(C, Codec, Opts);
    }
};

class StreamSetupProperties : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
    TTempDir D;
};

// The SDP text is logged when every output is an RTP stream, the same text the ffmpeg tool writes
// for the same outputs; an RTP output beside a file gives none.
TEST_F(StreamSetupProperties, AllRtpOutputsLogTheToolsSdpText) {
    const int VPort = FreeUdpPort();
    int APort = FreeUdpPort();
    for (int Try = 0; Try < 10 && APort == VPort; ++Try)
        APort = FreeUdpPort();
    ASSERT_GT(VPort, 0);
    ASSERT_GT(APort, 0);
    ASSERT_NE(APort, VPort);
    const std::string VUrl = "rtp://127.0.0.1:" + std::to_string(VPort);
    const std::string AUrl = "rtp://127.0.0.1:" + std::to_string(APort);
    struct TCase {
        const char* Name;
        bool AudioToRtp; // the second output: audio to RTP, or to a file
        bool WantSdp;
    };
    for (const TCase& C :
         {TCase{"video and audio to rtp", true, true}, TCase{"rtp beside a file", false, false}}) {
        SCOPED_TRACE(C.Name);
        TLogLines Log;
        {
            TTask E;
            E.Input(Fixture("av.avi"));
            E.FVideoStreamCopy = 1;
            E.FAudioDisable = true;
            E.Options("f=rtp");
            E.Output(VUrl);
            E.FAudioDisable = false;
            E.FAudioStreamCopy = 1;
            E.FVideoDisable = true;
            if (C.AudioToRtp) {
                E.Options("f=rtp");
                E.Output(AUrl);
            } else {
                E.Output(D / "a.mp3");
            }
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        const std::vector<std::string> Sdps = Log.Starting("SDP:");
        if (!C.WantSdp) {
            EXPECT_TRUE(Sdps.empty()) << Sdps.front();
            continue;
        }
        ASSERT_EQ(Sdps.size(), 1u);
        const std::string ToolSdp = D / "tool.sdp";
        Tool("-v error -i " + Q(Fixture("av.avi")) + " -map 0:v -c copy -f rtp " + VUrl +
             " -map 0:a -c copy -f rtp " + AUrl + " -sdp_file " + Q(ToolSdp));
        const std::string Text = Sdps.front().substr(std::string("SDP:\r\n").size());
        EXPECT_EQ(Text.rfind("v=0\r\n", 0), 0u) << Text;
        EXPECT_NE(Text.find("\r\nm=video " + std::to_string(VPort) + " RTP/AVP 96\r\n"), std::string::npos)
            << Text;
        EXPECT_NE(Text.find("\r\nm=audio " + std::to_string(APort) + " RTP/AVP 14\r\n"), std::string::npos)
            << Text;
        EXPECT_EQ(Text, Trimmed(ReadAll(ToolSdp)));
    }
}

// A copied MP3 or AC-3 stream's block size is left to the muxer: an AVI output's audio header then
// counts frames (sample size 0), as the ffmpeg tool writes it; an MP2 copy keeps its block size.
TEST_F(StreamSetupProperties, CopiedMp3AndAc3StreamsLeaveTheBlockSizeToTheMuxer) {
    // av.avi's MP3 header says 1152 bytes a block; a copy of it says 1.
    const std::string Mp3Block1 = D / "mp3_block1.avi";
    {
        std::string B = ReadAll(Fixture("av.avi"));
        const size_t Fmt = B.find("strf", B.find("auds"));
        ASSERT_NE(Fmt, std::string::npos);
        ASSERT_EQ(Le32(B, Fmt + 8 + 12) & 0xFFFF, 1152u);
        B[Fmt + 8 + 12] = 1;
        B[Fmt + 8 + 13] = 0;
        std::ofstream(Mp3Block1, std::ios::binary) << B;
    }
    // MPEG-2 layer 3 (22.05 kHz): 576 bytes a block. MP2 at 64 kb/s: 209, kept.
    const std::string Mp3Half = D / "mp3_22k.avi", Ac3 = D / "ac3.avi", Mp2 = D / "mp2.avi";
    Tool("-v error -f lavfi -i sine=sample_rate=22050:d=1 -c:a libmp3lame " + Q(Mp3Half));
    Tool("-v error -f lavfi -i sine=d=1 -c:a ac3 " + Q(Ac3));
    Tool("-v error -f lavfi -i sine=d=1 -c:a mp2 -b:a 64k " + Q(Mp2));
    struct TCase {
        const char* Name;
        std::string Input;
        long SampleSize;
    };
    for (const TCase& C :
         {TCase{"mp3, block 1152", Fixture("av.avi"), 0}, TCase{"mp3, block 576", Mp3Half, 0},
          TCase{"mp3, block 1", Mp3Block1, 0}, TCase{"ac3", Ac3, 0}, TCase{"mp2", Mp2, 209}}) {
        SCOPED_TRACE(C.Name);
        const std::string Out = D / "copy.avi", ToolOut = D / "tool.avi";
        TTask E;
        E.Input(C.Input);
        E.FVideoDisable = true;
        E.FAudioStreamCopy = 1;
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        Tool("-v error -i " + Q(C.Input) + " -vn -c copy " + Q(ToolOut));
        EXPECT_EQ(AviAudioSampleSize(Out), C.SampleSize);
        EXPECT_EQ(AviAudioSampleSize(ToolOut), C.SampleSize);
        // A wrong sample size shows as a wrong length.
        EXPECT_NEAR(std::atof(Probe(Out, "stream=duration").c_str()),
                    std::atof(Probe(ToolOut, "stream=duration").c_str()), 0.05);
    }
}

// A copied stream keeps the input's codec tag where the output's tag table reads it back as the
// same codec or has no tag for that codec; otherwise the muxer chooses its own. A tag given by
// the option wins.
TEST_F(StreamSetupProperties, CopiedStreamsKeepTheCodecTagTheOutputAccepts) {
    const std::string Xvid = D / "xvid.avi", Rle = D / "rle.mov";
    Tool("-v error -f lavfi -i testsrc=d=0.2:size=160x120 -c:v mpeg4 -vtag XVID " + Q(Xvid));
    Tool("-v error -f lavfi -i testsrc=d=0.2:size=160x120 -c:v qtrle " + Q(Rle));
    const std::string Ac3 = D / "ac3.avi", Text = D / "text.mp4";
    Tool("-v error -f lavfi -i sine=d=0.2 -c:a ac3 " + Q(Ac3));
    Tool("-v error -i " + Q(Fixture("subs.srt")) + " -map 0 -c:s mov_text " + Q(Text));
    struct TCase {
        std::string Input;
        const char* Options;
        const char* Output;
        const char* Tag;
        AVMediaType Type = AVMEDIA_TYPE_VIDEO; // the one stream copied
    };
    for (const TCase& C : {
             TCase{Xvid, "", "o_xvid.avi", "XVID"},            // read back as MPEG-4
             TCase{Xvid, "", "o_xvid.mov", "XVID"},            // the same in the QuickTime table
             TCase{Fixture("av.avi"), "", "fmp4.mov", "mp4v"}, // FMP4 is not QuickTime's
             TCase{Fixture("t.ts"), "", "ts.avi", "mpg2"},     // stream type 2 is another AVI codec
             TCase{Rle, "", "o_rle.avi", "rle "},              // AVI has no tag for this codec
             TCase{Fixture("av.avi"), "vtag=XVID", "own.avi", "XVID"},
             TCase{Ac3, "", "ac3.mov", "ac-3", AVMEDIA_TYPE_AUDIO},
             TCase{Ac3, "atag=sac3", "own.mov", "sac3", AVMEDIA_TYPE_AUDIO},
             TCase{Text, "", "text.mov", "tx3g", AVMEDIA_TYPE_SUBTITLE},
             TCase{Text, "stag=text", "owntext.mov", "text", AVMEDIA_TYPE_SUBTITLE},
         }) {
        SCOPED_TRACE(C.Output);
        const std::string Out = D / C.Output;
        TTask E;
        E.Input(C.Input);
        E.FVideoDisable = C.Type != AVMEDIA_TYPE_VIDEO;
        E.FAudioDisable = C.Type != AVMEDIA_TYPE_AUDIO;
        E.FSubtitleDisable = C.Type != AVMEDIA_TYPE_SUBTITLE;
        (C.Type == AVMEDIA_TYPE_VIDEO   ? E.FVideoStreamCopy
         : C.Type == AVMEDIA_TYPE_AUDIO ? E.FAudioStreamCopy
                                        : E.FSubtitleStreamCopy) = 1;
        E.Options(C.Options);
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        EXPECT_EQ(Probe(Out, "stream=codec_tag_string"), std::string(C.Tag) + "\n");
    }
}

// "dc" sets the precision of the intra DC coefficients in bits: the written pictures carry it less 8.
// The encoder takes 8 as well as 0 for eight bits, so that the engine hands it the value less 8 is
// seen at its opening.
TEST_F(StreamSetupProperties, IntraDcPrecisionIsWrittenLessEight) {
    for (const int Dc : {9, 11}) {
        SCOPED_TRACE(Dc);
        TEncoderAtOpen Watch;
        const std::string Out = D / ("dc" + std::to_string(Dc) + ".m2v");
        TTask E;
        E.Input(Fixture("av.mkv"));
        E.FAudioDisable = true;
        E.FVideoCodecName = "mpeg2video";
        E.Options("dc=" + std::to_string(Dc));
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        ASSERT_EQ(TEncoderAtOpen::Seen().size(), 1u);
        EXPECT_EQ(TEncoderAtOpen::Seen()[0].IntraDcPrecision, Dc - 8);
        const std::vector<long> V = TracedField(Out, "intra_dc_precision");
        ASSERT_EQ(V.size(), 50u);
        for (long P : V)
            EXPECT_EQ(P, Dc - 8);
    }
}

// A rate-controlled encoder starts with its buffer three quarters full unless an occupancy is
// given. The MPEG video encoders would start so of themselves, so the written file shows only a given
// occupancy (the first VBV delay is the time that many bits take at the rate); that the three
// quarters reach the encoder is seen at its opening.
TEST_F(StreamSetupProperties, EncoderBufferStartsThreeQuartersFullUnlessGiven) {
    const int Rate = 500000, Buffer = 307200;
    struct TCase {
        const char* Options;
        int Occupancy;
    };
    for (const TCase& C : {TCase{"", Buffer * 3 / 4}, TCase{"rc_init_occupancy=100000", 100000}}) {
        SCOPED_TRACE(C.Occupancy);
        const std::string Out = D / "cbr.m2v";
        TEncoderAtOpen Watch;
        TTask E;
        E.Input(Fixture("av.mkv"));
        E.FAudioDisable = true;
        E.FVideoCodecName = "mpeg2video";
        const std::string R = std::to_string(Rate);
        E.Options("b=" + R + ";minrate=" + R + ";maxrate=" + R + ";bufsize=" + std::to_string(Buffer));
        E.Options(C.Options);
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        ASSERT_EQ(TEncoderAtOpen::Seen().size(), 1u);
        EXPECT_EQ(TEncoderAtOpen::Seen()[0].BufferSize, Buffer);
        EXPECT_EQ(TEncoderAtOpen::Seen()[0].InitialOccupancy, C.Occupancy);
        const std::vector<long> Delays = TracedField(Out, "vbv_delay");
        ASSERT_FALSE(Delays.empty());
        // 90 kHz ticks; the first picture's own bits shift it a little.
        EXPECT_NEAR(Delays.front(), double(C.Occupancy) * 90000 / double(Rate), 200);
    }
}

// An MPEG program stream or DVD output starts its time stamps after the mux preload: 0.5 s unless
// "muxpreload" says otherwise.
TEST_F(StreamSetupProperties, ProgramStreamsStartAfterTheMuxPreload) {
    struct TCase {
        const char* Output;
        const char* Options;
        double Start;
    };
    for (const TCase& C : {TCase{"default.mpg", "", 0.5}, TCase{"short.mpg", "muxpreload=0.2", 0.2},
                           TCase{"dvd.vob", "", 0.5}}) {
        SCOPED_TRACE(C.Output);
        const std::string Out = D / C.Output;
        TTask E;
        E.Input(Fixture("av.mkv"));
        E.FVideoCodecName = "mpeg2video";
        E.FAudioCodecName = "mp2";
        E.Options(C.Options);
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        // The first packet decoded, whichever stream it is of.
        std::istringstream Dts(Probe(Out, "packet=dts_time"));
        double First = 1e9;
        for (std::string Line; std::getline(Dts, Line);)
            if (Line != "N/A")
                First = std::min(First, std::atof(Line.c_str()));
        EXPECT_NEAR(First, C.Start, 0.001);
    }
}

} // namespace
