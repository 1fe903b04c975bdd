#pragma once
// The first picture of a video file as 8-bit luma, decoded by the ffmpeg tool (empty on failure).

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace trx {

inline QByteArray FirstLuma(const QString& file) {
    QProcess p;
    p.start("ffmpeg", {"-nostdin", "-v", "error", "-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                       "gray", "-"});
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

} // namespace trx
