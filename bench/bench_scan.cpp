// The scan's file work against the file system's own floor, in one run.
// Usage: qlp_bench_scan [folder] [count]
#include "loggen.h"
#include "platform/dirlister.h"
#include "platform/joinpath.h"
#include "scan/filelistmodel.h"
#include "scan/filerow.h"
#include "scan/logstamp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRounds = 5;

// Opens, reads the first 4 KiB of and closes every file: no parsing at all.
qint64 floorRun(const QString &folder, const QStringList &names, int &bytes)
{
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    bytes = 0;
    for (const QString &name : names) {
        const int fd = ::open(QFile::encodeName(joinPath(folder, name)).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        bytes += int(::read(fd, buffer, sizeof buffer));
        ::close(fd);
    }
    return timer.nsecsElapsed();
}

qint64 scanRun(const QString &folder, const QStringList &names, int &recognised)
{
    QElapsedTimer timer;
    timer.start();
    FileListModel list;
    for (const QString &name : names) {
        list.addRow(name);
        FillFileRow(list, name, fFindLogStamp(joinPath(folder, name)));
    }
    list.publish();
    recognised = 0;
    for (int r = 0; r < list.rowCount(); ++r)
        recognised += list.at(r).tag ? 1 : 0;
    return timer.nsecsElapsed();
}

double median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return double(v[v.size() / 2]) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 100000;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QDir::temp().filePath(QStringLiteral("qlp-bench/scan-%1").arg(count));
    DirectoryLister lister;
    if (!lister.setPath(folder) || (lister.refresh(), lister.count() != count)) {
        std::printf("generating %d files in %s\n", count, qPrintable(folder));
        QDir(folder).removeRecursively();
        generateLogFolder(folder, count);
        lister.setPath(folder);
        lister.refresh();
    }
    QStringList names;
    for (int i = 0; i < lister.count(); ++i)
        names << lister.name(i);

    int bytes = 0, recognised = 0;
    floorRun(folder, names, bytes); // warms the cache
    std::vector<qint64> floors, scans;
    for (int round = 0; round < kRounds; ++round) {
        floors.push_back(floorRun(folder, names, bytes));
        scans.push_back(scanRun(folder, names, recognised));
    }
    const double floorMs = median(floors), scanMs = median(scans);
    std::printf("files: %lld, recognised: %d\n", qlonglong(names.size()), recognised);
    std::printf("floor (open, read 4 KiB, close): %.1f ms (median of %d)\n", floorMs, kRounds);
    std::printf("scan file work (fFindLogStamp + FillFileRow): %.1f ms (median of %d)\n", scanMs, kRounds);
    std::printf("ratio scan / floor: %.2f\n", scanMs / floorMs);
    return 0;
}
