// The start-up check of the folders the program writes into, and the one report per failed file.
#include "app/KeptFiles.h"
#include "AppTestEnv.h"

#include <QDir>
#include <QFileInfo>

namespace trx {
namespace {

class KeptFilesTest : public AppTest {};

TEST_F(KeptFilesTest, AFolderIsWritableWhenAProbeFileCanBeMadeThereOrWhereItWouldBeMade) {
    writeFile(root() + "/plain", "x");
    const struct {
        QString folder;
        bool writable;
    } cases[] = {
        {appFolder(), true},
        {appFolder() + "not/yet/", true}, // made when first needed, under a folder that can be written
        {root() + "/plain/", false},      // a file stands where the folder would be
        {root() + "/plain/below/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderWritable(c.folder), c.writable) << c.folder.toStdString();
    // The probes leave nothing behind and make no folder.
    EXPECT_EQ(QDir(appFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
}

TEST_F(KeptFilesTest, TheCheckNamesTheFoldersThatCannotBeWrittenAndTheirFilesAreNotReportedAgain) {
    ASSERT_TRUE(QDir().mkpath(appFolder() + "profiles_trx"));
    writeFile(appFolder() + "profiles_trx/userdefined", "x");
    QStringList reports;
    SetWriteFailureReport([&reports](const QString& text) { reports << text; });

    const std::vector<TKeptFolder> readOnly = CheckKeptFolders(appFolder());
    ASSERT_EQ(readOnly.size(), 1u);
    EXPECT_EQ(readOnly[0].Path, appFolder() + "profiles_trx/userdefined/");
    EXPECT_EQ(ReadOnlyNotice(readOnly),
              "These folders cannot be written, so what they keep lasts only until the program ends:\n" +
                  appFolder() + "profiles_trx/userdefined/ - user profiles: Save As cannot save them");
    EXPECT_EQ(ReadOnlyNotice({}), QString());

    // Named by the notice already: not again.
    ReportWriteFailure(appFolder() + "profiles_trx/userdefined/a.xml", "Cannot write \"a.xml\": no.");
    EXPECT_TRUE(reports.isEmpty());
    // Elsewhere: once for each file, whatever path names it.
    ReportWriteFailure(appFolder() + "profiles_trx/last.xml", "Cannot write \"last.xml\": no");
    ReportWriteFailure(appFolder() + "profiles_trx/../profiles_trx/last.xml",
                       "Cannot write \"last.xml\": no");
    ReportWriteFailure(appFolder() + "Setting.ini", "Cannot write \"Setting.ini\": no.");
    EXPECT_EQ(reports, (QStringList{"Cannot write \"last.xml\": no.\nThe change is kept only until the "
                                    "program ends.",
                                    "Cannot write \"Setting.ini\": no.\nThe change is kept only until the "
                                    "program ends."}));
}

} // namespace
} // namespace trx
