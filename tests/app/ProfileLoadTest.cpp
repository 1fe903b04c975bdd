/*
 * Checks what loading a profile document does to the option form: how candidate lists and defaults
 * become combo box items and selections, which values reach the form's fields, and when a profile
 * counts as built-in. Most tests write a document, load it with Pick and read the controls, the
 * selected-profile globals and the recent list. Several reuse one file name for many cases, so the
 * document must be rewritten before each Pick. The failure tests compare the state after a bad
 * load with the state the last good load left.
 */
#include "app/XmlDocument.h"

#include "ProfileTestSupport.h"

#include <QComboBox>
#include <gtest/gtest.h>

using namespace trx;

namespace {

// Keeps empty items, so a list holding one empty text differs from an empty list.
QStringList Items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

} // namespace

TEST(FillComboItems, SplitsAsTheListStandsAndLeavesNoSelection) {
    // Splitting neither trims nor drops anything. Even an empty text gives one empty item, which
    // is why an empty default can later be found and selected at index 0.
    const struct {
        const char* text;
        QStringList items;
    } cases[] = {
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"", {""}},
        {" x , y", {" x ", " y"}},
    };
    QComboBox box;
    // Old items and a selection are put in first, to show that filling replaces the items and
    // clears the selection.
    box.addItems({"old", "items"});
    box.setCurrentIndex(1);
    for (const auto& c : cases) {
        FillComboItems(&box, c.text, ",");
        EXPECT_EQ(Items(&box), c.items) << c.text;
        EXPECT_EQ(box.currentIndex(), -1) << c.text;
    }
}

class ProfileLoad : public ProfileFolderTest {};

TEST_F(ProfileLoad, ChoiceListsSelectTheDefaultIgnoringCaseOrNothing) {
    // An empty default selects an empty candidate when there is one: "a,,b" gives index 1 and an
    // empty list gives index 0. Letter case is ignored but spaces are not, so "a " does not match
    // "a".
    const struct {
        const char* candidates;
        const char* def;
        int index;
    } cases[] = {
        {"Auto,640x480 - vga", "auto", 0},
        {"Auto,640x480 - vga", "640X480 - VGA", 1},
        {"a,,b", "", 1},
        {"", "", 0},
        {"a,b", "c", -1}, // no match: no selection, never the first item
        {"a,b", "a ", -1},
    };
    for (const auto& c : cases) {
        const QString line = QStringLiteral("<videosize CandidatesValue=\"%1\" DefaultValue=\"%2\"/>\n")
                                 .arg(c.candidates, c.def);
        QByteArray doc = ProfileDoc();
        // Replaces the whole videosize line. The length runs from the tag to the line break, plus
        // one to take in the break itself, because the new line brings its own.
        doc.replace(doc.indexOf("<videosize"),
                    doc.indexOf('\n', doc.indexOf("<videosize")) - doc.indexOf("<videosize") + 1,
                    line.toUtf8());
        WriteBytes(Profiles() + "p.xml", doc);
        Pick("P(*.mp4)", "p.xml");
        EXPECT_EQ(Form->Controls.cboVideoFrameSize->currentIndex(), c.index)
            << c.candidates << " / " << c.def;
    }
    // The other choices of the same document.
    EXPECT_EQ(Form->Controls.cboAudioChannels->currentText(), "2 - Stereo");
    EXPECT_EQ(Form->Controls.cboVideoCodec->currentText(), "mpeg4");
    EXPECT_EQ(Form->FileFormat, "mp4");
}

TEST_F(ProfileLoad, MainGivesTrimmedExtensionsFormatAndTarget) {
    // The extension value has a space, a tab and a line end around it; these must be gone both
    // from the global list and from the items made by splitting it at the comma.
    WriteBytes(Profiles() + "p.xml",
               ProfileDoc(" \tmp4,m4v \r\n", {}, "    <targetprofile Value=\"psp\"/>\n"));
    Pick("P(*.mp4)", "p.xml");
    EXPECT_EQ(ProfileExtensionList, "mp4,m4v");
    EXPECT_EQ(Items(Form->Controls.cboExtensionName), (QStringList{"mp4", "m4v"}));
    EXPECT_EQ(Form->Controls.cboExtensionName->currentIndex(), 0);
    EXPECT_EQ(Form->TargetProfile, "psp");
    EXPECT_TRUE(Form->HasProfile());
}

TEST_F(ProfileLoad, DisableVideoOnlyForTrueOrYes) {
    // Just "true" and "yes" in any letter case switch video off. Other values, including "1" and
    // an empty one, leave it on.
    const struct {
        const char* value;
        bool disabled;
    } cases[] = {{"Yes", true}, {"TRUE", true}, {"true", true}, {"1", false}, {"no", false}, {"", false}};
    for (const auto& c : cases) {
        WriteBytes(
            Profiles() + "p.xml",
            ProfileDoc("mp4", QStringLiteral("    <disablevideo DefaultValue=\"%1\"/>\n").arg(c.value)));
        Pick("P(*.mp4)", "p.xml");
        EXPECT_EQ(Form->DisableVideo, c.disabled) << c.value;
    }
}

TEST_F(ProfileLoad, UserProfileIsToldApartByItsPlaceNotByAWordInThePath) {
    // The program folder's own path holds "userdefined": its built-in documents stay built-in.
    Program = Dir.path() + "/home/userdefined/prog/";
    // The new program path does not exist yet, so its profile folder is made before anything is
    // written there.
    QDir().mkpath(Profiles());
    Form = MakeForm();
    WriteBytes(Profiles() + "mp4.xml", ProfileDoc());
    WriteBytes(Profiles() + "userdefined/clip.xml", ProfileDoc());
    // This file lies beside the user folder and merely starts with the same word, so comparing the
    // beginning of the path without the separator would misjudge it.
    WriteBytes(Profiles() + "userdefined-old.xml", ProfileDoc());
    Pick("MPEG-4 Video(*.mp4)", "mp4.xml");
    EXPECT_TRUE(Form->IsBuiltinProfile);
    Pick("Other(*.mp4)", "userdefined-old.xml");
    EXPECT_TRUE(Form->IsBuiltinProfile);
    Pick("clip(*.mp4)", "userdefined\\clip.xml"); // older lists store '\'
    EXPECT_FALSE(Form->IsBuiltinProfile);
    Pick("clip2(*.mp4)", "userdefined/clip.xml");
    EXPECT_FALSE(Form->IsBuiltinProfile);
}

TEST_F(ProfileLoad, MissingElementsReadEmptyAndAreWrittenBySaveAs) {
    // A document with just an extension and a video size: format, target and the audio elements
    // are absent, and an element the form does not know is added.
    WriteBytes(Profiles() + "p.xml",
               "<?xml version=\"1.0\"?>\n<Profile>\n  <Main>\n"
               "    <extensionname Value=\"mp4\"/>\n  </Main>\n"
               "  <Parameter>\n    <videosize CandidatesValue=\"a,b\" DefaultValue=\"b\"/>\n"
               "  </Parameter>\n  <Extra keep=\"1\"/>\n</Profile>\n");
    Pick("P(*.mp4)", "p.xml");
    EXPECT_EQ(Form->FileFormat, "");
    EXPECT_EQ(Form->TargetProfile, "");
    EXPECT_FALSE(Form->DisableVideo);
    // Missing candidates read as an empty text, which splits into one empty item; the missing
    // default is empty too and so selects it at index 0.
    EXPECT_EQ(Items(Form->Controls.cboAudioCodec), QStringList{""});
    EXPECT_EQ(Form->Controls.cboAudioCodec->currentIndex(), 0);

    ASSERT_EQ(Form->SaveProfileAs("mine").Result, TProfileFileResult::Done);
    pugi::xml_document saved;
    XmlLoadFile(saved, Profiles() + "userdefined/mine.xml");
    const pugi::xml_node root = XmlRoot(saved);
    // Save As has to create the elements the source lacked, or the choices made in the form would
    // have no place to go.
    EXPECT_TRUE(root.child("Main").child("fileformat"));
    EXPECT_TRUE(root.child("Main").child("targetprofile"));
    EXPECT_STREQ(root.child("Parameter").child("videosize").attribute("DefaultValue").value(), "b");
    EXPECT_TRUE(root.child("Parameter").child("audiocodec").attribute("DefaultValue"));
    EXPECT_TRUE(root.child("Parameter").child("disablevideo"));
    EXPECT_TRUE(root.child("Parameter").child("normtype"));
    EXPECT_TRUE(root.child("Extra").attribute("keep")); // unknown content is kept
}

TEST_F(ProfileLoad, OnlyAProfileThatLoadsReachesTheRecentList) {
    WriteBytes(Profiles() + "good.xml", ProfileDoc());
    Pick("Good(*.mp4)", "good.xml");
    // Taken after the good load, as the reference for the repeated pick and for each failure
    // below.
    const QByteArray recent = ReadBytes(Recent());
    ASSERT_TRUE(recent.contains("Good(*.mp4)"));
    const int refreshes = Refreshes;

    // The same profile again: the list is left byte for byte as it was and nobody is told.
    Pick("Good(*.mp4)", "good.xml");
    EXPECT_EQ(ReadBytes(Recent()), recent);
    EXPECT_EQ(Refreshes, refreshes);

    // Three ways for a load to fail: XML that does not parse, a document without an extension, and
    // a file that is not there.
    const struct {
        const char* file;
        QByteArray text; // empty: the file does not exist
    } failures[] = {
        {"broken.xml", "<Profile><Main><extensionname Value=\"mp4\"></Main></Profile>"},
        {"noext.xml", ProfileDoc("")},
        {"gone.xml", {}},
    };
    for (const auto& f : failures) {
        if (!f.text.isEmpty())
            WriteBytes(Profiles() + f.file, f.text);
        // Any exception type is accepted, since the cases fail for different reasons; what counts
        // is the state left afterwards.
        EXPECT_ANY_THROW(Pick(QStringLiteral("Bad %1(*.mp4)").arg(f.file), f.file)) << f.file;
        EXPECT_EQ(ReadBytes(Recent()), recent) << f.file;
        // The box and the selected profile name the profile whose choices are shown.
        EXPECT_EQ(Form->Controls.cboProfile->itemText(0), "Good(*.mp4)") << f.file;
        EXPECT_EQ(Form->Controls.cboProfile->itemText(1), Profiles() + "good.xml") << f.file;
        EXPECT_EQ(SelectedProfileName, "Good(*.mp4)") << f.file;
        EXPECT_EQ(SelectedProfileFile, "good.xml") << f.file;
        EXPECT_EQ(Form->Controls.cboVideoCodec->currentText(), "mpeg4") << f.file;
    }
}

TEST_F(ProfileLoad, MalformedDocumentErrorNamesLineAndColumn) {
    // Main is still open when Profile is closed on the third line, so the parser stops there. The
    // column is not pinned to a number.
    WriteBytes(Profiles() + "broken.xml", "<Profile>\n<Main>\n</Profile>\n");
    try {
        Pick("Broken(*.mp4)", "broken.xml");
        FAIL() << "accepted";
    } catch (const EXmlError& e) {
        EXPECT_NE(std::string(e.what()).find("line 3, column"), std::string::npos) << e.what();
    }
    // With no earlier profile to fall back on, a failed first load leaves no list file, no profile
    // and an empty box.
    EXPECT_FALSE(QFileInfo::exists(Recent()));
    EXPECT_FALSE(Form->HasProfile());
    EXPECT_EQ(Form->Controls.cboProfile->count(), 0);
}
