// Test main of the small-screen window tests: one headless screen of 1024x600, the size of many
// small laptops, with the program's own look.
#include "HeadlessScreen.h"
#include "controls/Look.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    trx::test::PinHeadlessScreen();
    const QString config = QDir::tempPath() + QStringLiteral("/trx-screen-1024x600.json");
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    f.write(R"({"screens": [{"name": "Small", "x": 0, "y": 0, "width": 1024, "height": 600,
                "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    f.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Morvelant Trexavo"));
    ApplyLook(app);
    if (!trx::test::LookFontPresent())
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
