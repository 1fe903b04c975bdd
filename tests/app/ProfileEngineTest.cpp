// Every shipped profile as a user runs it: the profile loaded into the options dialog, the
// dialog's records handed to the encoder component, the output read with ffprobe against what
// the profile promises.
#include "AppTestEnv.h"
#include "FakeDesktopServices.h"
#include "ProfileFFmpeg.h"
#include "ProfileTestSupport.h"
#include "app/OptionFrm.h"
#include "app/ProfileCatalogue.h"
#include "app/XmlDocument.h"
#include "engine/AVProbe.h"
#include "engine/EngineLibs.h"
#include "engine/FFmpegLogger.h"
#include "engine/Vexlo.h"
#include "platform/MainThread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <atomic>
#include <mutex>

using namespace trx;
using namespace trx::test;

namespace {

const QString kShipped = QStringLiteral(TRX_SOURCE_DIR "/data/install/profiles_trx/");

// The clip: 640x360 at 25 fps, stereo at 44.1 kHz, of Seconds (1 or 4).
QString Clip(int Seconds) {
    const QByteArray env = qgetenv("TRX_FIXTURES");
    return (env.isEmpty() ? QString(TRX_FIXTURES_DIR) : QString::fromLocal8Bit(env)) +
           QStringLiteral("/clip640_%1s.mp4").arg(Seconds);
}

constexpr int kWidth = 640, kHeight = 360, kChannels = 2;
constexpr double kRate = 25;

QStringList CatalogueFiles() {
    pugi::xml_document doc;
    LoadProfileCatalogue(doc);
    QStringList files;
    for (pugi::xml_node item : XmlRoot(doc).child("groups").children())
        for (pugi::xml_node p : item.children("profile"))
            if (!files.contains(XmlAttr(p, "profilefile")))
                files << XmlAttr(p, "profilefile");
    return files;
}

// Every log line of the conversion, whatever thread it comes from.
class TLogLines {
public:
    TLogLines() {
        TFFLogger* L = GetFFLogger();
        L->TriggerEventInMainThread = false;
        L->SetLogLevel(llInfo);
        L->SetOnLog([this](const void*, uint32_t, TLogLevel, const std::string& Msg) {
            std::lock_guard<std::mutex> G(FLock);
            FText += Msg + "\n";
        });
    }
    ~TLogLines() {
        TFFLogger* L = GetFFLogger();
        L->SetOnLog(nullptr);
        L->TriggerEventInMainThread = true;
    }
    std::string Text() {
        std::lock_guard<std::mutex> G(FLock);
        return FText;
    }

private:
    std::mutex FLock;
    std::string FText;
};

// What ffprobe reads of a stream: its decoded frames, their count and the span they cover (s).
struct TDecoded {
    int Frames = 0;
    double Span = 0; // last frame's end less the first frame's start
    double LongestFrame = 0;
};

TDecoded Decoded(const QString& file, const QString& select) {
    const TToolRun r = RunTool("ffprobe", {"-v", "error", "-select_streams", select, "-show_entries",
                                           "frame=best_effort_timestamp_time,pkt_duration_time,nb_samples:"
                                           "stream=sample_rate",
                                           "-of", "json", file});
    const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const QJsonArray streams = json["streams"].toArray();
    const double rate = streams.isEmpty() ? 0 : streams[0].toObject()["sample_rate"].toString().toDouble();
    TDecoded d;
    double first = 1e9, last = -1e9;
    for (const QJsonValue& v : json["frames"].toArray()) {
        const QJsonObject f = v.toObject();
        bool ok = false;
        const double pts = f["best_effort_timestamp_time"].toString().toDouble(&ok);
        if (!ok)
            continue;
        // Sound lasts its samples (some containers give audio packets odd durations).
        double dur = f["pkt_duration_time"].toString().toDouble(&ok);
        if (rate > 0 && f["nb_samples"].toInt() > 0)
            dur = f["nb_samples"].toInt() / rate;
        else if (!ok)
            dur = 0;
        ++d.Frames;
        first = std::min(first, pts);
        last = std::max(last, pts + dur);
        d.LongestFrame = std::max(d.LongestFrame, dur);
    }
    d.Span = d.Frames ? last - first : 0;
    return d;
}

class ShippedProfileThroughTheEngine : public AppTest, public ::testing::WithParamInterface<QString> {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(EnsureEngineLibsLoaded());
        ASSERT_TRUE(QDir().mkpath(appFolder() + "profiles_trx"));
        ASSERT_TRUE(QDir().mkpath(root() + "/out"));
    }
    FakeDesktopServices Fake;
};

} // namespace

TEST_P(ShippedProfileThroughTheEngine, DefaultsGiveWhatTheProfilePromises) {
    const QString file = GetParam();
    // MPEG program streams (.mpg, VCD, DVD) overflow their muxer's buffers only after a few
    // seconds; the other profiles take the short clip.
    static const QRegularExpression programStreams(R"re(<fileformat\s+Value="(mpeg|vcd|svcd|dvd|vob)")re");
    const bool programStream = programStreams.match(QString::fromUtf8(ReadBytes(kShipped + file))).hasMatch();
    const double duration = programStream ? 4.0 : 1.0;
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(Clip(int(duration)).toStdU16String(), {})) << probe.LastErrMsg;
    TfrmOption form(Fake);
    form.InitMediaInfo(probe);
    // The profile menu's pick of a shipped profile.
    form.cboProfile->clear();
    form.cboProfile->addItem(file);
    form.cboProfile->addItem(kShipped + file);
    ASSERT_NO_THROW(form.LoadProfile());
    form.edtOutPath->setText(root() + "/out/");
    const TProfileJob job = JobFromChoices(form, file);
    const TOutputOptions out = form.GetOutputOptions();
    const TInputOptions in = form.GetInputOptions();
    const QString output = QString::fromStdU16String(out.FileName);

    TLogLines log;
    std::mutex lock;
    std::vector<TTerminateInfo> ends;
    {
        TVexlo vexlo;
        vexlo.SetOnTerminate([&](TCustomVexlo&, const TTerminateInfo& t) {
            std::lock_guard<std::mutex> g(lock);
            ends.push_back(t);
        });
        TInputOptions input = in;
        const int task = vexlo.AddTask(input.FileName, &input);
        ASSERT_GE(task, 0) << vexlo.LastErrMsg;
        TOutputOptions record = out;
        ASSERT_TRUE(vexlo.SetOutputFile(task, out.FileName, &record)) << vexlo.LastErrMsg;
        vexlo.StartTask(0);
        ASSERT_TRUE(WaitWithDrain([&] { return vexlo.AllDone(); }, 240000));
    }
    {
        std::lock_guard<std::mutex> g(lock);
        ASSERT_FALSE(ends.empty());
        EXPECT_TRUE(ends.front().Finished) << ends.front().ExceptionMsg;
        EXPECT_FALSE(ends.front().Exception) << ends.front().ExceptionMsg;
    }
    EXPECT_EQ(log.Text().find("buffer underflow"), std::string::npos) << log.Text();

    const TToolRun probed =
        RunTool("ffprobe", {"-v", "error", "-show_entries",
                            "format=format_name:stream=codec_type,codec_name,width,height,"
                            "r_frame_rate,avg_frame_rate,sample_rate,channels",
                            "-of", "json", output});
    ASSERT_TRUE(probed.ok) << probed.err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(probed.out.toUtf8()).object();
    EXPECT_EQ(json["format"].toObject()["format_name"].toString(), job.format);
    int videos = 0, audios = 0;
    for (const QJsonValue& v : json["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        if (s["codec_type"] == "video") {
            ++videos;
            EXPECT_EQ(s["codec_name"].toString(), job.videoCodec);
            EXPECT_EQ(s["width"].toInt(), job.width ? job.width : kWidth);
            EXPECT_EQ(s["height"].toInt(), job.height ? job.height : kHeight);
            const double rate = job.rate ? job.rate : kRate;
            const double r = RateValue(s["r_frame_rate"].toString()),
                         a = RateValue(s["avg_frame_rate"].toString());
            EXPECT_TRUE(std::abs(r - rate) <= rate * 0.01 || std::abs(a - rate) <= rate * 0.01)
                << s["r_frame_rate"].toString().toStdString() << " / "
                << s["avg_frame_rate"].toString().toStdString() << ", expected " << rate;
            // Transport streams take a variable rate: 25 pictures then fill the second, as the
            // ffmpeg tool writes them too.
            const TDecoded d = Decoded(output, "v:0");
            EXPECT_NEAR(d.Span, duration, 1.0 / rate + 0.001) << d.Frames << " pictures";
        } else if (s["codec_type"] == "audio") {
            ++audios;
            EXPECT_EQ(s["codec_name"].toString(), job.audioCodec);
            EXPECT_EQ(s["sample_rate"].toString().toInt(), job.sampleRate);
            EXPECT_EQ(s["channels"].toInt(), job.channels ? job.channels : kChannels);
            const TDecoded d = Decoded(output, "a:0");
            // Encoders add their delay and fill the last block, and only some containers say how
            // much of it to leave out: the ffmpeg tool's own flv of this clip holds 42 blocks of
            // 576 samples at 22.05 kHz (1.097 s).
            EXPECT_NEAR(d.Span, duration, 0.05 + 2 * d.LongestFrame) << d.Frames << " blocks";
        }
    }
    EXPECT_EQ(videos, job.video ? 1 : 0);
    EXPECT_EQ(audios, 1);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ShippedProfileThroughTheEngine,
                         ::testing::ValuesIn(CatalogueFiles().toVector()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                             QString name = info.param;
                             name.chop(4);
                             return name.replace(QRegularExpression("[^A-Za-z0-9]"), "_").toStdString();
                         });
