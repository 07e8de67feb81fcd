// The real window on a slow share: slowfs (bench/slowfs) mirrors a folder of
// 2,000 logs and delays every request. "Reload List" and "Rename!" are timed
// against what 32 requests in flight at once allow, each contender starting
// after the kernel's caches of the share have expired. Runs as root (FUSE).
// Usage: qlp_bench_slowshare [folder] [delay-ms]
#include "benchsupport.h"
#include "benchwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// measureScan stops with a Failure when the share lists any other number of files than this.
constexpr int kFiles = 2000;
constexpr int kThreads = 32;
constexpr int kRounds = 3;
// Given to slowfs as --cache-s, and waited out by letCachesExpire: one second plus 200 ms, 1,200
// ms in all.
constexpr int kCacheSeconds = 1;
constexpr int kTimeoutMs = 10 * 60 * 1000;
// The targets are only printed beside the ratios; nothing here checks them.
constexpr double kScanTarget = 1.5;
constexpr double kRenameTarget = 2.0;

// Carries its text up to main, which prints it and exits with 1.
struct Failure : std::runtime_error
{
    explicit Failure(const QString &text) : std::runtime_error(text.toStdString()) {}
};

// Kept as plain bytes so that a signal handler can still unmount.
char g_fusermount[PATH_MAX];
// A path in g_mounted marks a mount still to undo; lazyUnmount empties it, so a second call does
// nothing.
char g_mounted[PATH_MAX];

// Detaches the mount even while files on it are open; safe in a signal handler.
void lazyUnmount()
{
    if (!g_mounted[0] || !g_fusermount[0])
        return;
    // fork, execl and waitpid are used in place of QProcess, as this can run inside a signal
    // handler; a child whose exec fails exits with 127.
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(g_fusermount, "fusermount3", "-u", "-z", g_mounted, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    // Emptied whether or not fusermount3 succeeded or the fork worked, so the unmount is tried
    // once at most.
    g_mounted[0] = '\0';
}

void onDeadlySignal(int signal)
{
    // With the default handler back and the signal raised again, the process ends by the same
    // signal it received.
    lazyUnmount();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Holds the handler that was in place before main installed onMessage; the messages go on to it.
QtMessageHandler g_defaultMessages = nullptr;

// qFatal aborts without unwinding: unmount first.
void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg)
        lazyUnmount();
    if (g_defaultMessages)
        g_defaultMessages(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// The path is copied with its closing zero byte; one that does not fit the fixed buffer throws
// rather than being cut short.
void copyPath(char (&to)[PATH_MAX], const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.size() >= PATH_MAX)
        throw Failure(QStringLiteral("path too long: %1").arg(path));
    std::memcpy(to, bytes.constData(), size_t(bytes.size()) + 1);
}

// A folder counts as a mount point when its device differs from its parent's; if either stat
// fails, it does not count.
bool isMountPoint(const QString &path)
{
    struct stat self{}, parent{};
    return ::stat(QFile::encodeName(path).constData(), &self) == 0
           && ::stat(QFile::encodeName(path + QStringLiteral("/..")).constData(), &parent) == 0
           && self.st_dev != parent.st_dev;
}

// The output is merged and never read; the call waits without a limit and returns the exit code,
// or -1 when the program crashed.
int runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// slowfs mounted over `source` at `mountPoint` for the object's life.
class SlowShare
{
public:
    SlowShare(const QString &slowfs, const QString &source, const QString &mountPoint, double delayMs)
        : m_mountPoint(mountPoint)
    {
        const QString fusermount = QStandardPaths::findExecutable(QStringLiteral("fusermount3"));
        if (fusermount.isEmpty())
            throw Failure(QStringLiteral("fusermount3 not found: apt-get install fuse3"));
        copyPath(g_fusermount, fusermount);
        QDir().mkpath(mountPoint);
        if (isMountPoint(mountPoint)) // left behind by a run that was killed
            runQuietly(fusermount, {QStringLiteral("-u"), QStringLiteral("-z"), mountPoint});
        // slowfs returns once the mount is in place and serves it in the background.
        const int rc = QProcess::execute(slowfs, {QStringLiteral("--delay-ms"), QString::number(delayMs),
                                                  QStringLiteral("--cache-s"), QString::number(kCacheSeconds),
                                                  source, mountPoint});
        // A zero exit code alone is not enough: the folder must also be on a device of its own.
        if (rc != 0 || !isMountPoint(mountPoint))
            throw Failure(QStringLiteral("could not mount slowfs at %1 (it needs root and /dev/fuse)").arg(mountPoint));
        // Recorded only once the mount is confirmed, so a throw before this leaves the signal and
        // fatal paths nothing to unmount.
        copyPath(g_mounted, mountPoint);
    }
    ~SlowShare()
    {
        // A plain unmount is tried first; if it fails, as it does while something on the share is
        // busy, the mount is detached lazily.
        if (runQuietly(QString::fromLocal8Bit(g_fusermount), {QStringLiteral("-u"), m_mountPoint}) == 0)
            g_mounted[0] = '\0';
        else
            lazyUnmount();
    }
    SlowShare(const SlowShare &) = delete;
    SlowShare &operator=(const SlowShare &) = delete;

private:
    QString m_mountPoint;
};

// Waits until the kernel has forgotten what it learnt of the share, so that
// every contender starts from the same cold caches.
void letCachesExpire()
{
    QTest::qWait(kCacheSeconds * 1000 + 200);
}

// reload and rename report a failure with a negative time; here that becomes a Failure that
// carries the window's status.
qint64 required(qint64 nanoseconds, const char *what, const BenchWindow &window)
{
    if (nanoseconds < 0)
        throw Failure(QStringLiteral("%1 did not end as expected; status: \"%2\"")
                          .arg(QLatin1String(what), window.status()));
    return nanoseconds;
}

void measureScan(BenchWindow &window, const QString &folder)
{
    int listed = 0;
    letCachesExpire();
    // The one-thread floor is taken once, for the printout; only the parallel floors enter the
    // ratio.
    const double sequentialMs = double(listAndReadHeadsFloor(folder, listed)) / 1e6;
    std::vector<qint64> floors, scans;
    for (int round = 0; round < kRounds; ++round) {
        letCachesExpire();
        // Each floor and each scan starts after its own wait for the caches to expire, so neither
        // gains from what the other just read.
        floors.push_back(parallelListAndReadHeadsFloor(folder, kThreads, listed));
        if (listed != kFiles)
            throw Failure(QStringLiteral("the share lists %1 files, not %2").arg(listed).arg(kFiles));
        letCachesExpire();
        scans.push_back(required(window.reload(folder, kFiles, kTimeoutMs), "the scan", window));
    }
    const double floorMs = medianMs(floors), scanMs = medianMs(scans);
    std::printf("scan %d files: floor %.1f ms (%d threads; one thread %.1f ms), window %.1f ms, ratio %.2f "
                "(target %.1f)\n",
                kFiles, floorMs, kThreads, sequentialMs, scanMs, scanMs / floorMs, kScanTarget);
    std::fflush(stdout);
}

// Regenerates the logs behind the share's back, then loads the list through it.
std::vector<RenamePair> freshList(BenchWindow &window, const QString &source, const QString &shared)
{
    // The logs are rewritten in the source, not through the share, and the wait lets slowfs's
    // cache forget the old ones before the list is loaded.
    freshLogFolder(source, kFiles);
    letCachesExpire();
    required(window.reload(shared, kFiles, kTimeoutMs), "loading the list", window);
    // A second wait, so the contender that follows also starts on cold caches.
    letCachesExpire();
    return flaggedFiles(window.files(), shared);
}

void measureRename(BenchWindow &window, const QString &source, const QString &shared)
{
    int moved = 0;
    const double sequentialMs = double(renameFloor(freshList(window, source, shared), moved)) / 1e6;
    std::vector<qint64> floors, runs;
    for (int round = 0; round < kRounds; ++round) {
        const std::vector<RenamePair> pairs = freshList(window, source, shared);
        // The floor renames through the share, and every flagged file must move for the round to
        // count.
        floors.push_back(parallelRenameFloor(pairs, kThreads, moved));
        if (moved != int(pairs.size()))
            throw Failure(QStringLiteral("the floor renamed %1 of %2 files").arg(moved).arg(pairs.size()));
        // The window gets its own freshly generated list; its timed run includes the rescan.
        freshList(window, source, shared);
        runs.push_back(required(window.rename(shared, kTimeoutMs), "the rename run", window));
    }
    // Only the rename logs are removed; the scan logs are kept for the next invocation.
    QDir(source).removeRecursively();
    const double floorMs = medianMs(floors), runMs = medianMs(runs);
    std::printf("rename %d files (%d flagged): floor %.1f ms (%d threads; one thread %.1f ms), window run %.1f ms "
                "(rescan included), ratio %.2f (target %.1f)\n",
                kFiles, moved, floorMs, kThreads, sequentialMs, runMs, runMs / floorMs, kRenameTarget);
    std::printf("run: %s\n", qPrintable(window.messages.summary));
}

void run(const QString &slowfs, const QString &base, double delayMs)
{
    const QDir root(base);
    const QString source = root.filePath(QStringLiteral("source"));
    const QString mountPoint = root.filePath(QStringLiteral("share"));
    ensureLogFolder(QDir(source).filePath(QStringLiteral("scan")), kFiles);

    // The share is declared before the window, so it is destroyed after it.
    SlowShare share(slowfs, source, mountPoint, delayMs);
    BenchWindow window; // closed before the share goes, so nothing on it is held open
    std::printf("slow share: %.3g ms a request, %d logs\n", delayMs, kFiles);
    std::fflush(stdout);
    measureScan(window, QDir(mountPoint).filePath(QStringLiteral("scan")));
    measureRename(window, QDir(source).filePath(QStringLiteral("rename")),
                  QDir(mountPoint).filePath(QStringLiteral("rename")));
    window.frm.close();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
#ifdef QLP_SLOWFS
    const QString slowfs = QStringLiteral(QLP_SLOWFS);
#else
    const QString slowfs;
#endif
    // The path of slowfs is fixed when the program is built; without it nothing can be mounted.
    if (slowfs.isEmpty()) {
        std::fprintf(stderr, "slowfs was not built: apt-get install libfuse3-dev fuse3 pkg-config, then configure "
                             "and build again\n");
        return 1;
    }
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                  : QDir::temp().filePath(QStringLiteral("qlp-bench/slowshare"));
    bool ok = true;
    // The delay defaults to 1 ms a request; a value that is not a number or is negative gets the
    // usage text.
    const double delayMs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toDouble(&ok) : 1.0;
    if (!ok || delayMs < 0) {
        std::fprintf(stderr, "usage: %s [folder] [delay-ms]\n", argv[0]);
        return 2;
    }
    // Both handlers are in place before run mounts anything, so a fatal message or an interrupt
    // during the mount still unmounts.
    g_defaultMessages = qInstallMessageHandler(onMessage);
    for (const int deadly : {SIGINT, SIGTERM, SIGHUP})
        ::signal(deadly, onDeadlySignal);
    // Only a Failure is turned into a message and exit code 1; any other exception passes on.
    try {
        run(slowfs, base, delayMs);
    } catch (const Failure &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
