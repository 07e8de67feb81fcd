// A scan as the user sees it: the real window (under X when DISPLAY is set,
// as under Xvfb; offscreen otherwise), started afresh for every run with a
// fresh settings file, the folder typed and "Reload List" clicked. Each run
// is timed against the floor in the same run: one thread that lists the
// folder and, for each name, opens it relative to the folder, takes its
// length, reads the first 4 KiB when it is over 2048 bytes, and closes it.
//
// Usage: qlp_bench_firstsight [--runs N] [--counts 25000,100000,...] [folder-for-the-logs]
// Each run is a child process (the same program with --child), so that its
// peak memory and CPU time are the window's alone.
#include "benchsupport.h"
#include "benchwindow.h"
#include "scan/filelistmodel.h"
#include "scan/folderscan.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Floor
{
    double wallMs = 0;
    double cpuMs = 0;
    long files = 0;
};

// The least any program can do for this job, on one thread.
Floor physicalFloor(const QString &folder)
{
    Floor floor;
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        qFatal("cannot list %s", qPrintable(folder));
    const int dfd = ::dirfd(dir);
    char buffer[4096];
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = ::openat(dfd, entry->d_name, O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_size > 2048 && ::read(fd, buffer, sizeof buffer) < 0)
            std::printf("read failed\n");
        ::close(fd);
        ++floor.files;
    }
    ::closedir(dir);
    floor.wallMs = double(timer.nsecsElapsed()) / 1e6;
    floor.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;
    return floor;
}

// What one run of the window measured.
struct Sight
{
    double wallMs = 0;       // click to the last row shown and "Ready. …"
    double firstRowsMs = -1; // click to the first repaint that shows rows
    double cpuMs = 0;        // the whole process's CPU time over the scan
    double peakMiB = 0;      // the process's peak resident memory
    double worstWaitMs = 0;  // the longest the window went without its timers
};

// Notes when the list first paints with rows in it.
class FirstRows : public QObject
{
public:
    FirstRows(QTreeView *view, const QElapsedTimer &clock) : m_view(view), m_clock(clock)
    {
        view->viewport()->installEventFilter(this);
    }
    double ms = -1;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (ms < 0 && event->type() == QEvent::Paint && m_view->model()->rowCount() > 0)
            ms = double(m_clock.nsecsElapsed()) / 1e6;
        return false;
    }

private:
    QTreeView *m_view;
    const QElapsedTimer &m_clock;
};

int runChild(int argc, char **argv, const QString &folder, int count)
{
    QApplication app(argc, argv);
    BenchWindow window;
    auto *view = window.frm.findChild<QTreeView *>(QStringLiteral("lvFiles"));
    window.frm.findChild<QComboBox *>(QStringLiteral("cboFolder"))->setEditText(folder);
    auto *reload = window.frm.findChild<QPushButton *>(QStringLiteral("cmdReload"));

    QElapsedTimer clock;
    LoopWatch watch;
    QTest::qWait(200); // the window settles: fonts, first paint
    FirstRows firstRows(view, clock);

    Sight sight;
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    clock.start();
    watch.start();
    // The scan runs inside the click, pumping the window's events as it goes.
    QTest::mouseClick(reload, Qt::LeftButton);
    // The end: the last row and the status on screen.
    window.frm.repaint();
    sight.wallMs = double(clock.nsecsElapsed()) / 1e6;
    sight.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;
    sight.worstWaitMs = watch.stop();
    sight.firstRowsMs = firstRows.ms;
    sight.peakMiB = peakResidentMiB();
    if (window.status() != filesFoundText(count) || view->model()->rowCount() != count)
        qFatal("the scan ended with \"%s\" and %d rows", qPrintable(window.status()), view->model()->rowCount());
    std::printf("%.3f %.3f %.3f %.3f %.3f\n", sight.wallMs, sight.firstRowsMs, sight.cpuMs, sight.peakMiB,
                sight.worstWaitMs);
    window.frm.close();
    return 0;
}

Sight runWindow(const QString &program, const QString &folder, int count)
{
    const auto n = numbersFrom(program, {QStringLiteral("--child"), folder, QString::number(count)}, 5, 10 * 60 * 1000);
    return {n[0], n[1], n[2], n[3], n[4]};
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
    std::printf("%-7s %4s %9s %9s %6s %9s %9s %9s %6s %8s %9s %9s\n", "files", "run", "floor ms", "window ms",
                "ratio", "us/file", "first ms", "cpu ms", "cpu x", "peak MiB", "fcpu ms", "wait ms");
    for (const int count : args.counts) {
        const QString folder = QDir(args.base).filePath(QStringLiteral("scan-%1").arg(count));
        ensureLogFolder(folder, count);
        physicalFloor(folder); // warms the cache
        std::vector<double> ratios, perFile, firsts, cpus, peaks, waits;
        for (int run = 1; run <= args.runs; ++run) {
            const Floor floor = physicalFloor(folder);
            const Sight sight = runWindow(program, folder, count);
            const double ratio = sight.wallMs / floor.wallMs;
            const double cpuRatio = sight.cpuMs / floor.cpuMs;
            std::printf("%-7d %4d %9.1f %9.1f %6.2f %9.2f %9.1f %9.1f %6.2f %8.1f %9.1f %9.1f\n", count, run,
                        floor.wallMs, sight.wallMs, ratio, sight.wallMs * 1000.0 / count, sight.firstRowsMs,
                        sight.cpuMs, cpuRatio, sight.peakMiB, floor.cpuMs, sight.worstWaitMs);
            std::fflush(stdout);
            ratios.push_back(ratio);
            perFile.push_back(sight.wallMs * 1000.0 / count);
            firsts.push_back(sight.firstRowsMs);
            cpus.push_back(cpuRatio);
            peaks.push_back(sight.peakMiB);
            waits.push_back(sight.worstWaitMs);
        }
        std::printf("%-7d %4s ratio median %.2f, slowest %.2f; us/file median %.2f; first rows slowest %.1f ms; "
                    "cpu x median %.2f; peak slowest %.1f MiB; worst wait %.1f ms\n",
                    count, "all", median(ratios), *std::max_element(ratios.begin(), ratios.end()), median(perFile),
                    *std::max_element(firsts.begin(), firsts.end()), median(cpus),
                    *std::max_element(peaks.begin(), peaks.end()), *std::max_element(waits.begin(), waits.end()));
        std::fflush(stdout);
    }
    return 0;
}
