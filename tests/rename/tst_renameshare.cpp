// The rename run on a real FUSE file system of our own (slowfs), as a share
// or a memory card is: with each way of renaming the file system allows, cut
// short at every step, two runs at once, and a logger re-creating its file.
#include "fs/folder.h"
#include "fs/runrecord.h"
#include "fs/posixcalls.h"
#include "rename/renamerun.h"

#include "controlsfixture.h"
#include "enginerename.h"
#include "killedrun.h"
#include "posixfaults.h"
#include "recreatinglogger.h"
#include "statehome.h"
#include "fixtures.h"
#include "slowshare.h"
#include "tworuns.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using qlp::fs::RenameMethod;
namespace posix = qlp::fs::posix;

// 250 bytes in UTF-8.
const QString kLongName = QString(123, QChar(0xe9)) + QStringLiteral(".log");

// The file systems slowfs plays, by what they refuse.
enum class Share { NoReplace, LinkUnlink, PlaceholderLink, PlaceholderFile };

QStringList optionsFor(Share share, double delayMs)
{
    QStringList options{QStringLiteral("--delay-ms"), QString::number(delayMs)};
    if (share != Share::NoReplace)
        options << QStringLiteral("--no-rename-flags");
    if (share == Share::PlaceholderLink || share == Share::PlaceholderFile)
        options << QStringLiteral("--no-links");
    if (share == Share::PlaceholderFile)
        options << QStringLiteral("--no-symlinks");
    return options;
}

const char *nameOf(Share share)
{
    switch (share) {
    case Share::NoReplace:
        return "full";
    case Share::LinkUnlink:
        return "no no-replace rename";
    case Share::PlaceholderLink:
        return "no no-replace rename, no hard links";
    case Share::PlaceholderFile:
        return "no no-replace rename, no links of either kind";
    }
    return "";
}

void addShareRows(std::initializer_list<Share> shares)
{
    QTest::addColumn<Share>("share");
    for (const Share share : shares)
        QTest::newRow(nameOf(share)) << share;
}

// Mounts slowfs as asked, or skips where FUSE cannot mount at all.
#define MOUNT_OR_SKIP(slowShare, options)                                                                            \
    do {                                                                                                             \
        const QString missing = SlowShare::missing();                                                                \
        if (!missing.isEmpty())                                                                                      \
            QSKIP(qPrintable(missing));                                                                              \
        const QString failed = (slowShare).mount(options);                                                           \
        QVERIFY2(failed.isEmpty(), qPrintable(failed));                                                              \
    } while (false)

struct Log
{
    QString name;
    QByteArray content;
    QString newName; // the same name where it has no stamp
};

// Three logs, one with a name of 250 bytes, and a file without a stamp.
QList<Log> fewLogs()
{
    return {{QStringLiteral("a.log"), logContent("25.12.2017 14.30.05", 3, 3000), kNameA},
            {kLongName, logContent("01.01.2018 00.00.00", 2, 70'000), kNameB},
            {QStringLiteral("c.dat"), logContent("30.06.2019 23.59.59", 10, 2049), kNameC},
            {QStringLiteral("z.log"), "no stamp", QStringLiteral("z.log")}};
}

// Enough logs that two runs overlap on a slow share.
QList<Log> manyLogs()
{
    QList<Log> logs = fewLogs();
    for (int day = 1; day <= 6; ++day) {
        const QByteArray stamp = QStringLiteral("%1.03.2020 10.00.00").arg(day, 2, 10, QChar(u'0')).toLatin1();
        logs.append({QStringLiteral("day %1.log").arg(day), logContent(stamp, 3, 4000),
                     QStringLiteral("TESTLog 2020.03.%1_10-00-00.txt").arg(day, 2, 10, QChar(u'0'))});
    }
    return logs;
}

void writeLogs(const QString &folder, const QList<Log> &logs)
{
    QDir().mkpath(folder);
    for (const Log &log : logs)
        writeFile(folder, log.name, log.content);
}

// A folder of its own for one round of a test, made on the disk under the
// share with `logs` in it: where the program sees it, and where the test
// checks it without a round trip through the share.
struct RoundFolder
{
    QString dir;
    QString onDisk;
};
RoundFolder roundFolder(const SlowShare &share, const QString &name, const QList<Log> &logs)
{
    RoundFolder folder{QDir(share.path()).filePath(name), QDir(share.source()).filePath(name)};
    writeLogs(folder.onDisk, logs);
    return folder;
}

QList<QByteArray> contentsOf(const QList<Log> &logs)
{
    QList<QByteArray> contents;
    for (const Log &log : logs)
        contents << log.content;
    std::sort(contents.begin(), contents.end());
    return contents;
}

QStringList sorted(QStringList names)
{
    std::sort(names.begin(), names.end());
    return names;
}

QStringList newNamesOf(const QList<Log> &logs)
{
    QStringList names;
    for (const Log &log : logs)
        names << log.newName;
    return sorted(names);
}

// Every name in the folder, hidden ones too, but for those libfuse gives a
// file removed or replaced while still open (`.fuse_hidden…`) until it has
// handled the close, which comes after the close returns: that file is gone
// for whoever removed it, and goes by itself.
QStringList shareNames(const QString &folder)
{
    QStringList names = everyName(folder);
    names.removeIf([](const QString &name) { return name.startsWith(QStringLiteral(".fuse_hidden")); });
    return names;
}

// The contents of those files, sorted.
QList<QByteArray> shareContents(const QString &folder)
{
    QList<QByteArray> contents;
    for (const QString &name : shareNames(folder))
        contents << contentOf(QDir(folder).filePath(name));
    std::sort(contents.begin(), contents.end());
    return contents;
}

QStringList sortedNames(const QString &folder)
{
    return sorted(shareNames(folder));
}

const StateHome stateHome;

bool isOursByName(const QString &name)
{
    return name.startsWith(QStringLiteral(".qlp-"));
}

// Every file of `logs` is in `folder` under its new name with its content,
// and nothing else is there: no lock of ours, no placeholder. The names are
// checked through the share and on the disk under it, the contents on the
// disk (each read through the share costs round trips). Empty when so, else
// what is wrong.
QString renamedFault(const QString &folder, const QString &onDisk, const QList<Log> &logs)
{
    const QStringList expected = newNamesOf(logs);
    for (const QString &where : {folder, onDisk}) {
        if (sortedNames(where) != expected)
            return QStringLiteral("%1 holds %2, not %3")
                .arg(where, sortedNames(where).join(u'|'), expected.join(u'|'));
    }
    for (const Log &log : logs) {
        if (contentOf(QDir(onDisk).filePath(log.newName)) != log.content)
            return QStringLiteral("%1 does not hold what %2 held").arg(log.newName, log.name);
    }
    if (!stateHome.records().isEmpty())
        return QStringLiteral("a run's record is left: %1").arg(stateHome.records().join(u'|'));
    return {};
}

// One run of the program's rename on `folder`, the question answered Yes:
// the boxes it showed.
QStringList renameOnce(const QString &folder)
{
    ControlsFixture f;
    if (!f.load(folder))
        return {QStringLiteral("the list did not load")};
    f.messages.answers = {true};
    runRename(f.c);
    return f.shownTexts();
}

QString doneAll(int files, int renamed)
{
    return doneText(files, files, renamed, files - renamed);
}

// Why files were not renamed, over many runs: each reason with how often the
// runs gave it, for the test's closing line.
class NotRenamedReasons
{
public:
    // The boxes of one run: the question, the summary, then any warning,
    // a line a file after its heading.
    void count(const QStringList &boxes)
    {
        for (const QString &box : boxes.mid(2)) {
            for (const QString &line : box.split(u'\n').mid(1))
                ++m_counts[line.section(QStringLiteral(": "), -1)];
        }
    }

    QString summary() const
    {
        QStringList out;
        for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it)
            out << QStringLiteral("%1 x \"%2\"").arg(it.value()).arg(it.key());
        return out.isEmpty() ? QStringLiteral("none") : out.join(", ");
    }

private:
    QMap<QString, int> m_counts;
};

// ---- What the seam sees right before a move over a placeholder ----

QString g_folder;
int g_movesOver = 0;
bool g_overLink = false;
QByteArray g_over;   // the link's text or the file's content
QStringList g_locks; // the private names in the folder at that moment

int renameatNotingTarget(int oldFolder, const char *oldName, int newFolder, const char *newName)
{
    struct stat st {};
    if (::fstatat(newFolder, newName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ++g_movesOver;
        g_overLink = S_ISLNK(st.st_mode);
        char text[4096];
        ssize_t got = -1;
        if (g_overLink) {
            got = ::readlinkat(newFolder, newName, text, sizeof text);
        } else if (const int fd = ::openat(newFolder, newName, O_RDONLY | O_CLOEXEC); fd >= 0) {
            got = ::read(fd, text, sizeof text);
            ::close(fd);
        }
        g_over = got >= 0 ? QByteArray(text, got) : QByteArray();
        g_locks = QDir(g_folder).entryList({QStringLiteral(".qlp-*")}, QDir::Files | QDir::Hidden);
    }
    return posix::systemCalls().renameat(oldFolder, oldName, newFolder, newName);
}

// ---- Two runs at once, each in a process of its own ----

constexpr int kPatienceMs = 60000;

} // namespace

Q_DECLARE_METATYPE(Share)
Q_DECLARE_METATYPE(qlp::fs::RenameMethod)

class TestRenameShare : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldTakeTheMethodTheShareAllows_data();
    void shouldTakeTheMethodTheShareAllows();
    void shouldRenameOnTheShareKeepingEverything_data();
    void shouldRenameOnTheShareKeepingEverything();
    void shouldFinishARunKilledAtAnyStep_data();
    void shouldFinishARunKilledAtAnyStep();
    void shouldKeepEveryFileWithTwoRunsAtOnce_data();
    void shouldKeepEveryFileWithTwoRunsAtOnce();
    void shouldNeverGiveARecreatedLogTheOldName_data();
    void shouldNeverGiveARecreatedLogTheOldName();

private:
    void checkKilledRunFinished(Share share, const QList<Log> &logs, const QString &dir, const QString &onDisk,
                                bool finished, const QString &at);
};

void TestRenameShare::shouldTakeTheMethodTheShareAllows_data()
{
    QTest::addColumn<Share>("share");
    QTest::addColumn<RenameMethod>("method");
    QTest::addColumn<QString>("placeholder");

    QTest::newRow(nameOf(Share::NoReplace)) << Share::NoReplace << RenameMethod::Move << "";
    QTest::newRow(nameOf(Share::LinkUnlink)) << Share::LinkUnlink << RenameMethod::LinkUnlink << "";
    QTest::newRow(nameOf(Share::PlaceholderLink)) << Share::PlaceholderLink << RenameMethod::Placeholder << "link";
    QTest::newRow(nameOf(Share::PlaceholderFile)) << Share::PlaceholderFile << RenameMethod::Placeholder << "file";
}

void TestRenameShare::shouldTakeTheMethodTheShareAllows()
{
    QFETCH(Share, share);
    QFETCH(RenameMethod, method);
    QFETCH(QString, placeholder);
    SlowShare slowShare;
    MOUNT_OR_SKIP(slowShare, optionsFor(share, 1));
    const QList<Log> logs = fewLogs().mid(0, 1);
    writeLogs(slowShare.path(), logs);
    const auto folder = qlp::fs::Folder::open(QFile::encodeName(slowShare.path()).toStdString());
    QVERIFY(folder);
    g_folder = slowShare.path();
    g_movesOver = 0;
    posix::calls().renameat = renameatNotingTarget;

    RenameOutcome outcome;
    RenameMethod used = RenameMethod::None;
    {
        const posixfaults::MethodWatch watch;
        outcome = enginerename::renameNow(*folder, "a.log");
        used = watch.method();
    }
    posix::calls().renameat.reset();
    folder->endRenames();

    QCOMPARE(outcome.result, RenameOutcome::Result::Renamed);
    QCOMPARE(used, method);
    QVERIFY2(renamedFault(slowShare.path(), slowShare.source(), logs).isEmpty(),
             qPrintable(renamedFault(slowShare.path(), slowShare.source(), logs)));
    if (placeholder.isEmpty()) {
        QCOMPARE(g_movesOver, 0);
        return;
    }
    // The log was moved over a placeholder of this run: a link whose text,
    // or a file whose content, carries the run's token, and nothing private
    // was made in the folder besides.
    QCOMPARE(g_movesOver, 1);
    QCOMPARE(g_locks, QStringList());
    QCOMPARE(g_overLink, placeholder == "link");
    const std::string over = g_over.toStdString();
    const std::string token = placeholder == "link" ? over.substr(over.size() - 32) : over.substr(over.size() - 33, 32);
    QVERIFY2(qlp::fs::runrecord::isToken(token), over.c_str());
    QCOMPARE(over, placeholder == "link" ? qlp::fs::runrecord::placeholderLink(token)
                                         : qlp::fs::runrecord::placeholderText(token));
}

void TestRenameShare::shouldRenameOnTheShareKeepingEverything_data()
{
    addShareRows({Share::NoReplace, Share::LinkUnlink, Share::PlaceholderLink, Share::PlaceholderFile});
}

void TestRenameShare::shouldRenameOnTheShareKeepingEverything()
{
    QFETCH(Share, share);
    SlowShare slowShare;
    MOUNT_OR_SKIP(slowShare, optionsFor(share, 1));
    const QString dir = slowShare.path();
    QList<Log> logs = fewLogs();
    writeLogs(dir, logs);
    const struct stat before = [&] {
        struct stat st {};
        ::stat(QFile::encodeName(QDir(dir).filePath("a.log")).constData(), &st);
        return st;
    }();
    // A logger holds a.log open and writes on after the rename.
    const int writer = ::open(QFile::encodeName(QDir(dir).filePath("a.log")).constData(),
                              O_WRONLY | O_APPEND | O_CLOEXEC);
    QVERIFY(writer >= 0);

    const QStringList boxes = renameOnce(dir);
    const QByteArray more = "0.001;1.001;2.001 written after the rename\r\n";
    const ssize_t written = ::write(writer, more.constData(), size_t(more.size()));
    ::close(writer);
    logs[0].content += more;

    QCOMPARE(boxes, QStringList({kConfirmRenameText, doneAll(4, 3)}));
    QCOMPARE(written, ssize_t(more.size()));
    QVERIFY2(renamedFault(dir, slowShare.source(), logs).isEmpty(),
             qPrintable(renamedFault(dir, slowShare.source(), logs)));
    // The very file, never a copy.
    struct stat after {};
    QCOMPARE(::stat(QFile::encodeName(QDir(dir).filePath(kNameA)).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);

    // A second run finds nothing to do and changes nothing.
    QCOMPARE(renameOnce(dir), QStringList({kConfirmRenameText, doneText(4, 4, 0, 4)}));
    QVERIFY2(renamedFault(dir, slowShare.source(), logs).isEmpty(),
             qPrintable(renamedFault(dir, slowShare.source(), logs)));
}

// What a run on the share killed at some call left in `dir` (`onDisk` on
// the share's own disk): nothing is lost; the next run finishes the job and
// leaves nothing behind, and a second one after it finds nothing to do.
void TestRenameShare::checkKilledRunFinished(Share share, const QList<Log> &logs, const QString &dir,
                                             const QString &onDisk, bool finished, const QString &at)
{
    const QList<QByteArray> contents = contentsOf(logs);
    // Nothing is lost at the kill.
    const QList<QByteArray> left = shareContents(onDisk);
    for (const QByteArray &content : contents)
        QVERIFY2(left.contains(content), qPrintable(at + "a log is gone"));
    // A kill between making a placeholder file and writing its mark leaves
    // an empty file under the new name; the run's record proves it its own,
    // and the next run clears it with the rest.
    for (const Log &log : logs) {
        if (log.newName != log.name && QFile::exists(QDir(onDisk).filePath(log.newName))
            && contentOf(QDir(onDisk).filePath(log.newName)).isEmpty())
            QVERIFY2(share == Share::PlaceholderFile, qPrintable(at + "an empty file"));
    }
    // The next run finishes the job and leaves nothing behind; a second
    // one after it finds nothing to do.
    for (int run = 1; run <= 2; ++run) {
        const QStringList boxes = renameOnce(dir);
        QVERIFY2(boxes.size() == 2 && boxes[0] == kConfirmRenameText && boxes[1].startsWith("Done."),
                 qPrintable(at + boxes.join(" / ")));
        if (run == 2 || finished)
            QCOMPARE(boxes[1], doneText(4, 4, 0, 4));
        const QString fault = renamedFault(dir, onDisk, logs);
        QVERIFY2(fault.isEmpty(), qPrintable(at + QStringLiteral("after run %1: ").arg(run) + fault));
    }
}

void TestRenameShare::shouldFinishARunKilledAtAnyStep_data()
{
    addShareRows({Share::NoReplace, Share::LinkUnlink, Share::PlaceholderLink, Share::PlaceholderFile});
}

void TestRenameShare::shouldFinishARunKilledAtAnyStep()
{
    QFETCH(Share, share);
    SlowShare slowShare;
    MOUNT_OR_SKIP(slowShare, optionsFor(share, 0.2));
    const QList<Log> logs = fewLogs();
    std::vector<std::string> names;
    for (const Log &log : logs) {
        if (log.newName != log.name)
            names.push_back(QFile::encodeName(log.name).toStdString());
    }

    // Killed at the first call that changes the folder, then at the second,
    // and so on, until a run is no longer killed: it made fewer calls. The
    // run's file work as the engine does it, in a child that dies at the
    // chosen call, as a kill or a power cut would end it; the jobs are its
    // scan's, made before the fork.
    RoundFolder round;
    std::string path;
    std::vector<RenameJob> jobs;
    int kills = 0;
    const QString fault = killedrun::atEveryCall(
        100,
        [&](int n) {
            round = roundFolder(slowShare, QStringLiteral("killed at %1").arg(n + 1), logs);
            path = QFile::encodeName(round.dir).toStdString();
            jobs = enginerename::scannedJobs(path, names);
            return jobs.size() == names.size() ? QString() : QStringLiteral("the scan found no stamp in a log");
        },
        [&] { enginerename::renameAll(path, jobs); },
        [&](int n, bool finished) {
            checkKilledRunFinished(share, logs, round.dir, round.onDisk, finished,
                                   QStringLiteral("killed at call %1: ").arg(n + 1));
            return QString();
        },
        &kills);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    qInfo("%s: killed at each of %d calls, then healed", nameOf(share), kills);
}

void TestRenameShare::shouldKeepEveryFileWithTwoRunsAtOnce_data()
{
    addShareRows({Share::NoReplace, Share::PlaceholderLink, Share::PlaceholderFile});
}

void TestRenameShare::shouldKeepEveryFileWithTwoRunsAtOnce()
{
    QFETCH(Share, share);
    SlowShare slowShare;
    MOUNT_OR_SKIP(slowShare, optionsFor(share, 3));
    constexpr int kPairs = 10;
    const QList<Log> logs = manyLogs();
    const int stamped = int(std::count_if(logs.begin(), logs.end(), [](const Log &log) { return log.newName != log.name; }));
    QStringList anyName;
    for (const Log &log : logs)
        anyName << log.name << log.newName;
    QElapsedTimer clock;
    clock.start();
    int leftForTheSecond = 0, toldTwice = 0;
    int renamedByBoth[2] = {0, 0};
    NotRenamedReasons reasons;

    for (int pair = 1; pair <= kPairs; ++pair) {
        const QString at = QStringLiteral("pair %1: ").arg(pair);
        const auto [dir, onDisk] = roundFolder(slowShare, QStringLiteral("pair %1").arg(pair), logs);

        RunResult runs[2];
        const QString fault = runTwoAtOnce(dir, runs, kPatienceMs);
        QVERIFY2(fault.isEmpty(), qPrintable(at + fault));

        // Every file is there once, with its content, under its old name or
        // its new one; nothing of ours is left.
        QCOMPARE(shareContents(onDisk), contentsOf(logs));
        QCOMPARE(sortedNames(dir), sortedNames(onDisk));
        int left = 0;
        for (const QString &name : shareNames(dir)) {
            QVERIFY2(anyName.contains(name), qPrintable(at + "left behind: " + name));
            left += logs.end() != std::find_if(logs.begin(), logs.end(), [&](const Log &log) {
                        return log.name == name && log.newName != name;
                    });
        }
        // Each file renamed is told as renamed by one of the runs exactly.
        for (int k = 0; k < 2; ++k) {
            QVERIFY2(runs[k].boxes.value(0) == kConfirmRenameText && runs[k].renamed >= 0,
                     qPrintable(at + runs[k].boxes.join(" / ")));
            renamedByBoth[k] += runs[k].renamed;
            reasons.count(runs[k].boxes);
        }
        // Each file renamed is told as renamed by a run. Both may tell it:
        // a run whose rename fails while the file it expected is found under
        // the new name and gone from the old takes the rename as done (a
        // share may report an error for a rename it carried out).
        const int told = runs[0].renamed + runs[1].renamed;
        QVERIFY2(told + left >= stamped, qPrintable(at + QStringLiteral("%1 renames told").arg(told)));
        toldTwice += told + left - stamped;
        leftForTheSecond += left;

        // A run after them renames what they left and leaves nothing behind.
        const QStringList boxes = renameOnce(dir);
        QCOMPARE(boxes.size(), 2);
        const int files = int(logs.size());
        QCOMPARE(boxes[1], doneText(files, files, left, files - left));
        const QString faultAfter = renamedFault(dir, onDisk, logs);
        QVERIFY2(faultAfter.isEmpty(), qPrintable(at + faultAfter));
    }
    qInfo("%s: %d pairs of runs at once in %lld ms; renamed by the first %d, by the second %d (%d told by both), "
          "left for a third run %d; not renamed: %s",
          nameOf(share), kPairs, clock.elapsed(), renamedByBoth[0], renamedByBoth[1], toldTwice, leftForTheSecond,
          qPrintable(reasons.summary()));
}

void TestRenameShare::shouldNeverGiveARecreatedLogTheOldName_data()
{
    addShareRows({Share::NoReplace, Share::PlaceholderLink, Share::PlaceholderFile});
}

void TestRenameShare::shouldNeverGiveARecreatedLogTheOldName()
{
    QFETCH(Share, share);
    SlowShare slowShare;
    MOUNT_OR_SKIP(slowShare, optionsFor(share, 3));
    constexpr int kRounds = 8;
    const QList<Log> logs = manyLogs();
    const QByteArray original = logs[0].content;
    int originalRenamed = 0, madeInAll = 0, deletedInAll = 0, placeholdersDeleted = 0, keptAndTold = 0;
    NotRenamedReasons reasons;
    QElapsedTimer clock;
    clock.start();

    for (int round = 0; round < kRounds; ++round) {
        const QString at = QStringLiteral("round %1: ").arg(round + 1);
        const auto [dir, onDisk] = roundFolder(slowShare, QStringLiteral("round %1").arg(round + 1), logs);
        ControlsFixture f;
        QVERIFY(f.load(dir));
        f.messages.answers = {true};
        RecreatingLogger logger(dir, {.looksFirst = round * 4, .rounds = 3000, .size = 1500});
        // The logger starts with the run: at its question.
        f.messages.onShow = [&] { logger.start(); };
        runRename(f.c);
        logger.stop();
        QStringList told = f.shownTexts();
        reasons.count(told);

        // Every file that ever was is in the folder once, or was deleted by
        // the logger; a file under a stamp's name is the one that stamp is in.
        QList<QByteArray> ever = contentsOf(logs) + logger.made;
        std::sort(ever.begin(), ever.end());
        QMap<QByteArray, QString> ownName;
        for (const Log &log : logs)
            ownName[log.content] = log.newName;
        for (qsizetype k = 0; k < logger.made.size(); ++k) {
            const int n = logger.madeNumber[k];
            ownName[logger.made[k]] = RecreatingLogger::ownNameOf(n);
        }
        for (int run = 1; run <= 2; ++run) {
            QList<QByteArray> accounted = shareContents(onDisk) + logger.deletedLogs();
            std::sort(accounted.begin(), accounted.end());
            QByteArrayList missing, extra;
            for (const QByteArray &content : ever)
                if (accounted.count(content) < ever.count(content))
                    missing << content.left(60);
            for (const QByteArray &content : accounted)
                if (accounted.count(content) > ever.count(content))
                    extra << content.left(60);
            QVERIFY2(accounted == ever, qPrintable(at + QStringLiteral("after run %1: a file is lost or doubled; "
                                                                      "missing: %2; more than once or unknown: %3; "
                                                                      "the folder holds %4; the run told: %5")
                                                           .arg(run)
                                                           .arg(QString::fromUtf8(missing.join(" || ")),
                                                                QString::fromUtf8(extra.join(" || ")),
                                                                everyName(onDisk).join(u'|'),
                                                                told.join(" / ").replace(u'\n', QStringLiteral(" | ")))));
            QCOMPARE(sortedNames(dir), sortedNames(onDisk));
            for (const QString &name : shareNames(onDisk)) {
                QVERIFY2(!isOursByName(name), qPrintable(at + "left behind: " + name));
                const QByteArray content = contentOf(QDir(onDisk).filePath(name));
                if (!name.startsWith(QStringLiteral("TESTLog ")) || ownName.value(content) == name)
                    continue;
                // Another file moved by mistake that could neither go back
                // (its old name was taken again) nor take its own stamp's
                // name (it had none yet: the logger had not written it) keeps
                // the new name, and the warning says so by that name.
                QVERIFY2(told.join(u'\n').contains(misplacedKeptText(QStringLiteral("a.log"), name)),
                         qPrintable(at + QStringLiteral("after run %1: ").arg(run) + name
                                    + " holds the log that gets " + ownName.value(content) + ", untold; the run told: "
                                    + told.join(" / ").replace(u'\n', QStringLiteral(" | "))));
                keptAndTold += run == 1;
            }
            if (run == 1) {
                const QStringList second = renameOnce(dir);
                QVERIFY(second.value(1).startsWith("Done."));
                told += second;
            }
        }
        originalRenamed += contentOf(QDir(onDisk).filePath(kNameA)) == original;
        madeInAll += int(logger.made.size());
        deletedInAll += int(logger.deletedLogs().size());
        placeholdersDeleted += int(logger.deletedPlaceholders());
    }
    qInfo("%s: %d rounds in %lld ms; the listed a.log got its new name in %d, the logger deleted it first in the "
          "others; a file of the logger moved by mistake kept the new name, told, in %d; the logger made %d files "
          "and deleted %d, and %d placeholders; not renamed: %s",
          nameOf(share), kRounds, clock.elapsed(), originalRenamed, keptAndTold, madeInAll, deletedInAll,
          placeholdersDeleted, qPrintable(reasons.summary()));
}

int main(int argc, char *argv[])
{
    return renameRunsMain<TestRenameShare>(argc, argv, true);
}

#include "tst_renameshare.moc"
