/*
 * Finds out at start-up which of the program's folders cannot be written, then decides for each
 * later failed write whether the user still has to be told. The check fills one set and the
 * reports fill another, and both hold main-thread state that lasts until it is reset. Lookups
 * match only because paths on both sides pass through Clean.
 */
#include "app/KeptFiles.h"

#include "app/MConstants.h"
#include "app/ProfileFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

namespace trx {

namespace {

// Touched on the main thread only, where every kept file is written.
QSet<QString> gReadOnlyFolders; // cleaned paths, as the start-up check found them
QSet<QString> gReported;        // cleaned paths of files whose failure was reported
std::function<void(const QString&)> gReport;

// Gives one spelling per path: "/opt/app/" and "/opt/app/x/.." both become "/opt/app". Symbolic
// links are not resolved.
QString Clean(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

std::vector<TKeptFolder> KeptFolders(const QString& programFolder) {
    return {
        {programFolder, QStringLiteral("the general options")},
        {ProfilesFolder(programFolder),
         QStringLiteral("the recent profiles, the list of user profiles and the profile menu's last place")},
        {UserProfilesFolder(programFolder), QStringLiteral("user profiles: Save As cannot save them")},
    };
}

bool FolderWritable(const QString& folder) {
    QFileInfo info(Clean(folder));
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        // The root is its own parent, so the climb ends here instead of looping.
        if (parent == info.absoluteFilePath())
            return false;
        info = QFileInfo(parent);
    }
    if (!info.isDir())
        return false;
    QTemporaryFile probe(info.absoluteFilePath() + QStringLiteral("/.trexavo-probe-XXXXXX"));
    // Removal is done by hand because its result counts: a folder that keeps the probe is judged
    // not writable.
    probe.setAutoRemove(false);
    if (!probe.open())
        return false;
    probe.close();
    return probe.remove();
}

std::vector<TKeptFolder> CheckKeptFolders(const QString& programFolder) {
    std::vector<TKeptFolder> readOnly;
    for (const TKeptFolder& f : KeptFolders(programFolder))
        if (!FolderWritable(f.Path)) {
            readOnly.push_back(f);
            gReadOnlyFolders.insert(Clean(f.Path));
        }
    return readOnly;
}

QString ReadOnlyNotice(const std::vector<TKeptFolder>& folders) {
    if (folders.empty())
        return {};
    QString text = QStringLiteral("These folders cannot be written, so what they keep lasts only until the "
                                  "program ends:");
    for (const TKeptFolder& f : folders)
        text += QStringLiteral("\n%1 - %2").arg(QDir::toNativeSeparators(f.Path), f.Keeps);
    return text;
}

void SetWriteFailureReport(std::function<void(const QString&)> report) {
    // An empty function turns reports off; AppRuntime does so before its main window goes, since
    // its callback uses that window.
    gReport = std::move(report);
}

QString WriteFailureText(const QString& message) {
    QString text = message;
    if (!text.isEmpty() && text.back() != u'.')
        text += u'.';
    return text + QStringLiteral("\nThe change is kept only until the program ends.");
}

void ReportWriteFailure(const QString& path, const QString& message) {
    qWarning("%s", qPrintable(message));
    const QString file = Clean(path);
    // Only the file's immediate folder is looked up: with just "/opt/app" in the set,
    // "/opt/app/a.ini" stays quiet but "/opt/app/x/a.ini" is reported.
    if (gReadOnlyFolders.contains(QFileInfo(file).absolutePath()) || gReported.contains(file))
        return;
    // Marked even when no report function is set, so installing one later does not bring this
    // file's failure back.
    gReported.insert(file);
    if (gReport)
        gReport(WriteFailureText(message));
}

void ResetWriteFailures() {
    gReadOnlyFolders.clear();
    gReported.clear();
}

} // namespace trx
