/*
 * Checks the shared helpers for file names, output folders, times, window placement, scrolling,
 * colours and desktop calls, largely with tables of inputs and expected results. The naming tests
 * write real files under the fixture's root and give their cases a fresh folder, so that one case
 * cannot change the numbering of the next. Helpers that reach the desktop get a local fake whose
 * replies are queued before the call.
 */
#include "app/MCommonFun.h"
#include "AppTestEnv.h"
#include "FakeDesktopServices.h"
#include "app/MConstants.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>

namespace trx {
namespace {

class CommonFunTest : public AppTest {};

// Only a single character after a dash is read as the counter. So clip-3 is kept while free and
// counts on to 5 when 3 and 4 are taken, but clip-12 gets a new -1. In a-x the x is no number and
// is dropped, which gives a--1.
TEST_F(CommonFunTest, MakeUniqueFileNameCountsBeforeTheExtension) {
    struct Case {
        // With an empty ext the extension is split off the name. With a given one the whole name
        // is the base, so clip.xml with .mp4 becomes clip.xml-1.mp4.
        QString name, ext;
        QStringList present;
        QString result;
    } cases[] = {
        {"clip.xml", "", {}, "clip-1.xml"},
        {"clip.xml", "", {"clip-1.xml"}, "clip-2.xml"},
        {"clip-3.xml", "", {}, "clip-3.xml"},
        {"clip-3.xml", "", {"clip-3.xml", "clip-4.xml"}, "clip-5.xml"},
        {"clip-12.xml", "", {}, "clip-12-1.xml"},
        {"a-x", "", {}, "a--1"},
        {"clip", ".xml", {}, "clip-1.xml"},
        {"clip.xml", ".mp4", {}, "clip.xml-1.mp4"},
        {"x", "", {}, "x-1"}, // one-character base: nothing read before it
        {"5", "", {"5-1"}, "5-2"},
        {".xml", "", {}, "-1.xml"},             // empty base
        {"v.d-1/clip", "", {}, "v.d-1/clip-1"}, // a dotted folder is no extension
    };
    for (const Case& c : cases) {
        // c is a reference into the array, so the pointer difference is its index and each case
        // gets its own folder.
        const QString dir = root() + "/u" + QString::number(&c - cases) + "/";
        ASSERT_TRUE(QDir().mkpath(dir + "v.d-1"));
        for (const QString& p : c.present)
            writeFile(dir + p, "");
        EXPECT_EQ(MakeUniqueFileName(dir + c.name, c.ext), dir + c.result) << c.name.toStdString();
    }
}

// A new output starts as name_(new) and goes on with _(new_1). A renamed one tries the plain name
// first. A marker already in the name is replaced, so a taken clip_(new_3) becomes clip_(new_1),
// not clip_(new_3)_(new_1).
TEST_F(CommonFunTest, OutputNamesAreNumberedAndReserved) {
    const QString dir = root() + "/a_(new_1) out/"; // a folder whose name holds the marker
    ASSERT_TRUE(QDir().mkpath(dir));
    struct Case {
        bool rename;
        QString base, ext;
        QStringList present;
        QString result;
    } cases[] = {
        {false, "a.b", ".mp4", {}, "a.b_(new).mp4"},
        {false, "a.b", ".mp4", {"a.b_(new).mp4"}, "a.b_(new_1).mp4"},
        {false, "a.b", ".mp4", {"a.b_(new).mp4", "a.b_(new_1).mp4"}, "a.b_(new_2).mp4"},
        {false, "x", "", {"x_(new)"}, "x_(new_1)"},
        {true, "clip", ".avi", {}, "clip.avi"},
        {true, "clip", ".avi", {"clip.avi", "clip_(new_1).avi"}, "clip_(new_2).avi"},
        {true, "clip_(new_3)", ".avi", {"clip_(new_3).avi"}, "clip_(new_1).avi"},
        {true, "c", "", {"c"}, "c_(new_1)"},
    };
    for (const Case& c : cases) {
        // Files reserved by the previous case would shift the numbers, so the folder is emptied
        // each time.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        for (const QString& p : c.present)
            writeFile(dir + p, "x");
        const QString got = c.rename ? ReserveRenamedOutputFile(dir + c.base, c.ext)
                                     : ReserveNewOutputFile(dir + c.base, c.ext);
        EXPECT_EQ(got, dir + c.result) << c.base.toStdString();
        EXPECT_TRUE(QFileInfo(got).isFile()) << "reserved";
        // Existing files hold an x while a reserved one is empty, which shows that the name
        // returned belongs to a newly made file.
        EXPECT_EQ(QFileInfo(got).size(), 0);
        for (const QString& p : c.present)
            EXPECT_EQ(readFile(dir + p), QByteArray("x")) << "an existing file is never touched";
    }
    // Two reservations in a row get the plain name and then number 1.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    EXPECT_EQ(ReserveNewOutputFile(dir + "a", ".mp4"), dir + "a_(new).mp4");
    // The first call left its file on disk, and that alone makes the second call move on to the
    // next number.
    EXPECT_EQ(ReserveNewOutputFile(dir + "a", ".mp4"), dir + "a_(new_1).mp4");
    // A folder that cannot take the file still gives the name.
    EXPECT_EQ(ReserveNewOutputFile(root() + "/missing/a", ".mp4"), root() + "/missing/a_(new).mp4");
}

// The type iso9660 counts even when it is not mounted read-only, while ext4 counts only when it
// is.
TEST_F(CommonFunTest, CDROMVolumes) {
    struct Case {
        const char* type;
        bool readOnly, cdrom;
    } cases[] = {{"iso9660", false, true},
                 {"udf", true, true},
                 {"ext4", true, true},
                 {"ext4", false, false},
                 {"tmpfs", false, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsCDROMVolume(c.type, c.readOnly), c.cdrom) << c.type << c.readOnly;
    // A folder yet to be made is judged by the nearest one that exists.
    EXPECT_FALSE(IsOnCDROM(root() + "/not/yet/made"));
}

// Hours do not wrap at a day: 360000 seconds are 100 hours. 3725 is 3600 + 2 * 60 + 5, and a
// negative time shows as zero.
TEST_F(CommonFunTest, SecondsToTimeStr) {
    struct Case {
        int s;
        const char* text;
    } cases[] = {{0, "00:00:00"},    {59, "00:00:59"},      {3600, "01:00:00"},
                 {3725, "01:02:05"}, {360000, "100:00:00"}, {-5, "00:00:00"}};
    for (const Case& c : cases)
        EXPECT_EQ(SecondsToTimeStr(c.s, ":"), QString(c.text)) << c.s;
    EXPECT_EQ(SecondsToTimeStr(61, "."), QString("00.01.01"));
}

TEST_F(CommonFunTest, ValidOutputFolderFallsBackToVideosThenProgramFolder) {
    const QString existing = root() + "/out";
    ASSERT_TRUE(QDir().mkdir(existing));
    EXPECT_EQ(GetValidOutputFolder(existing), existing + "/");
    // Blanks, tabs and line ends around the path are dropped, and a separator already there is not
    // doubled.
    EXPECT_EQ(GetValidOutputFolder(" \t" + existing + "/ \n"), existing + "/");

    // An empty path, the root folder and a missing folder all lead to the video folder. It is
    // removed before each round, so its creation is tested every time.
    for (const QString& unusable : {QString(), QString("/"), QString("  /missing/ ")}) {
        QDir(videos()).removeRecursively();
        EXPECT_EQ(GetValidOutputFolder(unusable), videos() + "/") << unusable.toStdString();
        EXPECT_TRUE(QFileInfo(videos()).isDir()) << "video folder created";
    }

    // A file where the video folder belongs cannot be replaced by one (true for root as well).
    QDir(videos()).removeRecursively();
    writeFile(videos(), "not a folder");
    EXPECT_EQ(GetValidOutputFolder(""), appFolder());

    // The user's XDG folder names are followed.
    QDir().mkpath(home() + "/.config");
    writeFile(home() + "/.config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    EXPECT_EQ(GetValidOutputFolder(""), home() + "/Filme/");

    SetMoviesLocationForTests(QString());
    // The catch is written out because the message text matters here, not just that something is
    // thrown.
    try {
        GetValidOutputFolder("");
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Could not find MyDocuments folder location.");
    }
}

TEST_F(CommonFunTest, CentresOnTheScreenAndOverAWindowWithTheirOrigins) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // The positions below are worked out for this screen size, so another one stops the test here.
    ASSERT_EQ(screen->geometry(), QRect(0, 0, 800, 800));
    QWidget main(nullptr, Qt::FramelessWindowHint);
    main.resize(800, 500);
    CenterWindowOver(&main, nullptr);
    // Without a reference window the screen is used: (800 - 800) / 2 is 0 and (800 - 500) / 2 is
    // 150.
    EXPECT_EQ(main.pos(), QPoint(0, 150));

    QWidget ref(nullptr, Qt::FramelessWindowHint);
    ref.setGeometry(100, 40, 301, 201);
    QWidget dlg(nullptr, Qt::FramelessWindowHint);
    dlg.resize(100, 51);
    CenterWindowOver(&dlg, &ref);
    // Odd sizes are halved with the remainder dropped, 301 to 150 and 51 to 25, which puts the
    // window at 200, 115.
    EXPECT_EQ(dlg.pos(), QPoint(100 + 150 - 50, 40 + 100 - 25));
    CenterWindowInWorkArea(&dlg);
    const QRect work = screen->availableGeometry();
    EXPECT_EQ(dlg.pos(), QPoint(work.x() + work.width() / 2 - 50, work.y() + work.height() / 2 - 25));
}

TEST_F(CommonFunTest, DragFallbackFollowsTheMouseUntilRelease) {
    QWidget wnd(nullptr, Qt::FramelessWindowHint);
    wnd.setGeometry(50, 60, 200, 100);
    QWidget child(&wnd);
    child.setGeometry(10, 10, 50, 20);
    wnd.show();
    const QPoint press(70, 80);
    DragWindow(&child, press); // offscreen: the window manager cannot move it
    // The position within the child stays at 5, 5 throughout, so only the global position can move
    // the window.
    auto send = [&](QEvent::Type t, QPoint global, Qt::MouseButton b, Qt::MouseButtons bs) {
        QMouseEvent e(t, QPointF(5, 5), QPointF(global), b, bs, Qt::NoModifier);
        QCoreApplication::sendEvent(&child, &e);
    };
    send(QEvent::MouseMove, press + QPoint(30, 20), Qt::NoButton, Qt::LeftButton);
    // The mouse moved by 30, 20 from the press, so the window goes from 50, 60 to 80, 80.
    EXPECT_EQ(wnd.pos(), QPoint(80, 80));
    send(QEvent::MouseButtonRelease, press + QPoint(30, 20), Qt::LeftButton, Qt::NoButton);
    // No event loop runs here, so objects waiting for deleteLater are removed by hand before the
    // next move.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    send(QEvent::MouseMove, press + QPoint(90, 90), Qt::NoButton, Qt::LeftButton);
    // A window still following the mouse would now stand at 140, 150.
    EXPECT_EQ(wnd.pos(), QPoint(80, 80)) << "released: no longer follows";
}

TEST_F(CommonFunTest, HorzScrollStateFromTheBar) {
    // The host is never shown, so the bar is not visible on screen in any case. The helper
    // therefore has to go by whether the bar itself was hidden, as the last check does.
    QWidget host;
    QScrollBar bar(Qt::Horizontal, &host);
    // Both start as true, so the first case also shows that the helper writes them and does not
    // just leave them alone.
    bool l = true, r = true;
    struct Case {
        int min, max, value;
        bool left, right;
    } cases[] = {{0, 0, 0, false, false},
                 {0, 100, 0, false, true},
                 {0, 100, 50, true, true},
                 {0, 100, 100, true, false},
                 {5, 3, 4, false, false}};
    for (const Case& c : cases) {
        bar.setRange(c.min, c.max);
        bar.setValue(c.value);
        GetHorzScrollState(&bar, l, r);
        EXPECT_EQ(l, c.left) << c.value;
        EXPECT_EQ(r, c.right) << c.value;
    }
    bar.setRange(0, 100);
    bar.setValue(50);
    bar.hide();
    GetHorzScrollState(&bar, l, r);
    EXPECT_FALSE(l || r);
}

TEST_F(CommonFunTest, VersionAndColourReplacement) {
    EXPECT_EQ(GetFileVersionString("/any/trexavo"), QString("3.0"));

    QImage img(3, 3, QImage::Format_RGB32);
    img.fill(QColor(0, 0, 0));
    img.setPixel(0, 0, qRgb(255, 255, 255));
    img.setPixel(2, 1, qRgb(255, 255, 255));
    img.setPixel(1, 2, qRgb(254, 255, 255)); // near white stays
    // These colours hold red in the lowest byte, unlike qRgb: 0xF9F5F1 is red F1, green F5 and
    // blue F9.
    ReplaceBitmapColor(img, 0xFFFFFF, 0xF9F5F1);
    EXPECT_EQ(img.pixel(0, 0), qRgb(0xF1, 0xF5, 0xF9));
    EXPECT_EQ(img.pixel(2, 1), qRgb(0xF1, 0xF5, 0xF9));
    EXPECT_EQ(img.pixel(1, 2), qRgb(254, 255, 255));
    EXPECT_EQ(img.pixel(1, 1), qRgb(0, 0, 0));

    QImage alpha(1, 1, QImage::Format_ARGB32);
    alpha.setPixel(0, 0, qRgba(255, 255, 255, 128));
    ReplaceBitmapColor(alpha, 0xFFFFFF, 0x0000FF); // TColor red
    // The half-transparent white pixel still matches, and it keeps its alpha of 128 while its
    // colour changes.
    EXPECT_EQ(alpha.pixel(0, 0), qRgba(255, 0, 0, 128));
}

TEST_F(CommonFunTest, DesktopCallsGoThroughTheServices) {
    FakeDesktopServices fake;
    // Replies queue up per method, so only the order within one method counts: the first
    // openWithDefault fails and the second succeeds.
    fake.script("openWebPage");
    fake.scriptResult("openWithDefault", false);
    fake.script("messageBox");
    fake.script("openWithDefault");
    // A web address goes to openWebPage, a file path to openWithDefault.
    EXPECT_TRUE(ShellOpen(fake, "https://example.org/x"));
    EXPECT_FALSE(ShellOpen(fake, "/tmp/a file.mp4"));
    EXPECT_TRUE(ShellOpen(fake, PageAddress(UpdatePageAddress)));
    ASSERT_EQ(fake.calls.size(), 4u);
    EXPECT_EQ(fake.calls[0].args, QStringList{"https://example.org/x"});
    EXPECT_EQ(fake.calls[1].args, QStringList{"/tmp/a file.mp4"});
    EXPECT_EQ(fake.calls[2].args, (QStringList{"", QString::number(int(TMsgIcon::Warning)),
                                               "Could not open \"/tmp/a file.mp4\"."}))
        << "nothing opens it: said so";
    EXPECT_EQ(fake.calls[3].args, QStringList{appFolder() + "help/update.html"});

    fake.scriptText("browseForFolder", "/media/out/");
    // The desktop's answer loses its separator at the end.
    EXPECT_EQ(BrowseForFolder(fake, nullptr, "Pick", 1, false, "/media"), QString("/media/out"));
    fake.scriptText("inputText", "");
    EXPECT_EQ(InputQueryText(fake, nullptr, "Profile SaveAs", "Name:", "clip-1"), QString());
    EXPECT_EQ(fake.last("inputText")->args, (QStringList{"", "Profile SaveAs", "Name:", "clip-1"}));
}

TEST_F(CommonFunTest, ShutdownAsksOnceAndReportsARefusal) {
    {
        FakeDesktopServices fake;
        fake.script("powerOff");
        EXPECT_TRUE(ShutdownWindows(fake, 1));
        EXPECT_EQ(fake.count("powerOff"), 1);
        EXPECT_EQ(fake.calls.size(), 1u);
    }
    {
        // A fake of its own starts the count again, and the end of each block checks that its
        // replies were used.
        FakeDesktopServices fake;
        fake.scriptResult("powerOff", false, "Interactive authentication required.");
        fake.script("messageBox");
        EXPECT_FALSE(ShutdownWindows(fake, 1));
        EXPECT_EQ(fake.count("powerOff"), 1);
        EXPECT_EQ(fake.last("messageBox")->args[2],
                  QString("The computer could not be shut down: Interactive authentication required."));
    }
}

} // namespace
} // namespace trx
