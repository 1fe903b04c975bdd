// Test main of the application layer: the pinned headless screen and the program's own look.
#include "HeadlessScreen.h"
#include "app/KeptFiles.h"
#include "app/ProfileFiles.h"
#include "controls/Look.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {
// Every test starts without reports of failed writes and without lists kept in memory.
class TForgetWrites : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        trx::SetWriteFailureReport(nullptr);
        trx::ResetWriteFailures();
        trx::ForgetUnsavedLists();
    }
};
} // namespace

int main(int argc, char** argv) {
    trx::test::PinHeadlessScreen();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvelant Trexavo"));
    ApplyLook(app);
    if (!trx::test::LookFontPresent())
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TForgetWrites);
    return RUN_ALL_TESTS();
}
