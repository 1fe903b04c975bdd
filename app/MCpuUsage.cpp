/*
 * Measures processor load by comparing two successive samples of the kernel's cumulative tick
 * counters. Each collection reads the text, parses it, moves the current sample to the previous
 * one and updates the current one; the usage of an index is then computed from that pair. All of
 * it shares one static state, whose instance list is fixed by the first sample. The count and
 * usage queries take that first sample themselves if none exists, but only a further collection
 * gives a load for a recent interval.
 */
#include "app/MCpuUsage.h"

#include <QFile>
#include <QLabel>
#include <QList>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace trx {

namespace {

// cur and prev have the same length and order, so one index addresses the same instance in both. A
// count of -1 means that no sample has been taken.
struct CpuState {
    std::function<std::optional<QByteArray>()> source;
    int count = -1; // instances, fixed at the first sample
    std::vector<TCpuTimes> cur, prev;
};

CpuState& State() {
    static CpuState s;
    return s;
}

std::optional<QByteArray> ReadProcStat() {
    QFile f(QStringLiteral("/proc/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A /proc file reports size 0, so read until the end rather than by size.
    QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

// The bare "cpu" passes because the loop has nothing to check; a name such as "cpufreq" fails at
// its first letter.
bool IsCpuName(const QByteArray& name) {
    if (!name.startsWith("cpu"))
        return false;
    for (qsizetype i = 3; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

} // namespace

std::vector<TCpuTimes> ParseProcStat(const QByteArray& text) {
    std::vector<TCpuTimes> cpus;
    std::optional<TCpuTimes> total;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.isEmpty() || !IsCpuName(f[0]))
            continue;
        // user nice system idle are always there; iowait irq softirq steal since long ago.
        if (f.size() < 5)
            continue;
        // Columns absent from a short line stay 0. For "cpu0 100 0 50 800 50 0 0 0", idle is 800 +
        // 50 = 850 and total is 1000.
        uint64_t v[8] = {};
        bool good = true;
        for (int i = 0; good && i < 8 && i + 1 < f.size(); ++i)
            v[i] = f[i + 1].toULongLong(&good);
        if (!good)
            continue;
        TCpuTimes t;
        t.name = f[0];
        t.idle = v[3] + v[4];
        for (uint64_t x : v)
            t.total += x; // guest and guest_nice are already inside user and nice
        if (t.name == "cpu")
            total = t;
        else
            cpus.push_back(t);
    }
    if (!total)
        throw std::runtime_error("Unable to locate the \"Processor\" performance object");
    cpus.push_back(*total);
    return cpus;
}

double CpuLoad(const TCpuTimes& prev, const TCpuTimes& cur) {
    // Counters may step back (iowait does), so a negative delta counts as none.
    const double dTotal = cur.total > prev.total ? double(cur.total - prev.total) : 0.0;
    const double dIdle = cur.idle > prev.idle ? double(cur.idle - prev.idle) : 0.0;
    if (dTotal <= 0)
        return 0;
    return std::clamp(1.0 - dIdle / dTotal, 0.0, 1.0);
}

void CollectCPUData() {
    CpuState& s = State();
    std::optional<QByteArray> text = s.source ? s.source() : ReadProcStat();
    if (!text)
        throw std::runtime_error("Unable to read performance data");
    // Reading and parsing finish before the state is touched, so an exception leaves the last two
    // samples intact.
    std::vector<TCpuTimes> sample = ParseProcStat(*text);
    if (s.count < 0) {
        s.count = static_cast<int>(sample.size());
        s.cur.assign(sample.begin(), sample.end());
        // The previous sample starts at zero, so until a second collection the load covers the
        // whole time since boot.
        s.prev = std::vector<TCpuTimes>(s.cur.size());
        for (size_t i = 0; i < s.cur.size(); ++i)
            s.prev[i].name = s.cur[i].name;
        return;
    }
    // Matched by name: a line that went missing (a processor taken offline) keeps its values.
    s.prev = s.cur;
    for (TCpuTimes& c : s.cur) {
        auto it =
            std::find_if(sample.begin(), sample.end(), [&](const TCpuTimes& t) { return t.name == c.name; });
        // An instance missing from the sample ends with equal values in both samples and so shows
        // load 0; one that was absent at the first sample is never added.
        if (it != sample.end())
            c = *it;
    }
}

int GetCPUCount() {
    if (State().count < 0)
        CollectCPUData();
    return State().count;
}

double GetCPUUsage(int Index) {
    CpuState& s = State();
    if (s.count < 0)
        CollectCPUData();
    if (Index < 0 || Index >= s.count)
        throw std::out_of_range("CPU index out of bounds");
    return CpuLoad(s.prev[Index], s.cur[Index]);
}

void ReleaseCPUData() {}

void InitCPUUsage() {
    CpuState& s = State();
    s.count = -1;
    s.cur.clear();
    s.prev.clear();
    // After a failure the count stays -1, so the next collection becomes the first sample.
    try {
        CollectCPUData();
    } catch (const std::exception&) {
    }
}

void SetCPUDataSourceForTests(std::function<std::optional<QByteArray>()> source) {
    CpuState& s = State();
    s = CpuState{};
    s.source = std::move(source);
}

QString FormatCPULabel(double usage) {
    // Rounding comes first because printf would round an exact half to even: 0.125 is 12.5 percent
    // and shows as 13, not 12.
    return QString::asprintf("CPU:%5.0f%%", std::round(usage * 100.0));
}

void CPUTimerTick(QLabel& lblCPU, QTimer& tmrCPU, const std::function<void(const QString&)>& report) {
    try {
        CollectCPUData();
        for (int i = 0, n = GetCPUCount(); i < n; ++i)
            lblCPU.setText(FormatCPULabel(GetCPUUsage(i)));
    } catch (const std::exception& e) {
        // Stopped before reporting, since a report that opens a modal box runs an event loop in
        // which the timer could fire again.
        tmrCPU.stop();
        lblCPU.setText(CPULabelUnavailable);
        if (report)
            report(QString::fromUtf8(e.what()));
    }
}

} // namespace trx
