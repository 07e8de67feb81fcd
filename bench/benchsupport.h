#pragma once

#include "platform/messageservice.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

// Says Yes to every question and keeps the last summary shown.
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

struct RenamePair
{
    QString source;
    QString target;
};

class FileListModel;

// The files a rename run would rename, and their new names.
std::vector<RenamePair> flaggedFiles(const FileListModel &files, const QString &folder);

double medianMs(std::vector<qint64> nanoseconds);

// Makes `count` logs in `folder` unless it already holds exactly that many files.
void ensureLogFolder(const QString &folder, int count);
// A fresh folder of logs whose data is on disk, so no contender pays for the generator's writes.
void freshLogFolder(const QString &folder, int count);

// The file system's own floors, each a loop with no parsing at all.
// Opens, reads the first 4 KiB of and closes each named file.
qint64 readHeadsFloor(const QString &folder, const QStringList &names);
// Lists the folder, then reads the heads of its files as above.
qint64 listAndReadHeadsFloor(const QString &folder, int &files);
// The same on `threads` threads at once, each taking the next file: on a share
// where each request waits for its answer, what many requests in flight allow.
qint64 parallelListAndReadHeadsFloor(const QString &folder, int threads, int &files);

// Gives each source its target name with one no-replace rename.
qint64 renameFloor(const std::vector<RenamePair> &pairs, int &moved);
// The same on `threads` threads at once.
qint64 parallelRenameFloor(const std::vector<RenamePair> &pairs, int threads, int &moved);

// The most memory the process has held at once, in MiB.
double peakResidentMiB();

// What the benchmarks that start the window afresh for each run are told:
// [--runs N] [--counts 25000,100000,...] [folder-for-the-logs].
struct SightArgs
{
    int runs = 5;
    std::vector<int> counts = {25000, 100000, 250000};
    QString base; // $TMPDIR/qlp-bench unless given
    // Each contender's folder written afresh (its files copied with their
    // data, then synced) rather than made of hard links: as a user's folder
    // is, just copied off an instrument or a stick.
    bool fresh = false;
};
SightArgs sightArgs(int argc, char **argv);
// Where a window started for a benchmark shows: under X when DISPLAY is set
// (as under Xvfb), offscreen otherwise.
void chooseBenchPlatform();

// The CPU time, user and system, of `who` (RUSAGE_SELF, RUSAGE_CHILDREN) in ms.
double cpuMs(int who);
double median(std::vector<double> values);

// Runs `program` with `arguments` and returns the numbers it printed on its
// standard output; stops the benchmark when it fails or prints other than
// `count` of them.
std::vector<double> numbersFrom(const QString &program, const QStringList &arguments, int count, int timeoutMs);
