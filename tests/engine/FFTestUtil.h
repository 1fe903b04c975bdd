// Test helpers over the bound libraries: fixture paths, running the ffmpeg tools, decoding a frame.
#pragma once

#include "engine/ffapi.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace fftest {

// The mean absolute difference of two 8-bit pictures of the same size (huge when the sizes differ).
inline double MeanDifference(const std::string& A, const std::string& B) {
    if (A.size() != B.size() || A.empty())
        return 1e9;
    double Sum = 0;
    for (size_t I = 0; I < A.size(); ++I)
        Sum += std::abs(int(static_cast<unsigned char>(A[I])) - int(static_cast<unsigned char>(B[I])));
    return Sum / double(A.size());
}

inline std::string FixturePath(const std::string& Name) {
    const char* Dir = std::getenv("TRX_FIXTURES");
    return std::string(Dir && *Dir ? Dir : TRX_FIXTURES_DIR) + "/" + Name;
}

// Quotes a text for the shell.
// A whole file's bytes (empty when it cannot be read).
inline std::string ReadAll(const std::string& File) {
    std::ifstream F(File, std::ios::binary);
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
}

inline std::string ShellQuote(const std::string& S) {
    std::string Q = "'";
    for (char C : S)
        Q += C == '\'' ? std::string("'\\''") : std::string(1, C);
    return Q + "'";
}

// Runs a shell command (bounded by `timeout`), returns its standard output; *Status gets the exit code.
inline std::string RunCommand(const std::string& Command, int* Status = nullptr, int TimeoutSeconds = 120) {
    std::string Full = "timeout " + std::to_string(TimeoutSeconds) + " " + Command;
    std::string Out;
    FILE* P = popen(Full.c_str(), "r");
    if (!P) {
        if (Status)
            *Status = -1;
        return Out;
    }
    char Buf[65536];
    size_t N;
    while ((N = fread(Buf, 1, sizeof Buf, P)) > 0)
        Out.append(Buf, N);
    int Rc = pclose(P);
    if (Status)
        *Status = WIFEXITED(Rc) ? WEXITSTATUS(Rc) : -1;
    return Out;
}

// Owns an opened input, its video decoder and one frame.
struct TDecodedFrame {
    AVFormatContext* Ic = nullptr;
    AVCodecContext* Dec = nullptr;
    AVFrame* Frame = nullptr;

    TDecodedFrame() = default;
    TDecodedFrame(const TDecodedFrame&) = delete;
    TDecodedFrame& operator=(const TDecodedFrame&) = delete;
    ~TDecodedFrame() {
        ffapi::av_frame_free(&Frame);
        ffapi::avcodec_free_context(&Dec);
        ffapi::avformat_close_input(&Ic);
    }
};

// Decodes the first picture of Url's best video stream. False on any failure.
inline bool DecodeFirstVideoFrame(const std::string& Url, TDecodedFrame& Out) {
    if (ffapi::avformat_open_input(&Out.Ic, Url.c_str(), nullptr, nullptr) < 0)
        return false;
    if (ffapi::avformat_find_stream_info(Out.Ic, nullptr) < 0)
        return false;
    const AVCodec* Codec = nullptr;
    int Index = ffapi::av_find_best_stream(Out.Ic, AVMEDIA_TYPE_VIDEO, -1, -1, &Codec, 0);
    if (Index < 0 || !Codec)
        return false;
    Out.Dec = ffapi::avcodec_alloc_context3(Codec);
    if (!Out.Dec || ffapi::avcodec_parameters_to_context(Out.Dec, Out.Ic->streams[Index]->codecpar) < 0)
        return false;
    Out.Dec->thread_count = 1;
    if (ffapi::avcodec_open2(Out.Dec, Codec, nullptr) < 0)
        return false;
    Out.Frame = ffapi::av_frame_alloc();
    AVPacket* Pkt = ffapi::av_packet_alloc();
    bool Got = false;
    bool Eof = false;
    while (!Got) {
        if (!Eof) {
            int R = ffapi::av_read_frame(Out.Ic, Pkt);
            if (R < 0) {
                Eof = true;
                ffapi::avcodec_send_packet(Out.Dec, nullptr);
            } else {
                if (Pkt->stream_index == Index)
                    ffapi::avcodec_send_packet(Out.Dec, Pkt);
                ffapi::av_packet_unref(Pkt);
            }
        }
        int R = ffapi::avcodec_receive_frame(Out.Dec, Out.Frame);
        if (R == 0)
            Got = true;
        else if (R != AVERROR(EAGAIN) || Eof)
            break;
    }
    ffapi::av_packet_free(&Pkt);
    return Got;
}

// The ffmpeg tool's own decode of a file's first picture as packed BGR24 rows.
inline std::string ToolBgr24(const std::string& File) {
    int Status = -1;
    std::string Out = RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(File) +
                                     " -frames:v 1 -f rawvideo -pix_fmt bgr24 -",
                                 &Status);
    EXPECT_EQ(Status, 0);
    return Out;
}

} // namespace fftest
