// The built program as a user drives it: the staged installation copied to a folder of its own,
// the program started there on the headless platform, files added through the Add button and the
// file dialog, profiles picked in the profile menu with the mouse and with the keys while the
// Output Options dialog is modal, OK, Start, and the outputs read back by ffprobe.
//
// The user is a small library preloaded into the program (tests/apprun/driver): it gives the
// windows the platform's pointer and key events (QTest on the QWindows, never on widgets), so
// the program runs its own main, its own desktop services and its own modal runs unchanged.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <link.h>

namespace {

// The sanitizer runtime of this build, which must come first in a program's preload list.
QString SanitizerRuntime() {
    QString found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const QString name = QString::fromLocal8Bit(info->dlpi_name);
            if (QFileInfo(name).fileName().startsWith(QLatin1String("libasan.so")))
                *static_cast<QString*>(data) = name;
            return 0;
        },
        &found);
    return found;
}

bool CopyTree(const QString& from, const QString& to) {
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString target = to + "/" + QDir(from).relativeFilePath(it.filePath());
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(it.fileInfo().canonicalFilePath(), target)) {
            return false;
        }
    }
    return true;
}

struct Stream {
    QString type, codec;
    int width = 0, height = 0;
};
struct Probed {
    QString format;
    std::vector<Stream> streams;
};

Probed Probe(const QString& file) {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries",
                        "format=format_name:stream=codec_type,codec_name,width,height", "-of", "json", file});
    p.waitForFinished(60000);
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    Probed r;
    r.format = root["format"].toObject()["format_name"].toString();
    for (const QJsonValue& v : root["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        r.streams.push_back({s["codec_type"].toString(), s["codec_name"].toString(), s["width"].toInt(),
                             s["height"].toInt()});
    }
    return r;
}

// One file of a run: how its dialog's last pick is made, and what its output must hold.
struct FileCase {
    QString size; // of the input made for it, "" for the fixture
    QString how;  // "mouse" or "keys"
    QString group, profile;
    QString format; // ffprobe's format name
    QString video, audio;
};

class ProgramEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        ASSERT_TRUE(CopyTree(QStringLiteral(TRX_STAGE_DIR), prog()));
        ASSERT_TRUE(QDir().mkpath(FDir.path() + "/home"));
        ASSERT_TRUE(QDir().mkpath(out()));
        ASSERT_TRUE(QDir().mkpath(in()));
        QFile ini(prog() + "/Setting.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(("[general]\nprocesses=2\npriority=0\noutputfolder=" + out() + "/\n").toUtf8());
    }
    QString prog() const { return FDir.path() + "/prog"; }
    QString out() const { return FDir.path() + "/out"; }
    QString in() const { return FDir.path() + "/in"; }

    // An input of the given size (one second of moving pictures and a tone), or the fixture.
    QString MakeInput(const QString& size) {
        if (size.isEmpty()) {
            const QString path = in() + "/clip.mp4";
            EXPECT_TRUE(QFile::copy(QStringLiteral(TRX_FIXTURES_DIR "/av.mp4"), path));
            return path;
        }
        const QString path = in() + "/portrait_" + size + ".mp4";
        QProcess ff;
        ff.start("ffmpeg",
                 {"-nostdin",  "-v",      "error",   "-y",
                  "-f",        "lavfi",   "-i",      "testsrc2=size=" + size + ":rate=25:duration=1",
                  "-f",        "lavfi",   "-i",      "sine=frequency=440:sample_rate=44100:duration=1",
                  "-c:v",      "libx264", "-preset", "ultrafast",
                  "-pix_fmt",  "yuv420p", "-c:a",    "aac",
                  "-shortest", path});
        EXPECT_TRUE(ff.waitForFinished(60000) && ff.exitCode() == 0)
            << ff.readAllStandardError().toStdString();
        return path;
    }

    // Runs the program once with the files; every row must complete with the output its profile promises.
    void Run(const std::vector<FileCase>& cases) {
        QString files;
        std::vector<QString> inputs;
        for (const FileCase& c : cases) {
            inputs.push_back(MakeInput(c.size));
            files += QStringList{inputs.back(), c.how, c.group, c.profile}.join('\t') + '\n';
        }
        const QString result = FDir.path() + "/result.txt";
        QFile::remove(result);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", FDir.path() + "/home");
        env.insert("XDG_CONFIG_HOME", FDir.path() + "/home/.config");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        QStringList preload;
        if (const QString asan = SanitizerRuntime(); !asan.isEmpty())
            preload << asan;
        preload << QStringLiteral(TRX_PROGRAM_DRIVER);
        env.insert("LD_PRELOAD", preload.join(' '));
        env.insert("TRX_DRIVE_FILES", files);
        // Before each last pick, a profile of another group than the recent one, by the mouse.
        env.insert("TRX_DRIVE_FIRST", "General Audio\tWAV - Waveform Audio(*.wav)");
        env.insert("TRX_DRIVE_RESULT", result);

        QProcess program;
        program.setProcessEnvironment(env);
        // The file dialog starts in the working folder, where the inputs are: the user types a name
        // the dialog can take whole or as the file it selects there.
        program.setWorkingDirectory(in());
        program.start(prog() + "/trexavo", {});
        ASSERT_TRUE(program.waitForStarted(20000)) << program.errorString().toStdString();
        const bool ended = program.waitForFinished(280000);
        if (!ended)
            program.kill();
        const QByteArray err = program.readAllStandardError();
        QFile r(result);
        const QString report = r.open(QIODevice::ReadOnly) ? QString::fromUtf8(r.readAll()) : QString();
        ASSERT_TRUE(ended) << "still running; driver: " << report.toStdString();
        ASSERT_FALSE(report.startsWith("FAIL")) << report.toStdString() << "\n" << err.toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(program.exitCode(), 0) << err.toStdString();

        const QStringList rows = report.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(rows.size(), int(cases.size())) << report.toStdString() << "\n" << err.toStdString();
        for (size_t i = 0; i < cases.size(); ++i) {
            const FileCase& c = cases[i];
            const QStringList row = rows[int(i)].split('\t');
            ASSERT_EQ(row.size(), 3) << rows[int(i)].toStdString();
            EXPECT_EQ(row[0], "Completed") << c.profile.toStdString();
            const Probed p = Probe(out() + "/" + row[1]);
            EXPECT_EQ(p.format, c.format) << row[1].toStdString();
            const QString wanted = c.size.isEmpty() ? QStringLiteral("160x120") : c.size;
            int videos = 0, audios = 0;
            for (const Stream& s : p.streams) {
                if (s.type == "video") {
                    ++videos;
                    EXPECT_EQ(s.codec, c.video) << row[1].toStdString();
                    EXPECT_EQ(QStringLiteral("%1x%2").arg(s.width).arg(s.height), wanted)
                        << row[1].toStdString();
                } else if (s.type == "audio") {
                    ++audios;
                    EXPECT_EQ(s.codec, c.audio) << row[1].toStdString();
                }
            }
            EXPECT_EQ(videos, 1) << row[1].toStdString();
            EXPECT_EQ(audios, 1) << row[1].toStdString();
        }
    }

private:
    QTemporaryDir FDir{QStringLiteral(TRX_BINARY_DIR "/trexavo-e2e-XXXXXX")};
};

TEST_F(ProgramEndToEnd, AFileConvertsWithTheProfilesPickedByTheMouseThenTheKeys) {
    Run({{"", "keys", "General Video", "MOV - QuickTime(*.mov)", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4", "aac"}});
}

// Portrait phone sizes: both widths leave 8 pixels over a multiple of 16.
TEST_F(ProgramEndToEnd, PortraitFilesConvertWithProfilesPickedByTheMouseAndTheKeys) {
    Run({{"360x640", "mouse", "General Video", "MKV-Audio-Video Format(*.mkv)", "matroska,webm", "h264",
          "aac"},
         {"1080x1920", "keys", "General Video", "AVI - Audio-Video Interleaved(*.avi)", "avi", "mpeg4",
          "mp3"}});
}

} // namespace
