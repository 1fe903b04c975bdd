/*
 * Takes a TXGraphic through enter, leave, press, release, enable and check steps, comparing the
 * picture it shows and the notifications it sends after each. The fixture gives every state
 * picture its own solid colour, so one pixel of Picture() names the state. Scripts go through
 * run(), which clears the log, performs one action and checks both results; each step starts from
 * the state the previous one left. Grabs then confirm what is really drawn.
 */
#include "controls/XGraphic.h"
#include "TestUtil.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QColor kNormal(10, 20, 30), kOver(40, 50, 60), kClick(70, 80, 90), kDisabled(100, 110, 120);

struct Step {
    const char* action; // enter leave press release disable enable check uncheck
    char shown;         // N O C D, or '-' for nothing shown
    const char* events; // what fired during the step: E enter, L leave, K click
};

class XGraphicButton : public ::testing::Test {
protected:
    QWidget parent;
    // Owned by the parent widget, which deletes it.
    TXGraphic* button = new TXGraphic(&parent);
    std::string events;

    void SetUp() override {
        parent.resize(60, 60);
        button->SetPictureOver(solidImage(23, 23, kOver));
        button->SetPictureClick(solidImage(23, 23, kClick));
        button->SetPictureDisabled(solidImage(23, 23, kDisabled));
        button->SetPictureNormal(solidImage(23, 23, kNormal));
        button->OnMouseEnter = [this] { events += 'E'; };
        button->OnMouseLeave = [this] { events += 'L'; };
        QObject::connect(button, &TXGraphic::clicked, [this] { events += 'K'; });
        parent.show();
    }

    // Events are sent to the button directly, so the results do not depend on where the real
    // pointer is.
    void act(const std::string& a) {
        if (a == "enter") {
            QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(button, &e);
        } else if (a == "leave") {
            QEvent e(QEvent::Leave);
            QApplication::sendEvent(button, &e);
        } else if (a == "press") {
            QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
        } else if (a == "release") {
            QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
        } else if (a == "disable" || a == "enable") {
            button->setEnabled(a == "enable");
        } else if (a == "check" || a == "uncheck") {
            button->SetChecked(a == "check");
        } else {
            // Catches a misspelt action. It returns only from act(), so the script carries on with
            // its next step.
            FAIL() << a;
        }
    }

    // Reads the picture the button has selected, not the screen. An unknown colour gives '?',
    // which no script expects, so it fails.
    char shown() const {
        const QImage& p = button->Picture();
        if (p.isNull())
            return '-';
        const QColor c = pixelAt(p, 0, 0);
        return c == kNormal ? 'N' : c == kOver ? 'O' : c == kClick ? 'C' : c == kDisabled ? 'D' : '?';
    }

    void run(const std::vector<Step>& steps) {
        for (size_t i = 0; i < steps.size(); ++i) {
            // Cleared for each step, so the log holds only what this action caused.
            events.clear();
            act(steps[i].action);
            EXPECT_EQ(shown(), steps[i].shown) << "step " << i << " " << steps[i].action;
            EXPECT_EQ(events, steps[i].events) << "step " << i << " " << steps[i].action;
        }
    }
};

} // namespace

TEST_F(XGraphicButton, DefaultBoundsAndNormalPicture) {
    // A separate button without pictures or parent, so nothing the fixture sets can hide the
    // defaults.
    TXGraphic fresh;
    EXPECT_EQ(fresh.geometry(), QRect(0, 0, 23, 23));
    EXPECT_FALSE(fresh.Checked());
    EXPECT_EQ(shown(), 'N');
    EXPECT_EQ(pixelAt(grabAndKeep(*button, "xgraphic_normal"), 11, 11), kNormal);
}

TEST_F(XGraphicButton, MouseAndEnabledSequence) {
    // Enter and leave are reported even while disabled, but a press does nothing. Enabling shows
    // the normal picture although the last enter left the pointer inside.
    run({{"enter", 'O', "E"},
         {"press", 'C', ""},
         {"release", 'O', "K"},
         {"leave", 'N', "L"},
         {"enter", 'O', "E"},
         {"disable", 'D', ""},
         {"press", 'D', ""},
         {"leave", 'D', "L"}, // fires, but keeps the disabled picture
         {"enter", 'D', "E"},
         {"enable", 'N', ""}});
    EXPECT_EQ(pixelAt(grabAndKeep(*button, "xgraphic_after_enable"), 11, 11), kNormal);
}

TEST_F(XGraphicButton, LatchIgnoresTheMouse) {
    // While checked, enter and leave neither change the picture nor call back. The last enter is
    // silent too, because disabling and enabling did not clear the check.
    run({{"check", 'C', ""},
         {"enter", 'C', ""},
         {"press", 'C', ""},
         {"release", 'C', "K"}, // a click is still a click
         {"leave", 'C', ""},
         {"uncheck", 'C', ""}, // no picture change until the next transition
         {"enter", 'O', "E"},
         {"check", 'C', ""},
         {"disable", 'D', ""},
         {"enable", 'N', ""}, // Enabled still switches between Normal and Disabled while latched
         {"enter", 'N', ""}});
}

TEST_F(XGraphicButton, CheckWhileDisabledKeepsTheDisabledPicture) {
    // Checking must not bring up the click picture while the button is disabled.
    run({{"disable", 'D', ""}, {"check", 'D', ""}});
}

TEST_F(XGraphicButton, EmptyOverPictureShowsTheParent) {
    // A filled parent in a colour unlike any state picture makes whatever shows through
    // recognisable.
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, QColor(1, 200, 3));
    parent.setPalette(pal);
    button->SetPictureOver(QImage());
    // The empty picture is shown as it is, with no fall back to the normal one, and the enter
    // callback still fires.
    run({{"enter", '-', "E"}});
    const QImage img = grabAndKeep(parent, "xgraphic_empty_over");
    EXPECT_EQ(pixelAt(img, 11, 11), QColor(1, 200, 3));
}

TEST_F(XGraphicButton, PicturesAreCopiesAndStretchFills) {
    QImage mine = solidImage(23, 23, kNormal);
    button->SetPictureNormal(mine);
    // Writing to the caller's image afterwards must not reach the button's picture.
    mine.fill(Qt::red);
    EXPECT_EQ(pixelAt(button->PictureNormal(), 0, 0), kNormal);
    EXPECT_EQ(shown(), 'N');

    button->resize(40, 17);
    // A 4 x 4 picture in a 40 x 17 button: unstretched it leaves (30, 10) to the parent, stretched
    // it reaches the last pixel, (39, 16).
    button->SetPictureNormal(solidImage(4, 4, kOver));
    EXPECT_EQ(pixelAt(grabAndKeep(*button, "xgraphic_unstretched"), 30, 10),
              parent.palette().color(QPalette::Window));
    button->SetStretch(true);
    const QImage img = grabAndKeep(*button, "xgraphic_stretched");
    EXPECT_EQ(pixelAt(img, 39, 16), kOver);
    EXPECT_EQ(pixelAt(img, 0, 0), kOver);
}

TEST_F(XGraphicButton, PressDoesNotReachTheWindowBehind) {
    // Qt hands a mouse press that a widget ignores on to its parent, so any press counted here
    // would mean the button had let it through.
    struct Recorder : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } window;
    auto* b = new TXGraphic(&window);
    window.show();
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(window.presses, 0);
}
