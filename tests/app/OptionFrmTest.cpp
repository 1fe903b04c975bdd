/*
 * Builds the real output options dialog against fake desktop services and a fake profile menu,
 * then checks its look, its profile handling and the records it hands to the engine. Files such as
 * the recent list must be written before make(), because the dialog's constructor reads them. From
 * there a conversion test runs openInput(), InitMediaInfo(), pick() and a folder in edtOutPath,
 * and last GetOutputOptions(), which also creates the empty output file. Replies for message
 * boxes, folder choosers and text prompts are scripted in the fake before the step that asks for
 * them, and the recorded calls are checked afterwards.
 */
#include "app/OptionFrm.h"
#include "AppTestEnv.h"
#include "FakeDesktopServices.h"
#include "app/ProfileFiles.h"
#include "controls/SkinComboBox.h"
#include "controls/SkinDropButton.h"
#include "engine/AVProbe.h"
#include "engine/EngineLibs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <map>

using namespace trx;

namespace {

// The TRX_FIXTURES environment variable wins over the folder compiled in as TRX_FIXTURES_DIR. An
// empty variable counts as unset.
QString FixtureFile(const QString& name) {
    const QByteArray env = qgetenv("TRX_FIXTURES");
    return (env.isEmpty() ? QString(TRX_FIXTURES_DIR) : QString::fromLocal8Bit(env)) + "/" + name;
}

// A profile document; choices maps a parameter to "candidate,candidate|default".
QByteArray Profile(const QString& ext, const std::map<QString, QString>& choices, const QString& main = {}) {
    // A complete set of parameters, so that a test names only the ones it changes. The map sorts
    // its keys, so the elements are written in alphabetical order, not in the order seen here.
    std::map<QString, QString> all = {
        {"videosize", "Auto - Original,640x480 - vga|640x480 - vga"},
        {"videobitrate", "Auto,768|768"},
        {"videoframerate", "Auto,25|25"},
        {"videoaspectratio", "Auto,4:3|Auto"},
        {"videocodec", "mpeg4,libx264|mpeg4"},
        {"audiochannel", "Auto,1 - Mono,2 - Stereo|2 - Stereo"},
        {"audiobitrate", "Auto,64,128|128"},
        {"audiosamplerate", "Auto,44100,48000|44100"},
        {"audiovolume", "Auto,50,100,150|100"},
        {"audiocodec", "aac,libmp3lame|aac"},
    };
    // An override replaces the whole string, so it has to give the candidates and the default,
    // both sides of the bar.
    for (const auto& [k, v] : choices)
        all[k] = v;
    // The text before the first bar becomes CandidatesValue and the rest DefaultValue:
    // "Auto,25|25" gives "Auto,25" and "25", and a lone "|" gives two empty values. Nothing is
    // escaped, so a value must not hold quotes, ampersands or angle brackets.
    QString params;
    for (const auto& [k, v] : all)
        params += QStringLiteral("    <%1 CandidatesValue=\"%2\" DefaultValue=\"%3\"/>\n")
                      .arg(k, v.section('|', 0, 0), v.section('|', 1));
    // The three texts go in through one arg() call, which fills the places in a single pass. With
    // chained calls a percent sign followed by a digit inside an inserted text could be taken for
    // a place of its own. The main text is raw XML placed inside the Main element.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Profile>\n  <Main>\n"
                          "    <extensionname Value=\"%1\"/>\n    <fileformat Value=\"mp4\"/>\n%2"
                          "  </Main>\n  <Parameter>\n%3  </Parameter>\n</Profile>\n")
        .arg(ext, main, params)
        .toUtf8();
}

// Records how the dialog uses the menu and opens nothing itself. A choice from the menu is played
// by pick() instead.
class FakeMenu : public IOptionProfileMenu {
public:
    void ShowFor(QComboBox* target, const QPoint& at) override {
        Target = target;
        At = at;
        ++Shown;
    }
    void RefreshUserAndRecent() override { ++Refreshes; }
    // The dialog asks for this height to work out how low it may be moved; the test of moving low
    // subtracts the same 300.
    int MenuHeight() const override { return 300; }
    QComboBox* Target = nullptr;
    QPoint At;
    int Shown = 0, Refreshes = 0;
};

// Gives each test its own profile, output and input folders, and owns what the dialog refers to.
// The dialogs are locals of the tests, so they are destroyed before the fakes and the probe held
// here.
class OptionFrmTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(profiles()));
        ASSERT_TRUE(QDir().mkpath(out()));
        ASSERT_TRUE(QDir().mkpath(inputs()));
        // pick() sets two of these and does not put them back, so they are emptied here to keep
        // one test's choice out of the next.
        SelectedProfileName.clear();
        SelectedDescribeName.clear();
        SelectedProfileImage.clear();
        SelectedProfileFile.clear();
    }
    // These three paths end in a slash, so callers append a file name directly.
    QString profiles() const { return appFolder() + "profiles_trx/"; }
    QString out() const { return root() + "/out/"; }
    QString inputs() const { return root() + "/in/"; }

    // Makes recent.xml with the given profiles (name, file), the last the newest.
    void writeRecent(const std::vector<std::pair<QString, QString>>& entries) {
        // The name and file go into XML attributes unescaped, so they must not hold quotes,
        // ampersands or angle brackets. The description and image are fillers that the tests do
        // not look at.
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<main>\n";
        for (const auto& [name, file] : entries)
            xml += QStringLiteral("  <profile profilename=\"%1\" describename=\"d\" profileimage=\"i.png\" "
                                  "profilefile=\"%2\"/>\n")
                       .arg(name, file)
                       .toUtf8();
        writeFile(profiles() + "recent.xml", xml + "</main>\n");
    }
    // What the profile menu does on a pick.
    void pick(TfrmOption& f, const QString& name, const QString& file) {
        // The selection and the box are filled before the event is sent, because sendEvent() runs
        // the dialog's handler at once: when pick() returns, the profile has been loaded. Item 0
        // is the name shown and item 1 the full path of the file, the same layout the dialog gives
        // the box for a recent profile.
        SelectedProfileName = name;
        SelectedProfileFile = file;
        f.cboProfile->clear();
        f.cboProfile->addItem(name);
        f.cboProfile->addItem(profiles() + file);
        QEvent chosen(OptionProfileChosenEvent);
        QCoreApplication::sendEvent(f.cboProfile, &chosen);
    }
    // The fixture copied under a name of the test's choice, opened in the probe.
    void openInput(const QString& name, const std::string& format = {}, const QString& fixture = "av.mp4") {
        // A failed ASSERT in here leaves only this helper; the calling test goes on with its next
        // line.
        ASSERT_TRUE(EnsureEngineLibsLoaded());
        Input = inputs() + name;
        // Working on a copy lets a test choose the name from which the output name is made, and
        // keeps output written beside the input out of the fixtures folder. QFile::copy() does not
        // overwrite, so a name can be used once per test.
        ASSERT_TRUE(QFile::copy(FixtureFile(fixture), Input));
        ASSERT_TRUE(Probe.LoadFile(Input.toStdU16String(), format)) << Probe.LastErrMsg;
    }
    // The menu is attached after the constructor has run, so the fake cannot count anything done
    // during construction.
    std::unique_ptr<TfrmOption> make() {
        auto f = std::make_unique<TfrmOption>(fake);
        f->SetProfileMenu(&menu);
        return f;
    }

    FakeDesktopServices fake;
    FakeMenu menu;
    TAVProbe Probe;
    // Full path of the copy made by openInput(); empty in tests that open no input.
    QString Input;
};

TEST_F(OptionFrmTest, FormControlsGeometryAndOwnItems) {
    auto f = make();
    EXPECT_EQ(f->windowTitle(), QString("Output Options"));
    EXPECT_EQ(f->objectName(), QString("frmOption"));
    // Positions are relative to each control's parent, not to the dialog. A text may be given for
    // push buttons only, because the check below casts the widget to QPushButton without testing
    // its type.
    const struct {
        const char* name;
        QRect geometry;
        const char* text;
    } rows[] = {
        {"grpProfile", {10, 3, 518, 76}, nullptr},
        {"cboProfile", {46, 11, 355, 24}, nullptr},
        {"btnSaveProfile", {408, 11, 102, 24}, "Save As..."},
        {"edtOutPath", {46, 44, 355, 21}, nullptr},
        {"btnOutPath", {408, 43, 49, 25}, "Browse"},
        {"btnOpenPath", {464, 42, 47, 25}, "Open"},
        {"grpAudioVideo", {11, 84, 518, 167}, nullptr},
        {"cboVideoFrameSize", {96, 18, 145, 21}, nullptr},
        {"cboVideoCodec", {96, 136, 145, 21}, nullptr},
        {"cboAudioChannels", {354, 16, 145, 21}, nullptr},
        {"cboAudioCodec", {354, 136, 145, 21}, nullptr},
        {"btnOk", {343, 256, 75, 25}, "OK"},
        {"btnCancel", {450, 256, 75, 24}, "Cancel"},
    };
    for (const auto& r : rows) {
        QWidget* w = f->findChild<QWidget*>(r.name);
        ASSERT_TRUE(w) << r.name;
        EXPECT_EQ(w->geometry(), r.geometry) << r.name;
        if (r.text) {
            EXPECT_EQ(static_cast<QPushButton*>(w)->text(), QString(r.text)) << r.name;
        }
    }
    for (const char* label : {"Label1", "lblOutPath"})
        EXPECT_TRUE(f->findChild<QLabel*>(label)) << label;
    EXPECT_EQ(f->Label1->text(), QString("Profile:"));
    EXPECT_EQ(f->lblOutPath->text(), QString("Output:"));
    EXPECT_TRUE(f->edtOutPath->isReadOnly());
    EXPECT_TRUE(f->btnOk->isDefault());
    // The form is 288 pixels high, as the picture taken below confirms, so a group starting at 288
    // or lower lies outside the part on show.
    EXPECT_GE(f->grpHide->y(), 288);

    // Without a recent profile the boxes hold the form's own items, the first selected.
    EXPECT_EQ(f->cboVideoFrameSize->count(), 29);
    EXPECT_EQ(f->cboVideoFrameSize->itemText(28), QString("1920x1080 - hd1080"));
    EXPECT_EQ(f->cboAudioCodec->itemText(4), QString("MP3"));
    for (QComboBox* c : {f->cboVideoFrameSize, f->cboFrameRate, f->cboAudioChannels, f->cboAudioSampleRate})
        EXPECT_EQ(c->currentIndex(), 0) << c->objectName().toStdString();

    // The dialog has to be shown before the visibility checks. A widget of a window not yet shown
    // reports itself invisible, so the label loop would skip them all and the hidden controls
    // would pass without proof.
    f->show();
    const QImage shot = f->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(542, 288));
    // Every label on show keeps its whole text inside its own width.
    for (QLabel* l : f->findChildren<QLabel*>())
        if (l->isVisible() && !l->text().isEmpty() && !l->wordWrap()) {
            EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width())
                << l->objectName().toStdString();
        }
    // Hidden does not mean unused: cboExtensionName, for one, takes the extension of the loaded
    // profile, and other tests read it from there.
    for (QWidget* hidden : std::initializer_list<QWidget*>{
             f->grpMediaInfo, f->grpCutClip, f->cboExtensionName, f->cboNormType, f->chkVideo, f->chkAudio})
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
    // The dialog's background picture shows between the controls.
    const QImage bg = QImage(":/forms/Setting_bg.png").convertToFormat(QImage::Format_RGB32);
    // A missing resource would give a null image, and reading a pixel from it would tell nothing
    // about the dialog.
    ASSERT_FALSE(bg.isNull());
    // The point (5, 270) lies left of grpAudioVideo, which starts at x 11, and below its bottom
    // edge at 84 + 167 = 251, so only the background can be there. Both images are in the same
    // format, which makes the raw pixel values comparable.
    EXPECT_EQ(shot.convertToFormat(QImage::Format_RGB32).pixel(5, 270), bg.pixel(5, 270));
}

TEST_F(OptionFrmTest, NewDialogLoadsTheNewestRecentProfileAndShowsARealFolder) {
    writeFile(profiles() + "a.xml", Profile("avi", {}));
    // Two extensions are listed, and the first is the one expected in the box. The codec default
    // is the second candidate, so finding libx264 selected shows that the default was applied and
    // not just the first item.
    writeFile(profiles() + "b.xml", Profile("mp4,m4v", {{"videocodec", "mpeg4,libx264|libx264"}}));
    writeRecent({{"A(*.avi)", "a.xml"}, {"B(*.mp4)", "b.xml"}});
    auto f = make();
    EXPECT_EQ(f->cboProfile->itemText(0), QString("B(*.mp4)"));
    EXPECT_EQ(f->cboProfile->itemText(1), profiles() + "b.xml");
    EXPECT_EQ(f->ProfilePath, profiles() + "b.xml");
    EXPECT_EQ(f->cboVideoCodec->currentText(), QString("libx264"));
    EXPECT_EQ(f->cboExtensionName->currentText(), QString("mp4"));
    // The profile's default again: without a profile this box would stand on the first of the
    // form's own items.
    EXPECT_EQ(f->cboAudioChannels->currentText(), QString("2 - Stereo"));
    EXPECT_FALSE(f->FSkinCombo->Down());
    // With no folder chosen yet the output goes to the user's videos folder, written with a
    // closing slash. The next check makes sure that the folder exists on disk.
    EXPECT_EQ(f->edtOutPath->text(), videos() + "/");
    EXPECT_TRUE(QFileInfo(videos()).isDir());
    EXPECT_EQ(menu.Refreshes, 0) << "a profile already listed leaves recent.xml alone";
}

TEST_F(OptionFrmTest, BrokenRecentListIsReportedAndTheDialogOpensWithoutProfile) {
    // The elements are not closed, so the text is not well-formed XML and cannot be parsed.
    writeFile(profiles() + "recent.xml", "<main><profile");
    // Scripted before make(), because the message comes up while the dialog is being constructed.
    fake.script("messageBox");
    auto f = make();
    EXPECT_EQ(f->cboProfile->count(), 0);
    EXPECT_EQ(f->cboVideoFrameSize->currentText(), QString("Auto - Original"));
    ASSERT_TRUE(fake.last("messageBox"));
    // A recorded message box holds the owner's object name, the icon as a number and the text, in
    // that order.
    EXPECT_EQ(fake.last("messageBox")->args[1], QString::number(int(TMsgIcon::Error)));
}

TEST_F(OptionFrmTest, ProfileBoxOpensTheMenuUnderItAndPickingLoads) {
    writeFile(profiles() + "a.xml", Profile("avi", {}));
    // b.xml exists but is left out of the recent list, so picking it later has to bring the list
    // up to date, unlike loading a profile already listed.
    writeFile(profiles() + "b.xml", Profile("mkv", {}));
    writeRecent({{"A(*.avi)", "a.xml"}});
    auto f = make();
    f->show();
    // Press and release are sent apart to show that the menu waits for the release.
    QTest::mousePress(f->cboProfile, Qt::LeftButton);
    EXPECT_EQ(menu.Shown, 0) << "a press only is swallowed";
    QTest::mouseRelease(f->cboProfile, Qt::LeftButton);
    EXPECT_EQ(menu.Shown, 1);
    EXPECT_EQ(menu.Target, f->cboProfile);
    // The box is 24 pixels high, so the point (0, 24) is its lower left corner, where the menu's
    // top left corner is expected.
    EXPECT_EQ(menu.At, f->cboProfile->mapToGlobal(QPoint(0, 24)));
    EXPECT_TRUE(f->FSkinCombo->Down());
    f->cboProfile->showPopup(); // keys open the menu too, never the box's list
    EXPECT_EQ(menu.Shown, 2);

    pick(*f, "B(*.mkv)", "b.xml");
    EXPECT_FALSE(f->FSkinCombo->Down());
    EXPECT_EQ(f->cboExtensionName->currentText(), QString("mkv"));
    EXPECT_EQ(menu.Refreshes, 1) << "the new profile joined the recent list";

    // Opens the menu once more, this time to close it without a choice. The box has to drop its
    // pressed look then too, not only after a pick.
    f->cboProfileDropDown();
    QEvent closed(OptionProfileMenuClosedEvent);
    QCoreApplication::sendEvent(f->cboProfile, &closed);
    EXPECT_FALSE(f->FSkinCombo->Down());
}

// Opened away from the pointer, Save As shows its normal look, not the hovered one.
TEST_F(OptionFrmTest, SaveAsIsNotHoveredWhenTheDialogOpensAwayFromThePointer) {
    auto f = make();
    f->show();
    // The picture is read back from the screen, so the window must really be up before the first
    // grab.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get(), 5000));
    // What the window shows, not a fresh rendering of the button.
    const QRect button(f->btnSaveProfile->mapTo(f.get(), QPoint(0, 0)), f->btnSaveProfile->size());
    // Pending events are handled first, so that a paint still waiting reaches the window before
    // the grab. The rectangle is in window coordinates, as grabWindow() with a window id expects.
    auto shown = [&] {
        QCoreApplication::processEvents();
        return f->screen()
            ->grabWindow(f->winId(), button.x(), button.y(), button.width(), button.height())
            .toImage();
    };
    const QImage atOpen = shown();
    // The state is read after shown(), which has let the button paint; before that there may be no
    // paint to report.
    EXPECT_EQ(f->FSkinDropButton->LastPaintState(), psNormal);
    // The same as the button drawn again later, the pointer still away from it.
    f->btnSaveProfile->repaint();
    EXPECT_EQ(f->FSkinDropButton->LastPaintState(), psNormal);
    EXPECT_EQ(shown(), atOpen);
}

// An audio-only output has no video to choose: the video boxes are disabled while its profile is
// loaded, by the profile's own word or by an audio extension, and enabled again for a video one.
TEST_F(OptionFrmTest, AudioOnlyProfilesDisableTheVideoBoxes) {
    writeFile(profiles() + "v.xml", Profile("mp4", {}));
    // The extension is an audio one, and the lone bar leaves the codec without candidates or
    // default.
    writeFile(profiles() + "a.xml", Profile("mp3", {{"videocodec", "|"}}));
    // The extension stays mkv, a video one, so here only the added disablevideo element can
    // disable the boxes.
    writeFile(profiles() + "d.xml", Profile("mkv", {}).replace(
                                        "</Parameter>", "<disablevideo DefaultValue=\"true\"/></Parameter>"));
    auto f = make();
    const QList<QComboBox*> video = {f->cboVideoFrameSize, f->cboVideoBitRate, f->cboFrameRate,
                                     f->cboAspectRatio, f->cboVideoCodec};
    // The video profile comes after each audio-only one, so both directions are checked in the
    // same dialog: a box left disabled by the profile before would show up.
    const struct {
        const char* file;
        bool enabled;
    } cases[] = {{"a.xml", false}, {"v.xml", true}, {"d.xml", false}, {"v.xml", true}};
    for (const auto& c : cases) {
        pick(*f, c.file, c.file);
        ASSERT_EQ(f->cboProfile->itemText(0), QString(c.file));
        for (QComboBox* box : video)
            EXPECT_EQ(box->isEnabled(), c.enabled) << c.file << " " << box->objectName().toStdString();
        // The audio boxes have to stay usable through all four loads, as an audio-only output
        // still needs its codec and bitrate.
        for (QComboBox* box : {f->cboAudioCodec, f->cboAudioBitRate})
            EXPECT_TRUE(box->isEnabled()) << c.file;
    }
}

TEST_F(OptionFrmTest, MediaInformationOfTheProbe) {
    openInput("a.mp4");
    auto f = make();
    f->InitMediaInfo(Probe);
    EXPECT_EQ(f->lblVSZ->text(), QString("160x120"));
    EXPECT_EQ(f->lblVFR->text(), QString("25"));
    EXPECT_EQ(f->lblASR->text(), QString("44100 Hz"));
    EXPECT_EQ(f->lblACH->text(), QString("Mono"));
    // The label is compared with the dialog's own number, because the exact bitrate depends on the
    // fixture. The check that follows rules out a zero that would agree with itself.
    EXPECT_EQ(f->lblVBR->text(), QString("%1 Kbps").arg(f->SourceVideoKbps));
    EXPECT_GT(f->SourceVideoKbps, 0);
    // The label holds plain microseconds: two seconds is 2000000, with a tenth of a second allowed
    // either way.
    EXPECT_NEAR(f->lblDuration->text().toLongLong(), 2000000, 100000);
    EXPECT_EQ(f->PreviewStream, Probe.FirstVideoStream);
    EXPECT_EQ(f->AudioStream, Probe.FirstAudioStream);
}

TEST_F(OptionFrmTest, OutputRecordsOfProfiles) {
    // The name has two dots to show that only the last part is dropped as the extension: "a.b.mp4"
    // becomes "a.b_(new).mp4", not "a_(new).mp4".
    openInput("a.b.mp4");
    // One profile and the record expected from it. The rows below are filled by position, so a
    // field added or moved here has to be added or moved in each row as well.
    struct Expect {
        const char* what;
        QString ext;
        std::map<QString, QString> choices;
        QString main;
        std::string FileExt, FileFormat, FrameSize, FrameRate, FrameAspect, VideoCodec, VideoPreset,
            AudioCodec;
        int VideoBitrate; // -2: the source's kbit/s x 1000
        // The volume is scaled so that 100 percent is 256: 50 gives 50 * 256 / 100 = 128, and
        // "Auto" gives 0. Bitrates are chosen in kbit/s and recorded in bit/s, fractions included:
        // "32.5" gives 32500.
        int AudioChannels, AudioSampleRate, AudioVolume, AudioBitrate;
        bool DisableVideo;
    };
    // The first row takes each value from the profile and turns the extension to lower case. In
    // the second the size, frame rate and video bitrate come from the source, but "Auto" does not
    // mean the source everywhere: the sample rate becomes 22050 though the input has 44100, and
    // the channels become 0. libx264 also brings a preset, which mpeg4 does not. The third shows
    // that a target profile replaces the file format but not the extension, and that an audio-only
    // output keeps its video values and just sets DisableVideo.
    const Expect cases[] = {
        {"defaults",
         "MP4",
         {},
         {},
         ".mp4",
         "mp4",
         "640x480",
         "25",
         "",
         "mpeg4",
         "",
         "aac",
         768000,
         2,
         44100,
         256,
         128000,
         false},
        {"autos",
         "mp4",
         {{"videosize", "Auto - Original,640x480 - vga|Auto - Original"},
          {"videobitrate", "Auto,768|Auto"},
          {"videoframerate", "Original,25|Original"},
          {"videoaspectratio", "Auto,4:3|4:3"},
          {"videocodec", "mpeg4,libx264|libx264"},
          {"audiochannel", "Auto,1 - Mono|Auto"},
          {"audiobitrate", "Auto,64|Auto"},
          {"audiosamplerate", "Auto,44100|Auto"},
          {"audiovolume", "Auto,50|50"}},
         {},
         ".mp4",
         "mp4",
         "160x120",
         "25/1",
         "4:3",
         "libx264",
         "libx264-default",
         "aac",
         -2,
         0,
         22050,
         128,
         64000,
         false},
        {"audio only by extension, psp target",
         "mp3",
         {{"audiovolume", "Auto,50|Auto"}, {"audiobitrate", "32.5,64|32.5"}},
         "    <targetprofile Value=\"psp\"/>\n",
         ".mp3",
         "psp",
         "640x480",
         "25",
         "",
         "mpeg4",
         "",
         "aac",
         768000,
         2,
         44100,
         0,
         32500,
         true},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file is rewritten each round and read by a new dialog, so no choice carries
        // over from the row before.
        writeFile(profiles() + "p.xml", Profile(c.ext, c.choices, c.main));
        auto f = make();
        // The probe has to be handed over before the record is asked for, as the "Auto" values and
        // the output name are taken from the source.
        f->InitMediaInfo(Probe);
        pick(*f, "P(*.x)", "p.xml");
        // The box is read-only for the user, but setText() still works on it and takes the place
        // of a trip through the folder chooser.
        f->edtOutPath->setText(out());
        const TOutputOptions o = f->GetOutputOptions();
        EXPECT_EQ(o.FileExt, c.FileExt);
        EXPECT_EQ(o.FileFormat, c.FileFormat);
        EXPECT_EQ(o.FrameSize, c.FrameSize);
        EXPECT_EQ(o.FrameRate, c.FrameRate);
        EXPECT_EQ(o.FrameAspect, c.FrameAspect);
        EXPECT_EQ(o.VideoCodec, c.VideoCodec);
        EXPECT_EQ(o.VideoPreset, c.VideoPreset);
        EXPECT_EQ(o.AudioCodec, c.AudioCodec);
        // The source bitrate is known only once the probe has been read, so -2 in the table is
        // replaced here by the dialog's own kbit/s figure times 1000.
        EXPECT_EQ(o.VideoBitrate, c.VideoBitrate == -2 ? f->SourceVideoKbps * 1000 : c.VideoBitrate);
        EXPECT_EQ(o.AudioChannels, c.AudioChannels);
        EXPECT_EQ(o.AudioSampleRate, c.AudioSampleRate);
        EXPECT_EQ(o.AudioVolume, c.AudioVolume);
        EXPECT_EQ(o.AudioBitrate, c.AudioBitrate);
        EXPECT_EQ(o.DisableVideo, c.DisableVideo);
        EXPECT_TRUE(o.DisableSubtitle);
        EXPECT_EQ(o.VideoFilters, "");
        EXPECT_EQ(o.TargetNorm, 0);
        EXPECT_EQ(QString::fromStdU16String(o.FileName),
                  out() + "a.b_(new)" + QString::fromStdString(c.FileExt));
        // GetOutputOptions() has created this file. Left in place, it would push the next ".mp4"
        // row on to "a.b_(new_1).mp4".
        QFile::remove(QString::fromStdU16String(o.FileName));
    }
}

// A phone video held upright is stored landscape with a turn in its display matrix: its original
// size is the upright one, which the engine then turns its pictures to.
TEST_F(OptionFrmTest, OriginalSizeOfAPortraitPhoneVideoIsItsUprightSize) {
    openInput("phone.mp4", {}, "phone_rotate270.mp4");
    // The default is "Auto - Original", so the size comes from the input and not from the list.
    writeFile(profiles() + "p.xml",
              Profile("mp4", {{"videosize", "Auto - Original,640x480 - vga|Auto - Original"}}));
    auto f = make();
    f->InitMediaInfo(Probe);
    pick(*f, "P(*.mp4)", "p.xml");
    f->edtOutPath->setText(out());
    const TOutputOptions o = f->GetOutputOptions();
    // A quarter turn swaps the sides: the pictures are stored 640 wide and 360 high and come out
    // 360 by 640.
    EXPECT_EQ(o.FrameSize, "360x640");
    QFile::remove(QString::fromStdU16String(o.FileName));
}

TEST_F(OptionFrmTest, UnselectedBitratesTakeTheInputStreams) {
    openInput("a.mp4");
    // Both defaults, 300 and 96, are missing from their candidate lists, so neither box can select
    // an item.
    writeFile(profiles() + "p.xml",
              Profile("mp4", {{"videobitrate", "100,200|300"}, {"audiobitrate", "64,128|96"}}));
    auto f = make();
    f->InitMediaInfo(Probe);
    pick(*f, "P(*.mp4)", "p.xml");
    // The rest of the test relies on this: with an item selected the bitrate would come from the
    // box and not from the stream.
    ASSERT_EQ(f->cboVideoBitRate->currentIndex(), -1);
    f->edtOutPath->setText(out());
    const TOutputOptions o = f->GetOutputOptions();
    TVideoStreamInfo v;
    TAudioStreamInfo a;
    Probe.GetFirstVideoStreamInfo(v);
    Probe.GetFirstAudioStreamInfo(a);
    // The stream's value is already in bit/s and is passed on unchanged, without the factor of
    // 1000 used for a value chosen in the box.
    EXPECT_EQ(o.VideoBitrate, v.BitRate);
    EXPECT_EQ(o.AudioBitrate, a.BitRate);
    // Shows that the comparison above was made with a real bitrate and not between two zeros.
    EXPECT_GT(a.BitRate, 30000);
}

TEST_F(OptionFrmTest, OutputNamesAreReservedOneAfterAnother) {
    openInput("clip.mp4");
    writeFile(profiles() + "p.xml", Profile("mp4", {}));
    writeRecent({{"P(*.mp4)", "p.xml"}});
    // Both dialogs are open at once with the same input, profile and folder, so only files already
    // on disk can keep their names apart.
    auto first = make();
    auto second = make();
    first->InitMediaInfo(Probe);
    second->InitMediaInfo(Probe);
    first->edtOutPath->setText(out());
    second->edtOutPath->setText(out());
    // Asking for the record creates the file, which is how the second dialog learns that the name
    // is taken.
    const QString a = QString::fromStdU16String(first->GetOutputOptions().FileName);
    const QString b = QString::fromStdU16String(second->GetOutputOptions().FileName);
    EXPECT_EQ(a, out() + "clip_(new).mp4");
    EXPECT_EQ(b, out() + "clip_(new_1).mp4");
    // The reserved file is there but empty; it only holds the name until something is written to
    // it.
    EXPECT_TRUE(QFileInfo(a).isFile() && QFileInfo(a).size() == 0);
    EXPECT_TRUE(QFileInfo(b).isFile() && QFileInfo(b).size() == 0);
    // Each call reserves another name, even in the same dialog, so code that needs one output must
    // ask once and keep the record.
    EXPECT_EQ(QString::fromStdU16String(first->GetOutputOptions().FileName), out() + "clip_(new_2).mp4");

    // The input's own folder.
    first->edtOutPath->setText(SameAsInputText);
    EXPECT_EQ(QString::fromStdU16String(first->GetOutputOptions().FileName), inputs() + "clip_(new).mp4");
}

TEST_F(OptionFrmTest, FilterChainAndHookFlags) {
    openInput("a.mp4");
    auto f = make();
    f->InitMediaInfo(Probe);
    f->edtOutPath->setText(out());
    // The filters come in a fixed order: flips, negate, scale, rotate, setpts. A blank scale or
    // PTS text drops its filter although the box is ticked, while a blank or unreadable angle
    // falls back to 45. Blanks around a text are trimmed, so " -90 " gives rotate=-90*PI/180.
    const struct {
        const char *scale, *rotate, *pts;
        std::string chain;
    } cases[] = {
        {"320:240", "45", "0.5*PTS", "vflip,hflip,negate,scale=320:240,rotate=45*PI/180,setpts=0.5*PTS"},
        {"  ", "", " ", "vflip,hflip,negate,rotate=45*PI/180"},
        {" 2:2 ", " -90 ", "PTS", "vflip,hflip,negate,scale=2:2,rotate=-90*PI/180,setpts=PTS"},
        {"", "ab", "", "vflip,hflip,negate,rotate=45*PI/180"},
    };
    // These boxes can be ticked from code without the dialog being shown, and no profile is needed
    // for the filter chain.
    for (QCheckBox* c :
         {f->chkVertFlip, f->chkHoriFlip, f->chkNegate, f->chkScale, f->chkRotate, f->chkSetPTS})
        c->setChecked(true);
    f->chkCopyTimestamp->setChecked(true);
    for (const auto& c : cases) {
        f->edtScale->setText(c.scale);
        f->edtRotate->setText(c.rotate);
        f->edtSetPTS->setText(c.pts);
        const TOutputOptions o = f->GetOutputOptions();
        EXPECT_EQ(o.VideoFilters, c.chain);
        // The timestamp flag follows its box and adds nothing to the filter chain, so it is the
        // same for all rows.
        EXPECT_TRUE(o.CopyTS);
        EXPECT_FALSE(o.CustomHook);
    }
}

TEST_F(OptionFrmTest, InputRecordNamesTheFileAndItsForcedFormat) {
    // The format is forced on the probe here, where other tests leave it empty, so that the record
    // can be seen to pass it on.
    openInput("a.mp4", "mov");
    auto f = make();
    // Before InitMediaInfo() there is no input to describe, and the call throws instead of
    // returning an empty record.
    EXPECT_THROW(f->GetInputOptions(), std::runtime_error);
    f->InitMediaInfo(Probe);
    const TInputOptions i = f->GetInputOptions();
    EXPECT_EQ(QString::fromStdU16String(i.FileName), Input);
    EXPECT_EQ(i.FileFormat, "mov");
    // Without a clip the start is the "unset" value, which is not the same as a start at 0.
    EXPECT_EQ(i.StartTime, kUnsetTime);
}

TEST_F(OptionFrmTest, BrowseAndOpenTheOutputFolder) {
    openInput("a.mp4");
    auto f = make();
    f->InitMediaInfo(Probe);
    f->edtOutPath->setText(SameAsInputText);
    // An empty text is what the folder chooser gives when it is cancelled.
    fake.scriptText("browseForFolder", "");
    f->btnOutPathClick();
    // The arguments are the owner's name, the title and the folder to start in. SameAsInputText is
    // turned into the input's real folder for the last one, without a closing slash.
    EXPECT_EQ(fake.last("browseForFolder")->args,
              (QStringList{"frmOption", "Select Output Folder", QFileInfo(Input).absolutePath()}));
    EXPECT_EQ(f->edtOutPath->text(), SameAsInputText) << "a cancelled browse keeps the folder";

    fake.scriptText("browseForFolder", root() + "/out");
    f->btnOutPathClick();
    // The chooser returned the folder without a closing slash and the dialog added it; out() ends
    // in one.
    EXPECT_EQ(f->edtOutPath->text(), out());

    f->edtOutPath->setText(root() + "/missing/");
    fake.scriptText("browseForFolder", "");
    f->btnOutPathClick();
    EXPECT_EQ(fake.last("browseForFolder")->args[2], QString()) << "no start in a missing folder";

    f->edtOutPath->setText(out());
    // The call succeeds, so the dialog has nothing to report and no message box is scripted.
    fake.scriptResult("openWithDefault", true);
    f->btnOpenPathClick();
    EXPECT_EQ(fake.last("openWithDefault")->args, QStringList{out()});
    // A desktop with nothing that opens folders: said so.
    f->show();
    fake.scriptResult("openWithDefault", false);
    fake.script("messageBox");
    // The click is sent to the window, so Qt finds the button by position as it would for a user.
    // This needs the show() above, as windowHandle() is null until the window has been created.
    QTest::mouseClick(f->windowHandle(), Qt::LeftButton, {}, f->btnOpenPath->mapTo(f.get(), QPoint(10, 10)));
    ASSERT_EQ(fake.count("messageBox"), 1);
    EXPECT_EQ(fake.last("messageBox")->args,
              (QStringList{"frmOption", QString::number(int(TMsgIcon::Warning)),
                           "Could not open \"" + out() + "\"."}));
}

TEST_F(OptionFrmTest, OkClosesWithAcceptedOnAWritableFolder) {
    writeFile(profiles() + "a.xml", Profile("avi", {}));
    writeRecent({{"A(*.avi)", "a.xml"}});
    openInput("a.mp4");
    auto f = make();
    f->InitMediaInfo(Probe);
    f->edtOutPath->setText(out());
    // Takes the place of the modal loop: runModal() hands the dialog to this function and returns
    // its result. Clicking OK sets the result at once, so it can be read on the next line.
    fake.scriptModal([](QDialog& d) {
        static_cast<TfrmOption&>(d).btnOk->click();
        return d.result();
    });
    EXPECT_EQ(fake.runModal(*f), int(QDialog::Accepted));
    EXPECT_EQ(fake.count("messageBox"), 0);
}

// The dialog's own modal loop, with OK clicked on its window.
TEST_F(OptionFrmTest, OkIsRefusedUntilAProfileIsLoaded) {
    writeFile(profiles() + "a.xml", Profile("avi", {}));
    // No profile is listed as recent, so OK has nothing to work with until one is picked.
    openInput("a.mp4"); // no recent list: the dialog opens without a profile
    auto f = make();
    f->InitMediaInfo(Probe);
    f->edtOutPath->setText(out());
    auto clickOk = [&] {
        QTest::mouseClick(f->windowHandle(), Qt::LeftButton, {}, f->btnOk->mapTo(f.get(), QPoint(10, 10)));
    };
    // Queued before exec() and so run inside the dialog's own loop, which blocks the test until
    // the dialog closes.
    QTimer::singleShot(0, f.get(), [&] {
        fake.script("messageBox");
        clickOk();
        // A refused OK has to leave the dialog open, so that the user can pick a profile and try
        // again in the same session.
        EXPECT_TRUE(f->isVisible()) << "refused";
        ASSERT_EQ(fake.count("messageBox"), 1);
        EXPECT_EQ(fake.last("messageBox")->args,
                  (QStringList{"frmOption", QString::number(int(TMsgIcon::Information)),
                               "Please select a profile first."}));
        pick(*f, "A(*.avi)", "a.xml");
        clickOk();
        QTimer::singleShot(0, f.get(), [&] { f->reject(); }); // only if OK did not close it
    });
    EXPECT_EQ(f->exec(), int(QDialog::Accepted));
    // Still the one message from the refusal: the second OK went through without another.
    EXPECT_EQ(fake.count("messageBox"), 1);
    // The folder is empty even after the accepted OK. The name is reserved only by the
    // GetOutputOptions() call below, not by closing the dialog.
    EXPECT_TRUE(QDir(out()).isEmpty()) << "nothing reserved while refused";
    EXPECT_EQ(QFileInfo(QString::fromStdU16String(f->GetOutputOptions().FileName)).fileName(),
              QString("a_(new).avi"));
}

TEST(OptionFrmNumbers, LeadingDigitsAndWholeIntegers) {
    // The first number is read from the start of the text, stopping at the first character that
    // does not fit, and is 0 if there is none. The second needs the whole text to be an integer,
    // or else the given default comes back: "128 kbps" gives 128 and -7. Leading blanks are
    // accepted by both, but a trailing one spoils the whole integer. "$" and "0x" start a
    // hexadecimal number, so "$1F" is 31, and a number too large stops at INT_MAX.
    const struct {
        const char* text;
        int leading, whole;
    } cases[] = {
        {"Auto", 0, -7}, {"128 kbps", 128, -7}, {"  44100", 44100, 44100},
        {"-5x", -5, -7}, {"$1F", 31, 31},       {"0x10", 16, 16},
        {"", 0, -7},     {"+7", 7, 7},          {"99999999999", INT_MAX, INT_MAX},
        {"12 ", 12, -7}, {"-", 0, -7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LeadingValue(c.text), c.leading) << c.text;
        EXPECT_EQ(IntegerOrDefault(c.text, -7), c.whole) << c.text;
    }
}

} // namespace

namespace {

TEST_F(OptionFrmTest, MovingLowStopsWhereTheMenuStillFitsAboveTheTaskbar) {
    auto f = make();
    f->show();
    // Distance from the top of the window's frame to the lower edge of the profile box, where the
    // menu opens. It includes a title bar, if the platform draws one.
    const int boxBelowTop = f->cboProfile->mapToGlobal(QPoint(0, 24)).y() - f->frameGeometry().top();
    // For the 800 pixel high screen this comes to 412 less the distance above, so the move to 700
    // below is well past the limit.
    const int maxTop = 800 - 300 - boxBelowTop - 88; // offscreen: no taskbar, the menu is 300 high
    EXPECT_EQ(f->MaxTopForMenu(), maxTop);
    f->move(40, 700);
    // The window is pulled up to the limit; the horizontal position asked for is kept.
    EXPECT_EQ(f->frameGeometry().top(), maxTop);
    EXPECT_EQ(f->x(), 40);
    f->move(40, 10);
    EXPECT_EQ(f->frameGeometry().top(), 10) << "higher places are left alone";
}

TEST_F(OptionFrmTest, SaveAsRenameAndDeleteAskAndApplyOnlyToTheirKind) {
    writeFile(profiles() + "m.xml", Profile("mp4", {}));
    writeRecent({{"MPEG-4 Video(*.mp4)", "m.xml"}});
    auto f = make();
    // A profile directly in the profiles folder is a built-in one; those under "userdefined/"
    // belong to the user. This flag decides which of the three commands do anything.
    ASSERT_TRUE(f->IsBuiltinProfile);
    f->mnuRenameProfileClick(); // wrong kind: nothing asked, nothing shown
    f->mnuDeleteProfileClick();
    EXPECT_TRUE(fake.calls.empty());

    fake.scriptText("inputText", "MPEG-4 Video-1");
    f->mnuSaveProfileClick();
    // The last argument is the name suggested: the profile's name without its "(*.mp4)" part, with
    // "-1" added.
    EXPECT_EQ(fake.last("inputText")->args,
              (QStringList{"frmOption", "Profile SaveAs",
                           "Please input a file name for new profile:", "MPEG-4 Video-1"}));
    EXPECT_TRUE(QFileInfo(profiles() + "userdefined/MPEG-4 Video-1.xml").isFile());
    // The menu is told to reload, as the new user profile has to appear in it. The count stays at
    // 1 through the two failed attempts that follow.
    EXPECT_EQ(menu.Refreshes, 1);

    fake.scriptText("inputText", "   "); // cancelled or blank: nothing written
    f->mnuSaveProfileClick();
    EXPECT_EQ(menu.Refreshes, 1);

    // The same name again. The name is asked for first and the clash reported after, so a reply is
    // scripted for each of the two.
    fake.scriptText("inputText", "MPEG-4 Video-1");
    fake.script("messageBox");
    f->mnuSaveProfileClick();
    EXPECT_EQ(fake.last("messageBox")->args[2],
              QString("A user profile named \"MPEG-4 Video-1.xml\" exists already."));
    EXPECT_EQ(menu.Refreshes, 1);

    // The user profile loaded: Save no longer applies, Rename and Delete do.
    pick(*f, "MPEG-4 Video-1(*.mp4)", "userdefined/MPEG-4 Video-1.xml");
    ASSERT_FALSE(f->IsBuiltinProfile);
    // The fake keeps counting through the test, so the number so far is noted and compared instead
    // of expecting zero.
    const int asked = fake.count("inputText");
    f->mnuSaveProfileClick();
    EXPECT_EQ(fake.count("inputText"), asked);
    fake.scriptText("inputText", "clip");
    f->mnuRenameProfileClick();
    EXPECT_EQ(fake.last("inputText")->args[1], QString("Profile ReName"));
    EXPECT_TRUE(QFileInfo(profiles() + "userdefined/clip.xml").isFile());
    // The dialog has not been given another pick since the rename, so Delete finding clip.xml also
    // shows that Rename left it on the renamed file.
    f->mnuDeleteProfileClick();
    EXPECT_FALSE(QFileInfo::exists(profiles() + "userdefined/clip.xml"));
}

TEST_F(OptionFrmTest, SaveAsIntoAFolderThatCannotBeWrittenSaysSoBeforeAskingForAName) {
    writeFile(profiles() + "m.xml", Profile("mp4", {}));
    writeRecent({{"MPEG-4 Video(*.mp4)", "m.xml"}});
    // A plain file has the name the folder needs, so creating the folder fails whatever rights the
    // test runs with.
    writeFile(profiles() + "userdefined", "x"); // no folder can be made there
    auto f = make();
    ASSERT_TRUE(f->IsBuiltinProfile);
    // Kept to show further down that a refused save leaves the list of user profiles as it was.
    const QByteArray user = readFile(profiles() + "userdefined.xml");
    fake.script("messageBox");
    f->mnuSaveProfileClick();
    // The folder is tried before the user is asked, so nobody types a name that could not be saved
    // anyway.
    EXPECT_EQ(fake.count("inputText"), 0);
    ASSERT_EQ(fake.count("messageBox"), 1);
    EXPECT_EQ(fake.last("messageBox")->args,
              (QStringList{"frmOption", QString::number(int(TMsgIcon::Warning)),
                           "User profiles cannot be saved: the folder \"" + profiles() +
                               "userdefined/\" cannot be written."}));
    EXPECT_EQ(readFile(profiles() + "userdefined.xml"), user);
    EXPECT_EQ(menu.Refreshes, 0);
}

} // namespace
