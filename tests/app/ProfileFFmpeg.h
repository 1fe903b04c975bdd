/*
 * Carries a profile from the dialog's boxes to a checked output file. JobFromChoices reads the
 * boxes once and fills a TProfileJob with two matching halves: the ffmpeg options, and the values
 * ffprobe should then report. RunJob needs only that job, so jobs can be collected first and run
 * later on other threads. TFFmpegNames supplies the step from encoder to codec name, and the
 * programs are started through RunTool. A change to an option in JobFromChoices usually needs the
 * same change to the expected value beside it.
 */
#pragma once
// What the ffmpeg tool makes of a loaded profile: the options the dialog turns its choices into,
// run through ffmpeg and checked with ffprobe. Shared by the conversion test and the choice sweep.

#include "app/OptionFrmProfile.h"

#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <cmath>

namespace trx::test {

struct TToolRun {
    // Stays false on the early returns, where err holds RunTool's own message instead of the
    // tool's.
    bool ok = false;
    QString out, err;
};

// Every wait is bounded; a tool that hangs is killed.
inline TToolRun RunTool(const QString& program, const QStringList& args, int timeoutMs = 120000) {
    // The waitFor calls below need no event loop, so this also works on plain worker threads.
    QProcess p;
    // The arguments go to the program as a list, without a shell, so paths with blanks need no
    // quoting.
    p.start(program, args);
    TToolRun r;
    if (!p.waitForStarted(10000)) {
        r.err = program + " did not start";
        return r;
    }
    // Ends the tool's standard input, so that a tool which reads it sees the end instead of
    // waiting.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Gives the killed process time to go before p is destroyed. Whatever it had printed is
        // dropped.
        p.waitForFinished(5000);
        r.err = program + " timed out";
        return r;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    // A crashed process has no meaningful exit code, so both conditions are needed.
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return r;
}

// What this machine's FFmpeg offers, read once from the tool.
struct TFFmpegNames {
    // The keys are what -c:v and -c:a take, the values what ffprobe reports: libx264 maps to h264.
    QMap<QString, QString> videoEncoders, audioEncoders; // encoder name -> codec name
    QSet<QString> muxers;
    QMap<QString, QSet<int>> sampleRates; // audio encoder -> the rates it lists (none: any)

    static const TFFmpegNames& Get() {
        // Built on the first call and kept for the life of the process. If ffmpeg cannot be run,
        // the tables stay empty.
        static const TFFmpegNames names = [] {
            TFFmpegNames n;
            // One type letter, five flags, the name, and perhaps a codec at the end: " V....D
            // libx264 H.264 encoder (codec h264)" gives V, libx264 and h264.
            static const QRegularExpression enc(R"(^ ([VAS])[A-Z.]{5} (\S+)\s+.*?(?:\(codec (\S+)\))?$)");
            for (const QString& line : RunTool("ffmpeg", {"-hide_banner", "-encoders"}).out.split('\n')) {
                const QRegularExpressionMatch m = enc.match(line);
                // The legend above the list has the same shape, as in " V..... = Video", with "="
                // in the place of the name.
                if (!m.hasMatch() || m.captured(2) == "=")
                    continue;
                // No "(codec ...)" at the end means that the encoder bears its codec's name, as
                // mpeg4 does.
                const QString codec = m.captured(3).isEmpty() ? m.captured(2) : m.captured(3);
                (m.captured(1) == "V" ? n.videoEncoders : n.audioEncoders).insert(m.captured(2), codec);
            }
            // The E column must be set, so formats that can only be read are left out. An entry
            // with several names, "a,b", is stored as a and b.
            static const QRegularExpression mux(R"(^ [ D]E\s+(\S+)\s)");
            for (const QString& line : RunTool("ffmpeg", {"-hide_banner", "-muxers"}).out.split('\n'))
                if (const QRegularExpressionMatch m = mux.match(line); m.hasMatch())
                    for (const QString& name : m.captured(1).split(','))
                        n.muxers.insert(name);
            return n;
        }();
        return names;
    }

    QSet<int> RatesOf(const QString& encoder) const {
        // One cache for the process, without a lock: ask for rates from one thread only. Empty
        // answers are stored too, so the tool runs once per encoder.
        static QMap<QString, QSet<int>> cache;
        if (!cache.contains(encoder)) {
            QSet<int> rates;
            const QString help = RunTool("ffmpeg", {"-hide_banner", "-h", "encoder=" + encoder}).out;
            // "Supported sample rates: 48000 44100 32000" gives three rates; help without such a
            // line leaves the set empty.
            static const QRegularExpression line(R"(Supported sample rates: ([0-9 ]+))");
            if (const QRegularExpressionMatch m = line.match(help); m.hasMatch())
                for (const QString& r : m.captured(1).split(' ', Qt::SkipEmptyParts))
                    rates.insert(r.toInt());
            cache.insert(encoder, rates);
        }
        return cache.value(encoder);
    }
};

// The demuxer name ffprobe reports for a file written by a muxer.
inline QString ProbedFormat(const QString& muxer) {
    // Several muxers share one demuxer, so the name passed to -f often differs from the one read
    // back.
    static const QMap<QString, QString> names = {
        {"mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"mov", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"ipod", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"psp", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"3gp", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"3g2", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"f4v", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"matroska", "matroska,webm"},
        {"vcd", "mpeg"},
        {"dvd", "mpeg"},
        {"adts", "aac"},
        {"mp2", "mp3"},
    };
    // A muxer not in the table is expected under its own name, as avi is.
    return names.value(muxer, muxer);
}

// The leading-digit value of a choice: "Auto" gives 0, "128 kbps" 128.
inline int LeadingValue(const QString& s) {
    // Reading stops at the first character that is not a digit, so "5.1" gives 5.
    static const QRegularExpression re(R"(^\s*([+-]?\d+))");
    const QRegularExpressionMatch m = re.match(s);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// "30000/1001" gives about 29.97 and "25" gives 25. "0/0", ffprobe's answer for an unknown rate,
// skips the division and ends as 0.
inline double RateValue(const QString& r) {
    const QStringList parts = r.split('/');
    if (parts.size() == 2 && parts[1].toDouble() != 0)
        return parts[0].toDouble() / parts[1].toDouble();
    return r.toDouble();
}

// A conversion the profile's current choices ask for, and what its output must show.
struct TProfileJob {
    QString label;
    QStringList args; // ffmpeg options after the input
    // Without the dot. It names the output file and helps to decide whether the job has video.
    QString ext;
    QString format; // probed container
    bool video = true;
    // Codec names as ffprobe reports them, not the encoder names that stand in args.
    QString videoCodec, audioCodec;
    int width = 0, height = 0; // 0: the source's
    double rate = 0;           // 0: the source's
    // JobFromChoices sets the sample rate in each job, while channels may stay 0 for the source's
    // count.
    int sampleRate = 0, channels = 0;
};

// Turns the dialog's selected choices into ffmpeg options, as the options records read them.
inline TProfileJob JobFromChoices(const TfrmOptionProfile& form, const QString& label) {
    const TProfileControls& c = form.Controls;
    // A box with nothing selected reads as empty text.
    auto text = [](QComboBox* b) { return b->currentIndex() >= 0 ? b->currentText() : QString(); };
    const TFFmpegNames& names = TFFmpegNames::Get();
    TProfileJob j;
    j.label = label;
    // The first entry counts here, whichever one is selected.
    j.ext = c.cboExtensionName->itemText(0).toLower();
    QString format = form.FileFormat;
    // These targets are muxers themselves and take precedence over the document's file format.
    if (form.TargetProfile == "psp" || form.TargetProfile == "ipod")
        format = form.TargetProfile;
    if (!format.isEmpty())
        j.args << "-f" << format;
    j.format = ProbedFormat(format);
    // A substring search in which the dot marks the start of a name: ".mp3" is found and means
    // sound only, ".mp4" is not and keeps the video.
    j.video = !(
        form.DisableVideo ||
        QStringLiteral(".aac .ac3 .mp2 .mp3 .m4a .wav .wma .ogg .flac .aiff .au .ape").contains("." + j.ext));
    if (j.video) {
        const QString vcodec = text(c.cboVideoCodec).toLower();
        j.args << "-c:v" << vcodec;
        j.videoCodec = names.videoEncoders.value(vcodec, vcodec);
        QString size = text(c.cboVideoFrameSize);
        // Cuts the description off: "640x480 - VGA" becomes "640x480", and "Auto (source)" becomes
        // "Auto", which the test below needs.
        if (const qsizetype blank = size.indexOf(' '); blank > 0)
            size.truncate(blank);
        size.replace(QRegularExpression("original", QRegularExpression::CaseInsensitiveOption), "Auto");
        // With "Auto" no -s is passed and width and height stay 0, so RunJob expects the source's
        // size.
        if (size != "Auto") {
            j.args << "-s" << size;
            j.width = size.section('x', 0, 0).toInt();
            j.height = size.section('x', 1, 1).toInt();
        }
        QString rate = text(c.cboFrameRate);
        rate.replace(QRegularExpression("original", QRegularExpression::CaseInsensitiveOption), "Auto");
        if (rate != "Auto") {
            // ffmpeg gets the text itself, so a fraction such as 30000/1001 stays exact; only the
            // expected value is rounded to a double.
            j.args << "-r" << rate;
            j.rate = RateValue(rate);
        }
        // RunJob does not compare the aspect ratio, nor the bit rates and the volume; for these a
        // job only shows that ffmpeg accepts them.
        const QString aspect = text(c.cboAspectRatio);
        if (aspect != "Auto" && !aspect.isEmpty())
            j.args << "-aspect" << aspect;
        // "1500 kbps" becomes 1500000. "Auto" reads as 0 and leaves the rate to the encoder.
        if (const int kbps = LeadingValue(text(c.cboVideoBitRate)); kbps > 0)
            j.args << "-b:v" << QString::number(kbps * 1000);
    } else {
        j.args << "-vn";
    }
    const QString acodec = text(c.cboAudioCodec).toLower();
    j.args << "-c:a" << acodec;
    j.audioCodec = names.audioEncoders.value(acodec, acodec);
    if (const int ch = LeadingValue(text(c.cboAudioChannels)); ch > 0) {
        j.args << "-ac" << QString::number(ch);
        j.channels = ch;
    }
    bool numeric = false;
    // The whole text must be a number: "44100" is taken as it is, "Auto" falls back to 22050.
    // Either way -ar is passed, so the expected rate is known.
    const int sampleRate = text(c.cboAudioSampleRate).toInt(&numeric);
    j.sampleRate = numeric ? sampleRate : 22050;
    j.args << "-ar" << QString::number(j.sampleRate);
    // Fractions count here, unlike for video: "7.5" gives 7500. Text that is not purely a number
    // gives 64000.
    const double kbps = text(c.cboAudioBitRate).toDouble(&numeric);
    j.args << "-b:a" << QString::number(numeric ? qint64(kbps * 1000) : 64000);
    // ffmpeg's -vol takes 256 as unchanged: 100 percent gives 256 and no option, 150 percent gives
    // 384.
    if (const int volume = int(std::nearbyint(LeadingValue(text(c.cboAudioVolume)) * 256.0 / 100));
        volume != 256)
        j.args << "-vol" << QString::number(volume);
    j.args << "-sn";
    return j;
}

// Converts the input with the job's options into folder and checks the output with ffprobe.
// Returns "" on success, else what went wrong.
inline QString RunJob(const TProfileJob& j, const QString& input, const QString& folder, int index,
                      int sourceWidth, int sourceHeight, double sourceRate, int sourceChannels) {
    // Jobs that run at the same time in one folder need different indexes, or they would overwrite
    // each other's output.
    const QString out = QStringLiteral("%1/out%2.%3").arg(folder).arg(index).arg(j.ext);
    // -y replaces a file left under the same name, where ffmpeg would otherwise refuse. The job's
    // options follow -i, so they apply to the output.
    QStringList args{"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", input};
    args << j.args << out;
    const TToolRun conv = RunTool("ffmpeg", args);
    if (!conv.ok)
        return "ffmpeg " + args.join(' ') + " failed: " + conv.err.left(600);
    const TToolRun probe = RunTool("ffprobe", {"-v", "error", "-show_entries",
                                               "format=format_name:stream=codec_type,codec_name,width,height,"
                                               "r_frame_rate,avg_frame_rate,sample_rate,channels",
                                               "-of", "json", out});
    // Removed before the verdict, so a failed check leaves no file behind and a long sweep does
    // not fill the disk.
    QFile::remove(out);
    if (!probe.ok)
        return "ffprobe failed on " + args.join(' ') + ": " + probe.err.left(300);
    const QJsonObject json = QJsonDocument::fromJson(probe.out.toUtf8()).object();
    // Differences are collected rather than returned at the first, so one run shows them together.
    QStringList problems;
    const QString format = json["format"].toObject()["format_name"].toString();
    if (format != j.format)
        problems << "container " + format + ", expected " + j.format;
    int videos = 0, audios = 0;
    for (const QJsonValue& v : json["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        if (s["codec_type"] == "video") {
            ++videos;
            if (s["codec_name"].toString() != j.videoCodec)
                problems << "video codec " + s["codec_name"].toString() + ", expected " + j.videoCodec;
            const int w = j.width ? j.width : sourceWidth, h = j.height ? j.height : sourceHeight;
            if (s["width"].toInt() != w || s["height"].toInt() != h)
                problems << QStringLiteral("size %1x%2, expected %3x%4")
                                .arg(s["width"].toInt())
                                .arg(s["height"].toInt())
                                .arg(w)
                                .arg(h);
            const double rate = j.rate ? j.rate : sourceRate;
            const double r = RateValue(s["r_frame_rate"].toString()),
                         a = RateValue(s["avg_frame_rate"].toString());
            // One of the two rates within 1 percent is enough, as containers may report them
            // differently. For 30 the margin is 0.3, so 29.97 passes.
            if (std::abs(r - rate) > rate * 0.01 && std::abs(a - rate) > rate * 0.01)
                problems << QStringLiteral("frame rate %1 / %2, expected %3")
                                .arg(s["r_frame_rate"].toString(), s["avg_frame_rate"].toString())
                                .arg(rate);
        } else if (s["codec_type"] == "audio") {
            ++audios;
            if (s["codec_name"].toString() != j.audioCodec)
                problems << "audio codec " + s["codec_name"].toString() + ", expected " + j.audioCodec;
            // ffprobe writes sample_rate as a JSON string but channels, width and height as
            // numbers, hence the detour through toString.
            if (s["sample_rate"].toString().toInt() != j.sampleRate)
                problems << "sample rate " + s["sample_rate"].toString() +
                                QStringLiteral(", expected %1").arg(j.sampleRate);
            const int ch = j.channels ? j.channels : sourceChannels;
            if (s["channels"].toInt() != ch)
                problems << QStringLiteral("%1 channels, expected %2").arg(s["channels"].toInt()).arg(ch);
        }
    }
    // Exactly one sound stream is required, and one video stream or none as the job says. Streams
    // of other types are not counted.
    if (videos != (j.video ? 1 : 0) || audios != 1)
        problems << QStringLiteral("%1 video and %2 audio streams").arg(videos).arg(audios);
    // The full argument list goes into the message, so that the conversion can be repeated by
    // hand.
    return problems.isEmpty() ? QString() : "ffmpeg " + args.join(' ') + ": " + problems.join("; ");
}

} // namespace trx::test
