#include "benchsupport.h"

#include "loggen.h"
#include "platform/dirlister.h"
#include "platform/joinpath.h"
#include "scan/filelistmodel.h"
#include "scan/filerow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

std::vector<RenamePair> flaggedFiles(const FileListModel &files, const QString &folder)
{
    std::vector<RenamePair> pairs;
    for (int r = 0; r < files.rowCount(); ++r) {
        const FileRow &row = files.at(r);
        if (row.tag)
            pairs.push_back({joinPath(folder, row.text), joinPath(folder, rowCell2(row))});
    }
    return pairs;
}

double medianMs(std::vector<qint64> nanoseconds)
{
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return double(nanoseconds[nanoseconds.size() / 2]) / 1e6;
}

void ensureLogFolder(const QString &folder, int count)
{
    DirectoryLister lister;
    if (lister.setPath(folder)) {
        lister.refresh();
        if (lister.count() == count)
            return;
    }
    std::printf("generating %d files in %s\n", count, qPrintable(folder));
    std::fflush(stdout);
    freshLogFolder(folder, count);
}

void freshLogFolder(const QString &folder, int count)
{
    QDir(folder).removeRecursively();
    generateLogFolder(folder, count);
    ::sync();
}

qint64 readHeadsFloor(const QString &folder, const QStringList &names)
{
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    for (const QString &name : names) {
        const int fd = ::open(QFile::encodeName(joinPath(folder, name)).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::read(fd, buffer, sizeof buffer) < 0)
            std::printf("read failed\n");
        ::close(fd);
    }
    return timer.nsecsElapsed();
}

qint64 listAndReadHeadsFloor(const QString &folder, int &files)
{
    QElapsedTimer timer;
    timer.start();
    QStringList names;
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_type == DT_REG)
                names.append(QFile::decodeName(entry->d_name));
        }
        ::closedir(dir);
    }
    files = int(names.size());
    return timer.nsecsElapsed() + readHeadsFloor(folder, names);
}

qint64 copyFlushDeleteFloor(const std::vector<RenamePair> &pairs, int &moved)
{
    QElapsedTimer timer;
    timer.start();
    static char buffer[64 * 1024];
    moved = 0;
    for (const RenamePair &p : pairs) {
        const QByteArray source = QFile::encodeName(p.source);
        const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(QFile::encodeName(p.target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bool ok = in >= 0 && out >= 0;
        for (ssize_t got; ok && (got = ::read(in, buffer, sizeof buffer)) > 0;)
            ok = ::write(out, buffer, size_t(got)) == got;
        ok = ok && ::fdatasync(out) == 0;
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
        if (ok && ::unlink(source.constData()) == 0)
            ++moved;
    }
    return timer.nsecsElapsed();
}

qint64 renameFloor(const std::vector<RenamePair> &pairs, int &moved)
{
    QElapsedTimer timer;
    timer.start();
    moved = 0;
    for (const RenamePair &p : pairs) {
        if (::syscall(SYS_renameat2, AT_FDCWD, QFile::encodeName(p.source).constData(), AT_FDCWD,
                      QFile::encodeName(p.target).constData(), 1u /* RENAME_NOREPLACE */) == 0)
            ++moved;
    }
    return timer.nsecsElapsed();
}

double peakResidentMiB()
{
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}
