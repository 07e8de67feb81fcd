// A rename run as the user sees it: the real window (under X when DISPLAY is
// set, as under Xvfb; offscreen otherwise), started afresh for every run,
// its list loaded, "Rename!" clicked and the confirmation answered Yes; timed
// from the click to the summary box, the rescan included. Each run is timed
// against the floor in the same run: qlp_renamefloor, a small C program that
// opens, reads, renames with renameat2(RENAME_NOREPLACE), flushes the folder
// once and scans it again.
//
// Usage: qlp_bench_renamesight [--runs N] [--counts 25000,100000,...] [--fresh] [folder-for-the-logs]
// The logs are generated once per count (kept between invocations); each
// contender gets its own copy made of hard links to them, so that no run
// waits for hundreds of thousands of files to be written or freed; with
// --fresh, a copy with the files' data, written anew and synced before the
// clock starts, as a user's folder just copied off a stick is.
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

// `copy` anew: each file of `pristine` written into it with its data, as a
// copy off a stick makes it, then everything synced.
void writeCopy(const QString &pristine, const QString &copy)
{
    QDir(copy).removeRecursively();
    ::sync();
    QDir().mkpath(copy);
    const QByteArray from = QFile::encodeName(pristine), to = QFile::encodeName(copy);
    DIR *dir = ::opendir(from.constData());
    const int target = ::open(to.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!dir || target < 0)
        qFatal("cannot copy %s", from.constData());
    std::vector<char> buffer(1 << 16);
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const int in = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC);
        const int out = ::openat(target, entry->d_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (in < 0 || out < 0)
            qFatal("cannot copy %s", entry->d_name);
        for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;) {
            if (::write(out, buffer.data(), size_t(got)) != got)
                qFatal("cannot write %s", entry->d_name);
        }
        ::close(in);
        ::close(out);
    }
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
    const auto n = numbersFrom(QStringLiteral(QLP_RENAMEFLOOR), {folder}, 3, kTimeoutMs);
    return {n[2], long(n[1])};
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

    LoopWatch watch;
    QTest::qWait(200); // the window settles after the scan
    window.messages.summary.clear();
    Run run;
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    watch.start();
    QTest::mouseClick(rename, Qt::LeftButton);
    QElapsedTimer waited;
    waited.start();
    while (window.messages.summary.isEmpty() && waited.elapsed() < kTimeoutMs)
        QTest::qWait(1);
    run.wallMs = double(clock.nsecsElapsed()) / 1e6;
    run.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;
    run.worstWaitMs = watch.stop();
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
    const auto n = numbersFrom(program, {QStringLiteral("--child"), folder, QString::number(count)}, 4, kTimeoutMs);
    return {n[0], n[1], n[2], n[3]};
}

} // namespace

int main(int argc, char **argv)
{
    chooseBenchPlatform();
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, QString::fromLocal8Bit(argv[2]), atoi(argv[3]));

    const SightArgs args = sightArgs(argc, argv);
    const QString program = QString::fromLocal8Bit(argv[0]);
    std::printf("platform: %s\n", qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("%-7s %4s %8s %9s %9s %6s %9s %6s %8s %8s\n", "files", "run", "renamed", "floor ms", "window ms",
                "ratio", "cpu ms", "cpu x", "peak MiB", "wait ms");
    for (const int count : args.counts) {
        const QString pristine = QDir(args.base).filePath(QStringLiteral("scan-%1").arg(count));
        const QString work = QDir(args.base).filePath(QStringLiteral("rename-sight-%1").arg(count));
        ensureLogFolder(pristine, count);
        std::vector<double> ratios, peaks, waits;
        const auto copy = args.fresh ? writeCopy : linkCopy;
        for (int run = 1; run <= args.runs; ++run) {
            copy(pristine, work);
            const double floorCpuBefore = cpuMs(RUSAGE_CHILDREN);
            const Floor floor = runFloor(work);
            const double floorCpu = cpuMs(RUSAGE_CHILDREN) - floorCpuBefore;
            copy(pristine, work);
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
        std::printf("%-7d %4s%s ratio median %.2f, slowest %.2f; peak largest %.1f MiB; worst wait %.1f ms\n", count,
                    "all", args.fresh ? " (written afresh)" : "", median(ratios), *std::max_element(ratios.begin(), ratios.end()),
                    *std::max_element(peaks.begin(), peaks.end()), *std::max_element(waits.begin(), waits.end()));
        std::fflush(stdout);
    }
    return 0;
}
