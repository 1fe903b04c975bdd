#pragma once
// Constants that several windows share.

#include <QString>

namespace trx {

// Sub-item (cell) indices of a conversion-list row.
inline constexpr int StatusSubItem = 5;
inline constexpr int OutputSubItem = 2;

// Special profile groups and the user profiles' sub-folder.
inline const QString UserDefinedGroupName = QStringLiteral("User defined");
inline const QString UserDefinedFolderName = QStringLiteral("userdefined");
inline const QString RecentGroupName = QStringLiteral("Recent");
inline const QString AllProfilesGroupName = QStringLiteral("All Profiles");
inline const QString GeneralVideoGroupName = QStringLiteral("General Video");

// Profile list files in profiles_trx/.
inline const QString RecentListFile = QStringLiteral("recent.xml");
inline const QString UserDefinedListFile = QStringLiteral("userdefined.xml");
inline const QString LastPickFile = QStringLiteral("last.xml");

// Pages of the Help and "Check for update" buttons. Both ship with the installation, so nothing
// reaches the network unasked; PageAddress() makes them full paths under the program folder. A
// value with a scheme ("https://...") would be opened as a web address instead.
inline const QString HelpPageAddress = QStringLiteral("help/index.html");
inline const QString UpdatePageAddress = QStringLiteral("help/update.html");

} // namespace trx
