// Re-encoding end to end: every frame kept through encoders that hold frames back, the picture
// geometry (scale, crop, pad) checked on decoded pixels, frame-rate changes with their counters,
// audio to every encoder of the profiles with rate and channel changes, audio sync, and the
// container combinations of the product's profiles. Outputs are read with ffprobe and ffmpeg.
#include "OpeningTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <tuple>

using namespace trx;
using namespace opening;

namespace {

struct TTask : TEngine {
    std::atomic<int> Terminates{0};
    TTask() {
        FOnTerminate = [this](TCustomFFmpeg&) { Terminates++; };
        FSubtitleDisable = true;
    }
    void Input(const std::string& Name) { ASSERT_TRUE(OpenInputFile(W(Fixture(Name)))) << FLastErrMsg; }
    void Output(const std::string& Path) { ASSERT_GE(OpenOutputFile(W(Path), false), 0) << FLastErrMsg; }
    bool Run() {
        Start(false, tpNormal);
        return FCompleted && !FErrorOccurred && Terminates == 1;
    }
};

// Lines of "ffprobe -show_entries Entries -of csv=p=0" for one stream selector ("v:0", "a:0").
std::vector<std::string> ProbeLines(const std::string& File, const std::string& Select,
                                    const std::string& Entries, const std::string& Extra = "") {
    std::string Out =
        fftest::RunCommand("ffprobe -v error " + Extra + " -select_streams " + Select + " -show_entries " +
                           Entries + " -of csv=p=0 " + fftest::ShellQuote(File) + " 2>/dev/null");
    std::vector<std::string> R;
    std::istringstream In(Out);
    for (std::string L; std::getline(In, L);) {
        while (!L.empty() && L.back() == ',') // fields of side data the stream does not have
            L.pop_back();
        if (!L.empty())
            R.push_back(L);
    }
    return R;
}

std::string ProbeOne(const std::string& File, const std::string& Select, const std::string& Entry) {
    auto L = ProbeLines(File, Select, Entry);
    return L.empty() ? std::string() : L.front();
}

int DecodedFrames(const std::string& File) {
    auto L = ProbeLines(File, "v:0", "stream=nb_read_frames", "-count_frames");
    return L.empty() ? 0 : std::atoi(L.front().c_str());
}

double FormatDuration(const std::string& File) {
    return std::atof(Probe(File, "format=duration").c_str());
}

// Start and end (s) of a stream as a player shows it: its decoded frames, decoded by ffprobe. The
// decoder leaves out the encoder's priming where the container says so (the skip samples of mp4
// and Matroska), so an audio stream starts at its first audible sample; a frame lasts as long as
// its packet says (mp4 shortens the last one to the real samples), else its samples at the
// stream's rate.
std::pair<double, double> DecodedSpan(const std::string& File, const std::string& Select) {
    const double Rate = std::atof(ProbeOne(File, Select, "stream=sample_rate").c_str());
    double First = 1e9, Last = -1e9;
    for (const std::string& L :
         ProbeLines(File, Select, "frame=best_effort_timestamp_time,pkt_duration_time,nb_samples")) {
        std::vector<std::string> F;
        std::istringstream In(L);
        for (std::string X; std::getline(In, X, ',');)
            F.push_back(X);
        if (F.empty() || F[0] == "N/A")
            continue;
        const double Pts = std::atof(F[0].c_str());
        double Dur = 0;
        if (F.size() > 1 && F[1] != "N/A")
            Dur = std::atof(F[1].c_str());
        else if (F.size() > 2 && Rate > 0)
            Dur = std::atof(F[2].c_str()) / Rate;
        First = std::min(First, Pts);
        Last = std::max(Last, Pts + Dur);
    }
    return {First, Last};
}

// The first decoded picture of a file as RGB24 bytes, decoded by the ffmpeg tool.
std::string FirstPictureRgb(const std::string& File) {
    return fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(File) +
                              " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
}

char Colour(const std::string& Rgb, int Width, int X, int Y) {
    const size_t I = (size_t(Y) * Width + X) * 3;
    if (I + 2 >= Rgb.size())
        return '?';
    const int R = uint8_t(Rgb[I]), G = uint8_t(Rgb[I + 1]), B = uint8_t(Rgb[I + 2]);
    if (R > 150 && G < 80 && B < 80)
        return 'r';
    if (B > 150 && R < 80 && G < 80)
        return 'b';
    if (R < 40 && G < 40 && B < 40)
        return 'k';
    if (R > 200 && G > 200 && B > 200)
        return 'w';
    return '?';
}

// RMS of the first channel of a file, decoded by the ffmpeg tool to 16-bit samples.
double Rms(const std::string& File) {
    std::string Pcm = fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(File) + " -af " +
                                         fftest::ShellQuote("pan=mono|c0=c0") +
                                         " -f s16le -acodec pcm_s16le - 2>/dev/null");
    double Sum = 0;
    size_t N = Pcm.size() / 2;
    for (size_t I = 0; I < N; ++I) {
        int16_t S;
        std::memcpy(&S, Pcm.data() + 2 * I, 2);
        Sum += double(S) * S;
    }
    return N ? std::sqrt(Sum / double(N)) : 0;
}

class ReencodeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
    TTempDir Dir;
};

// ---- Video ----

TEST_F(ReencodeTest, EveryFrameKeptThroughEncodersThatHoldFramesBack) {
    struct TCase {
        const char* Codec;
        const char* File;
        bool BFrames;
        int VSync;
    };
    for (TCase C : {TCase{"mpeg4", "bf.avi", true, -1}, TCase{"mpeg4", "bf0.mkv", true, 0},
                    TCase{"libx264", "x264.mp4", false, -1}, TCase{"mpeg4", "plain.avi", false, 1},
                    TCase{"mpeg2video", "m2v.mpg", true, -1}}) {
        const std::string Out = Dir / C.File;
        {
            TTask E;
            E.Input("av.mkv");
            E.FAudioDisable = true;
            E.FVideoSyncMethod = C.VSync;
            E.FVideoCodecName = C.Codec;
            if (C.BFrames)
                E.ParseOption("bf", "2");
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << C.File << ": " << E.FExceptionMessage;
            EXPECT_EQ(E.FFramesDup + E.FFramesDrop, 0) << C.File;
        }
        EXPECT_EQ(DecodedFrames(Out), 50) << C.File;
        EXPECT_EQ(ProbeOne(Out, "v:0", "stream=r_frame_rate"), "25/1") << C.File;
        // Decode order: dts strictly increasing, never after the pts.
        double LastDts = -1e9;
        bool Ordered = true;
        for (const std::string& L : ProbeLines(Out, "v:0", "packet=pts_time,dts_time")) {
            double Pts = std::atof(L.c_str()), Dts = std::atof(L.c_str() + L.find(',') + 1);
            if (L.find("N/A") != std::string::npos)
                continue;
            Ordered = Ordered && Dts > LastDts && Pts + 1e-6 >= Dts;
            LastDts = Dts;
        }
        EXPECT_TRUE(Ordered) << C.File;
    }
}

TEST_F(ReencodeTest, ScaleCropAndPadPutThePictureWhereTheOptionsSay) {
    // quad.mkv: 160x120, its top-left 80x60 quarter blue, the rest red.
    struct TProbePoint {
        int X, Y;
        char C;
    };
    struct TCase {
        const char* Name;
        int Width, Height; // "s" (before borders)
        int CropTop, CropBottom, CropLeft, CropRight;
        int PadTop, PadBottom, PadLeft, PadRight;
        std::vector<TProbePoint> Points;
    };
    const std::vector<TCase> Cases = {
        {"scale",
         320,
         240,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         {{80, 60, 'b'}, {240, 60, 'r'}, {80, 180, 'r'}, {240, 180, 'r'}}},
        {"crop to the blue quarter", 80, 60, 0, 60, 0, 80, 0, 0, 0, 0, {{10, 10, 'b'}, {70, 50, 'b'}}},
        {"crop to the red quarter", 80, 60, 60, 0, 80, 0, 0, 0, 0, 0, {{10, 10, 'r'}, {70, 50, 'r'}}},
        {"crop and scale", 160, 120, 0, 60, 0, 80, 0, 0, 0, 0, {{20, 20, 'b'}, {140, 100, 'b'}}},
        {"pad without scaling",
         160,
         120,
         0,
         0,
         0,
         0,
         16,
         16,
         32,
         32,
         {{8, 8, 'k'}, {8, 100, 'k'}, {200, 100, 'k'}, {60, 40, 'b'}, {140, 40, 'r'}, {180, 120, 'r'}}},
        {"pad and scale",
         320,
         240,
         0,
         0,
         0,
         0,
         0,
         0,
         40,
         40,
         {{20, 120, 'k'}, {380, 120, 'k'}, {120, 60, 'b'}, {280, 60, 'r'}, {200, 200, 'r'}}},
    };
    for (const TCase& C : Cases) {
        const std::string Out = Dir / "geometry.avi";
        {
            TTask E;
            E.Input("quad.mkv");
            E.FAudioDisable = true;
            E.FVideoCodecName = "mpeg4";
            E.FVideoQScale = 2;
            E.FFrameWidth = C.Width;
            E.FFrameHeight = C.Height;
            E.FCropTop = C.CropTop;
            E.FCropBottom = C.CropBottom;
            E.FCropLeft = C.CropLeft;
            E.FCropRight = C.CropRight;
            E.FPadTop = C.PadTop;
            E.FPadBottom = C.PadBottom;
            E.FPadLeft = C.PadLeft;
            E.FPadRight = C.PadRight;
            E.FPadColor = {16, 128, 128};
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << C.Name << ": " << E.FExceptionMessage;
        }
        const int OutW = C.Width + C.PadLeft + C.PadRight, OutH = C.Height + C.PadTop + C.PadBottom;
        EXPECT_EQ(ProbeOne(Out, "v:0", "stream=width,height"),
                  std::to_string(OutW) + "," + std::to_string(OutH))
            << C.Name;
        const std::string Rgb = FirstPictureRgb(Out);
        ASSERT_EQ(Rgb.size(), size_t(OutW * OutH * 3)) << C.Name;
        for (const TProbePoint& P : C.Points)
            EXPECT_EQ(Colour(Rgb, OutW, P.X, P.Y), P.C) << C.Name << " at " << P.X << "," << P.Y;
        EXPECT_EQ(DecodedFrames(Out), 25) << C.Name;
    }
}

TEST_F(ReencodeTest, FrameRateChangeDuplicatesAndDropsAndCountsThem) {
    struct TCase {
        int VSync;
        int Rate;
        const char* File;
        int Frames, Dup, Drop;
    };
    for (TCase C : {TCase{1, 10, "r10.avi", 20, 0, 30}, TCase{1, 50, "r50.avi", 100, 50, 0},
                    TCase{-1, 50, "auto50.avi", 100, 50, 0}, TCase{0, 25, "same.avi", 50, 0, 0},
                    TCase{2, 10, "drop10.mkv", 20, 0, 30}}) {
        const std::string Out = Dir / C.File;
        int Dup = 0, Drop = 0;
        {
            TTask E;
            E.Input("av.mkv");
            E.FAudioDisable = true;
            E.FVideoCodecName = "mpeg4";
            E.FVideoSyncMethod = C.VSync;
            E.FFrameRate = AVRational{C.Rate, 1};
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << C.File << ": " << E.FExceptionMessage;
            Dup = E.FFramesDup;
            Drop = E.FFramesDrop;
        }
        // The counters account for every frame: 50 pictures in, each copy and drop counted (the
        // last picture has no successor to be copied for).
        const int Frames = DecodedFrames(Out);
        EXPECT_EQ(Frames, 50 + Dup - Drop) << C.File;
        EXPECT_NEAR(Frames, C.Frames, 1) << C.File;
        EXPECT_NEAR(Dup, C.Dup, 1) << C.File;
        EXPECT_NEAR(Drop, C.Drop, 1) << C.File;
        EXPECT_NEAR(FormatDuration(Out), 2.0, 0.1 + 1.0 / C.Rate) << C.File;
    }
}

TEST_F(ReencodeTest, AspectAndPixelFormatReachTheStream) {
    const std::string Out = Dir / "aspect.mkv";
    {
        TTask E;
        E.Input("av.mkv");
        E.FAudioDisable = true;
        E.FVideoCodecName = "libx264";
        E.ParseOption("pix_fmt", "yuv444p");
        E.ParseOption("aspect", "16:9");
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    }
    EXPECT_EQ(ProbeOne(Out, "v:0", "stream=pix_fmt"), "yuv444p");
    EXPECT_EQ(ProbeOne(Out, "v:0", "stream=display_aspect_ratio"), "16:9");
    EXPECT_EQ(DecodedFrames(Out), 50);
}

// The luma of picture N of a file, decoded by the ffmpeg tool.
std::string LumaOfPicture(const std::string& File, int N) {
    return fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(File) +
                              " -vf 'select=eq(n\\," + std::to_string(N) +
                              ")' -frames:v 1 -f rawvideo -pix_fmt gray -");
}

// Mean of a W x H block at the top left of a 160-wide luma plane.
double BlockMean(const std::string& Luma, int W, int H) {
    double Sum = 0;
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X)
            Sum += static_cast<unsigned char>(Luma[size_t(Y) * 160 + size_t(X)]);
    return Sum / (W * H);
}

TEST_F(ReencodeTest, DeinterlaceAndHooksWorkOnACopyAndKeepEveryFrame) {
    // A hook paints the top left of picture 1 white; the decoder's own pictures, which later ones
    // are predicted from, must not see it.
    const auto Run = [&](const std::string& Out, bool Deinterlace, bool Hook) {
        TTask E;
        E.Input("av.mkv");
        E.FAudioDisable = true;
        E.FVideoCodecName = "mpeg4";
        E.ParseOption("bf", "2");
        E.ParseOption("qscale", "2");
        E.FDoDeinterlace = Deinterlace;
        if (Hook)
            E.FOnCustomHook = [](TCustomFFmpeg&, TBitmap& B, int32_t Frame, int64_t, bool& Update, bool&) {
                Update = Frame == 1;
                if (Update)
                    for (int Y = 0; Y < 16; ++Y)
                        std::memset(B.ScanLine(Y), 0xFF, 16 * 3);
            };
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        EXPECT_EQ(E.FHookFrameNumber, 50);
    };
    const std::string Plain = Dir / "plain.avi", Deint = Dir / "deint.avi", Hooked = Dir / "hooked.avi",
                      Both = Dir / "both.avi";
    Run(Plain, false, false);
    Run(Deint, true, false);
    Run(Hooked, false, true);
    Run(Both, true, true);
    EXPECT_EQ(DecodedFrames(Both), 50);
    const std::string PlainFirst = LumaOfPicture(Plain, 0);
    ASSERT_EQ(PlainFirst.size(), 160u * 120u);
    // The same encoder at a fixed quantiser: only deinterlacing tells the pictures apart.
    EXPECT_GT(fftest::MeanDifference(LumaOfPicture(Deint, 0), PlainFirst), 1.0) << "deinterlaced";
    EXPECT_GT(BlockMean(LumaOfPicture(Hooked, 0), 16, 16), 230) << "the hook's change is written";
    EXPECT_GT(BlockMean(LumaOfPicture(Both, 0), 16, 16), 230) << "also after deinterlacing";
    EXPECT_LT(
        std::abs(BlockMean(LumaOfPicture(Hooked, 5), 16, 16) - BlockMean(LumaOfPicture(Plain, 5), 16, 16)),
        20)
        << "later pictures are decoded from an untouched reference";
}

// ---- Audio ----

TEST_F(ReencodeTest, AudioToEveryEncoderWithRateAndChannelChanges) {
    struct TCase {
        const char* Codec;
        const char* File;
        const char* Input;
        int Rate, Channels;
    };
    const std::vector<TCase> Cases = {
        // audio.wav: 44.1 kHz mono; stereo48k.wav: 48 kHz, both channels alike.
        {"aac", "a.m4a", "audio.wav", 22050, 2},           {"libmp3lame", "a.mp3", "stereo48k.wav", 44100, 1},
        {"ac3", "a.ac3", "stereo48k.wav", 44100, 1},       {"mp2", "a.mp2", "audio.wav", 22050, 2},
        {"wmav2", "a.wma", "stereo48k.wav", 44100, 1},     {"libvorbis", "a.ogg", "audio.wav", 22050, 2},
        {"pcm_s16le", "a.wav", "stereo48k.wav", 44100, 1}, {"flac", "a.flac", "audio.wav", 22050, 1},
        {"aac", "same.m4a", "audio.wav", 44100, 1},
    };
    for (const TCase& C : Cases) {
        const std::string Out = Dir / C.File;
        int FrameSize = 0;
        {
            TTask E;
            E.Input(C.Input);
            E.FAudioCodecName = C.Codec;
            E.FAudioSampleRate = C.Rate;
            E.FAudioChannels = C.Channels;
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << C.File << ": " << E.FExceptionMessage;
        }
        (void)FrameSize;
        const auto Codec = std::string(C.Codec) == "libmp3lame"  ? "mp3"
                           : std::string(C.Codec) == "libvorbis" ? "vorbis"
                                                                 : C.Codec;
        EXPECT_EQ(ProbeOne(Out, "a:0", "stream=codec_name,sample_rate,channels"),
                  std::string(Codec) + "," + std::to_string(C.Rate) + "," + std::to_string(C.Channels))
            << C.File;
        // Within one encoder frame (at most 2048 samples here) of the 2 s input.
        EXPECT_NEAR(FormatDuration(Out), 2.0, 2048.0 / C.Rate + 0.005) << C.File;
        // The level survives the mix (no silence, no clipping): mono spreads to two channels at -3 dB,
        // two alike channels mix down to one between their level and +3 dB.
        const double In = Rms(Fixture(C.Input)), Level = Rms(Out);
        EXPECT_GT(Level, 0.6 * In) << C.File;
        EXPECT_LT(Level, 1.5 * In) << C.File;
    }
}

TEST_F(ReencodeTest, VolumeDoublesTheDecodedAmplitude) {
    double Level[2];
    for (int Vol : {256, 512}) {
        const std::string Out = Dir / "vol.mp2";
        TTask E;
        E.Input("audio.wav");
        E.FAudioCodecName = "mp2";
        E.FAudioVolume = Vol;
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        Level[Vol / 512] = Rms(Out);
    }
    ASSERT_GT(Level[0], 1000.0);
    EXPECT_NEAR(Level[1] / Level[0], 2.0, 0.05);
}

TEST_F(ReencodeTest, AudioSyncFillsAGapAndCutsAnOverlap) {
    // gap.mkv: 3 s of samples whose second second is missing from the time stamps.
    struct TCase {
        const char* Name;
        const char* Input;
        int Async;
        int64_t Offset; // input time stamp offset, us
        double Duration;
    };
    for (TCase C : {TCase{"gap filled", "gap.mkv", 1, 0, 3.0}, TCase{"gap kept out", "gap.mkv", 0, 0, 2.0},
                    TCase{"overlap at the start cut", "audio.wav", 1, -500000, 1.5},
                    TCase{"late start of float samples filled", "av.mkv", 1, 500000, 2.5},
                    TCase{"drift compensated", "gap.mkv", 100, 0, 3.0}}) {
        const std::string Out = Dir / "sync.wav";
        {
            TTask E;
            E.FInputTsOffset = C.Offset;
            E.Input(C.Input);
            E.FVideoDisable = true;
            E.FAudioCodecName = "pcm_s16le";
            E.FAudioSyncMethod = C.Async;
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << C.Name << ": " << E.FExceptionMessage;
        }
        EXPECT_NEAR(FormatDuration(Out), C.Duration, 0.11) << C.Name;
    }
}

TEST_F(ReencodeTest, WithoutSyncTheAudioKeepsHolesAndCountsOverTheRounding) {
    // av.mkv: 44.1 kHz audio with time stamps rounded to the millisecond. Resampled to 48 kHz, each
    // packet starts where the one before ended; dv, which places audio by its amount, takes it.
    // gap.mkv: 3 s of samples whose second second is missing: the hole stays where it was.
    struct TCase {
        const char* In;
        const char* Out;
        int Holes;
    };
    for (TCase C :
         {TCase{"av.mkv", "count.nut", 0}, TCase{"av.mkv", "count.dv", 0}, TCase{"gap.mkv", "gap.nut", 1}}) {
        SCOPED_TRACE(C.Out);
        const std::string Out = Dir / C.Out;
        const bool Dv = std::string(C.Out) == "count.dv";
        {
            TTask E;
            E.Input(C.In);
            E.FVideoCodecName = Dv ? "dvvideo" : "mpeg4";
            E.FFrameWidth = 720;
            E.FFrameHeight = 576;
            E.FAudioCodecName = "pcm_s16le";
            E.FAudioSampleRate = 48000;
            E.FAudioChannels = 2;
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        if (std::string(C.In) == "av.mkv") {
            EXPECT_EQ(DecodedFrames(Out), 50);
        }
        if (Dv)
            continue;
        int64_t End = 0;
        int Holes = 0;
        const auto Packets = ProbeLines(Out, "a:0", "packet=pts,duration");
        for (const std::string& L : Packets) {
            const int64_t Pts = std::atoll(L.c_str());
            if (Pts != End) {
                ++Holes;
                // The samples after the hole at their time (its flac packets end at 1.045 s and go
                // on at 2.043 s).
                EXPECT_NEAR(double(Pts) / 48000, 2.043, 0.001);
                EXPECT_NEAR(double(Pts - End) / 48000, 0.998, 0.001);
            }
            End = Pts + std::atoll(L.c_str() + L.find(',') + 1);
        }
        EXPECT_GT(Packets.size(), 15u);
        EXPECT_EQ(Holes, C.Holes);
    }
}

TEST_F(ReencodeTest, AStreamThatChangesRateAndLayoutIsResampledThroughout) {
    // shapechange.mp2: 1 s of 44.1 kHz mono, then 1 s of 48 kHz stereo.
    const std::string Out = Dir / "shape.wav";
    {
        TTask E;
        E.Input("shapechange.mp2");
        E.FAudioCodecName = "pcm_s16le";
        E.FAudioSampleRate = 44100;
        E.FAudioChannels = 2;
        E.Output(Out);
        ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
    }
    // As long as the ffmpeg tool makes it (samples of the second shape read as the first's would
    // come out 48000 / 44100 short or long).
    const std::string Ref = Dir / "ref.wav";
    fftest::RunCommand("ffmpeg -nostdin -v error -y -i " + fftest::ShellQuote(Fixture("shapechange.mp2")) +
                       " -ar 44100 -ac 2 " + fftest::ShellQuote(Ref));
    EXPECT_NEAR(FormatDuration(Out), FormatDuration(Ref), 0.02);
    // The second second is the tone, not noise from samples read in the wrong shape.
    const std::string Second = Dir / "second.wav";
    fftest::RunCommand("ffmpeg -nostdin -v error -y -ss 1.2 -i " + fftest::ShellQuote(Out) + " -t 0.6 " +
                       fftest::ShellQuote(Second));
    const double Level = Rms(Second);
    EXPECT_GT(Level, 0.5 * Rms(Fixture("stereo48k.wav")));
    EXPECT_LT(Level, 2.0 * Rms(Fixture("stereo48k.wav")));
}

// ---- Joins ----

// The picture of a file at a time, as 240x180 gray bytes, optionally through a chain of the tool.
std::string GrayAt(const std::string& File, double Seconds, const std::string& Chain = "") {
    return fftest::RunCommand("ffmpeg -nostdin -v error -ss " + std::to_string(Seconds) + " -i " +
                              fftest::ShellQuote(File) + " -vf " +
                              fftest::ShellQuote((Chain.empty() ? "" : Chain + ",") + "scale=240:180") +
                              " -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null");
}

TEST_F(ReencodeTest, JoinOfInputsOfOtherSizesAndRatesReencodesEveryPart) {
    // av.mkv: 2 s of 160x120 and 44.1 kHz mono; join_b.mkv: 1 s of 320x240 and 48 kHz stereo. The
    // output's size and rate are neither, so every part is scaled and resampled, and with a chain
    // every part goes through it.
    for (const char* Chain : {"", "negate"}) {
        SCOPED_TRACE(Chain);
        const std::string Out = Dir / "join.mkv";
        {
            TTask E;
            E.Input("av.mkv");
            E.Input("join_b.mkv");
            E.FVideoCodecName = "mpeg4";
            E.FAudioCodecName = "mp2";
            E.FFrameWidth = 240;
            E.FFrameHeight = 180;
            E.FAudioSampleRate = 22050;
            E.FAudioChannels = 2;
            E.OptVideoFilters(Chain);
            ASSERT_GE(E.OpenOutputFile(W(Out), true), 0) << E.FLastErrMsg;
            ASSERT_TRUE(E.FJoinMode);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        EXPECT_EQ(ProbeOne(Out, "v:0", "stream=width,height"), "240,180");
        EXPECT_EQ(ProbeOne(Out, "a:0", "stream=sample_rate,channels"), "22050,2");
        // av.mkv's sound ends 20 ms after its last picture, which is shown once more so that
        // the second part starts with both.
        EXPECT_EQ(DecodedFrames(Out), 76);
        const auto Video = DecodedSpan(Out, "v:0"), Audio = DecodedSpan(Out, "a:0");
        EXPECT_NEAR(Video.second - Video.first, 3.0, 0.05);
        EXPECT_NEAR(Audio.second - Audio.first, 3.0, 0.1);
        // Each part's picture and tone: the second part is not noise from samples read in the
        // first part's shape, nor left out of the chain.
        for (const auto& [At, Input, InputAt] :
             {std::tuple{0.5, "av.mkv", 0.5}, std::tuple{2.5, "join_b.mkv", 0.5}}) {
            SCOPED_TRACE(At);
            EXPECT_LT(fftest::MeanDifference(GrayAt(Out, At), GrayAt(Fixture(Input), InputAt, Chain)), 12.0);
            const std::string Part = Dir / "part.wav";
            fftest::RunCommand("ffmpeg -nostdin -v error -y -ss " + std::to_string(At - 0.3) + " -i " +
                               fftest::ShellQuote(Out) + " -vn -t 0.6 " + fftest::ShellQuote(Part));
            const double Level = Rms(Part), Expected = Rms(Fixture(Input));
            EXPECT_GT(Level, 0.6 * Expected);
            EXPECT_LT(Level, 1.5 * Expected);
        }
        EXPECT_TRUE(
            fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(Out) + " -f null - 2>&1")
                .empty());
    }
}

// ---- The product's containers ----

TEST_F(ReencodeTest, ProfileCombinationsConvertWithCodecsSizeRateAndDuration) {
    struct TCase {
        const char* File;
        const char* VCodec; // nullptr: audio only
        const char* ACodec;
        int Width, Height;
        int Rate;                     // sample rate
        const char* Target = nullptr; // the "target" option in place of codecs, size and rate
    };
    const std::vector<TCase> Cases = {
        {"p.avi", "mpeg4", "libmp3lame", 320, 240, 44100},
        {"p.wmv", "wmv2", "wmav2", 320, 240, 44100},
        {"p.flv", "flv", "libmp3lame", 320, 240, 44100},
        {"p.mp4", "libx264", "aac", 320, 240, 44100},
        {"p1.mpg", "mpeg1video", "mp2", 352, 288, 44100},
        {"p2.mpg", "mpeg2video", "mp2", 720, 576, 48000},
        {"p.3gp", "h263", "aac", 176, 144, 22050},
        {"p.rm", "rv10", "ac3", 320, 240, 44100},
        {"p20.rm", "rv20", "ac3", 176, 144, 48000},
        {"p.mov", "mpeg4", "aac", 320, 240, 44100},
        {"p.mkv", "libx264", "libvorbis", 320, 240, 44100},
        {"p.ogg", nullptr, "libvorbis", 0, 0, 44100},
        {"p.dv", "dvvideo", "pcm_s16le", 720, 576, 48000},
        {"target.dv", "dvvideo", "pcm_s16le", 720, 576, 48000, "pal-dv"},
    };
    auto ProbeName = [](const char* Codec) {
        const std::string S = Codec;
        return S == "libmp3lame"  ? "mp3"
               : S == "libvorbis" ? "vorbis"
               : S == "libx264"   ? "h264"
               : S == "flv"       ? "flv1"
                                  : Codec;
    };
    // sync.mkv: 2 s of 25 fps video and 2 s of 48 kHz audio, starting and ending together.
    for (const TCase& C : Cases) {
        const std::string Out = Dir / C.File;
        {
            TTask E;
            E.Input("sync.mkv");
            if (C.Target) {
                E.ParseOption("target", C.Target);
            } else if (C.VCodec) {
                E.FVideoCodecName = C.VCodec;
                E.FFrameWidth = C.Width;
                E.FFrameHeight = C.Height;
            } else {
                E.FVideoDisable = true;
            }
            if (!C.Target) {
                E.FAudioCodecName = C.ACodec;
                E.FAudioSampleRate = C.Rate;
                E.FAudioChannels = 2;
            }
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << C.File << ": " << E.FExceptionMessage;
        }
        if (C.VCodec) {
            EXPECT_EQ(ProbeOne(Out, "v:0", "stream=codec_name,width,height"),
                      std::string(ProbeName(C.VCodec)) + "," + std::to_string(C.Width) + "," +
                          std::to_string(C.Height))
                << C.File;
            EXPECT_EQ(ProbeOne(Out, "v:0", "stream=r_frame_rate"), "25/1") << C.File;
            if (std::string(C.VCodec) == "dvvideo") { // PAL DV at 25 Mbit/s
                EXPECT_EQ(ProbeOne(Out, "v:0", "stream=pix_fmt"), "yuv420p") << C.File;
            }
        }
        EXPECT_EQ(ProbeOne(Out, "a:0", "stream=codec_name,sample_rate,channels"),
                  std::string(ProbeName(C.ACodec)) + "," + std::to_string(C.Rate) + ",2")
            << C.File;
        EXPECT_NEAR(FormatDuration(Out), 2.0, 0.1) << C.File;
        if (C.VCodec) {
            // Measured on what a player shows (DecodedSpan): the first and the last decoded
            // picture and sample. The ffmpeg tool's conversions give the same spans; what is left
            // is the codecs' own (wmav2 decodes its first 46 ms late, mp2 and ac3 pad the last
            // frame).
            auto V = DecodedSpan(Out, "v:0"), A = DecodedSpan(Out, "a:0");
            EXPECT_NEAR(V.first, A.first, 0.05) << C.File << " start";
            EXPECT_NEAR(V.second, A.second, 0.05) << C.File << " end";
        }
    }
}

} // namespace
