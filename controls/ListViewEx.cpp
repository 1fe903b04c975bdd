/*
 * A table that turns mouse, scroll and drop activity into notifications, each going first to an
 * optional callback and then to a signal. An event filter on the header's viewport spots a press
 * on a column edge and keeps that column in FResizing until the left button is released; widths
 * changed in between are reported as resize steps. Drops are accepted only as copies of a local
 * file. The cell lookup works in content coordinates horizontally, and cellRectInWidget turns its
 * result into widget coordinates.
 */
#include "controls/ListViewEx.h"

#include <QCursor>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

namespace {

// The first local file among the dragged URLs, or an empty string.
QString firstLocalFile(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}

// Rows are selected whole: the current cell gets no focus frame of its own.
class NoFocusFrameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Has to follow the base call, which fills in the state from the view.
        option->state &= ~QStyle::State_HasFocus;
    }
};

} // namespace

bool AcceptDropAsCopy(QDropEvent* event) {
    // Checked first because setting an action the source did not offer would not make it able to
    // copy.
    if (!(event->possibleActions() & Qt::CopyAction)) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

TListViewEx::TListViewEx(QWidget* parent) : QTableWidget(parent) {
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // The view does not take ownership of a delegate; the parent given here is what deletes it.
    setItemDelegate(new NoFocusFrameDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setFixedHeight(18);
    FHeaderViewport = header->viewport();
    // Mouse events over the header are delivered to its viewport, so a filter on the header itself
    // would miss them.
    FHeaderViewport->installEventFilter(this);
    // The header also emits this when code changes a width. Comparing with FResizing lets through
    // only the column whose edge the user has pressed.
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int newSize) {
        if (logical == FResizing)
            DoColumnResize(logical, newSize);
    });
    // Emitted before the bar moves, for arrows, pages, drags and the wheel.
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this, [this] { DoScroll(); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { DoScroll(); });
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

TListViewEx::~TListViewEx() {
    // The pointer is a QPointer, so it reads null if the viewport has already been destroyed.
    if (FHeaderViewport)
        FHeaderViewport->removeEventFilter(this);
}

void TListViewEx::DoBeginColumnResize(int columnIndex, int columnWidth) {
    if (OnBeginColumnResize)
        OnBeginColumnResize(this, columnIndex, columnWidth);
    emit beginColumnResize(columnIndex, columnWidth);
}

void TListViewEx::DoEndColumnResize(int columnIndex, int columnWidth) {
    if (OnEndColumnResize)
        OnEndColumnResize(this, columnIndex, columnWidth);
    emit endColumnResize(columnIndex, columnWidth);
}

void TListViewEx::DoColumnResize(int columnIndex, int columnWidth) {
    if (OnColumnResize)
        OnColumnResize(this, columnIndex, columnWidth);
    emit columnResize(columnIndex, columnWidth);
}

void TListViewEx::DoDropFile(const QString& FileName) {
    if (OnDropFile)
        OnDropFile(this, FileName);
    emit dropFile(FileName);
}

// Runs before the bar's value changes, so a handler that calls GetHorzScrollOffset still gets the
// old offset.
void TListViewEx::DoScroll() {
    if (OnScroll)
        OnScroll(this);
    emit scrolled();
}

// With a grip of 4 and a section at 100 that is 50 wide, x 102 lies left of 104 and gives the
// visible section before it, x 147 lies right of 146 and gives this section, and x 120 gives -1.
int TListViewEx::sectionHandleAt(int x) const {
    const QHeaderView* header = horizontalHeader();
    const int visual = header->visualIndexAt(x);
    if (visual == -1)
        return -1;
    const int logical = header->logicalIndex(visual);
    const int pos = header->sectionViewportPosition(logical);
    const int grip = header->style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, header);
    if (x < pos + grip) {
        // The edge on the left belongs to the visible section before this one.
        for (int v = visual - 1; v >= 0; --v) {
            const int l = header->logicalIndex(v);
            if (!header->isSectionHidden(l))
                return l;
        }
        // The left edge of the first visible section resizes nothing.
        return -1;
    }
    if (x > pos + header->sectionSize(logical) - grip)
        return logical;
    return -1;
}

bool TListViewEx::eventFilter(QObject* watched, QEvent* event) {
    if (watched != FHeaderViewport)
        return QTableWidget::eventFilter(watched, event);
    QHeaderView* header = horizontalHeader();
    if (event->type() == QEvent::MouseButtonPress) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            const int section = sectionHandleAt(int(e->position().x()));
            if (section != -1 && header->sectionResizeMode(section) == QHeaderView::Interactive) {
                // Set before the begin notification, so a width that its handler gives this column
                // is already reported as a resize step.
                FResizing = section;
                DoBeginColumnResize(section, header->sectionSize(section));
            }
        }
    } else if (event->type() == QEvent::MouseButtonRelease) {
        if (FResizing != -1 && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            const int section = FResizing;
            // Cleared before the end notification, so a width set by its handler is not reported
            // as another step of the drag.
            FResizing = -1;
            DoEndColumnResize(section, header->sectionSize(section));
        }
    }
    // The event is only observed: returning true would keep it from the header, and columns could
    // no longer be dragged.
    return false;
}

void TListViewEx::dragEnterEvent(QDragEnterEvent* event) {
    if (!firstLocalFile(event->mimeData()).isEmpty())
        AcceptDropAsCopy(event);
    else
        event->ignore();
}

// Answered again for each move, with the same test as on entry, so that the table's own item drag
// logic does not decide instead.
void TListViewEx::dragMoveEvent(QDragMoveEvent* event) {
    if (!firstLocalFile(event->mimeData()).isEmpty())
        AcceptDropAsCopy(event);
    else
        event->ignore();
}

void TListViewEx::dropEvent(QDropEvent* event) {
    const QString file = firstLocalFile(event->mimeData());
    if (file.isEmpty()) {
        event->ignore();
        return;
    }
    // The copy action is settled before the handler runs. When several files are dropped, only the
    // first local one is passed on.
    if (AcceptDropAsCopy(event))
        DoDropFile(file);
}

int TListViewEx::GetHorzScrollOffset() const {
    return horizontalScrollBar()->value();
}

// With columns 100 and 50 wide and a scroll offset of 30, viewport x 70 becomes content x 100,
// which still belongs to the first column, so Col is -1. Viewport x 71 becomes 101 and gives the
// second column, Col 0.
void TListViewEx::cellAt(QPoint viewportPos, int& Row, int& Col, QRect& CellRect) const {
    Row = -1;
    Col = -1;
    CellRect = QRect();
    const int x = viewportPos.x() + GetHorzScrollOffset();
    const QHeaderView* header = horizontalHeader();
    int sum = 0;
    int column = -1;
    int spanLeft = 0;
    int spanWidth = 0;
    // Walks the columns in the order shown. Hidden ones are skipped without adding to the sum, so
    // it stays equal to the left edge of the next visible column.
    for (int v = 0; v < header->count(); ++v) {
        const int logical = header->logicalIndex(v);
        if (header->isSectionHidden(logical))
            continue;
        const int w = header->sectionSize(logical);
        // Both ends belong to the column, so a border goes to the left one.
        if (x >= sum && x <= sum + w) {
            column = logical;
            spanLeft = sum;
            spanWidth = w;
            break;
        }
        sum += w;
    }
    if (column == -1)
        return;
    // Takes the viewport y unshifted, since rowAt allows for vertical scrolling itself. Below the
    // last row it gives -1, and the outputs keep their "no cell" values.
    const int row = rowAt(viewportPos.y());
    if (row == -1)
        return;
    Row = row;
    Col = column - 1;
    CellRect = QRect(spanLeft, rowViewportPosition(row), spanWidth, rowHeight(row));
}

void TListViewEx::GetCellAtCursor(int& Row, int& Col, QRect& CellRect) const {
    // The cursor position is global and has to be mapped to the viewport, not to the list widget,
    // whose origin lies above the header.
    cellAt(viewport()->mapFromGlobal(QCursor::pos()), Row, Col, CellRect);
}

QRect TListViewEx::cellRectInWidget(const QRect& CellRect) const {
    // The first shift undoes the content coordinates of x, the second adds the viewport's place
    // inside the widget. With an offset of 30 and a viewport at (1, 19), a cell at (100, 40) lands
    // at (71, 59).
    return CellRect.translated(-GetHorzScrollOffset(), 0).translated(viewport()->geometry().topLeft());
}
