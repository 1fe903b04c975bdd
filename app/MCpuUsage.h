#pragma once
// Processor load from /proc/stat. The instances are the "cpuN" lines in order and then the
// aggregate "cpu" line last, so whoever shows the last instance shows the total load.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QTimer;

namespace trx {

struct TCpuTimes {
    QByteArray name;    // "cpu0", ..., "cpu"
    uint64_t idle = 0;  // idle + iowait
    uint64_t total = 0; // user nice system idle iowait irq softirq steal
};

// The instances of one /proc/stat text; malformed lines are skipped. Throws
// "Unable to locate the "Processor" performance object" without an aggregate "cpu" line.
std::vector<TCpuTimes> ParseProcStat(const QByteArray& text);

// The load between two samples of one instance, in [0, 1]; 0 when no tick passed.
double CpuLoad(const TCpuTimes& prev, const TCpuTimes& cur);

// Takes one sample. Throws "Unable to read performance data" when the source cannot be read.
void CollectCPUData();
// Instances at the first sample (taken now when none was).
int GetCPUCount();
// The load of instance Index between the last two samples; throws "CPU index out of bounds".
double GetCPUUsage(int Index);
void ReleaseCPUData();
// Forgets every sample and takes the first one now, so the first tick shows the load of its own
// second rather than the average since boot. A failure here is left to the first tick.
void InitCPUUsage();

// Tests feed recorded samples; nullopt stands for an unreadable source. An empty function
// restores /proc/stat. Resets the samples.
void SetCPUDataSourceForTests(std::function<std::optional<QByteArray>()> source);

// "CPU:%5.0f%%" of the load, halves rounded away from zero.
QString FormatCPULabel(double usage);
// Text of the label once the meter has stopped.
inline const QString CPULabelUnavailable = QStringLiteral("CPU:  N/A");

// Body of the main window's CPU timer: one sample, then the label shows each instance in turn,
// ending on the total. On a failure the timer stops, the label shows CPULabelUnavailable and the
// failure is reported once (a persistent failure must not raise one box per second).
void CPUTimerTick(QLabel& lblCPU, QTimer& tmrCPU, const std::function<void(const QString&)>& report);

} // namespace trx
