// Conversions whose input does not fit the output as it is: crop and pad bands off the chroma
// grid and the display aspect they leave, codec tags of another container, pixel formats, channel
// layouts and sample rates an encoder does not take, cover art, MPEG program stream muxing and
// frame-rate up-conversion. Fixtures are made here with the ffmpeg tool; outputs are read with
// ffprobe.
#include "OpeningTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

using namespace trx;
using namespace opening;

namespace {

struct TTask : TEngine {
    std::atomic<int> Terminates{0};
    TTask() {
        FOnTerminate = [this](TCustomFFmpeg&) { Terminates++; };
        FSubtitleDisable = true;
    }
    void Input(const std::string& Path) { ASSERT_TRUE(OpenInputFile(W(Path))) << FLastErrMsg; }
    void Output(const std::string& Path) { ASSERT_GE(OpenOutputFile(W(Path), false), 0) << FLastErrMsg; }
    // "name=value;name=value" through the option handlers, as a task's option text.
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
        Start(false, tpNormal);
        return FCompleted && !FErrorOccurred && Terminates == 1;
    }
};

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

} // namespace
