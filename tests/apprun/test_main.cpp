// Test main of the program frame: the program's own application object (every exception of an
// event handler goes to its OnException) on the pinned headless screen, with the look.
#include "HeadlessScreen.h"
#include "app/AppRuntime.h"
#include "controls/Look.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    trx::test::PinHeadlessScreen();
    trx::InitMainThread();
    trx::TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvelant Trexavo"));
    ApplyLook(app);
    if (!trx::test::LookFontPresent())
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
