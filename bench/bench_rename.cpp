// The rename run against the file system's own floor, in one run.
// Usage: qlp_bench_rename [folder] [count]
#include "loggen.h"
#include "platform/dirlister.h"
#include "platform/eventpump.h"
#include "platform/joinpath.h"
#include "platform/messageservice.h"
#include "rename/renamerun.h"
#include "scan/controls.h"
#include "scan/filelistmodel.h"
#include "scan/filerow.h"
#include "scan/folderscan.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Says Yes and remembers the last text, so the summary can be printed.
class YesMessages : public MessageService
{
public:
    bool show(MessageStyle style, const QString &text) override
    {
        if (style == MessageStyle::Information)
            summary = text;
        return true;
    }
    QString summary;
};

struct Pair
{
    QString source;
    QString target;
};

// A fresh folder whose data is on disk, so neither contender pays for the
// generator's writes.
void prepare(const QString &folder, int count)
{
    QDir(folder).removeRecursively();
    generateLogFolder(folder, count);
    ::sync();
}

// The files the run renames, and their new names.
std::vector<Pair> flaggedFiles(Controls &c, const QString &folder)
{
    scanFolder(c, folder);
    std::vector<Pair> pairs;
    for (int r = 0; r < c.files->rowCount(); ++r) {
        const FileRow &row = c.files->at(r);
        if (row.tag)
            pairs.push_back({joinPath(folder, row.text), joinPath(folder, rowCell2(row))});
    }
    return pairs;
}

// Copy, flush, delete: what any copy-then-delete must cost at least.
qint64 floorRun(const std::vector<Pair> &pairs, int &moved)
{
    QElapsedTimer timer;
    timer.start();
    static char buffer[64 * 1024];
    moved = 0;
    for (const Pair &p : pairs) {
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

double median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return double(v[v.size() / 2]) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10000;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QDir::temp().filePath(QStringLiteral("qlp-bench/rename-%1").arg(count));

    QComboBox box;
    box.setEditable(true);
    QTreeView view;
    FileListModel files;
    view.setModel(&files);
    QLabel status;
    QProgressBar progress;
    DirectoryLister lister;
    YesMessages messages;
    EventPump pump;
    OperationState state;
    Controls c{&box, &view, &files, &status, &progress, &lister, &messages, &pump, &state};

    std::vector<qint64> floors, runs;
    int moved = 0;
    for (int round = 0; round < 3; ++round) {
        prepare(folder, count);
        const std::vector<Pair> pairs = flaggedFiles(c, folder);
        floors.push_back(floorRun(pairs, moved));

        prepare(folder, count);
        flaggedFiles(c, folder);
        box.setEditText(folder);
        QElapsedTimer timer;
        timer.start();
        runRename(c);
        runs.push_back(timer.nsecsElapsed());
        std::printf("round %d: floor %.1f ms, run %.1f ms\n", round + 1, double(floors.back()) / 1e6,
                    double(runs.back()) / 1e6);
    }
    QDir(folder).removeRecursively();

    const double floorMs = median(floors), runMs = median(runs);
    std::printf("files: %d, renamed by the floor: %d\n", count, moved);
    std::printf("run: %s\n", qPrintable(messages.summary));
    std::printf("floor (copy, fdatasync, unlink): %.1f ms (median of 3)\n", floorMs);
    std::printf("rename run (runRename, rescan included): %.1f ms (median of 3)\n", runMs);
    std::printf("ratio run / floor: %.2f\n", runMs / floorMs);
    return 0;
}
