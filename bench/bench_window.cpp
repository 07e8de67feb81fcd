// The real window, offscreen: "Reload List" over 25,000, 50,000 and 100,000
// logs and "Rename!" over 10,000, each against the file system's floor in
// the same run, with the event loop's worst wait and the peak memory.
// Usage: qlp_bench_window [folder-for-the-logs]
#include "benchsupport.h"
#include "benchwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

// Each size and the rename run are timed this many rounds and the median kept, so one outlying
// round does not set the figure.
constexpr int kRounds = 3;
// Ten minutes for each scan or rename wait; a wait that runs out counts as a failed run.
constexpr int kTimeoutMs = 10 * 60 * 1000;

qint64 loadList(BenchWindow &window, const QString &folder, int count)
{
    // A negative time means the status never read the expected count in time, so the bench stops
    // and shows that status rather than record the round.
    const qint64 taken = window.reload(folder, count, kTimeoutMs);
    if (taken < 0)
        qFatal("scan ended with \"%s\"", qPrintable(window.status()));
    return taken;
}

} // namespace

int main(int argc, char **argv)
{
    // Set only when the user has not chosen a platform, and before QApplication exists, since it
    // picks the platform when it is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::temp().filePath(QStringLiteral("qlp-bench"));

    // One window is reused for every size and round; LoopWatch only ticks while reload's wait runs
    // the event loop.
    BenchWindow window;
    LoopWatch watch;
    std::printf("%-8s %12s %12s %7s %12s %14s\n", "files", "floor ms", "scan ms", "ratio", "us per file",
                "worst wait ms");
    for (const int count : {25000, 50000, 100000}) {
        const QString folder = QDir(base).filePath(QStringLiteral("scan-%1").arg(count));
        ensureLogFolder(folder, count);
        int listed = 0;
        // The rounds below overwrite listed, so this first pass only warms the cache.
        listAndReadHeadsFloor(folder, listed); // warms the cache
        std::vector<qint64> floors, scans;
        double worstWait = 0;
        for (int round = 0; round < kRounds; ++round) {
            // The floor is taken just before each scan so both meet the same cache and load.
            floors.push_back(listAndReadHeadsFloor(folder, listed));
            watch.start();
            scans.push_back(loadList(window, folder, count));
            worstWait = std::max(worstWait, watch.stop());
        }
        const double floorMs = medianMs(floors), scanMs = medianMs(scans);
        // For example a 200 ms floor and a 500 ms scan of 25000 files print ratio 2.50 and 20.00
        // us per file.
        std::printf("%-8d %12.1f %12.1f %7.2f %12.2f %14.1f\n", count, floorMs, scanMs, scanMs / floorMs,
                    scanMs * 1000.0 / count, worstWait);
        std::fflush(stdout);
    }
    std::printf("peak resident memory with 100000 rows: %.1f MiB\n", peakResidentMiB());

    const int renameCount = 10000;
    const QString renameFolder = QDir(base).filePath(QStringLiteral("rename-%1").arg(renameCount));
    std::vector<qint64> floors, runs;
    int moved = 0;
    // The folder is made afresh twice a round because both the floor and the window rename the
    // flagged files, and each needs the original names.
    for (int round = 0; round < kRounds; ++round) {
        freshLogFolder(renameFolder, renameCount);
        loadList(window, renameFolder, renameCount);
        // The floor renames the very pairs the window's own list flagged; moved keeps the last
        // round's count.
        floors.push_back(renameFloor(flaggedFiles(window.files(), renameFolder), moved));

        freshLogFolder(renameFolder, renameCount);
        loadList(window, renameFolder, renameCount);
        const qint64 run = window.rename(renameFolder, kTimeoutMs);
        if (run < 0)
            qFatal("the rename run showed no summary");
        runs.push_back(run);
    }
    // Only the rename folder goes; the scan folders stay for ensureLogFolder to reuse next run.
    QDir(renameFolder).removeRecursively();
    const double floorMs = medianMs(floors), runMs = medianMs(runs);
    std::printf("rename %d files (%d flagged): floor %.1f ms, window run %.1f ms (rescan included), ratio %.2f\n",
                renameCount, moved, floorMs, runMs, runMs / floorMs);
    std::printf("run: %s\n", qPrintable(window.messages.summary));
    window.frm.close();
    return 0;
}
