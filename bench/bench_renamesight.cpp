// A rename run as the user sees it: the real window (under X when DISPLAY is
// set, as under Xvfb; offscreen otherwise), started afresh for every run,
// its list loaded, "Rename!" clicked and the confirmation answered Yes; timed
// from the click to the summary box, the rescan included. Each run is timed
// against the floor in the same run: qlp_renamefloor, a small C program that
// opens, reads, renames with renameat2(RENAME_NOREPLACE), flushes the folder
// once and scans it again.
//
// Usage: qlp_bench_renamesight [--runs N] [--counts 25000,100000,...] [folder-for-the-logs]
// The logs are generated once per count (kept between invocations); each
// contender gets its own copy made of hard links to them, so that no run
// waits for hundreds of thousands of files to be written or freed.
#include "benchsupport.h"
#include "benchwindow.h"
#include "loggen.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTimeoutMs = 20 * 60 * 1000;

double cpuMs(int who)
{
    struct rusage usage;
    ::getrusage(who, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// `copy` anew: a hard link to each file of `pristine`, flushed.
void linkCopy(const QString &pristine, const QString &copy)
{
    QDir(copy).removeRecursively();
    QDir().mkpath(copy);
    const QByteArray from = QFile::encodeName(pristine), to = QFile::encodeName(copy);
    DIR *dir = ::opendir(from.constData());
    const int target = ::open(to.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!dir || target < 0)
        qFatal("cannot copy %s", from.constData());
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.' && ::linkat(::dirfd(dir), entry->d_name, target, entry->d_name, 0) != 0)
            qFatal("cannot link %s", entry->d_name);
    }
    ::fsync(target);
    ::close(target);
    ::closedir(dir);
    ::sync();
}

struct Floor
{
    double ms = 0;
    long renamed = 0;
};

Floor runFloor(const QString &folder)
{
    QProcess floor;
    floor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    floor.start(QStringLiteral(QLP_RENAMEFLOOR), {folder});
    if (!floor.waitForFinished(kTimeoutMs) || floor.exitCode() != 0)
        qFatal("the floor failed");
    const QStringList fields = QString::fromLocal8Bit(floor.readAllStandardOutput()).trimmed().split(u' ');
    if (fields.size() != 3)
        qFatal("the floor said nothing useful");
    return {fields[2].toDouble(), fields[1].toLong()};
}

struct Run
{
    double wallMs = 0;
    double cpuMs = 0;
    double peakMiB = 0;
    double worstWaitMs = 0;
};

int runChild(int argc, char **argv, const QString &folder, int count)
{
    QApplication app(argc, argv);
    BenchWindow window;
    if (window.reload(folder, count, kTimeoutMs) < 0)
        qFatal("the list did not load: \"%s\"", qPrintable(window.status()));
    auto *rename = window.frm.findChild<QPushButton *>(QStringLiteral("cmdRename"));

    // A 10 ms timer: the longest gap between its ticks is the longest the
    // window could not repaint or take a click.
    QElapsedTimer clock;
    qint64 lastTick = 0, worstGap = 0;
    QTimer ticks;
    ticks.setInterval(10);
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, &ticks, [&] {
        const qint64 now = clock.nsecsElapsed();
        worstGap = std::max(worstGap, now - lastTick);
        lastTick = now;
    });
    QTest::qWait(200); // the window settles after the scan
    window.messages.summary.clear();
    Run run;
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    clock.start();
    ticks.start();
    QTest::mouseClick(rename, Qt::LeftButton);
    QElapsedTimer waited;
    waited.start();
    while (window.messages.summary.isEmpty() && waited.elapsed() < kTimeoutMs)
        QTest::qWait(1);
    run.wallMs = double(clock.nsecsElapsed()) / 1e6;
    run.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;
    worstGap = std::max(worstGap, clock.nsecsElapsed() - lastTick);
    ticks.stop();
    run.worstWaitMs = double(worstGap) / 1e6 - 10.0;
    run.peakMiB = peakResidentMiB();
    if (window.messages.summary.isEmpty())
        qFatal("no summary came");
    std::printf("%.3f %.3f %.3f %.3f\n", run.wallMs, run.cpuMs, run.peakMiB, run.worstWaitMs);
    std::fprintf(stderr, "summary: %s\n", qPrintable(window.messages.summary.simplified()));
    window.frm.close();
    return 0;
}

Run runWindow(const QString &program, const QString &folder, int count)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {QStringLiteral("--child"), folder, QString::number(count)});
    if (!child.waitForFinished(kTimeoutMs) || child.exitCode() != 0)
        qFatal("the window's run failed");
    const QStringList fields = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed().split(u' ');
    if (fields.size() != 4)
        qFatal("the window's run said nothing useful");
    return {fields[0].toDouble(), fields[1].toDouble(), fields[2].toDouble(), fields[3].toDouble()};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, QString::fromLocal8Bit(argv[2]), atoi(argv[3]));

    int runs = 5;
    std::vector<int> counts = {25000, 100000, 250000};
    QString base = QDir::temp().filePath(QStringLiteral("qlp-bench"));
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, atoi(argv[++i]));
        } else if (arg == "--counts" && i + 1 < argc) {
            counts.clear();
            for (const QByteArray &c : QByteArray(argv[++i]).split(','))
                counts.push_back(c.toInt());
        } else {
            base = QString::fromLocal8Bit(arg);
        }
    }
    const QString program = QString::fromLocal8Bit(argv[0]);
    std::printf("platform: %s\n", qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("%-7s %4s %8s %9s %9s %6s %9s %6s %8s %8s\n", "files", "run", "renamed", "floor ms", "window ms",
                "ratio", "cpu ms", "cpu x", "peak MiB", "wait ms");
    for (const int count : counts) {
        const QString pristine = QDir(base).filePath(QStringLiteral("scan-%1").arg(count));
        const QString work = QDir(base).filePath(QStringLiteral("rename-sight-%1").arg(count));
        ensureLogFolder(pristine, count);
        std::vector<double> ratios, peaks, waits;
        for (int run = 1; run <= runs; ++run) {
            linkCopy(pristine, work);
            const double floorCpuBefore = cpuMs(RUSAGE_CHILDREN);
            const Floor floor = runFloor(work);
            const double floorCpu = cpuMs(RUSAGE_CHILDREN) - floorCpuBefore;
            linkCopy(pristine, work);
            const Run sight = runWindow(program, work, count);
            const double ratio = sight.wallMs / floor.ms;
            std::printf("%-7d %4d %8ld %9.1f %9.1f %6.2f %9.1f %6.2f %8.1f %8.1f\n", count, run, floor.renamed,
                        floor.ms, sight.wallMs, ratio, sight.cpuMs, sight.cpuMs / floorCpu, sight.peakMiB,
                        sight.worstWaitMs);
            std::fflush(stdout);
            ratios.push_back(ratio);
            peaks.push_back(sight.peakMiB);
            waits.push_back(sight.worstWaitMs);
        }
        QDir(work).removeRecursively();
        std::printf("%-7d %4s ratio median %.2f, slowest %.2f; peak largest %.1f MiB; worst wait %.1f ms\n", count,
                    "all", median(ratios), *std::max_element(ratios.begin(), ratios.end()),
                    *std::max_element(peaks.begin(), peaks.end()), *std::max_element(waits.begin(), waits.end()));
        std::fflush(stdout);
    }
    return 0;
}
