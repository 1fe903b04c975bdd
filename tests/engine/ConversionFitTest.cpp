// Conversions whose input does not fit the output as it is: crop and pad bands off the chroma
// grid and the display aspect they leave, codec tags of another container, pixel formats, channel
// layouts and sample rates an encoder does not take, cover art, MPEG program stream muxing and
// frame-rate up-conversion. Fixtures are made here with the ffmpeg tool; outputs are read with
// ffprobe.
#include "OpeningTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

using namespace trx;
using namespace opening;

namespace {

using TTask = TInlineRun;

// Makes a fixture with the ffmpeg tool (arguments after "-y"); fails the test when it cannot.
void Make(const std::string& Path, const std::string& Args) {
    int Status = 0;
    std::string Err = fftest::RunCommand("ffmpeg -nostdin -hide_banner -v error -y " + Args + " " +
                                             fftest::ShellQuote(Path) + " 2>&1",
                                         &Status);
    ASSERT_EQ(Status, 0) << Args << ": " << Err;
}

// "ffprobe -show_entries Entries" of the selected stream, the values comma-separated.
std::string ProbeStream(const std::string& File, const std::string& Select, const std::string& Entries,
                        const std::string& Extra = "") {
    std::string Out =
        fftest::RunCommand("ffprobe -v error " + Extra + " -select_streams " + Select + " -show_entries " +
                           Entries + " -of csv=p=0 " + fftest::ShellQuote(File) + " 2>/dev/null");
    while (!Out.empty() && (Out.back() == '\n' || Out.back() == ','))
        Out.pop_back();
    return Out;
}

int DecodedFrames(const std::string& File, const std::string& Select = "v:0") {
    return std::atoi(ProbeStream(File, Select, "stream=nb_read_frames", "-count_frames").c_str());
}

// The first picture of a file as gray bytes, decoded (and filtered) by the ffmpeg tool.
std::string FirstGray(const std::string& File, const std::string& Filter = "") {
    return fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(File) +
                              (Filter.empty() ? "" : " -vf " + Filter) +
                              " -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null");
}

class ConversionFitTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(EnsureEngineLibsLoaded()); }
    TTempDir Dir;
};

// ---- Picture geometry ----

TEST_F(ConversionFitTest, OddCropAndPadBandsGiveDecodablePicturesOfTheToolsSize) {
    const std::string Yuv420 = Dir / "in420.ts", Yuv422 = Dir / "in422.mkv";
    Make(Yuv420, "-f lavfi -i testsrc2=s=640x360:r=25:d=1 -c:v mpeg2video -q:v 2 -f mpegts");
    Make(Yuv422, "-f lavfi -i testsrc2=s=640x360:r=25:d=1,format=yuv422p -c:v mpeg2video -q:v 2");
    struct TCase {
        const char* Options;
        const char* Size;   // width,height: the tool's crop and pad filters round to the chroma grid
        const char* Filter; // the same picture cut out by the tool, for the pixels
    };
    const TCase Cases[] = {
        {"croptop=3", "640,356", "crop=640:356:0:3:exact=1"},
        {"cropleft=3", "636,360", "crop=636:360:3:0:exact=1"},
        {"croptop=3;cropleft=5;cropbottom=1", "634,356", "crop=634:356:5:3:exact=1"},
        {"s=320x180;padtop=3;padleft=5", "324,182", nullptr},
    };
    for (const std::string& In : {Yuv420, Yuv422}) {
        for (const TCase& C : Cases) {
            SCOPED_TRACE(In + " " + C.Options);
            const std::string Out = Dir / "odd.avi";
            {
                TTask E;
                E.Input(In);
                E.Options(std::string("vcodec=mpeg4;qscale=2;") + C.Options);
                E.Output(Out);
                ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
            }
            EXPECT_EQ(ProbeStream(Out, "v:0", "stream=width,height"), C.Size);
            EXPECT_EQ(DecodedFrames(Out), 25);
            if (C.Filter) {
                EXPECT_LT(fftest::MeanDifference(FirstGray(Out), FirstGray(In, C.Filter)), 3.0);
            }
        }
    }
}

TEST_F(ConversionFitTest, CropAndPadKeepTheInputsSampleAspect) {
    // 640x480 with 4:3 samples: shown at 16:9.
    const std::string In = Dir / "wide.mkv";
    Make(In, "-f lavfi -i testsrc2=s=640x480:r=25:d=0.4,setsar=4/3 -c:v mpeg4 -q:v 2");
    struct TCase {
        const char* Options;
        const char* Expected; // width,height,sample aspect,display aspect
    };
    const TCase Cases[] = {
        // The kept 250x210 pixels, shown at 250 x 4/3 : 210.
        {"croptop=135;cropbottom=135;cropleft=195;cropright=195", "250,210,4:3,100:63"},
        // Borders add area of the same sample aspect.
        {"padleft=80;padright=80", "800,480,4:3,20:9"},
        // Scaling keeps the display aspect of what is kept.
        {"s=320x240", "320,240,4:3,16:9"},
        {"croptop=120;cropbottom=120;s=320x240", "320,240,8:3,32:9"},
        // An asked display aspect is the whole picture's.
        {"aspect=4:3;padleft=80;padright=80", "800,480,4:5,4:3"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Options);
        const std::string Out = Dir / "aspect.mkv";
        {
            TTask E;
            E.Input(In);
            E.Options(std::string("vcodec=mpeg4;") + C.Options);
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        EXPECT_EQ(ProbeStream(Out, "v:0", "stream=width,height,sample_aspect_ratio,display_aspect_ratio"),
                  C.Expected);
    }
}

// ---- Stream copy ----

TEST_F(ConversionFitTest, TransportStreamCopiesIntoMatroskaAndAviWithTheMuxersTags) {
    const std::string In = Dir / "cam.ts";
    Make(In, "-f lavfi -i testsrc2=s=320x240:r=25:d=1 -f lavfi -i sine=d=1 -c:v mpeg2video -c:a mp2 "
             "-f mpegts");
    for (const char* Ext : {"mkv", "avi"}) {
        SCOPED_TRACE(Ext);
        const std::string Out = Dir / (std::string("copy.") + Ext);
        {
            TTask E;
            E.Input(In);
            E.FVideoStreamCopy = 1;
            E.FAudioStreamCopy = 1;
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        EXPECT_EQ(ProbeStream(Out, "v:0", "stream=codec_name,nb_read_packets", "-count_packets"),
                  "mpeg2video,25");
        EXPECT_EQ(ProbeStream(Out, "a:0", "stream=codec_name"), "mp2");
        EXPECT_EQ(DecodedFrames(Out), 25);
    }
}

// ---- What the encoder takes ----

TEST_F(ConversionFitTest, EncodersGetTheClosestPixelFormatTheyList) {
    const std::string In = Dir / "in.mp4";
    Make(In, "-f lavfi -i testsrc2=s=320x240:r=25:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    struct TCase {
        const char* File;
        const char* Codec;
        const char* PixFmt;
    };
    for (const TCase& C : {TCase{"jpeg.avi", "mjpeg", "yuvj420p"}, TCase{"jpeg.mov", "mjpeg", "yuvj420p"}}) {
        SCOPED_TRACE(C.File);
        const std::string Out = Dir / C.File;
        TLogCapture Log(llWarning);
        {
            TTask E;
            E.Input(In);
            E.Options(std::string("vcodec=") + C.Codec);
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        EXPECT_EQ(ProbeStream(Out, "v:0", "stream=codec_name,pix_fmt"),
                  std::string(C.Codec) + "," + C.PixFmt);
        EXPECT_EQ(DecodedFrames(Out), 25);
        EXPECT_TRUE(
            Log.Has(llWarning, std::string("Incompatible pixel format 'yuv420p' for codec '") + C.Codec))
            << "the choice is logged";
    }
}

TEST_F(ConversionFitTest, AudioTakesTheClosestLayoutAndRateTheEncoderLists) {
    const std::string Surround = Dir / "surround.mkv", Low = Dir / "low.wav";
    Make(Surround,
         "-f lavfi -i sine=r=48000:d=1 -af \"pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0\" -c:a ac3");
    Make(Low, "-f lavfi -i sine=r=8000:d=1 -c:a pcm_s16le");
    struct TCase {
        const std::string& In;
        const char* File;
        const char* Codec;
        const char* Expected; // codec,sample rate,channels
        const char* Warning;
    };
    const TCase Cases[] = {
        {Surround, "lame.mp3", "libmp3lame", "mp3,48000,2",
         "Channel layout 5.1(side) not supported by codec"},
        {Surround, "layer2.mp2", "mp2", "mp2,48000,2", "Channel layout 5.1(side) not supported by codec"},
        {Low, "low.mp2", "mp2", "mp2,16000,1", "Sample rate 8000 not supported by codec 'mp2', using 16000"},
        // Listed: nothing changes.
        {Low, "low.mp3", "libmp3lame", "mp3,8000,1", nullptr},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.File);
        const std::string Out = Dir / C.File;
        TLogCapture Log(llWarning);
        {
            TTask E;
            E.Input(C.In);
            E.Options(std::string("acodec=") + C.Codec);
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        EXPECT_EQ(ProbeStream(Out, "a:0", "stream=codec_name,sample_rate,channels"), C.Expected);
        // The ffmpeg tool's own mp3 of the 8 kHz input lasts 1.152 s (whole frames).
        EXPECT_NEAR(std::atof(Probe(Out, "format=duration").c_str()), 1.0, 0.16);
        if (C.Warning) {
            EXPECT_TRUE(Log.Has(llWarning, C.Warning));
        } else {
            EXPECT_FALSE(Log.HasAny("not supported by codec"));
        }
    }
}

TEST_F(ConversionFitTest, CoverArtOfAnMp3IsEncodedAsOnePicture) {
    const std::string In = Dir / "cover.mp3";
    Make(In, "-f lavfi -i sine=d=2 -f lavfi -i testsrc2=s=320x240:d=0.04 -map 0 -map 1 -c:a libmp3lame "
             "-c:v mjpeg -frames:v 1 -disposition:v attached_pic");
    ASSERT_EQ(ProbeStream(In, "v:0", "stream=r_frame_rate"), "90000/1");
    for (const char* File : {"cover.avi", "cover.mov"}) {
        SCOPED_TRACE(File);
        const std::string Out = Dir / File;
        {
            TTask E;
            E.Input(In);
            E.Options("vcodec=mpeg4;acodec=libmp3lame");
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        EXPECT_EQ(ProbeStream(Out, "v:0", "stream=codec_name,width,height"), "mpeg4,320,240");
        EXPECT_EQ(DecodedFrames(Out), 1);
        EXPECT_NEAR(std::atof(ProbeStream(Out, "a:0", "stream=duration").c_str()), 2.0, 0.1);
    }
}

// ---- Frame rate ----

TEST_F(ConversionFitTest, RaisedFrameRateShowsEveryPictureInItsNearestSlot) {
    // Picture N has the flat luma 16 + 4N, so every output frame tells which picture it shows.
    const std::string In = Dir / "index.mkv";
    Make(In, "-f lavfi -i \"color=black:s=64x48:r=25:d=2,geq=lum='16+N*4':cb=128:cr=128\" -c:v ffv1");
    for (const char* Rate : {"30", "30000/1001"}) {
        SCOPED_TRACE(Rate);
        const std::string Out = Dir / "raised.avi";
        {
            TTask E;
            E.Input(In);
            E.Options(std::string("vcodec=mpeg4;qscale=2;r=") + Rate);
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        const double Fps = std::atof(Rate) / (std::string(Rate) == "30" ? 1.0 : 1001.0);
        const std::string Yuv = fftest::RunCommand("ffmpeg -nostdin -v error -i " + fftest::ShellQuote(Out) +
                                                   " -f rawvideo -pix_fmt yuv420p - 2>/dev/null");
        const size_t Luma = 64 * 48, Frame = Luma * 3 / 2;
        // The ffmpeg tool makes 60 frames of these 2 s at either rate.
        ASSERT_EQ(Yuv.size() / Frame, 60u);
        std::map<int, size_t> FirstSlot;
        for (size_t J = 0; J < Yuv.size() / Frame; ++J) {
            double Sum = 0;
            for (size_t I = 0; I < Luma; ++I)
                Sum += uint8_t(Yuv[J * Frame + I]);
            FirstSlot.emplace(int(std::lround((Sum / double(Luma) - 16) / 4)), J);
        }
        EXPECT_EQ(FirstSlot.size(), 50u) << "every picture shown";
        for (const auto& [Picture, Slot] : FirstSlot)
            EXPECT_LE(std::abs(double(Slot) / Fps - Picture / 25.0), 0.5 / Fps + 1e-6)
                << "picture " << Picture << " first shown in slot " << Slot;
    }
}

// ---- MPEG program streams ----

// The greatest distance (s) between the last video and the last audio time stamp, over the
// packets in file order: how far one stream runs ahead of the other in the file.
double InterleaveGap(const std::string& File) {
    std::istringstream In(
        fftest::RunCommand("ffprobe -v error -show_entries packet=stream_index,dts_time -of "
                           "csv=p=0 " +
                           fftest::ShellQuote(File) + " 2>/dev/null"));
    const int Video = std::atoi(ProbeStream(File, "v:0", "stream=index").c_str());
    const int Audio = std::atoi(ProbeStream(File, "a:0", "stream=index").c_str());
    double Last[2] = {-1, -1}, Gap = 0;
    int Count[2] = {0, 0};
    for (std::string L; std::getline(In, L);) {
        const size_t Comma = L.find(',');
        if (Comma == std::string::npos || L.compare(Comma + 1, 3, "N/A") == 0)
            continue;
        const int Index = std::atoi(L.c_str());
        if (Index != Video && Index != Audio)
            continue;
        const int S = Index == Video ? 0 : 1;
        Last[S] = std::atof(L.c_str() + Comma + 1);
        Count[S]++;
        if (Count[0] && Count[1])
            Gap = std::max(Gap, std::abs(Last[0] - Last[1]));
    }
    return Count[0] && Count[1] ? Gap : 1e9;
}

TEST_F(ConversionFitTest, ProgramStreamsGetTheEncodersBufferSizesAndInterleave) {
    const std::string In = Dir / "clip.mp4";
    Make(In, "-f lavfi -i testsrc2=s=640x360:r=25:d=4 -f lavfi -i sine=r=44100:d=4 -ac 2 -c:v libx264 "
             "-preset ultrafast -c:a aac");
    for (const char* Options : {"vcodec=mpeg1video;acodec=mp2;s=352x288;b=1150000;ab=224000;ar=44100",
                                "target=pal-vcd", "target=ntsc-dvd"}) {
        SCOPED_TRACE(Options);
        const std::string Out = Dir / "ps.mpg";
        TLogCapture Log(llWarning);
        {
            TTask E;
            E.Input(In);
            E.Options(Options);
            E.Output(Out);
            ASSERT_TRUE(E.Run()) << E.FExceptionMessage;
        }
        EXPECT_FALSE(Log.HasAny("buffer underflow"));
        // The ffmpeg tool's own program streams of this clip keep within 0.65 s.
        EXPECT_LT(InterleaveGap(Out), 0.8);
        EXPECT_NEAR(std::atof(Probe(Out, "format=duration").c_str()), 4.0, 0.15);
    }
}

} // namespace
