// The options dialog's hidden hook and filter panel: its form, which hook boxes the installed
// modules allow, the "vhook" lines for program folders with and without a blank, the enabling
// rules, and one written line loaded by a real conversion.
#include "AppTestEnv.h"
#include "FakeDesktopServices.h"
#include "FirstLuma.h"
#include "app/OptionFrm.h"
#include "engine/AVProbe.h"
#include "engine/EngineLibs.h"
#include "engine/Vexlo.h"
#include "platform/MainThread.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

using namespace trx;

namespace {

// Both paths come from build macros that are string literals, joined to the tail at compile time.
// This folder is the source that makeProgramFolder() links or copies from and isn't itself written
// to.
const QString kStagedHooks = QStringLiteral(TRX_STAGE_DIR "/vhook");
const QString kInput = QStringLiteral(TRX_FIXTURES_DIR "/av.mp4"); // 160x120, 25 fps

// SetUp() prepares the engine, the output folder and the probe. A test may then call
// makeProgramFolder(), and only after it make(), so that the program folder is already in place
// when the form is built and shown.
class OptionFrmHooksTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // A blank in this path would make the expected separator "|" for every folder, and the
        // cases that expect blanks between the parts would fail for a reason outside the form.
        ASSERT_FALSE(programs().contains(' ')) << programs().toStdString();
        ASSERT_TRUE(EnsureEngineLibsLoaded());
        ASSERT_TRUE(QDir(root()).mkpath("out"));
        // make() hands this result to each form. The expected picture positions are worked out
        // from the clip's 160 x 120, so nothing after this line makes sense if the probe fails.
        ASSERT_TRUE(Probe.LoadFile(kInput.toStdU16String())) << Probe.LastErrMsg;
    }
    QString out() const { return root() + "/out/"; }
    // Where program folders are made: a path without a blank (the test's root has one).
    QString programs() const { return FPrograms.path() + "/"; }

    // A program folder of its own whose vhook/ is the installation's, or holds only the named
    // modules (copied from it) when modules is given.
    QString makeProgramFolder(const QString& name, const QStringList& modules = {}) {
        // The closing slash is part of the folder name here, and the tests build their expected
        // module paths on the same form. The checks are EXPECT because ASSERT can't be used in a
        // function that returns a value.
        const QString folder = programs() + name + "/";
        EXPECT_TRUE(QDir().mkpath(folder));
        if (modules.isEmpty()) {
            // A link gives the folder the complete set of modules without copying them. When the
            // temporary folder is removed, the link goes and the staged files stay.
            EXPECT_TRUE(QFile::link(kStagedHooks, folder + "vhook"));
        } else {
            // A real folder is needed here, since a link would bring in the modules that the test
            // wants absent. QFile::copy doesn't overwrite, so a repeated name in the list would
            // fail.
            EXPECT_TRUE(QDir().mkpath(folder + "vhook"));
            for (const QString& m : modules)
                EXPECT_TRUE(QFile::copy(kStagedHooks + "/" + m, folder + "vhook/" + m)) << m.toStdString();
        }
        SetAppFolderForTests(folder);
        return folder;
    }
    // The media info and the output path are set before show(), so the rules applied on showing
    // work on a filled form.
    std::unique_ptr<TfrmOption> make() {
        auto f = std::make_unique<TfrmOption>(fake);
        f->InitMediaInfo(Probe);
        f->edtOutPath->setText(out());
        f->show(); // FormShow applies the enabling rules
        return f;
    }
    // The order is that of the lines the form writes when all five are ticked. The pointers belong
    // to the form and are valid only while it lives.
    std::vector<QCheckBox*> hookBoxes(TfrmOption& f) const {
        return {f.chkImlib2Img, f.chkImlib2Txt, f.chkWaterMark, f.chkQuenbyHookImg, f.chkQuenbyHookTxt};
    }

    FakeDesktopServices fake;
    TAVProbe Probe;
    // The X's are replaced to make a fresh name, so parallel runs don't collide, and the folder is
    // deleted with the fixture. The forms are locals of the tests and are gone before that.
    QTemporaryDir FPrograms{QDir::tempPath() + "/trx-hooks-XXXXXX"};
};

// No vhook/ folder is made here, so the hook boxes and what depends on them are expected disabled,
// while the filter boxes and the choice of hook kind stay usable.
TEST_F(OptionFrmHooksTest, FormStatesTextsAndPlace) {
    auto f = make();
    EXPECT_EQ(f->grpHide->geometry().top(), 760) << "below the 288-pixel client area";
    EXPECT_EQ(f->grpHide->title(), QString("grpHide --these component can hide"));
    // Each widget in the table has to be a button, because the loop below casts it to
    // QAbstractButton without a check. A line edit or group box put here would be undefined
    // behaviour.
    const struct {
        QWidget* w;
        const char* text;
        bool enabled, checked;
    } rows[] = {
        {f->rdoExternalHook, "External Standard Hook (please read code of option unit)", true, true},
        {f->rdoCustomHook, "Internal Custom Hook (please read code of main unit)", true, false},
        {f->chkImgDancing, "Dancing", false, false},
        {f->chkTxtScrolling, "Scrolling", false, false},
        {f->chkWaterMarkMode, "Mode 0/1", false, false},
        {f->chkQuenbyHookImg, "DemoHook - Image", false, false},
        {f->rdoStandardHook, "Standard Hook Behavior", false, true},
        {f->rdoBeforeHook, "Enable BeforeHook Event", false, false},
        {f->rdoPTSs, "PTS Periods", false, false},
        {f->chkVertFlip, "Vertically Flip", true, false},
        {f->chkHoriFlip, "Horizontally Flip", true, false},
        {f->chkSetPTS, "SetPTS", true, false},
        {f->chkCrop, "Crop", true, false},
        {f->rdoNormAuto, "Auto", true, true},
        {f->rdoNormNTSC, "NTSC", true, false},
        {f->chkCopyTimestamp, "Copy Timestamp (decoding rm/rmvb maybe need this)", true, false},
    };
    for (const auto& r : rows) {
        const auto* b = static_cast<QAbstractButton*>(r.w);
        SCOPED_TRACE(b->objectName().toStdString());
        EXPECT_EQ(b->text(), QString(r.text));
        EXPECT_EQ(b->isEnabled(), r.enabled);
        EXPECT_EQ(b->isChecked(), r.checked);
    }
    for (QGroupBox* g : {f->grpVideoHook, f->grpVideoFilter, f->grpPadCrop, f->grpNorm})
        EXPECT_EQ(g->parentWidget(), f->grpHide) << g->objectName().toStdString();
    EXPECT_EQ(f->grpNorm->title(), QString("Norm(VCD/SVCD/DVD)"));
    EXPECT_EQ(f->edtImlib2Txt->text(), QString("Vexlo"));
    EXPECT_EQ(f->edtQuenbyHookTxt->text(), QString("Vexlo"));
    EXPECT_EQ(f->edtPTSs->text(), QString("0-5000,10000-15000"));
    // The periods are filled in but locked, since the standard behaviour is the one selected at
    // the start.
    EXPECT_FALSE(f->edtPTSs->isEnabled());
    for (QLineEdit* e : {f->edtScale, f->edtRotate, f->edtSetPTS, f->edtCropTop, f->edtPadRight}) {
        EXPECT_FALSE(e->isEnabled()) << e->objectName().toStdString();
    }
    EXPECT_EQ(f->edtCropLeft->text(), QString("0"));
    EXPECT_EQ(f->btnPTSs->text(), QString("?"));

    // The form's states add nothing to the records.
    const TOutputOptions o = f->GetOutputOptions();
    // The preselected external hook and standard behaviour count as "nothing chosen": without a
    // ticked box they leave no text and no flag.
    EXPECT_EQ(o.ExtOptions, "");
    EXPECT_EQ(o.VideoFilters, "");
    EXPECT_FALSE(o.CustomHook);
    EXPECT_FALSE(o.CopyTS);
}

TEST_F(OptionFrmHooksTest, WithoutTheModulesEveryHookBoxIsOffAndWritesNothing) {
    auto f = make(); // the test's program folder has no vhook/
    // setChecked() works on a disabled box too, so the boxes end up ticked but off. That is the
    // case under test: a tick alone must not produce a line.
    for (QCheckBox* c : hookBoxes(*f))
        c->setChecked(true);
    for (QCheckBox* c : hookBoxes(*f))
        EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    // The behaviour choices need a hook box that is both ticked and enabled, so these ticks don't
    // turn them on.
    EXPECT_FALSE(f->rdoStandardHook->isEnabled());
    EXPECT_EQ(f->GetOutputOptions().ExtOptions, "");
}

TEST_F(OptionFrmHooksTest, EachBoxNeedsItsOwnModule) {
    // The picture is given without QuenbyHook.so, which shows that the box depends on the module
    // and not on its picture. watermark.gif is left out as well, and its box must still be
    // enabled.
    makeProgramFolder("prog", {"watermark.so", "QuenbyHook.bmp"});
    auto f = make();
    EXPECT_TRUE(f->chkWaterMark->isEnabled());
    for (QCheckBox* c : {f->chkImlib2Img, f->chkImlib2Txt, f->chkQuenbyHookImg, f->chkQuenbyHookTxt})
        EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    for (QCheckBox* c : hookBoxes(*f))
        c->setChecked(true);
    // All five boxes are ticked, yet only the one with its module writes a line. The mode box is
    // unticked, hence "-m 0".
    const std::string folder = (programs() + "prog/vhook/").toStdString();
    EXPECT_EQ(f->GetOutputOptions().ExtOptions,
              "vhook=" + folder + "watermark.so -f " + folder + "watermark.gif -m 0\r\n");
}

TEST_F(OptionFrmHooksTest, LinesInTableOrderForFoldersWithAndWithoutABlank) {
    for (const QString name : {"prog", "my prog"}) {
        SCOPED_TRACE(name.toStdString());
        makeProgramFolder(name);
        auto f = make();
        for (QCheckBox* c : hookBoxes(*f)) {
            EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
            c->setChecked(true);
        }
        const std::string d = (programs() + name + "/vhook/").toStdString();
        // The separator is chosen by the folder, as the module's path stands in every line: "prog"
        // gives blanks, "my prog" gives "|".
        const std::string s = name.contains(' ') ? "|" : " ";
        // The separator goes before each part but the first, which is recognised by its address.
        // With "|", join({"a", "b"}) gives "vhook=a|b" and a line end.
        auto join = [&](std::initializer_list<std::string> parts) {
            std::string line = "vhook=";
            for (const std::string& p : parts)
                line += (&p == parts.begin() ? "" : s) + p;
            return line + "\r\n";
        };
        // The QuenbyHook picture is 64 x 64: 10 pixels from the right and bottom of 160 x 120.
        const std::string plain = join({d + "imlib2.so", "-i", d + "imlib2.jpg", "-x", "W-w", "-y", "H-h"}) +
                                  join({d + "imlib2.so", "-R", "255", "-G", "255", "-B", "255", "-F",
                                        "Tahoma.ttf/16", "-t", "Vexlo", "-x", "10", "-y", "10"}) +
                                  join({d + "watermark.so", "-f", d + "watermark.gif", "-m", "0"}) +
                                  join({d + "QuenbyHook.so", "-i", d + "QuenbyHook.bmp", "-mc", "FFFFFF",
                                        "-ix", "86", "-iy", "46"}) +
                                  join({d + "QuenbyHook.so", "-t", "Vexlo", "-tx", "10", "-ty", "10", "-fc",
                                        "FFFFFF", "-fn", "Tahoma", "-fs", "16", "-fst", "BU"});
        // The QuenbyHook position is written as finished numbers, 160 - 64 - 10 = 86 and 120 - 64
        // - 10 = 46, while the Imlib2 line keeps the formulas W-w and H-h as text.
        EXPECT_EQ(f->GetOutputOptions().ExtOptions, plain);

        // Dancing replaces both positions of the picture, Scrolling only the y of the text, and
        // the mode box turns "-m 0" into "-m 1". Unticking the two QuenbyHook boxes drops their
        // lines and leaves the order of the rest.
        f->chkImgDancing->setChecked(true);
        f->chkTxtScrolling->setChecked(true);
        f->chkWaterMarkMode->setChecked(true);
        f->chkQuenbyHookImg->setChecked(false);
        f->chkQuenbyHookTxt->setChecked(false);
        // The factor 0.5+0.5*sin(...) runs from 0 to 1, so x moves between 0 and W-w and the
        // picture stays inside the frame. The cosine does the same for y.
        const std::string moving =
            join({d + "imlib2.so", "-i", d + "imlib2.jpg", "-x", "(W-w)*(0.5+0.5*sin(N/47*PI))", "-y",
                  "(H-h)*(0.5+0.5*cos(N/97*PI))"}) +
            join({d + "imlib2.so", "-R", "255", "-G", "255", "-B", "255", "-F", "Tahoma.ttf/16", "-t",
                  "Vexlo", "-x", "10", "-y", "(H-25)*(0.5+0.50*cos(N/97*PI))"}) +
            join({d + "watermark.so", "-f", d + "watermark.gif", "-m", "1"});
        EXPECT_EQ(f->GetOutputOptions().ExtOptions, moving);
    }
}

TEST_F(OptionFrmHooksTest, TextsAreTrimmedAndAnEmptyOneIsTheProgramsName) {
    makeProgramFolder("prog");
    auto f = make();
    f->chkImlib2Txt->setChecked(true);
    f->chkQuenbyHookTxt->setChecked(true);
    const std::string d = (programs() + "prog/vhook/").toStdString();
    // Each case holds the texts as typed, both expected lines, and the texts the edits must show
    // afterwards.
    const struct {
        const char *imlib, *quenby;
        std::string lines;
        const char *imlibAfter, *quenbyAfter;
    } cases[] = {
        {"   ", "  hi  ",
         "vhook=" + d + "imlib2.so -R 255 -G 255 -B 255 -F Tahoma.ttf/16 -t Vexlo -x 10 -y 10\r\n" +
             "vhook=" + d + "QuenbyHook.so -t hi -tx 10 -ty 10 -fc FFFFFF -fn Tahoma -fs 16 -fst BU\r\n",
         "Vexlo", "hi"},
        // A blank inside a text would split it: such a line is joined with "|".
        {" Hello World ", "",
         "vhook=" + d + "imlib2.so|-R|255|-G|255|-B|255|-F|Tahoma.ttf/16|-t|Hello World|-x|10|-y|10\r\n" +
             "vhook=" + d + "QuenbyHook.so -t Vexlo -tx 10 -ty 10 -fc FFFFFF -fn Tahoma -fs 16 -fst BU\r\n",
         "Hello World", "Vexlo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.imlib);
        f->edtImlib2Txt->setText(c.imlib);
        f->edtQuenbyHookTxt->setText(c.quenby);
        // The separator is decided for each line by itself: in the second case "Hello World" turns
        // its own line to "|" while the QuenbyHook line beside it keeps blanks.
        EXPECT_EQ(f->GetOutputOptions().ExtOptions, c.lines);
        // GetOutputOptions() also writes the cleaned text back into the edits, so these two checks
        // must come after the call.
        EXPECT_EQ(f->edtImlib2Txt->text(), QString(c.imlibAfter));
        EXPECT_EQ(f->edtQuenbyHookTxt->text(), QString(c.quenbyAfter));
    }
}

TEST_F(OptionFrmHooksTest, EnablingRulesFollowTheTickedBoxesAndTheHookKind) {
    makeProgramFolder("prog");
    auto f = make();
    const auto enabled = [](std::initializer_list<QWidget*> ws) {
        std::vector<bool> v;
        // isEnabled() is also false when a parent is disabled, so a true here covers the enclosing
        // groups too.
        for (QWidget* w : ws)
            v.push_back(w->isEnabled());
        return v;
    };
    // Dancing, Imlib2 text edit, Scrolling, Mode, DemoHook text edit, the three behaviours, periods.
    const auto followers = [&] {
        return enabled({f->chkImgDancing, f->edtImlib2Txt, f->chkTxtScrolling, f->chkWaterMarkMode,
                        f->edtQuenbyHookTxt, f->rdoStandardHook, f->rdoBeforeHook, f->rdoPTSs, f->edtPTSs});
    };
    using B = std::vector<bool>;
    // The braces are wrapped in parentheses because the macro would otherwise split the list at
    // its commas.
    EXPECT_EQ(followers(), (B{false, false, false, false, false, false, false, false, false}));
    f->chkImlib2Img->setChecked(true);
    // The picture box turns on its own follower and the three behaviours. The periods edit stays
    // off until its radio button is selected.
    EXPECT_EQ(followers(), (B{true, false, false, false, false, true, true, true, false}));
    f->rdoPTSs->setChecked(true);
    EXPECT_TRUE(f->edtPTSs->isEnabled()) << "periods selected";
    // For a moment no hook box is ticked. The periods choice survives this, which is why the last
    // value of the next comparison is true.
    f->chkImlib2Img->setChecked(false);
    f->chkImlib2Txt->setChecked(true);
    f->chkWaterMark->setChecked(true);
    f->chkQuenbyHookTxt->setChecked(true);
    EXPECT_EQ(followers(), (B{false, true, true, true, true, true, true, true, true}));
    // Selecting one behaviour deselects the periods, so the edit is locked although three hook
    // boxes are still ticked.
    f->rdoStandardHook->setChecked(true);
    EXPECT_FALSE(f->edtPTSs->isEnabled());

    // The custom hook turns the external ones off: no line, only the flag.
    f->rdoCustomHook->setChecked(true);
    // Three of these boxes were ticked before the switch, so the empty text expected below shows
    // that the hook kind overrules the ticks.
    for (QCheckBox* c : hookBoxes(*f))
        EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    EXPECT_EQ(followers(), (B{false, false, false, false, false, false, false, false, false}));
    const TOutputOptions o = f->GetOutputOptions();
    EXPECT_EQ(o.ExtOptions, "");
    EXPECT_TRUE(o.CustomHook);
    f->rdoExternalHook->setChecked(true);
    // This box isn't ticked. Being enabled needs only its module and the external kind.
    EXPECT_TRUE(f->chkQuenbyHookImg->isEnabled());

    // Edits follow their filter, crop and pad boxes.
    const struct {
        QCheckBox* box;
        std::vector<QLineEdit*> edits;
    } pairs[] = {
        {f->chkScale, {f->edtScale}},
        {f->chkRotate, {f->edtRotate}},
        {f->chkSetPTS, {f->edtSetPTS}},
        {f->chkCrop, {f->edtCropTop, f->edtCropBottom, f->edtCropLeft, f->edtCropRight}},
        {f->chkPad, {f->edtPadTop, f->edtPadBottom, f->edtPadLeft, f->edtPadRight}},
    };
    // Each box is switched on and then off again, so the next pair starts with the earlier edits
    // locked.
    for (const auto& p : pairs)
        for (bool on : {true, false}) {
            p.box->setChecked(on);
            for (QLineEdit* e : p.edits)
                EXPECT_EQ(e->isEnabled(), on) << e->objectName().toStdString();
        }

    // The hidden Disable boxes: choice boxes enabled while ticked.
    for (bool on : {false, true}) {
        f->chkVideo->setChecked(on);
        f->chkAudio->setChecked(on);
        for (QComboBox* c : {f->cboVideoFrameSize, f->cboVideoCodec, f->cboFrameRate, f->cboAudioChannels,
                             f->cboAudioCodec, f->cboAudioVolume})
            EXPECT_EQ(c->isEnabled(), on) << c->objectName().toStdString();
    }
}

TEST_F(OptionFrmHooksTest, PeriodsHelpIsAnInformationBoxWithItsCaption) {
    auto f = make();
    // The answer is set up before the click, because click() runs the handler before it returns.
    fake.script("messageBox");
    f->btnPTSs->click();
    // This stops the test when no box was shown, since the next statement dereferences the
    // recorded call.
    ASSERT_TRUE(fake.last("messageBox"));
    EXPECT_EQ(
        fake.last("messageBox")->args,
        (QStringList{"frmOption", QString::number(int(TMsgIcon::Information)),
                     "Enable Video Hook only in special periods, empty means whole duration enabled.\r\n"
                     "format: [<pts1>-<pts2>[,pts3-pts4[,...]]]\r\n"
                     "example: to process video hook only in pts periods 0-5,10-15 (seconds)\r\n"
                     "         PTS Periosd(millisecond!!!) -> \"0-5000,10000-15000\"",
                     "Video Hook PTS Periods"}));
}

// The dialog's own lines, written for a program folder with a blank, load the modules in a real
// conversion and change the pictures only where the hooks draw.
TEST_F(OptionFrmHooksTest, WrittenLinesLoadTheModulesInAConversion) {
    InitMainThread();
    makeProgramFolder("my prog");
    auto f = make();
    f->chkImlib2Txt->setChecked(true);
    f->chkWaterMark->setChecked(true);
    f->chkWaterMarkMode->setChecked(true);
    const std::string lines = f->GetOutputOptions().ExtOptions;
    // The blank in "my prog" must have switched the line to "|". Without this check the conversion
    // could pass without trying that form.
    ASSERT_NE(lines.find("|-t|Vexlo|"), std::string::npos) << lines;

    // Both runs share the input and every option except the hook lines, so a difference between
    // the pictures comes from the hooks. Each run has its own engine object. The file is read as
    // soon as StartTask() returns, so the conversion must be finished by then.
    auto convert = [&](const QString& name, const std::string& hooks) {
        TVexlo v;
        TInputOptions in = f->GetInputOptions();
        const int task = v.AddTask(in.FileName, &in);
        EXPECT_GE(task, 0) << v.LastErrMsg;
        TOutputOptions o;
        ResetOutputOptions(o);
        o.DisableAudio = true;
        o.ExtOptions = "vcodec=rawvideo\r\n" + hooks; // lossless: untouched pixels stay equal
        const QString file = out() + name;
        EXPECT_TRUE(v.SetOutputFile(task, file.toStdU16String(), &o)) << v.LastErrMsg;
        v.StartTask(0);
        return FirstLuma(file);
    };
    const QByteArray plain = convert("plain.avi", "");
    const QByteArray hooked = convert("hooked.avi", lines);
    const int W = 160, H = 120;
    // The sizes are checked first because the loops index both arrays up to W * H - 1.
    ASSERT_EQ(plain.size(), W * H);
    ASSERT_EQ(hooked.size(), W * H);
    // The text at 10,10; the 64 x 64 mark 10 pixels from the right and bottom.
    const QRect text(10, 10, 70, 24), mark(W - 74, H - 74, 64, 64);
    int inText = 0, inMark = 0, elsewhere = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The bool is added as 0 or 1, so each counter holds a number of changed pixels.
            const bool changed = plain[y * W + x] != hooked[y * W + x];
            if (text.contains(x, y))
                inText += changed;
            else if (mark.contains(x, y))
                inMark += changed;
            else
                elsewhere += changed;
        }
    // The limits are loose on purpose: the text box has 1680 pixels, the mark 4096 and the rest
    // 13424. They tell drawn from not drawn and don't depend on the exact shape of the letters.
    EXPECT_GT(inText, 60) << "the Imlib2 text";
    EXPECT_GT(inMark, 200) << "the watermark";
    EXPECT_LT(elsewhere, 80) << "text edges beyond the box only";
}

// The rotate box's angle is in degrees: a half turn puts the blue top-left quarter of the fixture
// at the bottom right, corners included (an angle read as radians leaves black corners and the
// quarter elsewhere).
TEST_F(OptionFrmHooksTest, RotateTurnsThePictureByTheDegreesGiven) {
    InitMainThread();
    auto f = make();
    f->chkRotate->setChecked(true);
    f->edtRotate->setText("180");
    // The filter text comes from the form and is passed on unchanged, so the test covers both the
    // writing of the angle and its reading by the engine.
    const std::string chain = f->GetOutputOptions().VideoFilters;

    TVexlo v;
    const int task = v.AddTask(QStringLiteral(TRX_FIXTURES_DIR "/quad.mkv").toStdU16String());
    ASSERT_GE(task, 0) << v.LastErrMsg;
    TOutputOptions o;
    ResetOutputOptions(o);
    o.DisableAudio = true;
    o.ExtOptions = "vcodec=rawvideo\r\n";
    o.VideoFilters = chain;
    const QString file = out() + "rotated.avi";
    ASSERT_TRUE(v.SetOutputFile(task, file.toStdU16String(), &o)) << v.LastErrMsg;
    v.StartTask(0);
    QProcess p;
    // The command line tool decodes the first picture to plain RGB on its standard output, three
    // bytes a pixel without a header, so a position can be computed directly.
    p.start("ffmpeg", {"-nostdin", "-v", "error", "-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                       "rgb24", "-"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray rgb = p.readAllStandardOutput();
    const int W = 160, H = 120;
    // 160 * 120 * 3 is 57600 bytes. A tool that failed and printed nothing is caught here too,
    // before any pixel is read.
    ASSERT_EQ(rgb.size(), W * H * 3) << chain;
    auto colour = [&](int x, int y) {
        // The bytes are read as unsigned, since a plain char may be signed and would then never
        // exceed 200. Pixel 157,117 starts at (117 * 160 + 157) * 3 = 56631.
        const auto* px = reinterpret_cast<const uint8_t*>(rgb.constData()) + (y * W + x) * 3;
        // A colour that is neither clearly blue nor clearly red gives '?', which matches no
        // expected value, so black corners fail.
        return px[2] > 200 && px[0] < 60 ? 'b' : px[0] > 200 && px[2] < 60 ? 'r' : '?';
    };
    // A half turn takes x,y from 159-x,119-y: 120,90 shows the former 39,29 and 157,117 the former
    // 2,2, both in the blue quarter. The other four points come from outside it.
    const struct {
        int x, y;
        char want;
    } points[] = {{2, 2, 'r'}, {40, 30, 'r'}, {120, 30, 'r'}, {40, 90, 'r'}, {120, 90, 'b'}, {157, 117, 'b'}};
    for (const auto& pt : points)
        EXPECT_EQ(colour(pt.x, pt.y), pt.want) << chain << " at " << pt.x << "," << pt.y;
}

} // namespace
