/*
 * Checks how a loaded profile enters the recent list, and how the option form saves, renames and
 * deletes user profiles along with their list entries. A test writes a document, loads it into
 * Form through Pick, calls a form method and then compares the files on disk with what is
 * expected. Form, the selected name and file, the Refreshes counter and the program folder are
 * shared state that these steps change. Order matters: a document has to exist before it is
 * picked, and a user profile has to be saved and loaded before it can be renamed or deleted.
 */
#include "app/KeptFiles.h"
#include "app/XmlDocument.h"

#include "ProfileTestSupport.h"

#include <gtest/gtest.h>

using namespace trx;

namespace {

// The list file's entries as "name|file".
QStringList Entries(const QString& path) {
    pugi::xml_document doc;
    XmlLoadFile(doc, path);
    QStringList out;
    // Entries come out in file order, so comparing the result checks the order of the list as well
    // as its content.
    for (pugi::xml_node p : XmlRoot(doc).children("profile"))
        out << XmlAttr(p, "profilename") + "|" + XmlAttr(p, "profilefile");
    return out;
}

} // namespace

class RecentList : public ProfileFolderTest {};

TEST_F(RecentList, KeepsTheLastTenDistinctNamesNewestLast) {
    // Eleven different names go into a list that holds ten, so P1 drops out and P2 to P11 remain,
    // oldest first.
    for (int i = 1; i <= 11; ++i) {
        WriteBytes(Profiles() + QStringLiteral("p%1.xml").arg(i), ProfileDoc());
        Pick(QStringLiteral("P%1(*.mp4)").arg(i), QStringLiteral("p%1.xml").arg(i));
    }
    QStringList expected;
    for (int i = 2; i <= 11; ++i)
        expected << QStringLiteral("P%1(*.mp4)|p%1.xml").arg(i);
    EXPECT_EQ(Entries(Recent()), expected);

    // A listed profile keeps its place; names compare exactly, so another letter case is new.
    Pick("P5(*.mp4)", "p5.xml");
    // P5 stays fourth, after P2, P3 and P4; picking it again does not move it to the end.
    EXPECT_EQ(Entries(Recent()), expected);
    Pick("p5(*.mp4)", "p5.xml");
    // The lower-case name counts as an eleventh entry, so the oldest one, P2, makes room: the list
    // now runs P3 to P11, then p5.
    expected.removeFirst();
    expected << "p5(*.mp4)|p5.xml";
    EXPECT_EQ(Entries(Recent()), expected);

    // The entry keeps all four attributes in their order.
    const QByteArray text = ReadBytes(Recent());
    // The raw bytes are searched because a parsed document would not show the order of the
    // attributes. The #13#10 is stored as those literal characters, not as a line break.
    EXPECT_TRUE(text.contains("<profile profilename=\"p5(*.mp4)\" describename=\"A profile. #13#10\" "
                              "profileimage=\"profile_mp4.png\" profilefile=\"p5.xml\" />"))
        << text.constData();
}

TEST_F(RecentList, ABrokenListIsNeverOverwritten) {
    // The profile tag is never closed with a bracket, so the text cannot be parsed as XML.
    const QByteArray broken = "<main><profile profilename=\"x\"</main>";
    WriteBytes(Recent(), broken);
    WriteBytes(Profiles() + "p.xml", ProfileDoc());
    EXPECT_THROW(Pick("P(*.mp4)", "p.xml"), EXmlError);
    // The comparison is byte for byte, so even a rewrite that only repaired or reformatted the
    // list would fail here.
    EXPECT_EQ(ReadBytes(Recent()), broken);
    // The profile itself loaded; only the list could not take it.
    EXPECT_TRUE(Form->HasProfile());
}

TEST_F(RecentList, AListThatCannotBeWrittenHoldsForTheRunAndIsReportedOnce) {
    QStringList reports;
    SetWriteFailureReport([&reports](const QString& text) { reports << text; });
    // The path is taken before Program changes, so the document stays readable while the list
    // file's folder is missing.
    const QString doc = Profiles() + "p.xml";
    WriteBytes(doc, ProfileDoc());
    // A program folder without its profile folder: no list can be written there.
    Program = Dir.path() + "/gone/";
    // The form is made again after Program has changed, so that it starts out with the new folder.
    Form = MakeForm();
    // The selection is set by hand, because the document does not lie under the new Program
    // folder. The box takes the name as item 0 and the full path as item 1, which is the layout
    // LoadProfile leaves behind elsewhere in these tests.
    for (const QString name : {"P1(*.mp4)", "P2(*.mp4)"}) {
        SelectedProfileName = name;
        SelectedProfileFile = "p.xml";
        Form->Controls.cboProfile->clear();
        Form->Controls.cboProfile->addItems({name, doc});
        ASSERT_NO_THROW(Form->LoadProfile()) << name.toStdString();
        EXPECT_TRUE(Form->HasProfile());
    }
    EXPECT_EQ(Refreshes, 2) << "the menu shows each new entry";
    // Two list changes could not be written, yet one report is expected: the second failure on the
    // same file stays silent.
    ASSERT_EQ(reports.size(), 1) << reports.join('|').toStdString();
    EXPECT_TRUE(reports[0].startsWith("Cannot write \"" + Recent() + "\": ")) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].endsWith("\nThe change is kept only until the program ends."));
    pugi::xml_document kept;
    // No file exists at this path, so what LoadListFile returns can only be the content held in
    // memory. Both names must be there, which shows that the second change was built on the first.
    ASSERT_TRUE(LoadListFile(kept, Recent()));
    QStringList names;
    for (pugi::xml_node p : XmlRoot(kept).children("profile"))
        names << XmlAttr(p, "profilename");
    EXPECT_EQ(names, (QStringList{"P1(*.mp4)", "P2(*.mp4)"}));
    // The failed writes must not create the missing program folder as a side effect.
    EXPECT_FALSE(QFileInfo::exists(Program));
}

// Starts each test with a built-in profile loaded, so Save As applies at once and the recent list
// already holds one entry. Tests that need a user profile save one and then load it with PickUser.
class UserProfiles : public ProfileFolderTest {
protected:
    void SetUp() override {
        // The base fixture goes first, because the lines below already use its folder and its
        // form.
        ProfileFolderTest::SetUp();
        WriteBytes(Profiles() + "mp4.xml", ProfileDoc());
        Pick("MPEG-4 Video(*.mp4)", "mp4.xml", "profile_mp4.png", "Standard. #13#10");
    }
    // Loads the user profile file as the menu does for an entry of userdefined.xml.
    void PickUser(const QString& name, const QString& fileName) { Pick(name, "userdefined/" + fileName); }
};

TEST_F(UserProfiles, SaveAsProposesNumberedNamesAndWritesFileAndEntry) {
    // The proposal is the profile name without its bracketed suffix plus a number: "MPEG-4
    // Video(*.mp4)" gives "MPEG-4 Video-1".
    EXPECT_EQ(Form->SaveAsProposal(), "MPEG-4 Video-1");
    // Two choices are changed and the video size is left alone, so the saved document can be
    // checked for changed, emptied and untouched defaults.
    Form->Controls.cboAudioBitRate->setCurrentIndex(0); // "64"
    Form->Controls.cboAudioCodec->setCurrentIndex(-1);  // none selected: empty default
    const int refreshes = Refreshes;
    ASSERT_EQ(Form->SaveProfileAs(Form->SaveAsProposal()).Result, TProfileFileResult::Done);
    EXPECT_EQ(Refreshes, refreshes + 1);
    EXPECT_EQ(Entries(UserList()), QStringList{"MPEG-4 Video-1(*.mp4)|userdefined/MPEG-4 Video-1.xml"});
    pugi::xml_document saved;
    XmlLoadFile(saved, Profiles() + "userdefined/MPEG-4 Video-1.xml");
    const pugi::xml_node p = XmlRoot(saved).child("Parameter");
    EXPECT_STREQ(p.child("audiobitrate").attribute("DefaultValue").value(), "64");
    EXPECT_STREQ(p.child("audiocodec").attribute("DefaultValue").value(), "");
    EXPECT_STREQ(p.child("videosize").attribute("DefaultValue").value(), "640x480 - vga");
    EXPECT_EQ(Form->SaveAsProposal(), "MPEG-4 Video-2");
    // The dialog keeps the built-in profile; the recent list is not touched.
    EXPECT_TRUE(Form->IsBuiltinProfile);
    EXPECT_EQ(Entries(Recent()), QStringList{"MPEG-4 Video(*.mp4)|mp4.xml"});

    // Typed names: ".xml" in any case is kept, any other ending gets ".xml". The typed text names
    // only the file; the entry takes the name proposed at the time.
    ASSERT_EQ(Form->SaveProfileAs("clip.XML").Result, TProfileFileResult::Done);
    // The spaces around the typed name are dropped and ".txt" is not taken as the ending, so the
    // file becomes "clip.txt.xml".
    ASSERT_EQ(Form->SaveProfileAs(" clip.txt ").Result, TProfileFileResult::Done);
    EXPECT_TRUE(QFileInfo::exists(Profiles() + "userdefined/clip.XML"));
    EXPECT_TRUE(QFileInfo::exists(Profiles() + "userdefined/clip.txt.xml"));
    // The first entry, from the save above, is skipped. Both new entries are called "MPEG-4
    // Video-2": the entry for clip.XML already had that name, but no file did, so entry names
    // alone do not move the number on.
    EXPECT_EQ(Entries(UserList()).mid(1), (QStringList{"MPEG-4 Video-2(*.mp4)|userdefined/clip.XML",
                                                       "MPEG-4 Video-2(*.mp4)|userdefined/clip.txt.xml"}));
}

TEST_F(UserProfiles, UnsafeNamesAreRefusedAndNothingIsWritten) {
    // Covers blank names, dot names, paths that climb or start at the root, both kinds of slash, a
    // leading dot, characters that Windows forbids in file names, control characters and a name of
    // 200 letters.
    for (const QString& name : QStringList{"",
                                           " ",
                                           ".",
                                           "..",
                                           "../x",
                                           "../../etc/x",
                                           "a/b",
                                           "/tmp/x",
                                           "a\\b",
                                           ".hidden",
                                           "a:b",
                                           "a*b",
                                           "a?b",
                                           "a\"b",
                                           "a<b",
                                           "a>b",
                                           "a|b",
                                           QString("a\tb"),
                                           QString("a\nb"),
                                           QString(200, u'x')}) {
        const TProfileFileOutcome out = Form->SaveProfileAs(name);
        EXPECT_EQ(out.Result, TProfileFileResult::BadName) << name.toStdString();
        EXPECT_FALSE(out.Message.isEmpty());
    }
    // A refused name must not even leave an empty list file behind, so the check has to come
    // before the list is created.
    EXPECT_FALSE(QFileInfo::exists(UserList()));
    EXPECT_TRUE(QDir(Profiles() + "userdefined").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Dir.path() + "/x"));
}

TEST_F(UserProfiles, SaveAsNeverSilentlyOverwritesAUserProfile) {
    ASSERT_EQ(Form->SaveProfileAs("clip").Result, TProfileFileResult::Done);
    const QByteArray first = ReadBytes(Profiles() + "userdefined/clip.xml");
    // Changes a choice so that an overwrite would alter the bytes; without it the comparisons
    // below could not tell a kept file from a rewritten one.
    Form->Controls.cboAudioBitRate->setCurrentIndex(0);
    const TProfileFileOutcome asked = Form->SaveProfileAs("clip");
    EXPECT_EQ(asked.Result, TProfileFileResult::Exists);
    EXPECT_EQ(ReadBytes(Profiles() + "userdefined/clip.xml"), first);
    // The second argument is the consent to overwrite. The list still ends up with a single entry
    // for the file, not a duplicate.
    ASSERT_EQ(Form->SaveProfileAs("clip", true).Result, TProfileFileResult::Done);
    EXPECT_NE(ReadBytes(Profiles() + "userdefined/clip.xml"), first);
    EXPECT_EQ(Entries(UserList()), QStringList{"MPEG-4 Video-1(*.mp4)|userdefined/clip.xml"});
}

TEST_F(UserProfiles, SaveIsOnlyForBuiltInRenameAndDeleteOnlyForUserProfiles) {
    // While a built-in profile is loaded, an empty proposal tells the caller that renaming does
    // not apply, and the methods refuse on their own as well.
    EXPECT_EQ(Form->RenameProposal(), "");
    EXPECT_EQ(Form->RenameProfile("x").Result, TProfileFileResult::NotApplicable);
    EXPECT_EQ(Form->DeleteProfile().Result, TProfileFileResult::NotApplicable);
    EXPECT_TRUE(QFileInfo::exists(Profiles() + "mp4.xml"));

    ASSERT_EQ(Form->SaveProfileAs("clip").Result, TProfileFileResult::Done);
    PickUser("clip(*.mp4)", "clip.xml");
    // Loading the user profile turns the rules round: now Save As has no proposal and refuses to
    // write.
    EXPECT_EQ(Form->SaveAsProposal(), "");
    EXPECT_EQ(Form->SaveProfileAs("other").Result, TProfileFileResult::NotApplicable);
    EXPECT_FALSE(QFileInfo::exists(Profiles() + "userdefined/other.xml"));
}

TEST_F(UserProfiles, DeleteNeverTouchesABuiltInDocument) {
    // A list entry that claims to be a user profile but points outside the user folder.
    SelectedProfileFile = "userdefined/../mp4.xml";
    // The flag is forced so that it cannot be what stops the deletion. The path begins with the
    // user folder but resolves to mp4.xml beside it, so the refusal has to come from where the
    // file really lies.
    Form->IsBuiltinProfile = false;
    EXPECT_EQ(Form->DeleteProfile().Result, TProfileFileResult::NotApplicable);
    EXPECT_TRUE(QFileInfo::exists(Profiles() + "mp4.xml"));
}

TEST_F(UserProfiles, RenameMovesTheFileFirstThenBothLists) {
    ASSERT_EQ(Form->SaveProfileAs("clip").Result, TProfileFileResult::Done);
    ASSERT_EQ(Form->SaveProfileAs("taken").Result, TProfileFileResult::Done);
    PickUser("MPEG-4 Video-1(*.mp4)", "clip.xml");
    EXPECT_FALSE(Form->IsBuiltinProfile);
    // The rename proposal is built from the file name, clip.xml, and not from the shown name
    // "MPEG-4 Video-1".
    EXPECT_EQ(Form->RenameProposal(), "clip-1");

    // Onto an existing name: fails cleanly, nothing changes.
    const QByteArray user = ReadBytes(UserList()), recent = ReadBytes(Recent());
    // A taken name gives Failed here, where SaveProfileAs answers Exists and can be called again
    // with consent.
    const TProfileFileOutcome clash = Form->RenameProfile("taken");
    EXPECT_EQ(clash.Result, TProfileFileResult::Failed);
    EXPECT_FALSE(clash.Message.isEmpty());
    EXPECT_EQ(ReadBytes(UserList()), user);
    EXPECT_EQ(ReadBytes(Recent()), recent);
    EXPECT_TRUE(QFileInfo::exists(Profiles() + "userdefined/clip.xml"));
    EXPECT_EQ(Form->RenameProfile("../escape").Result, TProfileFileResult::BadName);

    // Succeeds after two refused attempts, so those must have left the selected profile as it was.
    ASSERT_EQ(Form->RenameProfile("holiday").Result, TProfileFileResult::Done);
    EXPECT_FALSE(QFileInfo::exists(Profiles() + "userdefined/clip.xml"));
    EXPECT_TRUE(QFileInfo::exists(Profiles() + "userdefined/holiday.xml"));
    // The selection has to follow the file, or a later rename or delete would look for clip.xml,
    // which is gone.
    EXPECT_EQ(SelectedProfileFile, "userdefined/holiday.xml");
    // The entry takes the proposal's name, the typed text names the file.
    EXPECT_EQ(Entries(UserList()), (QStringList{"clip-1(*.mp4)|userdefined/holiday.xml",
                                                "MPEG-4 Video-1(*.mp4)|userdefined/taken.xml"}));
    // The recent entry follows the file and keeps its name.
    EXPECT_EQ(Entries(Recent()),
              (QStringList{"MPEG-4 Video(*.mp4)|mp4.xml", "MPEG-4 Video-1(*.mp4)|userdefined/holiday.xml"}));
}

TEST_F(UserProfiles, DeleteRemovesFileAndBothEntriesOnce) {
    ASSERT_EQ(Form->SaveProfileAs("clip").Result, TProfileFileResult::Done);
    ASSERT_EQ(Form->SaveProfileAs("keep").Result, TProfileFileResult::Done);
    // The picked name differs from the entry's name, "MPEG-4 Video-1(*.mp4)", so the entry removed
    // below is found by its file and not by its name.
    PickUser("clip(*.mp4)", "clip.xml");
    // One entry is the built-in profile from SetUp, the other is the user profile just loaded.
    ASSERT_EQ(Entries(Recent()).size(), 2);
    ASSERT_EQ(Form->DeleteProfile().Result, TProfileFileResult::Done);
    EXPECT_FALSE(QFileInfo::exists(Profiles() + "userdefined/clip.xml"));
    EXPECT_EQ(Entries(UserList()), QStringList{"MPEG-4 Video-1(*.mp4)|userdefined/keep.xml"});
    EXPECT_EQ(Entries(Recent()), QStringList{"MPEG-4 Video(*.mp4)|mp4.xml"});
    // The dialog keeps the deleted profile's choices; a second Delete finds nothing to do.
    EXPECT_EQ(Form->Controls.cboVideoCodec->currentText(), "mpeg4");
    EXPECT_EQ(Form->DeleteProfile().Result, TProfileFileResult::NotApplicable);
}

TEST_F(UserProfiles, DeleteWithABrokenListChangesNothing) {
    ASSERT_EQ(Form->SaveProfileAs("clip").Result, TProfileFileResult::Done);
    PickUser("clip(*.mp4)", "clip.xml");
    // The root element is never closed, so reading the list fails. The document and the recent
    // entry both survive, which means the user list has to be read before either of them is
    // touched.
    WriteBytes(UserList(), "<main>");
    EXPECT_THROW(Form->DeleteProfile(), EXmlError);
    EXPECT_TRUE(QFileInfo::exists(Profiles() + "userdefined/clip.xml"));
    EXPECT_EQ(Entries(Recent()).size(), 2);
}

TEST(ProfileNames, SuffixIsFromTheFirstBracket) {
    EXPECT_EQ(GetProfileSuffix("MPEG-4 Video(*.mp4)"), "(*.mp4)");
    // A bracket inside the name already starts the suffix, so everything from "(b)" on belongs to
    // it.
    EXPECT_EQ(GetProfileSuffix("a(b)(*.mp4)"), "(b)(*.mp4)");
    EXPECT_EQ(GetProfileSuffix("plain"), "");
}
