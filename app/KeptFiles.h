#pragma once
// The files the program keeps between runs (settings, the profile lists, user profiles) lie in its
// own folders, which a system-wide installation may not let it write. Here: the start-up check of
// those folders, its one notice, and the one report of each write that fails later.

#include <QString>
#include <functional>
#include <vector>

namespace trx {

struct TKeptFolder {
    QString Path;  // with a trailing '/'
    QString Keeps; // what is kept there, as the notice names it
};

// The folders the program writes into, in the order the notice names them: the program folder,
// its profile folder and the user profile folder.
std::vector<TKeptFolder> KeptFolders(const QString& programFolder);

// Whether a file can be made in folder: a probe file is created and removed, since permission bits
// say nothing for root or on a read-only mount. A folder that does not exist yet is judged by its
// nearest existing parent, where it would be made.
bool FolderWritable(const QString& folder);

// The start-up check: the kept folders that cannot be written. Later failed writes into them are
// not reported again (the notice has named them).
std::vector<TKeptFolder> CheckKeptFolders(const QString& programFolder);
// The one message naming those folders and what is not kept; "" when there are none.
QString ReadOnlyNotice(const std::vector<TKeptFolder>& folders);

// Where reports of failed writes go; the program shows them in a message box. Without one they
// are only logged.
void SetWriteFailureReport(std::function<void(const QString& text)> report);
// A write of path failed with message (the error's text, naming the file). The first failure of
// each file is reported, unless the start-up notice named its folder; every failure is logged.
// What the write held stays with its caller: the program goes on with it in memory.
void ReportWriteFailure(const QString& path, const QString& message);
// The text a report of one failed write shows.
QString WriteFailureText(const QString& message);
// Forgets the folders checked and the files reported (for tests).
void ResetWriteFailures();

} // namespace trx
