/*
 * Drives a shown TListViewEx with synthetic Qt events and checks what it reports back. The fixture
 * builds three columns and five rows, logs header drags as strings in one shared vector, and has
 * helpers that send mouse events to the header and a whole drag and drop to the viewport. Other
 * tests read their results from signals, callbacks or out parameters. The positions used rest on
 * the column widths 120, 68 and 76, which put the borders at 120, 188 and 264.
 */
#include "controls/ListViewEx.h"
#include "TestUtil.h"

#include <QApplication>
#include <QCursor>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

class ListView : public ::testing::Test {
protected:
    TListViewEx list;
    // Header callbacks in order of arrival, written as name(column,width), so a whole drag can be
    // compared in one step.
    std::vector<std::string> events;

    void SetUp() override {
        list.setColumnCount(3);
        list.setHorizontalHeaderLabels({"Input", "Total Time", "File Size"});
        list.setRowCount(5);
        for (int c = 0; c < 3; ++c)
            list.setColumnWidth(c, std::vector<int>{120, 68, 76}[size_t(c)]);
        list.resize(400, 200);
        // Builds one callback per name. The inner lambda copies the pointer, which refers to a
        // string literal and so stays valid after SetUp has returned.
        const auto record = [this](const char* name) {
            return [this, name](TListViewEx*, int col, int width) {
                events.push_back(std::string(name) + "(" + std::to_string(col) + "," + std::to_string(width) +
                                 ")");
            };
        };
        // Hooked up only after the column widths are set, so those changes are not logged.
        list.OnBeginColumnResize = record("begin");
        list.OnColumnResize = record("track");
        list.OnEndColumnResize = record("end");
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list, 2000));
    }

    // Qt delivers mouse input of a header to its viewport, so the events must go there and not to
    // the header itself.
    QWidget* header() { return list.horizontalHeader()->viewport(); }
    void mouse(QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, p, header()->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(header(), &e);
    }

    // Drags and drops `urls` on the list; returns the names reported and whether the drag was accepted.
    std::pair<QStringList, bool> drop(const QList<QUrl>& urls) {
        QStringList got;
        // Connected for this call only and removed below: the lambda refers to a local, and a
        // connection left behind would fire again at the next drop.
        QObject::connect(&list, &TListViewEx::dropFile, &list, [&](const QString& f) { got << f; });
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &enter);
        // Taken from the enter event, which decides whether the drag is welcome at all.
        const bool accepted = enter.isAccepted();
        QDragMoveEvent move(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &move);
        // Sent even when the enter event was refused, so such a drop is also shown to report
        // nothing.
        QDropEvent dropped(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list.viewport(), &dropped);
        QObject::disconnect(&list, &TListViewEx::dropFile, &list, nullptr);
        return {got, accepted};
    }
};

} // namespace

TEST_F(ListView, ReportLookAndHeader) {
    EXPECT_FALSE(list.verticalHeader()->isVisible());
    EXPECT_TRUE(list.showGrid());
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list.editTriggers(), QAbstractItemView::NoEditTriggers);
    // Scrolling by pixel is what lets the cell test below scroll by exactly 50.
    EXPECT_EQ(list.horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
    EXPECT_EQ(list.horizontalHeader()->height(), 18);
    EXPECT_FALSE(list.horizontalHeader()->stretchLastSection());
    grabAndKeep(list, "listviewex");
}

// A row is selected whole, by a click on its first cell: that cell is drawn like the others,
// without a focus frame around it.
TEST_F(ListView, TheClickedCellHasNoFocusFrame) {
    // A focus frame belongs to the active window, so without this wait a missing frame would prove
    // nothing.
    list.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&list, 2000));
    const QRect first = list.visualRect(list.model()->index(1, 0));
    const QRect second = list.visualRect(list.model()->index(1, 1));
    // Clicks through the window, so that focus and current cell change as they do for a user. The
    // list is itself the window, hence the mapping to its coordinates.
    QTest::mouseClick(list.windowHandle(), Qt::LeftButton, {}, list.viewport()->mapTo(&list, first.center()));
    ASSERT_TRUE(list.viewport()->hasFocus() || list.hasFocus());
    ASSERT_EQ(list.currentIndex(), list.model()->index(1, 0));
    const QImage img = list.viewport()->grab().toImage();
    // Compares the clicked cell with its neighbour in the same row, 1 and 2 pixels in from the top
    // and bottom edges, where a frame would run.
    for (int d : {1, 2})
        for (const auto& [a, b] :
             {std::pair{first.topLeft() + QPoint(d + 4, d), second.topLeft() + QPoint(d + 4, d)},
              std::pair{first.bottomLeft() + QPoint(d + 4, -d), second.bottomLeft() + QPoint(d + 4, -d)}})
            EXPECT_EQ(img.pixelColor(a), img.pixelColor(b)) << a.x() << "," << a.y();
}

TEST_F(ListView, DropReportsTheFirstLocalFileWhole) {
    QTemporaryDir dir;
    QStringList files;
    for (const char* n : {"a.avi", "b.avi", "c.avi"}) {
        files << dir.filePath(n);
        QFile f(files.back());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A single name of 300 characters is longer than common file systems allow, so the length is
    // spread over nested folders of 40 letters each.
    QString deep = dir.path();
    while (deep.size() < 200)
        deep += "/" + QString(40, QChar('d'));
    ASSERT_TRUE(QDir().mkpath(deep));
    // The 5 stands for the slash and the four characters of .avi, which brings the path to exactly
    // 300.
    const QString longName = deep + "/" + QString(300 - deep.size() - 5, QChar('x')) + ".avi";
    ASSERT_EQ(longName.size(), 300);
    QFile f(longName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));

    const struct {
        QList<QUrl> urls;
        QStringList reported;
        bool accepted;
    } cases[] = {
        {{QUrl::fromLocalFile(files[0]), QUrl::fromLocalFile(files[1]), QUrl::fromLocalFile(files[2])},
         {files[0]},
         true},
        {{QUrl::fromLocalFile(dir.path())}, {dir.path()}, true}, // the caller filters folders
        {{QUrl("http://example.invalid/a.avi")}, {}, false},
        {{QUrl("http://example.invalid/a.avi"), QUrl::fromLocalFile(files[1])}, {files[1]}, true},
        {{QUrl::fromLocalFile(longName)}, {longName}, true},
    };
    // The first local file wins and the rest is ignored. A web address alone is refused, but one
    // placed before b.avi is skipped and b.avi is reported.
    for (const auto& c : cases) {
        const auto [got, accepted] = drop(c.urls);
        EXPECT_EQ(got, c.reported) << qPrintable(c.urls.first().toString());
        EXPECT_EQ(accepted, c.accepted) << qPrintable(c.urls.first().toString());
    }
}

TEST_F(ListView, ColumnDragAtAnEdgeReportsBeginTrackEnd) {
    // A press inside a section, away from its edges, is no resize.
    mouse(QEvent::MouseButtonPress, QPoint(150, 9), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPoint(150, 9), Qt::NoButton);
    EXPECT_TRUE(events.empty());

    // Section 1 runs from 120 to 188, so 187 grabs its right edge, and the begin callback gives
    // the width before the drag.
    mouse(QEvent::MouseButtonPress, QPoint(187, 9), Qt::LeftButton);
    std::vector<std::string> want{"begin(1,68)"};
    for (int x : {200, 210}) {
        mouse(QEvent::MouseMove, QPoint(x, 9), Qt::LeftButton);
        // The width is read after each move, so the callback must already carry the width that the
        // column has now.
        want.push_back("track(1," + std::to_string(list.columnWidth(1)) + ")");
    }
    mouse(QEvent::MouseButtonRelease, QPoint(210, 9), Qt::NoButton);
    want.push_back("end(1," + std::to_string(list.columnWidth(1)) + ")");
    EXPECT_GT(list.columnWidth(1), 68);
    EXPECT_EQ(events, want);

    // The left edge of a section is the handle of the section before it.
    events.clear();
    // One pixel to the right of the border lies in section 2, yet the drag must name column 1.
    mouse(QEvent::MouseButtonPress, QPoint(list.columnWidth(0) + list.columnWidth(1) + 1, 9), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPoint(list.columnWidth(0) + list.columnWidth(1) + 1, 9), Qt::NoButton);
    // A press and release without a move gives begin and end but no track between them.
    ASSERT_EQ(events.size(), 2u);
    // Only the column is compared, because the width depends on the drag before.
    EXPECT_EQ(events[0].substr(0, 8), "begin(1,");
}

TEST_F(ListView, CellAtWalksTheColumnsBorderToTheLeft) {
    const int rh = list.rowHeight(0);
    // The column is reported one lower than its index: -1 for the first, 0 for the second, 1 for
    // the third. A miss gives -1 as well, so only the row tells the first column from no cell at
    // all.
    const struct {
        QPoint at;
        int row, col;
        QRect rect;
    } cases[] = {
        {{0, 2}, 0, -1, {0, 0, 120, rh}},
        {{120, 2}, 0, -1, {0, 0, 120, rh}}, // the border belongs to the left column
        {{121, rh + 2}, 1, 0, {120, rh, 68, rh}},
        {{263, 2}, 0, 1, {188, 0, 76, rh}},
        {{300, 2}, -1, -1, {}},         // beyond the last column
        {{10, 5 * rh + 3}, -1, -1, {}}, // below the last row
    };
    for (const auto& c : cases) {
        // Filled with values that no case expects, so an output left unwritten would show.
        int row = 7, col = 7;
        QRect rect(1, 1, 1, 1);
        list.cellAt(c.at, row, col, rect);
        EXPECT_EQ(row, c.row) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(col, c.col) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(rect, c.rect) << c.at.x() << "," << c.at.y();
    }

    // Scrolled by 50: x counts from the content's left, and so does CellRect.
    list.resize(200, 200);
    QApplication::processEvents();
    EXPECT_EQ(list.GetHorzScrollOffset(), 0);
    // The columns are 264 wide and the list 200, so there is room to scroll by 50.
    list.horizontalScrollBar()->setValue(50);
    EXPECT_EQ(list.GetHorzScrollOffset(), 50);
    int row, col;
    QRect rect;
    // 80 in the viewport plus 50 scrolled is 130 in the content, inside 120 to 188, so the second
    // column is hit.
    list.cellAt(QPoint(80, 2), row, col, rect);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(rect, QRect(120, 0, 68, rh));
    // Converting back takes the scroll off again, 120 - 50 = 70, and adds the place of the
    // viewport inside the list.
    EXPECT_EQ(list.cellRectInWidget(rect).topLeft(), QPoint(70, 0) + list.viewport()->geometry().topLeft());

    // The same through the pointer.
    QCursor::setPos(list.viewport()->mapToGlobal(QPoint(80, rh + 2)));
    if (QCursor::pos() != list.viewport()->mapToGlobal(QPoint(80, rh + 2)))
        GTEST_SKIP() << "this platform cannot place the pointer";
    list.GetCellAtCursor(row, col, rect);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 0);
}

TEST_F(ListView, ScrolledFiresPerBarActionBeforeTheMove) {
    for (int r = 0; r < 200; ++r)
        list.insertRow(list.rowCount());
    list.resize(200, 200);
    QApplication::processEvents();
    // Holds the position of the bar at the moment of each signal, to show whether it fires before
    // or after the move.
    std::vector<int> valuesSeen;
    QObject::connect(&list, &TListViewEx::scrolled,
                     [&] { valuesSeen.push_back(list.verticalScrollBar()->value()); });
    int notified = 0;
    list.OnScroll = [&](QObject* sender) {
        EXPECT_EQ(sender, &list);
        ++notified;
    };

    // triggerAction takes the same path as a user's step, which is what the list reports.
    list.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    const int afterStep = list.verticalScrollBar()->value();
    list.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // One report for each bar, so horizontal scrolling counts too.
    EXPECT_EQ(notified, 2);
    ASSERT_EQ(valuesSeen.size(), 2u);
    EXPECT_EQ(valuesSeen[0], 0); // still the old value inside the event
    EXPECT_GT(afterStep, 0);

    // Moves made by code, through setValue or the scrollTo calls, are no bar actions, so the count
    // stays at 2.
    list.verticalScrollBar()->setValue(40);
    list.scrollToItem(list.item(150, 0));
    list.scrollToBottom();
    EXPECT_EQ(notified, 2);
}
