// Test main of the application layer: the pinned headless screen and the program's own look.
#include "HeadlessScreen.h"
#include "controls/Look.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    trx::test::PinHeadlessScreen();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvelant Trexavo"));
    ApplyLook(app);
    if (!trx::test::LookFontPresent())
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
