// The scan's file work against the file system's own floor, in one run.
// Usage: qlp_bench_scan [folder] [count]
#include "benchsupport.h"
#include "platform/dirlister.h"
#include "scan/filelistmodel.h"
#include "scan/filerow.h"
#include "scan/readahead.h"
#include "scan/logstamp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Every figure printed is the median over this many rounds.
constexpr int kRounds = 5;

// What the scan does for each file: read its stamp relative to the folder
// opened once, note how the file looked, fill its row.
qint64 scanRun(const DirectoryLister &lister, int &recognised)
{
    // The timer covers building the model, reading each stamp, publish and the count of recognised
    // rows.
    QElapsedTimer timer;
    timer.start();
    FileListModel list;
    // Rows come in the lister's order, and each file is opened by its native name relative to the
    // folder the lister holds open.
    for (int i = 0; i < lister.count(); ++i) {
        list.addRow(lister.name(i), lister.nativeName(i));
        std::optional<qlp::fs::FileState> state;
        // For a name with the rename prefix no file state is asked for, and the state stays empty
        // when it reaches FillFileRow.
        const StampSearch stamp = fFindLogStamp(*lister.folder(), lister.nativeName(i),
                                                hasRenamePrefix(lister.name(i)) ? nullptr : &state);
        FillFileRow(list, lister.name(i), stamp, state);
    }
    list.publish();
    // Rows count as recognised when their tag is set; the count is overwritten by each run, so the
    // printed figure is the last read-ahead run's.
    recognised = 0;
    for (int r = 0; r < list.rowCount(); ++r)
        recognised += list.at(r).tag ? 1 : 0;
    return timer.nsecsElapsed();
}

// The same through the read-ahead: heads read on worker threads, results
// taken in order.
qint64 readAheadRun(const DirectoryLister &lister, int &recognised)
{
    QElapsedTimer timer;
    timer.start();
    // The read-ahead is built over the same folder and listing, so result number i belongs to name
    // i.
    ReadAhead reads(lister.folder(), lister.listing());
    FileListModel list;
    for (int i = 0; i < lister.count(); ++i) {
        list.addRow(lister.name(i), lister.nativeName(i));
        // The wait is made in slices of 16 ms and repeats until the next result in order is ready.
        while (!reads.waitNext(std::chrono::milliseconds(16))) {
        }
        const HeadResult result = reads.takeNext();
        FillFileRow(list, lister.name(i), result.search, result.state);
    }
    list.publish();
    recognised = 0;
    for (int r = 0; r < list.rowCount(); ++r)
        recognised += list.at(r).tag ? 1 : 0;
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 100000;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QDir::temp().filePath(QStringLiteral("qlp-bench/scan-%1").arg(count));
    ensureLogFolder(folder, count);
    DirectoryLister lister;
    EventPump pump;
    // The listing is taken once, outside every timed part, and the same lister feeds every round
    // of both contenders.
    lister.load(folder, {pump});
    QStringList names;
    for (int i = 0; i < lister.count(); ++i)
        names << lister.name(i);

    int recognised = 0;
    readHeadsFloor(folder, names); // warms the cache
    std::vector<qint64> floors, scans, aheads;
    // In each round the floor, the scan and the read-ahead run back to back over the same warmed
    // cache, so their times can be compared.
    for (int round = 0; round < kRounds; ++round) {
        floors.push_back(readHeadsFloor(folder, names));
        scans.push_back(scanRun(lister, recognised));
        aheads.push_back(readAheadRun(lister, recognised));
    }
    // For example, a scan median of 450 ms against a floor of 300 ms prints a ratio of 1.50.
    const double floorMs = medianMs(floors), scanMs = medianMs(scans);
    std::printf("files: %lld, recognised: %d\n", qlonglong(names.size()), recognised);
    std::printf("floor (open, read 4 KiB, close): %.1f ms (median of %d)\n", floorMs, kRounds);
    std::printf("scan file work (stamp, file state, FillFileRow): %.1f ms (median of %d)\n", scanMs, kRounds);
    std::printf("ratio scan / floor: %.2f\n", scanMs / floorMs);
    // The read-ahead is measured against the same floor as the one-thread scan.
    std::printf("read-ahead (%d threads): %.1f ms, ratio %.2f\n", ReadAhead::kWidth, medianMs(aheads),
                medianMs(aheads) / floorMs);
    return 0;
}
