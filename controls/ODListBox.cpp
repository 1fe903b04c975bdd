#include "controls/ODListBox.h"

#include "controls/Colors.h"

#include <QAbstractItemDelegate>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Item colours of the menu lists; the text on them is the highlight text.
constexpr TColor kSelectedBack = 0x00D6A529u;
constexpr TColor kHotBack = 0x00FAD7B8u;

class ODDelegate : public QAbstractItemDelegate {
public:
    explicit ODDelegate(TODListBox* list) : QAbstractItemDelegate(list), list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        list_->DrawListItem(*painter, index.row(), option.rect, list_->StateOf(index.row()));
    }

    // As wide as the room the view has now, beside its vertical bar once that shows: never wider,
    // so the list never needs a horizontal bar.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return QSize(list_->viewport()->width(), list_->MeasureListItem(index.row()));
    }

private:
    TODListBox* list_;
};

} // namespace

TODListBox::TODListBox(QWidget* parent) : QListWidget(parent) {
    setUniformItemSizes(false);
    setSpacing(0);
    setItemDelegate(new ODDelegate(this));
    setMouseTracking(true);
    // Heights are cached by the view: text changes must lay the items out again.
    connect(model(), &QAbstractItemModel::dataChanged, this, [this] { scheduleDelayedItemsLayout(); });
}

void TODListBox::DoSpecifyGraphic(int index, QImage& LeftGraphic, QImage& RightGraphic) {
    if (OnSpecifyGraphic)
        OnSpecifyGraphic(this, index, LeftGraphic, RightGraphic);
}

int TODListBox::MeasureListItem(int index) const {
    const QListWidgetItem* it = item(index);
    const QString text = it ? it->text() : QString();
    const int th = QFontMetrics(font()).height();
    const int n = 1 + int(text.count('\r'));
    return n >= 2 ? (th + LineGap) * n + SingleLineExtraHeight / 2 : th + SingleLineExtraHeight;
}

TODListBox::ItemState TODListBox::StateOf(int index) const {
    const QListWidgetItem* it = item(index);
    if (it && it->isSelected())
        return stSelected;
    if (FHotTrack && index == FLastSel)
        return stHot;
    return stNormal;
}

void TODListBox::DrawListItem(QPainter& painter, int index, const QRect& rect, ItemState state) {
    const QListWidgetItem* it = item(index);
    if (!it)
        return;
    QImage left, right;
    DoSpecifyGraphic(index, left, right);

    // Exclusive edges, as the rectangle arithmetic of the layout expects.
    int l = rect.x() + ItemMargin;
    int r = rect.x() + rect.width();
    const int top = rect.y() + ItemMargin / 2;
    if (!left.isNull()) {
        // One pixel wider and taller than the picture, unsmoothed.
        painter.drawImage(QRect(l, top, left.width() + 1, left.height() + 1), left);
        l += left.width() + ItemMargin;
    }
    if (!right.isNull()) {
        painter.drawImage(r - right.width(), top, right);
        r -= right.width() + ItemMargin;
    }

    const QColor back = state == stSelected ? colorFromTColor(kSelectedBack, palette())
                        : state == stHot    ? colorFromTColor(kHotBack, palette())
                                            : palette().color(QPalette::Base);
    const QColor ink = state == stNormal ? colorFromTColor(clWindowText, palette())
                                         : colorFromTColor(clHighlightText, palette());
    const QRect textArea(l, rect.y(), std::max(0, r - l), rect.height());
    painter.fillRect(textArea, back);

    painter.save();
    // Text stays between the pictures: a long line must not cover the right picture.
    painter.setClipRect(textArea);
    painter.setPen(ink);
    QFont f = font();
    painter.setFont(f);
    const QFontMetrics fm(f);
    const int th = fm.height();
    const QStringList parts = it->text().split('\r');
    if (parts.size() == 1) {
        painter.drawText(l, top + fm.ascent(), parts[0]);
    } else {
        for (int k = 0; k < parts.size(); ++k) {
            QString part = parts[k];
            // The LF of a CR LF starts the next part; it is not drawn.
            if (part.startsWith('\n'))
                part.remove(0, 1);
            QFont lineFont = f;
            lineFont.setBold(k == 0);
            lineFont.setUnderline(k == 0);
            painter.setFont(lineFont);
            painter.drawText(l, top + k * (th + LineGap) + QFontMetrics(lineFont).ascent(), part);
        }
    }
    painter.restore();
}

void TODListBox::mouseMoveEvent(QMouseEvent* event) {
    QListWidget::mouseMoveEvent(event);
    if (!FHotTrack)
        return;
    const int i = indexAt(event->position().toPoint()).row();
    if (i == -1 || i == FLastSel)
        return;
    const int previous = FLastSel;
    FLastSel = i;
    if (previous != -1 && item(previous) && !item(previous)->isSelected())
        viewport()->update(visualRect(model()->index(previous, 0)));
    viewport()->update(visualRect(model()->index(i, 0)));
}

void TODListBox::changeEvent(QEvent* event) {
    QListWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        doItemsLayout();
}
