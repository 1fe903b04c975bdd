/*
 * Gives a test a temporary folder tree and a TfrmOptionProfile whose controls point at combo boxes
 * owned by the fixture. A test can write a document, such as one from ProfileDoc, with WriteBytes
 * and then call Pick, which sets the selected-profile variables, fills the profile box and runs
 * LoadProfile. Those variables live outside the fixture, so SetUp empties them before the test
 * body runs.
 */
#pragma once
// A throw-away program folder with a profile folder, and a profile reader wired to combo boxes, as
// the options dialog wires it.

#include "app/OptionFrmProfile.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace trx;

// A file that can't be opened reads as empty, so a caller can't tell a missing file from one of
// zero length.
inline QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder comes first, because opening a file for writing doesn't create its parent folders. A
// failed ASSERT_TRUE leaves only this helper; the calling test carries on.
inline void WriteBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// A profile document with one choice list for every parameter; extra lines go into Parameter.
inline QByteArray ProfileDoc(const QString& ext = "mp4", const QString& extraParameter = QString(),
                             const QString& extraMain = QString()) {
    // The markers pair with the arguments by number, not position: %3 stands before %2 in the
    // text, yet takes extraMain. ProfileDoc("avi") changes extensionname only; fileformat stays
    // mp4.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Profile>\n  <Main>\n"
               "    <extensionname Value=\"%1\"/>\n    <fileformat Value=\"mp4\"/>\n%3"
               "  </Main>\n  <Parameter>\n"
               "    <videosize CandidatesValue=\"Auto - Original,640x480 - vga\" DefaultValue=\"640x480 - "
               "vga\"/>\n"
               "    <videobitrate CandidatesValue=\"Auto,768\" DefaultValue=\"768\"/>\n"
               "    <videoframerate CandidatesValue=\"Auto,25\" DefaultValue=\"25\"/>\n"
               "    <videoaspectratio CandidatesValue=\"Auto,4:3\" DefaultValue=\"Auto\"/>\n"
               "    <videocodec CandidatesValue=\"mpeg4,libx264\" DefaultValue=\"mpeg4\"/>\n"
               "    <audiochannel CandidatesValue=\"1 - Mono,2 - Stereo\" DefaultValue=\"2 - Stereo\"/>\n"
               "    <audiobitrate CandidatesValue=\"64,128\" DefaultValue=\"128\"/>\n"
               "    <audiosamplerate CandidatesValue=\"44100,48000\" DefaultValue=\"44100\"/>\n"
               "    <audiovolume CandidatesValue=\"100,150\" DefaultValue=\"100\"/>\n"
               "    <audiocodec CandidatesValue=\"aac\" DefaultValue=\"aac\"/>\n%2"
               "  </Parameter>\n</Profile>\n")
        .arg(ext, extraParameter, extraMain)
        .toUtf8();
}

class ProfileFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Dir.isValid());
        // The closing slash matters, since the paths below are built by plain concatenation.
        Program = Dir.path() + "/prog/";
        ASSERT_TRUE(QDir().mkpath(Program + "profiles_trx"));
        Form = MakeForm();
        SelectedProfileName.clear();
        SelectedDescribeName.clear();
        SelectedProfileImage.clear();
        SelectedProfileFile.clear();
        ProfileExtensionList.clear();
    }

    QString Profiles() const { return Program + "profiles_trx/"; }
    QString Recent() const { return Profiles() + "recent.xml"; }
    QString UserList() const { return Profiles() + "userdefined.xml"; }

    std::unique_ptr<TfrmOptionProfile> MakeForm() {
        auto form = std::make_unique<TfrmOptionProfile>(Program);
        TProfileControls& c = form->Controls;
        // Addresses of the pointer fields, so that the loop can set them; a control left out of
        // this list gets no box here.
        QComboBox** all[] = {&c.cboProfile,         &c.cboExtensionName, &c.cboVideoFrameSize,
                             &c.cboVideoBitRate,    &c.cboFrameRate,     &c.cboAspectRatio,
                             &c.cboVideoCodec,      &c.cboAudioChannels, &c.cboAudioBitRate,
                             &c.cboAudioSampleRate, &c.cboAudioVolume,   &c.cboAudioCodec,
                             &c.cboNormType};
        for (QComboBox** box : all) {
            // Each box has its own allocation, so the raw pointers in Controls stay valid when the
            // vector grows. A second MakeForm call adds 13 more boxes and keeps the first form's
            // alive.
            Boxes.push_back(std::make_unique<QComboBox>());
            *box = Boxes.back().get();
        }
        form->OnProfileListsChanged = [this] { ++Refreshes; };
        return form;
    }

    // What the profile menu does on a pick: the selected-profile variables, the two box items, then
    // the load.
    void Pick(const QString& name, const QString& file, const QString& image = "profile_mp4.png",
              const QString& describe = "A profile. #13#10") {
        SelectedProfileName = name;
        SelectedDescribeName = describe;
        SelectedProfileImage = image;
        SelectedProfileFile = file;
        QComboBox* box = Form->Controls.cboProfile;
        box->clear();
        box->addItem(name);
        // Item 0 is the name and item 1 the full path, with file taken relative to the profile
        // folder.
        box->addItem(Profiles() + file);
        Form->LoadProfile();
    }

    QTemporaryDir Dir;
    QString Program;
    // Declared before Form and so destroyed after it, because the form holds raw pointers to these
    // boxes.
    std::vector<std::unique_ptr<QComboBox>> Boxes;
    std::unique_ptr<TfrmOptionProfile> Form;
    int Refreshes = 0;
};
