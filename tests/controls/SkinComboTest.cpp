/*
 * Checks how TSkinCombo and TSkinDropButton paint a QComboBox and a QPushButton from a skin
 * picture of three state rows by three slices. Each of the nine slices has its own solid colour,
 * so one sampled pixel tells both the row and the slice it came from. Events are sent straight to
 * the widgets, and the tests then compare LastPaintState() with the pixels of a grab. A grab
 * paints too, so the state that an event paints at once has to be read before grabbing.
 */
#include "TestUtil.h"
#include "controls/SkinComboBox.h"
#include "controls/SkinDropButton.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Nine solid slices: row r (0 hover, 1 normal, 2 pressed), slice s (left, middle, right).
QColor slice(int row, int s) {
    // Red depends only on the slice and green only on the row, so no two slices match. For example
    // slice(1, 0) is (40, 130, 180) and slice(2, 2) is (200, 200, 100).
    return QColor(40 + 80 * s, 60 + 70 * row, 200 - 30 * s - 20 * row);
}

QImage comboSkin() {
    // Three slices of 23 across and three rows of 22 down.
    QImage skin(69, 66, QImage::Format_RGB32);
    QPainter p(&skin);
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s)
            p.fillRect(23 * s, 22 * r, 23, 22, slice(r, s));
    return skin;
}

// Every state other than hover and normal falls to row 2, psDisabled included, so the result means
// something only for states drawn from the skin.
int rowOfState(int state) {
    return state == psHover ? 0 : state == psNormal ? 1 : 2;
}

// Left cap, middle and right cap columns of a frame painted in `state`, sampled on row y.
void expectFrame(const QImage& img, int state, int y, const char* what) {
    const int w = img.width();
    const int r = rowOfState(state);
    for (int x = 0; x < w; ++x) {
        // The caps keep their 23 pixels and the middle takes the rest. At width 102 the left cap
        // is 0 to 22, the middle 23 to 78 and the right cap 79 to 101.
        const int s = x < 23 ? 0 : x < w - 23 ? 1 : 2;
        // Stops at the first wrong column, so one misplaced slice does not produce hundreds of
        // messages.
        ASSERT_EQ(pixelAt(img, x, y), slice(r, s)) << what << " state " << state << " x " << x;
    }
}

void sendEvent(QWidget* w, QEvent::Type type) {
    // Focus and enter handlers receive their own event classes, so a plain QEvent of those types
    // would not do.
    if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
        QFocusEvent e(type, Qt::OtherFocusReason);
        QApplication::sendEvent(w, &e);
    } else if (type == QEvent::Enter) {
        QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(w, &e);
    } else {
        QEvent e(type);
        QApplication::sendEvent(w, &e);
    }
}

class SkinnedCombo : public ::testing::Test {
protected:
    QWidget window;
    // Owned by the window, which deletes it with the fixture.
    QComboBox* combo = new QComboBox(&window);

    void SetUp() override {
        window.resize(400, 60);
        combo->setGeometry(10, 10, 355, 24);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 2000));
    }
    QImage grab(const char* name) { return grabAndKeep(*combo, name); }
};

} // namespace

TEST(SkinFrame, SlicesPerStateOnBothSizes) {
    for (QSize size : {QSize(355, 24), QSize(102, 24)})
        for (int state : {psNormal, psHover, psPressed}) {
            QImage img(size, QImage::Format_RGB32);
            // Black is none of the slice colours, so a pixel left unpainted fails the check.
            img.fill(Qt::black);
            QPainter p(&img);
            renderSkinFrame(p, comboSkin(), state, size);
            p.end();
            expectFrame(img, state, 0, "top");
            // The frame is 24 high and a slice only 22, so row 23 shows that the slices are
            // stretched downwards too.
            expectFrame(img, state, 23, "bottom");
        }
    // In the disabled state the frame paints nothing, so the black fill must survive.
    QImage img(50, 24, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    renderSkinFrame(p, comboSkin(), psDisabled, img.size());
    p.end();
    EXPECT_EQ(pixelAt(img, 25, 10), QColor(Qt::black));
}

TEST_F(SkinnedCombo, StatesFollowPointerFocusAndDown) {
    TSkinCombo skin(combo);
    skin.SetSkinPicture(comboSkin());
    EXPECT_TRUE(skin.Outside()); // away from the pointer from the start
    expectFrame(grab("skincombo_normal"), psNormal, 1, "first");

    // The two states differ only for FocusIn: it paints pressed at once, but the next paint goes
    // back to what the pointer says, normal when it is away and hover when it is inside.
    const struct {
        QEvent::Type event;
        int painted; // the state that event paints at once
        int next;    // what the following ordinary paint shows
    } steps[] = {
        {QEvent::Enter, psHover, psHover},      {QEvent::Leave, psNormal, psNormal},
        {QEvent::FocusIn, psPressed, psNormal}, {QEvent::FocusOut, psNormal, psNormal},
        {QEvent::Enter, psHover, psHover},      {QEvent::FocusIn, psPressed, psHover},
        {QEvent::Leave, psNormal, psNormal},
    };
    for (const auto& s : steps) {
        const int before = skin.PaintCount();
        sendEvent(combo, s.event);
        // The count has to rise during sendEvent itself; no event loop runs in between.
        EXPECT_GT(skin.PaintCount(), before) << s.event;
        EXPECT_EQ(skin.LastPaintState(), s.painted) << s.event;
        expectFrame(grab("skincombo_step"), s.next, 1, "next");
        EXPECT_EQ(skin.LastPaintState(), s.next) << s.event;
    }

    // While down is set, pointer and focus events keep the pressed row. Only disabling the combo
    // overrides it, as checked at the end.
    skin.SetDown(true);
    for (QEvent::Type t : {QEvent::Enter, QEvent::Leave, QEvent::FocusOut}) {
        sendEvent(combo, t);
        EXPECT_EQ(skin.LastPaintState(), psPressed) << t;
    }
    expectFrame(grab("skincombo_down"), psPressed, 1, "down");
    combo->setEnabled(false);
    grab("skincombo_down_disabled");
    EXPECT_EQ(skin.LastPaintState(), psDisabled);
}

TEST_F(SkinnedCombo, BeingShownOrMovedPaintsHoverOnce) {
    TSkinCombo skin(combo);
    skin.SetSkinPicture(comboSkin());
    combo->move(12, 10);
    // The move itself paints hover although the pointer is elsewhere; the grab that follows is
    // back to normal.
    EXPECT_EQ(skin.LastPaintState(), psHover);
    expectFrame(grab("skincombo_after_move"), psNormal, 1, "after move");
}

TEST_F(SkinnedCombo, ItemPictureIsWhiteKeyedAndTextFollowsIt) {
    TSkinCombo skin(combo);
    skin.SetSkinPicture(comboSkin());
    QImage picture = solidImage(16, 16, Qt::white);
    // The temporary painter ends with this statement, so the image is free again for setPixel.
    QPainter(&picture).fillRect(4, 4, 8, 8, QColor(200, 0, 0));
    picture.setPixel(0, 0, qRgb(254, 255, 255));
    // The picture travels as the item's user data, which is why clearing that data further down
    // removes it.
    combo->addItem(QStringLiteral("Profile"), picture);
    const QImage img = grab("skincombo_picture");
    const QColor cap = slice(rowOfState(psNormal), 0);
    // The picture's corner lands at (3, 5). Its red square, 4 to 11 both ways, therefore covers x
    // 7 to 14 and y 9 to 16, and (18, 20) is its last pixel.
    EXPECT_EQ(pixelAt(img, 3, 5), QColor(254, 255, 255)); // off-white stays opaque
    EXPECT_EQ(pixelAt(img, 4, 5), cap);                   // white shows the skin
    EXPECT_EQ(pixelAt(img, 18, 20), cap);
    EXPECT_EQ(pixelAt(img, 7, 9), QColor(200, 0, 0));
    EXPECT_EQ(pixelAt(img, 14, 16), QColor(200, 0, 0));
    EXPECT_EQ(pixelAt(img, 15, 17), cap);

    // The text: first inked column at 21 (or one before, from smoothing), nothing below y 5.
    const auto firstInk = [&](const QImage& im, int fromX) {
        // Scans column by column, so the first hit is the leftmost ink. Anything that is not a
        // colour of the normal row counts as ink.
        for (int x = fromX; x < im.width(); ++x)
            for (int y = 0; y < im.height(); ++y) {
                const QColor c = pixelAt(im, x, y);
                if (c != slice(1, 0) && c != slice(1, 1) && c != slice(1, 2))
                    return QPoint(x, y);
            }
        return QPoint(-1, -1);
    };
    // Starts right after the picture, which ends at column 18.
    const QPoint ink = firstInk(img, 19);
    EXPECT_GE(ink.x(), 20);
    EXPECT_LE(ink.x(), 22);

    // Without a picture the text moves left, from about 21 to about 17.
    combo->setItemData(0, QVariant());
    const QImage plain = grab("skincombo_text");
    EXPECT_EQ(pixelAt(plain, 7, 9), slice(1, 0));
    const QPoint textInk = firstInk(plain, 0);
    EXPECT_GE(textInk.x(), 16);
    EXPECT_LE(textInk.x(), 18);

    combo->clear();
    expectFrame(grab("skincombo_empty"), psNormal, 12, "no items: frame only");
}

TEST_F(SkinnedCombo, DisabledShowsOnlyTheTextOnAClearBackground) {
    TSkinCombo skin(combo);
    skin.SetSkinPicture(comboSkin());
    combo->addItem(QStringLiteral("Profile"));
    combo->setEnabled(false);
    const QImage img = grab("skincombo_disabled");
    EXPECT_EQ(skin.LastPaintState(), psDisabled);
    const QColor window = combo->palette().color(QPalette::Window);
    // The three points lie in what would be the left cap, the middle and the right cap; none may
    // show the skin.
    EXPECT_EQ(pixelAt(img, 5, 2), window);
    EXPECT_EQ(pixelAt(img, 100, 20), window);
    EXPECT_EQ(pixelAt(img, 350, 2), window);
    bool inked = false;
    // The text starts near column 17, and one differing pixel on row 10 is enough.
    for (int x = 17; x < 60; ++x)
        inked |= pixelAt(img, x, 10) != window;
    EXPECT_TRUE(inked);
}

TEST_F(SkinnedCombo, FreedSkinGivesTheComboItsOwnLook) {
    {
        // The inner scope destroys the skin while the combo lives on.
        TSkinCombo skin(combo);
        skin.SetSkinPicture(comboSkin());
        EXPECT_EQ(pixelAt(grab("skincombo_before_free"), 100, 1), slice(1, 1));
    }
    const QImage own = grab("skincombo_after_free");
    // Compared with all nine colours, so a leftover of any state would be noticed.
    for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s)
            EXPECT_NE(pixelAt(own, 100, 12), slice(r, s));
}

TEST(SkinnedButton, PressedRowUntilAfterTheClickHandler) {
    QWidget window;
    window.resize(200, 60);
    auto* button = new QPushButton(QStringLiteral("Save As"), &window);
    button->setGeometry(10, 10, 102, 24);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 2000));
    TSkinDropButton skin(button);
    skin.SetSkinPicture(comboSkin());
    expectFrame(grabAndKeep(*button, "skinbutton_normal"), psNormal, 1, "button");

    int stateInHandler = -1;
    // Stays false if the handler does not run, so the check below also proves that the click
    // arrived.
    bool pressedInHandler = false;
    // The handler runs inside mouseRelease, before that call returns, and so sees the state in the
    // middle of the release.
    QObject::connect(button, &QPushButton::clicked, [&] {
        stateInHandler = skin.LastPaintState();
        pressedInHandler = skin.Pressed();
    });
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_TRUE(button->isDown()); // the button handled the press itself
    EXPECT_TRUE(skin.Pressed());
    EXPECT_EQ(skin.LastPaintState(), psPressed);
    expectFrame(grabAndKeep(*button, "skinbutton_pressed"), psPressed, 1, "held");
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(stateInHandler, psPressed);
    EXPECT_TRUE(pressedInHandler);
    // Pressed ends only after the handler, and the button is already repainted as normal when
    // mouseRelease returns.
    EXPECT_FALSE(skin.Pressed());
    EXPECT_EQ(skin.LastPaintState(), psNormal);

    // Moved away from the pointer, it looks normal, not hovered.
    button->move(12, 10);
    EXPECT_TRUE(skin.Outside());
    EXPECT_EQ(skin.LastPaintState(), psNormal);
}
