// Widget tests run on the pinned headless screen with the program's own look.
#include "HeadlessScreen.h"
#include "controls/Look.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    trx::test::PinHeadlessScreen();
    QApplication app(argc, argv);
    ApplyLook(app);
    if (!trx::test::LookFontPresent())
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
