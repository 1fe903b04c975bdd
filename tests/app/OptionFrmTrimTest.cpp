/*
 * Checks the trimming part of the options dialog: the preview picture, the slider with its start
 * and end selection, the draggable end marker and the clip times passed to the engine. open()
 * loads a fixture into the probe and hands it to InitMediaInfo(), which sets the slider's range
 * and shows the first picture. Slider positions are counted in units of TrimStep microseconds, so
 * position times TrimStep is a time; for the two-second fixtures one unit is 100 microseconds. A
 * clip reaches the input and output records only while "Cut Clip" is both enabled and ticked. The
 * helpers for time texts, fitting and clamping are tested on their own, without a dialog.
 */
#include "app/OptionFrmTrim.h"
#include "AppTestEnv.h"
#include "FakeDesktopServices.h"
#include "app/OptionFrm.h"
#include "engine/AVProbe.h"
#include "engine/EngineLibs.h"
#include "engine/FFTestUtil.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

using namespace trx;

namespace {

// A set and non-empty TRX_FIXTURES takes the place of the folder fixed at build time.
QString FixtureFile(const QString& name) {
    const QByteArray env = qgetenv("TRX_FIXTURES");
    return (env.isEmpty() ? QString(TRX_FIXTURES_DIR) : QString::fromLocal8Bit(env)) + "/" + name;
}

// A mouse event straight to the widget (through its event filters), at a point of its own.
void SendMouse(QWidget* w, QEvent::Type type, QPoint at) {
    // As in Qt's own events, a move names no button as its cause.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    // The buttons held are given only for the press, so a move sent after it reports none. A drag
    // therefore has to be remembered from the press and cannot be read from the move event.
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// The largest difference in any one colour channel, with alpha left out: (250, 4, 0) against (255,
// 0, 0) gives 5.
int ChannelDistance(QRgb a, QRgb b) {
    return std::max(
        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The probe is a member and the dialogs are locals of the tests, so the probe is still there
// whenever a dialog decodes another picture.
class OptionFrmTrimTest : public AppTest {
protected:
    // The dialog given the probe of a fixture.
    std::unique_ptr<TfrmOption> open(const QString& fixture) {
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns one.
        EXPECT_TRUE(EnsureEngineLibsLoaded());
        EXPECT_TRUE(Probe.LoadFile(FixtureFile(fixture).toStdU16String())) << Probe.LastErrMsg;
        auto f = std::make_unique<TfrmOption>(fake);
        f->InitMediaInfo(Probe);
        return f;
    }
    // The length in microseconds as the probe reports it, so that tests compare with the real file
    // and not with a round two seconds.
    int64_t duration() {
        TFileStreamInfo fi;
        Probe.GetFileStreamInfo(fi);
        return fi.Duration;
    }

    FakeDesktopServices fake;
    TAVProbe Probe;
};

} // namespace

TEST(OptionFrmTrimHelpers, TimeTexts) {
    // The time is cut to milliseconds and not rounded: 999 microseconds is still "0.000", and
    // 123456789 gives "123.456".
    const std::pair<int64_t, const char*> micro[] = {
        {0, "0.000"},       {999, "0.000"},         {1000, "0.001"},
        {2040000, "2.040"}, {123456789, "123.456"}, {5400000000LL, "5400.000"},
    };
    for (const auto& [t, text] : micro)
        EXPECT_EQ(FormatMicroseconds(t), QString(text)) << t;
    // Minutes are padded with a blank to two places and seconds are not padded: 65.5 seconds is
    // "0: 1:5". The fraction is dropped, so 3599.999 stays at 59 minutes 59 and does not become an
    // hour.
    const std::pair<const char*, const char*> hms[] = {
        {"0.000", "0: 0:0"},    {"65.500", "0: 1:5"},     {"3599.999", "0:59:59"},
        {"5400.000", "1:30:0"}, {"36005.250", "10: 0:5"}, {"7", "0: 0:7"},
    };
    for (const auto& [text, expect] : hms)
        EXPECT_EQ(FormatSecondsHMS(text), QString(expect)) << text;
}

TEST(OptionFrmTrimHelpers, FitRectCentresAndRoundsHalvesToEven) {
    // The bar on one side is rounded, halves to even, and taken off twice, so the picture stays
    // centred and its size absorbs the rounding. For the preview, 160 * 145 / 120 is 193.33, which
    // leaves 13.33 on either side; rounded to 13, the width is 220 - 26 = 194. A spare of 5 gives
    // bars of 2 and a size of 51, a spare of 7 gives bars of 4 and a size of 49.
    const struct {
        QRect src, dst, expect;
    } rows[] = {
        {{0, 0, 160, 120}, {0, 0, 220, 145}, {13, 0, 194, 145}}, // the preview: spans the height, 13.33 in
        {{0, 0, 200, 100}, {0, 0, 100, 100}, {0, 25, 100, 50}},  // spans the width
        {{0, 0, 100, 50}, {0, 0, 100, 55}, {0, 2, 100, 51}},     // 2.5 to 2
        {{0, 0, 100, 50}, {0, 0, 100, 57}, {0, 4, 100, 49}},     // 3.5 to 4
        {{0, 0, 50, 100}, {0, 0, 55, 100}, {2, 0, 51, 100}},     // left and right, 2.5 to 2
        {{0, 0, 50, 100}, {10, 20, 57, 100}, {14, 20, 49, 100}}, // a moved destination
        {{0, 0, 80, 60}, {0, 0, 40, 30}, {0, 0, 40, 30}},        // same ratio: all of it
        {{0, 0, 0, 0}, {0, 0, 40, 30}, {0, 0, 40, 30}},          // no source
    };
    for (const auto& r : rows)
        EXPECT_EQ(FitRect(r.src, r.dst), r.expect)
            << r.src.width() << "x" << r.src.height() << " in " << r.dst.width() << "x" << r.dst.height();
}

TEST(OptionFrmTrimHelpers, DrawBitmapFittedLeavesTheBarsAlone) {
    QImage canvas(40, 20, QImage::Format_RGB32);
    canvas.fill(Qt::green);
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    // The square grows to 20x20 and covers columns 10 to 29 of the canvas, so columns 5 and 35
    // fall in the bars and 20 in the picture.
    DrawBitmapFitted(canvas, red);
    EXPECT_EQ(canvas.pixel(5, 10), QColor(Qt::green).rgb());
    EXPECT_EQ(canvas.pixel(20, 10), QColor(Qt::red).rgb());
    EXPECT_EQ(canvas.pixel(35, 10), QColor(Qt::green).rgb());
    // A null image has nothing to draw and must leave what is on the canvas.
    DrawBitmapFitted(canvas, QImage());
    EXPECT_EQ(canvas.pixel(20, 10), QColor(Qt::red).rgb());
}

TEST(OptionFrmTrimHelpers, ClampClipRange) {
    // A start outside the file, below 0 or at the duration or later, goes back to 0. An end past
    // the duration, or not after the start, becomes the duration: 1500..1000 in 2000 gives
    // 1500..2000, and the empty range 500..500 gives 500..2000.
    const struct {
        int64_t start, end, duration, expectStart, expectEnd;
    } rows[] = {
        {0, 1000, 2000, 0, 1000},     {-5, 1000, 2000, 0, 1000},      {2000, 2500, 2000, 0, 2000},
        {500, 3000, 2000, 500, 2000}, {1500, 1000, 2000, 1500, 2000}, {500, 500, 2000, 500, 2000},
        {500, 2000, 2000, 500, 2000},
    };
    for (const auto& r : rows) {
        // The range is changed in place, so copies are passed and the row keeps its values for the
        // failure message.
        int64_t s = r.start, e = r.end;
        ClampClipRange(s, e, r.duration);
        EXPECT_EQ(s, r.expectStart) << r.start << ".." << r.end;
        EXPECT_EQ(e, r.expectEnd) << r.start << ".." << r.end;
    }
}

TEST_F(OptionFrmTrimTest, PanelControlsAreInPlaceAndHidden) {
    auto f = std::make_unique<TfrmOption>(fake);
    // The helper slider is larger than the small panel that holds it and starts at negative
    // offsets. Qt clips a child to its parent, so only a 9x16 piece of it shows, and that piece
    // serves as the end marker.
    const struct {
        const char* name;
        QRect geometry;
    } rows[] = {
        {"imgPreview", {14, 18, 220, 145}},  {"trcPreview", {16, 167, 222, 34}},
        {"pnlTrackBar", {200, 179, 9, 16}},  {"trcPreviewHelper", {-7, -13, 23, 33}},
        {"btnStartTime", {248, 48, 65, 25}}, {"btnEndTime", {248, 106, 65, 25}},
    };
    for (const auto& r : rows) {
        QWidget* w = f->grpCutClip->findChild<QWidget*>(r.name);
        ASSERT_TRUE(w) << r.name;
        EXPECT_EQ(w->geometry(), r.geometry) << r.name;
    }
    EXPECT_EQ(f->trcPreviewHelper->parentWidget(), f->pnlTrackBar);
    EXPECT_EQ(f->btnStartTime->text(), QString("Set Start"));
    EXPECT_EQ(f->btnEndTime->text(), QString("Set End"));
    EXPECT_EQ(f->chkCutClip->text(), QString("Cut Clip"));
    // Ticking makes no sense before a start or end has been set, so the box begins disabled.
    EXPECT_FALSE(f->chkCutClip->isEnabled());
    EXPECT_EQ(f->imgPreview->toolTip(), QString("Click to view current picture in actual size"));
    EXPECT_EQ(f->trcPreview->tickPosition(), QSlider::TicksAbove);
    // With a page step of 0 the slider's page moves leave the value where it is.
    EXPECT_EQ(f->trcPreview->pageStep(), 0);
    f->show();
    EXPECT_FALSE(f->grpCutClip->isVisible());
}

TEST_F(OptionFrmTrimTest, TwoSecondInputGivesStepsOfATenthMillisecond) {
    auto f = open("probe_gop.mp4"); // two seconds, a key frame every 0.4 s
    const int64_t d = duration();
    ASSERT_NEAR(d, 2000000, 100000);
    // Two seconds at 100 microseconds a unit make about 20000 positions, and the single step of
    // 1000 units is a tenth of a second.
    EXPECT_EQ(f->TrimStep, 100);
    EXPECT_EQ(f->trcPreview->maximum(), d / 100);
    EXPECT_EQ(f->trcPreview->singleStep(), 1000);
    EXPECT_EQ(f->trcPreview->tickInterval(), f->trcPreview->maximum() / 21);
    EXPECT_TRUE(f->trcPreview->SliderVisible());
    EXPECT_EQ(f->trcPreview->value(), 0);
    EXPECT_EQ(f->trcPreview->SelStart(), 0);
    // At first the selection spans the whole file, yet both time boxes read "N/A", since nobody
    // has set a start or end.
    EXPECT_EQ(f->trcPreview->SelEnd(), f->trcPreview->maximum());
    EXPECT_EQ(f->edtStartTime->text(), QString("N/A"));
    EXPECT_EQ(f->edtEndTime->text(), QString("N/A"));
    // The end marker sits at the thumb's left edge at the maximum; pixels map to units.
    EXPECT_GT(f->TrimThumbMaxLeft, f->TrimThumbLeft());
    EXPECT_EQ(f->pnlTrackBar->x(), f->trcPreview->x() + f->TrimThumbMaxLeft);
    // An integer division, so a pixel stands for a whole number of units and times worked out from
    // the marker's place are approximate.
    EXPECT_EQ(f->TrimUnitsPerPixel, f->trcPreview->maximum() / (f->TrimThumbMaxLeft - f->TrimThumbLeft()));
    // The end label is worked out from the marker's pixel position less 5, times units per pixel,
    // times the step of 100 microseconds. The marker drag test uses the same offset of 5.
    EXPECT_EQ(f->lblEndTime->text(), FormatSecondsHMS(FormatMicroseconds(int64_t(f->TrimThumbMaxLeft - 5) *
                                                                         f->TrimUnitsPerPixel * 100)));
    EXPECT_TRUE(f->lblEndTime->text().startsWith("0: 0:")) << f->lblEndTime->text().toStdString();
    // The first picture is decoded and shown.
    EXPECT_EQ(f->PreviewBitmap.size(), QSize(160, 120));
    EXPECT_EQ(f->lblPTS->text(), QString("PTS: 0.000"));

    // Moving the bar decodes the picture there (the seek goes to the next key frame).
    f->PreviewBitmap = QImage();
    // 10000 units of 100 microseconds are one second. The label shows the time asked for, while
    // the probe's picture has its own: with key frames every 0.4 seconds, the first one not before
    // 1.0 is at 1.2, inside the range checked.
    f->trcPreview->setValue(10000);
    EXPECT_EQ(f->lblPTS->text(), QString("PTS: 1.000"));
    EXPECT_EQ(f->PreviewBitmap.size(), QSize(160, 120));
    EXPECT_GE(Probe.PicturePTS, 1000000);
    EXPECT_LT(Probe.PicturePTS, 1500000);
}

TEST_F(OptionFrmTrimTest, NinetyMinutesGiveOneSecondSteps) {
    auto f = open("long90min.mp4");
    ASSERT_EQ(duration(), 5400000000LL);
    // A long file gets a coarser unit: one second each, so 5400 positions cover it and a single
    // step is 100 seconds.
    EXPECT_EQ(f->TrimStep, 1000000);
    EXPECT_EQ(f->trcPreview->maximum(), 5400);
    EXPECT_EQ(f->trcPreview->singleStep(), 100);
    f->trcPreview->setValue(2700);
    EXPECT_EQ(f->lblPTS->text(), QString("PTS: 2700.000"));
}

TEST_F(OptionFrmTrimTest, StillPictureHasNoSliderAndShowsThePicture) {
    auto f = open("halves.png");
    ASSERT_EQ(Probe.GetFormatName(), "image2");
    EXPECT_FALSE(f->trcPreview->SliderVisible());
    // With a range of 0 to 0 there is no other position to seek to, but the picture is still
    // decoded and shown.
    EXPECT_EQ(f->trcPreview->minimum(), 0);
    EXPECT_EQ(f->trcPreview->maximum(), 0);
    EXPECT_EQ(f->PreviewBitmap.size(), QSize(160, 120));
    // 160x120 in 220x145: 13 pixels of the first fill on either side.
    const QImage shot = f->imgPreview->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(220, 145));
    EXPECT_EQ(shot.pixel(5, 72), PreviewSkyBlue);
    EXPECT_EQ(shot.pixel(214, 72), PreviewSkyBlue);
    // The fixture is red above and blue below, so one point in each half also shows that the
    // picture is not upside down. The tolerance of 24 per channel allows for colour conversion and
    // scaling.
    EXPECT_LE(ChannelDistance(shot.pixel(110, 30), qRgb(255, 0, 0)), 24);
    EXPECT_LE(ChannelDistance(shot.pixel(110, 115), qRgb(0, 0, 255)), 24);
}

// A phone video held upright (stored landscape, turned by its display matrix) is described and
// previewed as it is shown.
TEST_F(OptionFrmTrimTest, PortraitPhoneVideoIsDescribedAndPreviewedUpright) {
    auto f = open("phone_rotate270.mp4");
    EXPECT_EQ(f->lblVSZ->text(), QString("360x640"));
    ASSERT_EQ(f->PreviewBitmap.size(), QSize(360, 640));
    // Blue, green, red is the byte order in which the reference picture is delivered.
    const QImage shown = f->PreviewBitmap.convertToFormat(QImage::Format_BGR888);
    std::string rows;
    // QImage may pad its lines to a multiple of four bytes, so each row is copied on its own and
    // only for width times 3 bytes, here 1080. The result has the same packed layout as the
    // reference.
    for (int y = 0; y < shown.height(); ++y)
        rows.append(reinterpret_cast<const char*>(shown.constScanLine(y)), size_t(shown.width()) * 3);
    // The ffmpeg tool's decode is upright too; a sideways picture differs by about 120.
    EXPECT_LT(
        fftest::MeanDifference(rows, fftest::ToolBgr24(FixtureFile("phone_rotate270.mp4").toStdString())),
        1.0);
}

TEST_F(OptionFrmTrimTest, SetStartAndSetEndDecideCutClipAndTheRecords) {
    auto f = open("av.mp4");
    // The whole range is selected, but "Cut Clip" waits for a Set Start or Set End.
    f->chkCutClip->setChecked(true);
    EXPECT_EQ(f->GetInputOptions().StartTime, kUnsetTime);

    // 5000 units of 100 microseconds are 0.5 seconds; the end set below at 15000 is 1.5, which
    // makes the clip one second long.
    f->trcPreview->setValue(5000);
    QTest::mouseClick(f->btnStartTime, Qt::LeftButton);
    EXPECT_EQ(f->edtStartTime->text(), QString("0.500"));
    EXPECT_TRUE(f->chkCutClip->isEnabled());
    f->trcPreview->setValue(15000);
    QTest::mouseClick(f->btnEndTime, Qt::LeftButton);
    EXPECT_EQ(f->edtEndTime->text(), QString("1.500"));
    EXPECT_TRUE(f->chkCutClip->isEnabled());
    EXPECT_EQ(f->GetClipStart(), 500000);
    EXPECT_EQ(f->GetClipDuration(), 1000000);
    // The start goes into the input record and the length into the output record, so the two have
    // to be taken from the same state of the dialog.
    EXPECT_EQ(f->GetOutputOptions().RecordingTime, 1000000);
    EXPECT_EQ(f->GetInputOptions().StartTime, 500000);

    // Unticked: no clip.
    f->chkCutClip->setChecked(false);
    EXPECT_EQ(f->GetOutputOptions().RecordingTime, kUnsetTime);
    EXPECT_EQ(f->GetInputOptions().StartTime, kUnsetTime);
    f->chkCutClip->setChecked(true);

    // An end put before the start: disabled, no clip (the tick stays).
    f->trcPreview->setValue(3000);
    f->btnEndTimeClick();
    EXPECT_FALSE(f->chkCutClip->isEnabled());
    EXPECT_TRUE(f->chkCutClip->isChecked());
    EXPECT_EQ(f->GetOutputOptions().RecordingTime, kUnsetTime);
    EXPECT_EQ(f->GetInputOptions().StartTime, kUnsetTime);
}

TEST_F(OptionFrmTrimTest, EndNotAfterStartDisablesCutClip) {
    auto f = open("av.mp4");
    f->chkCutClip->setChecked(true);
    // Only the end is set here. The start is still 0 from loading, so 0 to 0.3 is a usable range
    // and the box becomes enabled.
    f->trcPreview->setValue(3000);
    f->btnEndTimeClick();
    EXPECT_TRUE(f->chkCutClip->isEnabled());
    // A start at 0.8 now lies after the end at 0.3, the opposite order of mistakes from the test
    // before.
    f->trcPreview->setValue(8000);
    f->btnStartTimeClick();
    EXPECT_FALSE(f->chkCutClip->isEnabled());
    EXPECT_EQ(f->GetOutputOptions().RecordingTime, kUnsetTime);
    EXPECT_EQ(f->GetInputOptions().StartTime, kUnsetTime);
    // An end at 0 never enables it.
    f->trcPreview->setValue(0);
    f->btnStartTimeClick();
    f->btnEndTimeClick();
    EXPECT_FALSE(f->chkCutClip->isEnabled());
}

TEST_F(OptionFrmTrimTest, ClipBeyondTheDurationIsCutThere) {
    auto f = open("av.mp4");
    const int64_t d = duration();
    f->trcPreview->setValue(5000);
    f->btnStartTimeClick();
    f->chkCutClip->setChecked(true);
    // Puts the end half a second past the file. The record holds the file's length less the start
    // of 0.5 seconds, not the longer selection.
    f->trcPreview->SetSelEnd(f->trcPreview->maximum() + 5000);
    EXPECT_EQ(f->GetOutputOptions().RecordingTime, d - 500000);
    EXPECT_EQ(f->GetInputOptions().StartTime, 500000);
    // A selection start below zero is read as 0, so with the end still past the file the clip is
    // the whole duration.
    f->trcPreview->SetSelStart(-10);
    EXPECT_EQ(f->GetInputOptions().StartTime, 0);
    EXPECT_EQ(f->GetOutputOptions().RecordingTime, d);
}

TEST_F(OptionFrmTrimTest, EndMarkerDragsBetweenTheThumbAndTheBarsEnd) {
    auto f = open("av.mp4");
    QWidget* helper = f->trcPreviewHelper;
    const int barLeft = f->trcPreview->x();
    const int start = f->pnlTrackBar->x();
    // The rule tying marker and selection: pixels from the bar's left edge, less 5, times units
    // per pixel. The label has to show the same time, which keeps what the user reads in step with
    // what is cut.
    const auto expectEnd = [&] {
        const int end = (f->pnlTrackBar->x() - barLeft - 5) * f->TrimUnitsPerPixel;
        EXPECT_EQ(f->trcPreview->SelEnd(), end);
        EXPECT_EQ(f->lblEndTime->text(), FormatSecondsHMS(FormatMicroseconds(int64_t(end) * f->TrimStep)));
    };
    // A move without the button pressed leaves the marker.
    SendMouse(helper, QEvent::MouseMove, {10, 15});
    EXPECT_EQ(f->pnlTrackBar->x(), start);

    // Points are relative to the helper, which moves along with the marker. Pressing at 10 and
    // moving to -20 shifts the marker by 30 to the left, and the next points count from its new
    // place.
    SendMouse(helper, QEvent::MouseButtonPress, {10, 15});
    SendMouse(helper, QEvent::MouseMove, {-20, 15});
    EXPECT_EQ(f->pnlTrackBar->x(), start - 30);
    expectEnd();
    // Far left: stops at the thumb's right edge.
    SendMouse(helper, QEvent::MouseMove, {-400, 15});
    // The thumb stands at the current position, so the marker cannot be dragged to before it.
    EXPECT_EQ(f->pnlTrackBar->x(), barLeft + f->TrimThumbRight());
    expectEnd();
    // Far right: stops where its right edge meets the thumb's right edge at the maximum.
    SendMouse(helper, QEvent::MouseMove, {400, 15});
    EXPECT_EQ(f->pnlTrackBar->x(), barLeft + f->TrimThumbMaxRight - f->pnlTrackBar->width());
    expectEnd();
    SendMouse(helper, QEvent::MouseButtonRelease, {400, 15});
    EXPECT_FALSE(f->EndMarkerDragging);
    const int left = f->pnlTrackBar->x();
    // After the release the drag is over, and a further move must not take the marker along.
    SendMouse(helper, QEvent::MouseMove, {-100, 15});
    EXPECT_EQ(f->pnlTrackBar->x(), left);
}

TEST_F(OptionFrmTrimTest, ClickOnTheBarSetsTheStartAndKeepsTheThumbBeforeTheMarker) {
    auto f = open("av.mp4");
    f->trcPreview->setValue(4000);
    // A press on the thumb takes the current position as the start. It is 0.4 seconds here, which
    // the label shows as 0 because it has whole seconds only.
    SendMouse(f->trcPreview, QEvent::MouseButtonPress, f->trcPreview->ThumbRect().center());
    EXPECT_EQ(f->trcPreview->SelStart(), 4000);
    EXPECT_EQ(f->lblStartTime->text(), QString("0: 0:0"));
    SendMouse(f->trcPreview, QEvent::MouseButtonRelease, f->trcPreview->ThumbRect().center());

    // At the maximum the thumb lies on the marker: it is put back before it.
    f->trcPreview->setValue(f->trcPreview->maximum());
    // The start is placed 16 pixels left of the marker, counted from the bar's left edge, and
    // turned into units. This keeps the start before the end.
    const int expect = (f->pnlTrackBar->x() - f->trcPreview->x() - 16) * f->TrimUnitsPerPixel;
    SendMouse(f->trcPreview, QEvent::MouseButtonPress, f->trcPreview->ThumbRect().center());
    EXPECT_EQ(f->trcPreview->SelStart(), expect);
    EXPECT_EQ(f->lblStartTime->text(), FormatSecondsHMS(FormatMicroseconds(int64_t(expect) * 100)));
    SendMouse(f->trcPreview, QEvent::MouseButtonRelease, f->trcPreview->ThumbRect().center());
}

TEST_F(OptionFrmTrimTest, HidingZeroesTheBarWithoutDecodingAndKeepsTheSelection) {
    auto f = open("av.mp4");
    f->trcPreview->setValue(5000);
    f->btnStartTimeClick();
    f->chkCutClip->setChecked(true);
    const QImage picture = f->PreviewBitmap;
    // The window must be shown first, since hiding a window that was never on show triggers
    // nothing.
    f->show();
    f->hide();
    // Lowering the maximum to 0 also pulls the value to 0. That change must not be handled as a
    // move by the user, or the picture at 0 would replace the one at 0.5 seconds.
    EXPECT_EQ(f->trcPreview->maximum(), 0);
    EXPECT_EQ(f->trcPreview->value(), 0);
    EXPECT_EQ(f->lblPTS->text(), QString("PTS: 0.500")) << "nothing decoded on the way to 0";
    EXPECT_EQ(f->PreviewBitmap, picture);
    // The flag must be off again by now, or later moves of the slider would go unnoticed too.
    EXPECT_FALSE(f->TrimUpdating);
    // The selection is kept apart from the slider's range, so a caller can still read the clip
    // after the dialog has closed.
    EXPECT_EQ(f->GetInputOptions().StartTime, 500000);
}

TEST_F(OptionFrmTrimTest, FullSizeWindowShowsThePictureAndClosesOnEnterEscOrClick) {
    auto f = open("av.mp4");
    f->trcPreview->setValue(5000);
    const auto check = [&](const std::function<void(QDialog&)>& close) {
        // Scripted before the click, because the window is created, run and freed within the
        // release event; it can be examined only in here.
        fake.scriptModal([&](QDialog& w) {
            EXPECT_EQ(w.parentWidget(), f.get());
            EXPECT_EQ(w.windowTitle(), QString("160x120 PTS: 0.500"));
            EXPECT_EQ(w.size(), QSize(160, 120));
            auto* picture = w.findChild<QLabel*>("imgPicture");
            EXPECT_TRUE(picture);
            if (picture) {
                // A trip through a pixmap may change the pixel format, so the picture is converted
                // back before the two are compared.
                EXPECT_EQ(picture->pixmap().toImage().convertToFormat(f->PreviewBitmap.format()),
                          f->PreviewBitmap);
            }
            // The fake runs no modal loop and shows nothing itself, and without this the check for
            // a closed window would pass from the start.
            w.show();
            close(w);
            EXPECT_FALSE(w.isVisible());
            return w.result();
        });
        SendMouse(f->imgPreview, QEvent::MouseButtonPress, {50, 50});
        SendMouse(f->imgPreview, QEvent::MouseButtonRelease, {50, 50});
        EXPECT_EQ(fake.count("runModal"), 1);
        // Cleared each time so that the next round counts from zero again; the last check of the
        // test relies on it as well.
        fake.calls.clear();
        EXPECT_FALSE(f->findChild<QDialog*>("frmFullSizePicture")) << "freed when closed";
    };
    check([](QDialog& w) { QTest::keyClick(&w, Qt::Key_Return); });
    check([](QDialog& w) { QTest::keyClick(&w, Qt::Key_Escape); });
    check([](QDialog& w) {
        // The label covers the whole window, so a user's click lands on it and has to close the
        // window from there.
        QWidget* picture = w.findChild<QLabel*>("imgPicture");
        SendMouse(picture, QEvent::MouseButtonPress, {5, 5});
        SendMouse(picture, QEvent::MouseButtonRelease, {5, 5});
    });

    // No picture, no window.
    f->PreviewBitmap = QImage();
    // Calls the handler directly with no picture to show; it must return before any window is run.
    f->imgPreviewClick();
    EXPECT_EQ(fake.count("runModal"), 0);
}
