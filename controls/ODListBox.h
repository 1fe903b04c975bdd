// A list whose items the list draws itself: an optional picture left and right (asked from the owner
// per item) and text of one or more CR-separated lines, the first bold and underlined when there are
// several. With hot tracking the item under the mouse shows a light highlight.
#pragma once

#include <QImage>
#include <QListWidget>
#include <functional>

class TODListBox;

// The owner hands the pictures of item `index`; they stay the owner's.
using TSpecifyGraphic =
    std::function<void(TODListBox* Sender, int index, QImage& LeftGraphic, QImage& RightGraphic)>;

class TODListBox : public QListWidget {
    Q_OBJECT
public:
    // How an item is drawn.
    enum ItemState { stNormal, stHot, stSelected };

    static constexpr int ItemMargin = 8;
    static constexpr int SingleLineExtraHeight = 11;
    static constexpr int LineGap = 3;

    explicit TODListBox(QWidget* parent = nullptr);

    int LastSel() const { return FLastSel; }
    void SetLastSel(int value) { FLastSel = value; } // nothing redrawn
    bool HotTrack() const { return FHotTrack; }
    void SetHotTrack(bool value) { FHotTrack = value; }
    TSpecifyGraphic OnSpecifyGraphic;
    void SetOnSpecifyGraphic(TSpecifyGraphic handler) { OnSpecifyGraphic = std::move(handler); }

    void DoSpecifyGraphic(int index, QImage& LeftGraphic, QImage& RightGraphic);
    // The height of item `index` in the list's font.
    int MeasureListItem(int index) const;
    // Draws item `index` into `rect` (viewport coordinates).
    void DrawListItem(QPainter& painter, int index, const QRect& rect, ItemState state);
    // The look item `index` is drawn with now.
    ItemState StateOf(int index) const;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int FLastSel = -1;
    bool FHotTrack = false;
};
