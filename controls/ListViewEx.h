// The conversion list: a grid of rows with column-resize events, the name of a dropped file, an
// event when the list is scrolled with its bars, and the cell under a point.
#pragma once

#include <QPointer>
#include <QRect>
#include <QTableWidget>
#include <functional>

class QDropEvent;
class TListViewEx;

// Accepts a file drop as a copy, whatever the source proposes: the program only reads dropped
// files, and a source that honours Move would delete the user's file. A source that cannot copy
// is refused. Returns whether the drop was accepted.
bool AcceptDropAsCopy(QDropEvent* event);

using TColumnResizeEvent = std::function<void(TListViewEx* sender, int columnIndex, int columnWidth)>;
using TOleDropFileEvent = std::function<void(TListViewEx* Sender, const QString& FileName)>;
using TNotifyEvent = std::function<void(QObject* Sender)>;

class TListViewEx : public QTableWidget {
    Q_OBJECT
public:
    explicit TListViewEx(QWidget* parent = nullptr);
    ~TListViewEx() override;

    TColumnResizeEvent OnBeginColumnResize;
    TColumnResizeEvent OnEndColumnResize;
    TColumnResizeEvent OnColumnResize;
    TOleDropFileEvent OnDropFile;
    TNotifyEvent OnScroll;

    // Pixels the content is scrolled to the left.
    int GetHorzScrollOffset() const;
    // The cell under the mouse pointer; see cellAt.
    void GetCellAtCursor(int& Row, int& Col, QRect& CellRect) const;
    // The cell at a viewport point. Row -1 and Col -1 with an empty rectangle when there is none.
    // Col is the sub-item index: the first column gives -1, the second 0. A border belongs to the
    // column left of it. CellRect's x runs in content coordinates (not shifted by the scroll
    // offset), its y in viewport coordinates.
    void cellAt(QPoint viewportPos, int& Row, int& Col, QRect& CellRect) const;
    // A CellRect moved into the list widget's own coordinates (for placing a child over the cell).
    QRect cellRectInWidget(const QRect& CellRect) const;

signals:
    void beginColumnResize(int columnIndex, int columnWidth);
    void columnResize(int columnIndex, int columnWidth);
    void endColumnResize(int columnIndex, int columnWidth);
    void dropFile(const QString& fileName);
    void scrolled();

protected:
    virtual void DoBeginColumnResize(int columnIndex, int columnWidth);
    virtual void DoEndColumnResize(int columnIndex, int columnWidth);
    virtual void DoColumnResize(int columnIndex, int columnWidth);
    virtual void DoDropFile(const QString& FileName);
    void DoScroll();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The section whose right edge is within the grip margin of x, or -1.
    int sectionHandleAt(int x) const;

    QPointer<QWidget> FHeaderViewport;
    int FResizing = -1;
};
