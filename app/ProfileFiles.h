#pragma once
// The files of the profile folder: where they live, the list files userdefined.xml and recent.xml,
// and the rules for the names users give their own profiles.

#include "app/MConstants.h"

#include <QString>
#include <pugixml.hpp>

namespace trx {

// File and folder names inside the program folder, exactly as the installation has them.
inline const QString kProfilesFolderName = QStringLiteral("profiles_trx");
// The recent list never holds more entries than this.
inline constexpr int kMaxRecentProfiles = 10;

// programFolder ends with '/'. The results end with '/' for folders.
QString ProfilesFolder(const QString& programFolder);
QString UserProfilesFolder(const QString& programFolder);
// Full path of a profile document from its stored relative path ('/' or '\').
QString ProfileDocumentPath(const QString& programFolder, const QString& profileFile);
// Stored relative path of a user profile file name: "userdefined/<name>".
QString UserProfileFile(const QString& fileName);

// True when the full path lies inside profiles_trx/userdefined/ of the program folder. Only such
// documents are user profiles: a program folder whose own path holds "userdefined" does not make
// the built-in documents user profiles.
bool IsUserProfilePath(const QString& programFolder, const QString& fullPath);

// One entry of a list file.
struct TProfileEntry {
    QString profilename;
    QString describename;
    QString profileimage;
    QString profilefile;
};

TProfileEntry ReadProfileEntry(pugi::xml_node profile);
// Appends a profile element with the four attributes in their order as the last child of root.
void AppendProfileEntry(pugi::xml_node root, const TProfileEntry& entry);
// The first profile element of root whose profilefile names the same file (separators normalised).
pugi::xml_node FindEntryByFile(pugi::xml_node root, const QString& profileFile);
// The first profile element of root whose profilename equals name exactly.
pugi::xml_node FindEntryByName(pugi::xml_node root, const QString& name);

// Loads a list file, or the copy kept in memory since it could not be written. A missing file gives
// a new list (declaration and empty main) and false; a file that is not well-formed throws, so it is
// never overwritten.
bool LoadListFile(pugi::xml_document& doc, const QString& path);

// How a list that cannot be written is handled: kept in memory for the rest of the run (reported
// once, see KeptFiles.h), or thrown to the caller, which undoes what it did with it.
enum class TListWrite { KeepInMemory, Throw };
// Writes a list file; a write that succeeds drops the copy in memory.
void SaveListFile(const pugi::xml_document& doc, const QString& path, TListWrite onFailure);
// Forgets the lists kept in memory (for tests).
void ForgetUnsavedLists();

// Adds entry as the newest entry of the recent list at path unless an entry of that exact name is
// there already; drops the oldest entries beyond kMaxRecentProfiles. Returns whether the list
// changed (the file is left byte for byte as it was otherwise). A list that cannot be written is
// kept in memory.
bool AddEntryToRecentList(const QString& path, const TProfileEntry& entry);

// The suffix of a profile name: from its first "(" to the end, "" without one.
QString GetProfileSuffix(const QString& profileName);
QString ExtractProfileSuffix(const QString& profileName);

// Checks a name typed for a user profile file (already trimmed). Refused: empty, "." and "..",
// a leading dot, path separators, the characters : * ? " < > | and control characters, and names
// longer than kMaxProfileNameLength. Returns "" when the name is fine, else the message to show.
inline constexpr int kMaxProfileNameLength = 120;
QString CheckProfileFileName(const QString& typed);
// The typed name with ".xml" appended unless it already ends in ".xml" in any letter case.
QString ProfileFileNameOf(const QString& typed);

} // namespace trx
