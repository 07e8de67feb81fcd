// How often a rename run killed at a random moment leaves an empty file
// under a new name (a placeholder made and not yet marked), and whether the
// next run clears it. Runs in a folder given on the command line, on the
// medium to be measured (an exFAT or FAT32 mount, say):
//
//   qlp_bench_killedruns FOLDER [ROUNDS] [LOGS]
//
// Each round writes LOGS logs into a fresh subfolder, renames them in a
// child with as many renames in flight as the window runs, kills the child
// with SIGKILL after a random delay within the time a whole run takes, and
// counts the empty files under new names; then the next run's clearing
// (what the window does before renaming) is made, and what is left counted.
#include "fs/folder.h"
#include "rename/renameengine.h"
#include "scan/filerow.h"
#include "scan/logstamp.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QByteArray logOf(int i)
{
    QByteArray text = "Quorbel KST-12-6-2\r\n"
        + QStringLiteral("03.04.2021 %1.%2.%3 Test start\r\n")
              .arg(i / 3600 % 24, 2, 10, QChar('0'))
              .arg(i / 60 % 60, 2, 10, QChar('0'))
              .arg(i % 60, 2, 10, QChar('0'))
              .toLatin1();
    while (text.size() < 3000)
        text += "0.000;1.000;2.000;3.000\r\n";
    return text;
}

// The renames of a run, RenameEngine::kWidth at a time, in this process.
void renameAll(const QString &folder, int logs)
{
    const std::shared_ptr<qlp::fs::Folder> opened = qlp::fs::Folder::open(QFile::encodeName(folder).toStdString());
    if (!opened)
        ::_exit(2);
    std::vector<RenameJob> jobs;
    for (int i = 0; i < logs; ++i) {
        const QByteArray content = logOf(i);
        const auto stamp = findLogStampIn([&, at = qint64(0)](char *buffer, qint64 max) mutable {
            const qint64 n = std::min<qint64>(max, content.size() - at);
            std::memcpy(buffer, content.constData() + at, size_t(n));
            at += n;
            return n;
        });
        jobs.push_back(RenameJob::of(i, QFile::encodeName(QStringLiteral("log%1.txt").arg(i)).toStdString(), *stamp));
    }
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < RenameEngine::kWidth; ++w) {
        workers.emplace_back([&] {
            for (int k; (k = next++) < logs;)
                renameFile(*opened, jobs[size_t(k)]);
        });
    }
    for (auto &worker : workers)
        worker.join();
    opened->endRenames();
}

int emptyUnderNewNames(const QString &folder)
{
    int count = 0;
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (info.fileName().startsWith(kRenamePrefix) && info.size() == 0)
            ++count;
    }
    return count;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [ROUNDS] [LOGS]\n", argv[0]);
        return 2;
    }
    const QString root = QFile::decodeName(argv[1]);
    // The runs' records in a state folder of the benchmark's own.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    const int logs = argc > 3 ? std::atoi(argv[3]) : 200;
    const auto writeRound = [&](const QString &folder) {
        QDir().mkpath(folder);
        for (int i = 0; i < logs; ++i) {
            QFile file(QDir(folder).filePath(QStringLiteral("log%1.txt").arg(i)));
            if (!file.open(QIODevice::WriteOnly) || file.write(logOf(i)) != logOf(i).size())
                return false;
        }
        return true;
    };
    // How long a whole run takes here: the kills fall within it.
    const QString timed = QDir(root).filePath("timed");
    if (!writeRound(timed))
        return 1;
    QElapsedTimer clock;
    clock.start();
    renameAll(timed, logs);
    const qint64 wholeRunUs = std::max<qint64>(1, clock.nsecsElapsed() / 1000);
    std::printf("a whole run of %d renames: %.1f ms\n", logs, double(wholeRunUs) / 1000);
    QDir(timed).removeRecursively();
    int leftByKill = 0, leftAfterNextRun = 0, roundsWithLeftover = 0;
    for (int round = 1; round <= rounds; ++round) {
        const QString folder = QDir(root).filePath(QStringLiteral("round %1").arg(round));
        if (!writeRound(folder))
            return 1;
        const pid_t child = ::fork();
        if (child == 0) {
            renameAll(folder, logs);
            ::_exit(0);
        }
        const auto delay = std::chrono::microseconds(QRandomGenerator::global()->bounded(wholeRunUs));
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const int empty = emptyUnderNewNames(folder);
        leftByKill += empty;
        roundsWithLeftover += empty > 0 ? 1 : 0;
        if (const auto opened = qlp::fs::Folder::open(QFile::encodeName(folder).toStdString()))
            opened->healLeftovers();
        const int after = emptyUnderNewNames(folder);
        leftAfterNextRun += after;
        QDir(folder).removeRecursively();
        std::printf("round %d: killed after %.1f ms: %d empty under new names, %d after the next run's clearing\n",
                    round, double(delay.count()) / 1000, empty, after);
    }
    std::printf("%d rounds: an empty file under a new name after %d of the kills (%d files); after the next run's "
                "clearing: %d files\n",
                rounds, roundsWithLeftover, leftByKill, leftAfterNextRun);
    return 0;
}
