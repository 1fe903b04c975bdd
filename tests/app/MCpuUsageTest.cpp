/*
 * Checks how processor load is derived from successive samples of tick counters, fed from memory
 * instead of the system. The fixture installs a data source that hands out queued samples. A load
 * comes from the difference between two of them, so the tests queue a pair and collect twice
 * before reading a result. The later tests cover the label text and the timer handler, which stops
 * its timer when a sample is unusable.
 */
#include "app/MCpuUsage.h"
#include "QtPrinters.h"

#include <QLabel>
#include <QTimer>
#include <deque>
#include <gtest/gtest.h>

namespace trx {
namespace {

// Recorded samples, handed out one per read; an empty optional stands for an unreadable file.
class CpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback captures this and looks at samples on each read, so a test may refill the
        // queue after set-up; TearDown has to detach it before the fixture is destroyed.
        SetCPUDataSourceForTests([this]() -> std::optional<QByteArray> {
            if (samples.empty())
                return std::nullopt;
            // Copied out of the optional by value: GCC 12 misreads a copy of the optional itself.
            const bool readable = samples.front().has_value();
            const QByteArray s = readable ? *samples.front() : QByteArray();
            // The last sample stays queued and is repeated, so a further read sees unchanged
            // counters, not an unreadable file.
            if (samples.size() > 1)
                samples.pop_front();
            if (!readable)
                return std::nullopt;
            return s;
        });
    }
    void TearDown() override { SetCPUDataSourceForTests({}); }
    std::deque<std::optional<QByteArray>> samples;
};

// Two processors: cpu0 spends 75 of 100 ticks idle (25 %), cpu1 50 of 100 (50 %).
const QByteArray kFirst = "cpu  200 0 100 1000 0 0 0 0 0 0\n"
                          "cpu0 100 0 50 500 0 0 0 0 0 0\n"
                          "cpu1 100 0 50 500 0 0 0 0 0 0\n"
                          "intr 12345 0 0\n"
                          "ctxt 999\n";
// Guest time (ninth field) is already inside user time and not counted again.
const QByteArray kSecond = "cpu  250 10 105 1100 25 10 0 0 7 0\n"
                           "cpu0 120 0 55 560 15 0 0 0 0 0\n"
                           "cpu1 130 10 50 540 10 10 0 0 7 0\n"
                           "intr 12345 0 0\n";

// Load is the tick step without its idle and iowait part. For the total, ticks go from 1300 to
// 1500 and idle plus iowait from 1000 to 1125, giving 75 / 200 = 0.375.
TEST_F(CpuTest, LoadOfEachProcessorAndTheTotalLast) {
    samples = {kFirst, kSecond};
    CollectCPUData();
    CollectCPUData();
    ASSERT_EQ(GetCPUCount(), 3);
    EXPECT_DOUBLE_EQ(GetCPUUsage(0), 0.25);
    EXPECT_DOUBLE_EQ(GetCPUUsage(1), 0.5);
    EXPECT_DOUBLE_EQ(GetCPUUsage(2), 0.375);
    // Valid indices run from 0 to 2, the total included; these are the nearest ones outside.
    for (int bad : {-1, 3}) {
        try {
            GetCPUUsage(bad);
            ADD_FAILURE() << bad;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "CPU index out of bounds");
        }
    }
}

// Where idle steps back, all ticks go from 160 to 180 but idle plus iowait falls from 150 to 120.
// The plain ratio would be 50 / 20 = 2.5, so the load must be capped at 1.0.
TEST_F(CpuTest, IdleFullAndUnchangedSamples) {
    struct Case {
        QByteArray a, b;
        double load;
    } cases[] = {
        {"cpu 10 0 0 100 0 0 0 0\n", "cpu 10 0 0 200 0 0 0 0\n", 0.0},   // idle
        {"cpu 10 0 0 100 0 0 0 0\n", "cpu 60 0 0 150 0 0 0 0\n", 0.5},   // half
        {"cpu 10 0 0 100 0 0 0 0\n", "cpu 110 0 0 100 0 0 0 0\n", 1.0},  // full
        {"cpu 10 0 0 100 0 0 0 0\n", "cpu 10 0 0 100 0 0 0 0\n", 0.0},   // no tick: no division
        {"cpu 10 0 0 100 50 0 0 0\n", "cpu 60 0 0 100 20 0 0 0\n", 1.0}, // idle stepped back
        {"cpu 1 2 3 4\n", "cpu 11 2 3 4\n", 1.0},                        // old kernels' four fields
    };
    for (const Case& c : cases) {
        SetUp();
        samples = {c.a, c.b};
        CollectCPUData();
        CollectCPUData();
        EXPECT_DOUBLE_EQ(GetCPUUsage(GetCPUCount() - 1), c.load) << c.b.constData();
    }
}

// In the second sample cpu0 has no numbers and cpu9 no fields: neither may add an entry or disturb
// cpu1, which is matched by name although its line comes first.
TEST_F(CpuTest, VanishedAndMalformedLinesAreSafe) {
    samples = {kFirst, "cpu  250 10 105 1100 25 10 0 0\ncpu1 130 10 50 540 10 10 0 0 7 0\ncpu0 x y\ncpu9\n"};
    CollectCPUData();
    CollectCPUData();
    ASSERT_EQ(GetCPUCount(), 3);
    EXPECT_DOUBLE_EQ(GetCPUUsage(0), 0.0); // cpu0 went offline: keeps its values
    EXPECT_DOUBLE_EQ(GetCPUUsage(1), 0.5);
}

// The number is padded to five places. The 0.125 row decides the rounding: 12.5 would become 12 if
// halves went to the even neighbour, while 37.5 gives 38 either way.
TEST_F(CpuTest, LabelRoundsHalvesAwayFromZero) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {{0.0, "CPU:    0%"},
                 {0.125, "CPU:   13%"},
                 {0.375, "CPU:   38%"},
                 {0.5, "CPU:   50%"},
                 {1.0, "CPU:  100%"}};
    for (const Case& c : cases)
        EXPECT_EQ(FormatCPULabel(c.v), QString(c.text)) << c.v;
}

TEST_F(CpuTest, TimerShowsTheTotalAndReportsAFailureOnce) {
    QLabel lblCPU;
    QTimer tmrCPU;
    tmrCPU.start(1000);
    QStringList reports;
    auto report = [&](const QString& m) { reports << m; };

    samples = {kFirst, kSecond};
    // Takes kFirst as the baseline, so a single tick already has a difference to show.
    InitCPUUsage();
    CPUTimerTick(lblCPU, tmrCPU, report);
    EXPECT_EQ(lblCPU.text(), QString("CPU:   38%"));
    EXPECT_TRUE(tmrCPU.isActive());
    EXPECT_TRUE(reports.isEmpty());

    struct Case {
        std::optional<QByteArray> sample;
        const char* message;
    } cases[] = {
        {std::nullopt, "Unable to read performance data"},
        {QByteArray("garbage\n\x01\x02 cpu0\n"), "Unable to locate the \"Processor\" performance object"}};
    for (const Case& c : cases) {
        reports.clear();
        // The previous case stopped the timer, so it must run again for the stop to be observable.
        tmrCPU.start(1000);
        samples = {c.sample};
        CPUTimerTick(lblCPU, tmrCPU, report);
        EXPECT_EQ(reports, QStringList{c.message});
        EXPECT_FALSE(tmrCPU.isActive()) << "a stopped timer raises no second report";
        EXPECT_EQ(lblCPU.text(), CPULabelUnavailable);
    }
}

} // namespace
} // namespace trx
