// The rename run against the file system's own floor, in one run.
// Usage: qlp_bench_rename [folder] [count]
#include "benchsupport.h"
#include "platform/dirlister.h"
#include "platform/eventpump.h"
#include "platform/messageservice.h"
#include "platform/statusline.h"
#include "rename/renamerun.h"
#include "platform/controls.h"
#include "scan/filelistmodel.h"
#include "scan/filerow.h"
#include "scan/folderscan.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTreeView>

#include <cstdio>
#include <vector>

constexpr int kRounds = 5;

int main(int argc, char **argv)
{
    // Without a platform set, the window's widgets go offscreen, so the benchmark runs with no
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The count defaults to 10,000 logs; a count that is not a number reads as 0.
    const int count = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10000;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QDir::temp().filePath(QStringLiteral("qlp-bench/rename-%1").arg(count));

    QComboBox box;
    box.setEditable(true);
    QTreeView view;
    view.setUniformRowHeights(true); // as the window's list
    FileListModel files;
    view.setModel(&files);
    StatusLine status;
    QProgressBar progress;
    DirectoryLister lister;
    YesMessages messages;
    EventPump pump;
    OperationState state;
    // The list, status, progress bar, lister and message box are built here on their own and
    // gathered into the Controls that scanFolder and runRename both take.
    Controls c{&box, &view, &files, &status, &progress, &lister, &messages, &pump, &state};

    std::vector<qint64> floors, runs, rescans;
    int moved = 0;
    // Each round makes the folder twice: the floor renames the first copy's flagged files, so
    // runRename gets a second, untouched copy listed by the same scan.
    for (int round = 0; round < kRounds; ++round) {
        freshLogFolder(folder, count);
        scanFolder(c, folder);
        const std::vector<RenamePair> pairs = flaggedFiles(files, folder);
        floors.push_back(renameFloor(pairs, moved));

        freshLogFolder(folder, count);
        scanFolder(c, folder);
        box.setEditText(folder);
        QElapsedTimer timer;
        timer.start();
        runRename(c);
        const qint64 whole = timer.nsecsElapsed();
        // The rescan at the run's end is timed apart: the same scan of the
        // same renamed folder, again.
        timer.restart();
        scanFolder(c, folder);
        rescans.push_back(timer.nsecsElapsed());
        // The run's own time is the whole minus the rescan: a whole of 900 ms with a rescan of 300
        // ms counts as 600 ms.
        runs.push_back(whole - rescans.back());
        std::printf("round %d: floor %.1f ms, run %.1f ms, rescan %.1f ms\n", round + 1,
                    double(floors.back()) / 1e6, double(runs.back()) / 1e6, double(rescans.back()) / 1e6);
    }
    QDir(folder).removeRecursively();

    // Medians of the five rounds, so one slow round does not move the result; a ratio of 1.20
    // means the run took a fifth longer than the floor.
    const double floorMs = medianMs(floors), runMs = medianMs(runs);
    std::printf("files: %d, renamed by the floor: %d\n", count, moved);
    std::printf("run: %s\n", qPrintable(messages.summary));
    std::printf("floor (renameat2 with RENAME_NOREPLACE): %.1f ms (median of %d)\n", floorMs, kRounds);
    std::printf("rename run (runRename without its rescan): %.1f ms (median of %d)\n", runMs, kRounds);
    std::printf("rescan: %.1f ms (median of %d)\n", medianMs(rescans), kRounds);
    std::printf("ratio run / floor: %.2f\n", runMs / floorMs);
    return 0;
}
