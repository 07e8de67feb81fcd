/*
 * Builds the benchmarks' test data and their file-system floors: log folders are made or reused,
 * then plain POSIX loops list, read heads and rename, timed with QElapsedTimer for comparison with
 * the window. The parallel floors share work through spread, an atomic counter handing each thread
 * the next index. The rest gathers numbers: medians, peak memory, CPU time, command-line arguments
 * and the figures a helper program prints.
 */
#include "benchsupport.h"

#include "loggen.h"
#include "platform/dirlister.h"
#include "scan/filelistmodel.h"
#include "scan/filerow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// Keeps model row order; each tagged row's text and its rowCell2 value, joined to the folder,
// become source and target.
std::vector<RenamePair> flaggedFiles(const FileListModel &files, const QString &folder)
{
    std::vector<RenamePair> pairs;
    for (int r = 0; r < files.rowCount(); ++r) {
        const FileRow &row = files.at(r);
        if (row.tag)
            pairs.push_back({folder + u'/' + row.text, folder + u'/' + rowCell2(row)});
    }
    return pairs;
}

// Taken by value so the caller's order stays; for an even count the upper middle is used, e.g.
// four runs give the third smallest. The vector must not be empty.
double medianMs(std::vector<qint64> nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return double(nanoseconds[nanoseconds.size() / 2]) / 1e6;
}

void ensureLogFolder(const QString &folder, int count)
{
    DirectoryLister lister;
    EventPump pump;
    // A folder that fails to list or holds a different count is made afresh.
    if (lister.load(folder, {pump}) == DirectoryLister::Load::Listed && lister.count() == count)
        return;
    std::printf("generating %d files in %s\n", count, qPrintable(folder));
    std::fflush(stdout);
    freshLogFolder(folder, count);
}

void freshLogFolder(const QString &folder, int count)
{
    // Removing first leaves no renamed files from an earlier run.
    QDir(folder).removeRecursively();
    generateLogFolder(folder, count);
    ::sync();
}

namespace {

// Opens, reads the first 4 KiB of and closes one file.
void readHead(const QByteArray &path)
{
    // One read of at most 4 KiB whose bytes are thrown away; only the cost of the I/O is measured.
    char buffer[4096];
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened is skipped but still counts in the caller's listing.
    if (fd < 0)
        return;
    if (::read(fd, buffer, sizeof buffer) < 0)
        std::printf("read failed\n");
    ::close(fd);
}

bool renameNoReplace(const RenamePair &pair)
{
    // Flag 1 refuses an existing target, so such a pair counts as not moved instead of overwriting
    // a file.
    return ::syscall(SYS_renameat2, AT_FDCWD, QFile::encodeName(pair.source).constData(), AT_FDCWD,
                     QFile::encodeName(pair.target).constData(), 1u /* RENAME_NOREPLACE */) == 0;
}

QStringList regularFiles(const QString &folder)
{
    QStringList names;
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            // Only entries reported as regular files count, which leaves out ".", "..", subfolders
            // and entries whose type is reported unknown.
            if (entry->d_type == DT_REG)
                names.append(QFile::decodeName(entry->d_name));
        }
        ::closedir(dir);
    }
    return names;
}

// Runs work(0) to work(items - 1) on `threads` threads, each taking the next item.
template <typename Work>
void spread(int items, int threads, Work work)
{
    // Each increment hands out a distinct index, so every item runs exactly once whatever the
    // thread count; with no threads nothing runs.
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // Captures by reference; the joins below keep next and work alive while threads run.
        pool.emplace_back([&] {
            for (int i = next++; i < items; i = next++)
                work(i);
        });
    }
    for (std::thread &thread : pool)
        thread.join();
}

} // namespace

qint64 readHeadsFloor(const QString &folder, const QStringList &names)
{
    QElapsedTimer timer;
    timer.start();
    for (const QString &name : names)
        readHead(QFile::encodeName(folder + u'/' + name));
    return timer.nsecsElapsed();
}

qint64 listAndReadHeadsFloor(const QString &folder, int &files)
{
    QElapsedTimer timer;
    timer.start();
    const QStringList names = regularFiles(folder);
    files = int(names.size());
    // Listing time plus the separately timed reads.
    return timer.nsecsElapsed() + readHeadsFloor(folder, names);
}

qint64 parallelListAndReadHeadsFloor(const QString &folder, int threads, int &files)
{
    QElapsedTimer timer;
    timer.start();
    const QStringList names = regularFiles(folder);
    files = int(names.size());
    spread(files, threads, [&](int i) { readHead(QFile::encodeName(folder + u'/' + names[i])); });
    // The one timer spans the listing and all threads up to their joins.
    return timer.nsecsElapsed();
}

qint64 renameFloor(const std::vector<RenamePair> &pairs, int &moved)
{
    QElapsedTimer timer;
    timer.start();
    // Pairs whose source is gone or whose target exists are not counted in moved.
    moved = int(std::count_if(pairs.begin(), pairs.end(), renameNoReplace));
    return timer.nsecsElapsed();
}

qint64 parallelRenameFloor(const std::vector<RenamePair> &pairs, int threads, int &moved)
{
    QElapsedTimer timer;
    timer.start();
    // Atomic because threads count at once; copied to moved only after spread has joined them.
    std::atomic<int> done{0};
    spread(int(pairs.size()), threads, [&](int i) {
        if (renameNoReplace(pairs[size_t(i)]))
            ++done;
    });
    moved = done;
    return timer.nsecsElapsed();
}

double peakResidentMiB()
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    // A high-water mark over the whole process life, so it never falls after a large list is
    // dropped.
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

SightArgs sightArgs(int argc, char **argv)
{
    SightArgs args;
    // Set before the loop so a positional argument replaces it; the last one wins.
    args.base = QDir::temp().filePath(QStringLiteral("qlp-bench"));
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            // Never fewer than one run: "--runs 0" or a non-number gives 1.
            args.runs = std::max(1, atoi(argv[++i]));
        } else if (arg == "--fresh") {
            args.fresh = true;
        } else if (arg == "--counts" && i + 1 < argc) {
            // The given list replaces the default, e.g. "--counts 25000,100000" gives two sizes; a
            // field that is not a number becomes 0.
            args.counts.clear();
            for (const QByteArray &c : QByteArray(argv[++i]).split(','))
                args.counts.push_back(c.toInt());
        } else {
            // Any other argument, an unknown option or a "--runs" with no value after it included,
            // becomes the base folder.
            args.base = QString::fromLocal8Bit(arg);
        }
    }
    return args;
}

void chooseBenchPlatform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
}

double cpuMs(int who)
{
    struct rusage usage;
    ::getrusage(who, &usage);
    // For example 2 s and 500000 us give 2500 ms.
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // Same upper middle as medianMs.
    return values[values.size() / 2];
}

std::vector<double> numbersFrom(const QString &program, const QStringList &arguments, int count, int timeoutMs)
{
    QProcess child;
    // The child's errors reach our terminal while its standard output is kept for parsing.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    if (!child.waitForFinished(timeoutMs) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        qFatal("%s failed", qPrintable(program));
    // Fields are split on single spaces, so a line "25000 22500 812.345" gives three numbers; a
    // field that is not a number reads as 0.
    const QStringList fields = QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed().split(u' ');
    if (fields.size() != count)
        qFatal("%s said nothing useful", qPrintable(program));
    std::vector<double> numbers;
    for (const QString &field : fields)
        numbers.push_back(field.toDouble());
    return numbers;
}
