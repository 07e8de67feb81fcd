// The rename engine on its own, without a window: what it reports for each
// row, what the folder holds afterwards, and what a stop guarantees. On
// POSIX systems, every way of renaming the file layer has, each met with the
// faults file systems and other programs make at the moment of the move.
#include "fs/folder.h"
#include "platform/eventpump.h"
#include "platform/nativename.h"
#include "rename/renameengine.h"
#include "rename/renametexts.h"
#include "scan/filerow.h"

#include "fixtures.h"
#include "statehome.h"
#ifndef Q_OS_WIN
#include "posixfaults.h"
#endif

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

namespace {

const StateHome stateHome;

const QByteArray kLogA = logContent("25.12.2017 14.30.05");
const QByteArray kLogB = logContent("01.01.2018 00.00.00", 2, 5000);

QString kindName(RenameProblem::Kind kind)
{
    using Kind = RenameProblem::Kind;
    static const std::map<Kind, QString> names = {
        {Kind::StampChanged, "stamp changed"}, {Kind::Gone, "gone"},
        {Kind::Changed, "changed"},            {Kind::TargetExists, "target exists"},
        {Kind::NotOrdinary, "not ordinary"},   {Kind::AccessDenied, "access denied"},
        {Kind::ReadOnly, "read-only"},         {Kind::InUse, "in use"},
        {Kind::DiskFull, "disk full"},         {Kind::NoSafeRename, "no safe rename"},
        {Kind::DiskError, "disk error"},       {Kind::NameTooLong, "name too long"},
        {Kind::ReplacedDuringRename, "replaced during rename"},
        {Kind::System, "system error"}};
    return names.at(kind);
}

// An outcome in a few words, so that a table reads and a failure shows.
QString describe(const RenameOutcome &outcome)
{
    using Result = RenameOutcome::Result;
    using Other = RenameOutcome::Other;
    switch (outcome.result) {
    case Result::Renamed:
        return "renamed";
    case Result::NotFlagged:
        return "not flagged";
    case Result::Skipped:
        break;
    }
    QString text = "skipped: " + kindName(outcome.problem.kind);
    if (outcome.problem.kind == RenameProblem::Kind::System)
        text += QStringLiteral(" %1").arg(outcome.problem.systemCode);
    if (outcome.other == Other::HasItsOwnName)
        text += "; the other has its own name";
    if (outcome.other == Other::GivenItsOwnName)
        text += "; the other given " + (outcome.otherStamp ? newFileName(*outcome.otherStamp) : QString());
    if (outcome.other == Other::KeptUnderNewName)
        text += "; the other kept";
    return text;
}

// The folder's names, each with what it holds: "name=A" for a known
// content, else "name=?size". Hidden files show, so anything of ours left
// does.
QStringList layout(const QString &folder, const std::map<QByteArray, QString> &known)
{
    QStringList out;
    for (const QString &name : everyName(folder)) {
        const QByteArray content = contentOf(QDir(folder).filePath(name));
        const auto found = known.find(content);
        out << name + "=" + (found != known.end() ? found->second : "?" + QString::number(content.size()));
    }
    out.sort();
    return out;
}

// A frame at every chance, as on a slow machine.
class AlwaysDue : public EventPump
{
public:
    bool due() const override { return true; }
    void pump() override { ++frames; }
    int frames = 0;
};

// The stamp a new name spells.
LogStamp stampNamed(const QString &newName)
{
    const auto field = [&newName](int at, int width) { return newName.mid(at, width).toInt(); };
    const LogStamp stamp{qint16(field(8, 4)), quint8(field(13, 2)), quint8(field(16, 2)),
                         quint8(field(19, 2)), quint8(field(22, 2)), quint8(field(25, 2))};
    if (newFileName(stamp) != newName)
        qFatal("%s spells no stamp", qPrintable(newName));
    return stamp;
}

// A folder of logs and the jobs the list would give the engine for them.
struct Batch
{
    QTemporaryDir dir;
    std::shared_ptr<qlp::fs::Folder> folder;
    std::vector<RenameJob> jobs;
    int rows = 0;

    QString path() const { return dir.path(); }

    // A row for a file already written; `newName` empty: not flagged.
    void addRow(const QString &name, const QString &newName)
    {
        if (!folder)
            folder = qlp::fs::Folder::open(toNativeName(path()));
        const int row = rows++;
        if (newName.isEmpty())
            return;
        const qlp::fs::Name from = toNativeName(name);
        // The look the scan takes: the file's own, through the file it reads.
        const auto file = folder->openFile(from, nullptr, false);
        jobs.push_back(RenameJob::of(row, from, stampNamed(newName), file ? file->state() : std::nullopt));
    }

    void add(const QString &name, const QByteArray &content, const QString &newName)
    {
        writeFile(path(), name, content);
        addRow(name, newName);
    }
};

// What the engine told, in order.
struct Told
{
    QStringList events; // "hand N", "done N"
    QStringList wrongJobs; // rows told with a job not theirs
    std::map<int, RenameOutcome> outcomes;
    QList<RenameTally> finished;

    QStringList described() const
    {
        QStringList out;
        for (const auto &[row, outcome] : outcomes)
            out << describe(outcome);
        return out;
    }
};

// Runs the engine over the batch; `onDone` is called on each row done.
Told run(Batch &batch, EventPump &pump,
         const std::function<void(RenameEngine &, int)> &onDone = {},
         const std::function<void(RenameEngine &)> &beforeStart = {})
{
    Told told;
    RenameEngine engine(batch.folder, batch.rows, batch.jobs, pump);
    QObject::connect(&engine, &RenameEngine::rowInHand, &engine,
                     [&](int row) { told.events << QStringLiteral("hand %1").arg(row); });
    const auto isFlagged = [&batch](int row) {
        return std::any_of(batch.jobs.begin(), batch.jobs.end(), [row](const RenameJob &job) { return job.row == row; });
    };
    const auto rowDone = [&](int row, const RenameOutcome &outcome, const RenameJob *job) {
        told.events << QStringLiteral("done %1").arg(row);
        // A flagged row comes with its own job, any other with none.
        if (job ? job->row != row : isFlagged(row))
            told.wrongJobs << QString::number(row);
        told.outcomes[row] = outcome;
        if (onDone)
            onDone(engine, row);
    };
    QObject::connect(&engine, &RenameEngine::rowDone, &engine, rowDone);
    QObject::connect(&engine, &RenameEngine::finished, &engine,
                     [&](const RenameTally &tally) { told.finished << tally; });
    if (beforeStart)
        beforeStart(engine);
    engine.start();
    return told;
}

Told run(Batch &batch)
{
    EventPump pump;
    return run(batch, pump);
}

// How a plain batch is set up: a.log and b.log, both flagged, and one change.
enum class Setup { Plain, TargetExists, ChangedSinceLoad, Gone, NotFlagged, SharedName };

#ifndef Q_OS_WIN
using namespace posixfaults;

// What happens to a.log at the moment the file layer moves it (or makes its
// new name, for TargetTaken).
enum class Fault { None, TargetTaken, NoSpace, CrossDevice, NotPermitted, IoErrorUndone, IoErrorDone, Busy,
                   Replaced, ReplacedByUnstamped, ReplacedByTwin, Gone, Rewritten };

Fault g_fault = Fault::None;
std::atomic<bool> g_struck{false};
const QByteArray kSwapped = logContent("02.02.2020 20.20.20");
const QByteArray kRewritten = logContent("02.02.2020 20.20.20", 3, 2500);
const QString kSwappedName = QStringLiteral("TESTLog 2020.02.02_20-20-20.txt");
const QByteArray kUnstamped = logContent("no stamp here");
const QByteArray kTwin = logContent("25.12.2017 14.30.05", 5); // a's stamp, another log

// The call that moves a file, with the fault struck once, on a.log.
template <auto Entry, typename... Rest>
int faultyMove(int from, const char *fromName, Rest... rest)
{
    const auto call = [&] { return (posix::systemCalls().*Entry)(from, fromName, rest...); };
    const auto [folder, held] = actedOn(from, fromName, std::get<0>(std::tuple(rest...)));
    const char *name = held.c_str();
    if (held != "a.log" || g_struck.exchange(true))
        return call();
    const auto refuse = [](int error) {
        errno = error;
        return -1;
    };
    switch (g_fault) {
    case Fault::None:
    case Fault::TargetTaken:
        break;
    case Fault::NoSpace:
        return refuse(ENOSPC);
    case Fault::CrossDevice:
        return refuse(EXDEV);
    case Fault::NotPermitted:
        return refuse(EPERM);
    case Fault::IoErrorUndone:
        return refuse(EIO);
    case Fault::IoErrorDone:
        return call() == 0 ? refuse(EIO) : -1;
    case Fault::Busy:
        return refuse(EBUSY);
    case Fault::Replaced:
    case Fault::ReplacedByUnstamped:
    case Fault::ReplacedByTwin:
        ::renameat(folder, name, folder, "moved away.bin");
        createFile(folder, name,
                   g_fault == Fault::Replaced ? kSwapped : g_fault == Fault::ReplacedByTwin ? kTwin : kUnstamped);
        break;
    case Fault::Gone:
        ::renameat(folder, name, folder, "moved away.bin");
        break;
    case Fault::Rewritten: {
        const int fd = ::openat(folder, name, O_WRONLY | O_TRUNC | O_CLOEXEC);
        (void)!::write(fd, kRewritten.constData(), size_t(kRewritten.size()));
        ::close(fd);
        break;
    }
    }
    return call();
}

void injectFault(FileSystem fileSystem, Fault fault)
{
    g_fault = fault;
    g_struck = false;
    posix::Calls &calls = posix::calls();
    if (fault == Fault::TargetTaken) {
        if (fileSystem == FileSystem::Full)
            calls.renameat2 = raced<TakeNewName, &posix::Calls::renameat2>;
        else if (fileSystem == FileSystem::NoRenameFlags)
            calls.linkat = raced<TakeNewName, &posix::Calls::linkat>;
        else if (fileSystem == FileSystem::NoHardLinks)
            calls.symlinkat = raced<TakeNewName, &posix::Calls::symlinkat>;
        else
            calls.openat = raced<TakeNewName, &posix::Calls::openat>;
        return;
    }
    if (fileSystem == FileSystem::Full)
        calls.renameat2 = faultyMove<&posix::Calls::renameat2>;
    else if (fileSystem == FileSystem::NoRenameFlags)
        calls.linkat = faultyMove<&posix::Calls::linkat>;
    else
        calls.renameat = faultyMove<&posix::Calls::renameat>;
}
#endif

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(RenameOutcome)
#ifndef Q_OS_WIN
Q_DECLARE_METATYPE(Fault)
#endif

class TestRenameEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldGiveEachRowItsOutcome_data();
    void shouldGiveEachRowItsOutcome();
    void shouldShowEachRowInHandBeforeItIsDone();
    void shouldTellEachOutcomeInWords_data();
    void shouldTellEachOutcomeInWords();
    void shouldStartNothingWhenStoppedFirst();
    void shouldStartNoRenameOnceStopped();
#ifndef Q_OS_WIN
    void shouldMeetEachFaultWithItsOutcome_data();
    void shouldMeetEachFaultWithItsOutcome();
#endif
};

void TestRenameEngine::shouldGiveEachRowItsOutcome_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QStringList>("files");

    QTest::newRow("renamed") << Setup::Plain << QStringList{"renamed", "renamed"}
                             << QStringList{kNameA + "=A", kNameB + "=B"};
    QTest::newRow("new name taken") << Setup::TargetExists << QStringList{"skipped: target exists", "renamed"}
                                    << QStringList{kNameA + "=other", kNameB + "=B", "a.log=A"};
    QTest::newRow("stamp changed since loaded")
        << Setup::ChangedSinceLoad << QStringList{"skipped: stamp changed", "renamed"}
        << QStringList{kNameB + "=B", "a.log=C"};
    QTest::newRow("gone since loaded") << Setup::Gone << QStringList{"skipped: gone", "renamed"}
                                       << QStringList{kNameB + "=B"};
    QTest::newRow("not flagged") << Setup::NotFlagged << QStringList{"not flagged", "renamed"}
                                 << QStringList{kNameB + "=B", "a.log=A"};
    QTest::newRow("the first row wins a shared name")
        << Setup::SharedName << QStringList{"renamed", "skipped: target exists"}
        << QStringList{kNameA + "=A", "b.log=A2"};
}

void TestRenameEngine::shouldGiveEachRowItsOutcome()
{
    QFETCH(Setup, setup);
    QFETCH(QStringList, outcomes);
    QFETCH(QStringList, files);
    const QByteArray logA2 = logContent("25.12.2017 14.30.05", 4);
    const QByteArray logC = logContent("30.06.2019 23.59.59");
    Batch batch;
    batch.add("a.log", kLogA, setup == Setup::NotFlagged ? QString() : kNameA);
    if (setup == Setup::SharedName)
        batch.add("b.log", logA2, kNameA);
    else
        batch.add("b.log", kLogB, kNameB);
    if (setup == Setup::TargetExists)
        writeFile(batch.path(), kNameA, "other");
    if (setup == Setup::ChangedSinceLoad)
        writeFile(batch.path(), "a.log", logC);
    if (setup == Setup::Gone)
        QVERIFY(QFile::remove(batch.dir.filePath("a.log")));

    const Told told = run(batch);

    QCOMPARE(told.described(), outcomes);
    QCOMPARE(told.wrongJobs, QStringList());
    QCOMPARE(layout(batch.path(), {{kLogA, "A"}, {kLogB, "B"}, {logA2, "A2"}, {logC, "C"}, {"other", "other"}}),
             files);
    QCOMPARE(told.finished.size(), 1);
    const RenameTally &tally = told.finished.first();
    const int renamed = int(outcomes.count("renamed"));
    QCOMPARE(tally.processed, 2);
    QCOMPARE(tally.renamed, renamed);
    QCOMPARE(tally.skipped, 2 - renamed);
    QVERIFY(!tally.notFlushed);
}

void TestRenameEngine::shouldShowEachRowInHandBeforeItIsDone()
{
    Batch batch;
    batch.add("a.log", kLogA, kNameA);
    batch.add("b.log", kLogB, QString());
    batch.add("c.log", logContent("30.06.2019 23.59.59"), kNameC);
    AlwaysDue pump;

    const Told told = run(batch, pump);

    // However many frames a wait takes, each shows the row waited for, and
    // the last shows where the run ended.
    QStringList once = told.events;
    once.erase(std::unique(once.begin(), once.end()), once.end());
    QCOMPARE(once, QStringList({"hand 0", "done 0", "hand 1", "done 1", "hand 2", "done 2", "hand 2"}));
    QVERIFY(pump.frames >= 3);
}

void TestRenameEngine::shouldTellEachOutcomeInWords_data()
{
    using Kind = RenameProblem::Kind;
    using Result = RenameOutcome::Result;
    using Other = RenameOutcome::Other;
    QTest::addColumn<RenameOutcome>("outcome");
    QTest::addColumn<QStringList>("lines");

    const QString a = QStringLiteral("\"a.log\": ");
    QTest::newRow("renamed") << RenameOutcome{} << QStringList();
    QTest::newRow("not flagged") << RenameOutcome{Result::NotFlagged, {}, Other::None, {}} << QStringList();
    QTest::newRow("stamp changed") << RenameOutcome::skipped(Kind::StampChanged)
                                   << QStringList{a + "the file changed after the list was loaded"};
    QTest::newRow("gone") << RenameOutcome::skipped(Kind::Gone)
                       << QStringList{a + "the file changed after the list was loaded"};
    QTest::newRow("changed") << RenameOutcome::skipped(Kind::Changed)
                          << QStringList{a + "the file changed after the list was loaded"};
    QTest::newRow("target exists") << RenameOutcome::skipped(Kind::TargetExists)
                                   << QStringList{a + "a file with the new name already exists"};
    QTest::newRow("disk error") << RenameOutcome::skipped(Kind::DiskError)
                             << QStringList{a + "the disk reported a read or write error"};
    QTest::newRow("the other has its own name")
        << RenameOutcome{Result::Skipped, {Kind::ReplacedDuringRename, 0}, Other::HasItsOwnName, {}}
        << QStringList{a + "another file took its place during the rename"};
    QTest::newRow("the other given its own name")
        << RenameOutcome{Result::Skipped, {Kind::ReplacedDuringRename, 0}, Other::GivenItsOwnName, stampNamed(kNameC)}
        << QStringList{a + "another file took its place during the rename",
                       "\"a.log\": another file took its place during the rename; it was given the name its own "
                       "date gives, \"TESTLog 2019.06.30_23-59-59.txt\""};
    QTest::newRow("the other kept")
        << RenameOutcome{Result::Skipped, {Kind::ReplacedDuringRename, 0}, Other::KeptUnderNewName, {}}
        << QStringList{a + "another file took its place during the rename",
                       "\"a.log\": another file took its place during the rename; it now has the name "
                       "\"TESTLog 2017.12.25_14-30-05.txt\""};
}

void TestRenameEngine::shouldTellEachOutcomeInWords()
{
    QFETCH(RenameOutcome, outcome);
    QFETCH(QStringList, lines);
    const RenameJob job = RenameJob::of(0, toNativeName("a.log"), stampNamed(kNameA));

    QCOMPARE(notRenamedLines("a.log", job, outcome), lines);
}

void TestRenameEngine::shouldStartNothingWhenStoppedFirst()
{
    Batch batch;
    batch.add("a.log", kLogA, kNameA);
    batch.add("b.log", kLogB, kNameB);
    EventPump pump;

    const Told told = run(batch, pump, {}, [](RenameEngine &engine) { engine.stop(); });

    QCOMPARE(told.events, QStringList());
    QCOMPARE(told.finished.size(), 1);
    QCOMPARE(told.finished.first().processed, 0);
    QCOMPARE(everyName(batch.path()), QStringList({"a.log", "b.log"}));
    QCOMPARE(stateHome.records(), QStringList());
}

void TestRenameEngine::shouldStartNoRenameOnceStopped()
{
    // More rows than the engine runs ahead: a stop at the first row done
    // leaves the last ones certainly not begun.
    const int rows = RenameEngine::kAhead + 64;
    Batch batch;
    QStringList oldNames, newNames;
    QList<QByteArray> contents;
    for (int i = 0; i < rows; ++i) {
        const QString hour = QStringLiteral("%1").arg(i / 60, 2, 10, QChar('0'));
        const QString minute = QStringLiteral("%1").arg(i % 60, 2, 10, QChar('0'));
        oldNames << QStringLiteral("%1.log").arg(i, 4, 10, QChar('0'));
        newNames << QStringLiteral("TESTLog 2018.01.01_%1-%2-00.txt").arg(hour, minute);
        contents << logContent(QStringLiteral("01.01.2018 %1.%2.00").arg(hour, minute).toLatin1());
        batch.add(oldNames.last(), contents.last(), newNames.last());
    }
    EventPump pump;

    const Told told = run(batch, pump, [](RenameEngine &engine, int row) {
        if (row == 0)
            engine.stop();
    });

    QCOMPARE(told.finished.size(), 1);
    const RenameTally &tally = told.finished.first();
    // The rows told are the first ones, each once, and the tally counts them.
    QVERIFY(tally.processed >= 1);
    QCOMPARE(int(told.outcomes.size()), tally.processed);
    QCOMPARE(told.outcomes.rbegin()->first, tally.processed - 1);
    QCOMPARE(tally.renamed + tally.skipped, tally.processed);
    // A row told is done as told. One not told may still be under way,
    // unless it is beyond the first row and those running ahead of it: that
    // one never began.
    for (int i = 0; i < rows; ++i) {
        const auto found = told.outcomes.find(i);
        if (found == told.outcomes.end() && i <= RenameEngine::kAhead)
            continue;
        const bool renamed = found != told.outcomes.end() && describe(found->second) == "renamed";
        const QString now = batch.dir.filePath(renamed ? newNames[i] : oldNames[i]);
        const QString other = batch.dir.filePath(renamed ? oldNames[i] : newNames[i]);
        QVERIFY2(contentOf(now) == contents[i] && !QFileInfo::exists(other), qPrintable(oldNames[i]));
    }
}

#ifndef Q_OS_WIN
void TestRenameEngine::shouldMeetEachFaultWithItsOutcome_data()
{
    QTest::addColumn<FileSystem>("fileSystem");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("files");

    const QStringList renamed = {kNameA + "=A", kNameB + "=B"};
    const QStringList kept = {kNameB + "=B", "a.log=A"};
    for (const FileSystem fs : kEveryFileSystem) {
        const bool placeholder = fs == FileSystem::NoHardLinks || fs == FileSystem::NoLinksAtAll;
        const auto row = [&](const char *fault) -> QTestData & { return QTest::addRow("%s, %s", methodName(fs), fault) << fs; };
        row("no fault") << Fault::None << "renamed" << renamed;
        // b's new name is taken too: the other program takes any.
        row("new name taken at that moment")
            << Fault::TargetTaken << "skipped: target exists"
            << QStringList{kNameA + "=taken", kNameB + "=taken", "a.log=A", "b.log=B"};
        row("disk full") << Fault::NoSpace << "skipped: disk full" << kept;
        row("another device") << Fault::CrossDevice << QStringLiteral("skipped: system error %1").arg(EXDEV) << kept;
        // A refusal the file system gives for a way it lacks sends the
        // rename to the next way; the last way has no next.
        row("not permitted") << Fault::NotPermitted << (placeholder ? "skipped: access denied" : "renamed")
                             << (placeholder ? kept : renamed);
        // A read error where nothing moved: the first two ways take it for a
        // way the file system lacks; the last takes it for a share that will
        // not move a file held open, which is let go and moved by name.
        row("read error, nothing done") << Fault::IoErrorUndone << "renamed" << renamed;
        row("read error after it was done") << Fault::IoErrorDone << "renamed" << renamed;
        // Where the file swapped in cannot go back without replacing (no
        // way to move without replacing), it takes the name its own stamp gives.
        row("another file swapped in")
            << Fault::Replaced
            << (placeholder ? "skipped: replaced during rename; the other given " + kSwappedName
                            : QString("skipped: changed"))
            << (placeholder ? QStringList{kSwappedName + "=swapped", kNameB + "=B", "moved away.bin=A"}
                            : QStringList{kNameB + "=B", "a.log=swapped", "moved away.bin=A"});
        // A share that will not move a file held open: it is let go, moved
        // by name, and judged by the stamp under the new name.
        row("busy while held open") << Fault::Busy << "renamed" << renamed;
        row("another file without a stamp swapped in")
            << Fault::ReplacedByUnstamped
            << (placeholder ? "skipped: replaced during rename; the other kept" : "skipped: changed")
            << (placeholder ? QStringList{kNameA + "=unstamped", kNameB + "=B", "moved away.bin=A"}
                            : QStringList{kNameB + "=B", "a.log=unstamped", "moved away.bin=A"});
        row("another log with the same stamp swapped in")
            << Fault::ReplacedByTwin
            << (placeholder ? "skipped: replaced during rename; the other has its own name" : "skipped: changed")
            << (placeholder ? QStringList{kNameA + "=twin", kNameB + "=B", "moved away.bin=A"}
                            : QStringList{kNameB + "=B", "a.log=twin", "moved away.bin=A"});
        row("moved away") << Fault::Gone << "skipped: gone" << QStringList{kNameB + "=B", "moved away.bin=A"};
        row("rewritten with another stamp") << Fault::Rewritten << "skipped: stamp changed"
                                            << QStringList{kNameB + "=B", "a.log=rewritten"};
    }
}

void TestRenameEngine::shouldMeetEachFaultWithItsOutcome()
{
    QFETCH(FileSystem, fileSystem);
    QFETCH(Fault, fault);
    QFETCH(QString, outcome);
    QFETCH(QStringList, files);
    files.sort();
    Batch batch;
    batch.add("a.log", kLogA, kNameA);
    batch.add("b.log", kLogB, kNameB);
    CallsGuard guard(fileSystem);
    injectFault(fileSystem, fault);

    const Told told = run(batch);

    // b is renamed, or refused as a, whatever became of a: the run goes on.
    const QString b = fault == Fault::TargetTaken ? "skipped: target exists" : "renamed";
    QCOMPARE(told.described(), QStringList({outcome, b}));
    QCOMPARE(layout(batch.path(), {{kLogA, "A"},
                                   {kLogB, "B"},
                                   {"taken", "taken"},
                                   {kSwapped, "swapped"},
                                   {kUnstamped, "unstamped"},
                                   {kTwin, "twin"},
                                   {kRewritten, "rewritten"}}),
             files);
    // Nothing of the run's own is left: no placeholder (it would show above)
    // and no record.
    QCOMPARE(stateHome.records(), QStringList());
}
#endif

QTEST_GUILESS_MAIN(TestRenameEngine)
#include "tst_renameengine.moc"
