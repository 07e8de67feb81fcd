#include "fs/folder.h"
#include "fs/posixcalls.h"
#include "rename/renamerun.h"

#include "controlsfixture.h"
#include "enginerename.h"
#include "fixtures.h"
#include "killedrun.h"
#include "posixfaults.h"
#include "statehome.h"
#include "scriptedservices.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <condition_variable>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string_view>
#include <unistd.h>

namespace {

using namespace posixfaults;

struct stat statOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// A folder flush that lasts until the test lets it end: a share slow to
// put the names on disk.
std::mutex flushMutex;
std::condition_variable flushGate;
bool flushHeld = false;
int heldFsync(int fd)
{
    {
        std::unique_lock lock(flushMutex);
        flushGate.wait(lock, [] { return !flushHeld; });
    }
    return posix::systemCalls().fsync(fd);
}
void holdFlushes(bool held)
{
    {
        std::lock_guard lock(flushMutex);
        flushHeld = held;
    }
    flushGate.notify_all();
}

int fsyncFails(int)
{
    errno = EIO;
    return -1;
}
// Another program swaps a log of its own in under the old name a moment
// before a rename or link.
// Set by whichever worker swaps; workers rename at the same time.
std::atomic<bool> swapped{false};
bool swapInPlace = false; // the log itself rewritten: the same identity, another stamp
QByteArray swappedIn;
struct SwapIn
{
    void operator()(int from, const char *fromName, int to, const char *, auto...) const
    {
        const auto [folder, held] = actedOn(from, fromName, to);
        const char *name = held.c_str();
        if (swapped.load() || held != "a.log")
            return;
        if (swapInPlace) {
            const int fd = ::openat(folder, name, O_WRONLY | O_TRUNC | O_CLOEXEC);
            swapped.store(fd >= 0
                          && ::write(fd, swappedIn.constData(), size_t(swappedIn.size())) == swappedIn.size());
            ::close(fd);
            return;
        }
        if (::renameat(folder, name, folder, "moved away.bin") != 0)
            return;
        swapped.store(true);
        createFile(folder, name, swappedIn);
    }
};

// ... and once the wrong file was moved, yet another takes the old name, so
// that it cannot go back.
std::atomic<bool> retaken{false};
struct Retake
{
    void operator()(int rc, int folder, const char *name, int, const char *, auto...) const
    {
        if (rc != 0 || retaken.load() || std::string_view(name) != "a.log")
            return;
        retaken.store(true);
        createFile(folder, name, "a third file");
    }
};

// Another program removes a placeholder under a's new name and puts a file
// of its own there, as the run looks at the name for the `atLook`th time
// since the placeholder was made: the same size as the placeholder, or empty
// (a logger's new file before its first line). On most local disks the new
// file gets the number the removed one had.
std::atomic<bool> placeholderReplaced{false};
int replaceAtLook = 1;
bool replaceBySameSize = false;
QByteArray placeholderReplacement;
std::atomic<int> placeholderLooks{0};

bool holdsAPlaceholder(int folder, const char *name, struct stat &st)
{
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        return true;
    static constexpr std::string_view kSignature = "QuorbelLogParser: this name is reserved";
    char start[kSignature.size()];
    const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC);
    const bool signedByUs = fd >= 0 && ::read(fd, start, sizeof start) == ssize_t(sizeof start)
        && std::string_view(start, sizeof start) == kSignature;
    ::close(fd);
    return signedByUs;
}

int fstatatWithPlaceholderReplaced(int folder, const char *name, struct stat *st, int flags)
{
    struct stat found {};
    if (!placeholderReplaced.load() && QFile::decodeName(name) == kNameA && holdsAPlaceholder(folder, name, found)
        && ++placeholderLooks == replaceAtLook) {
        placeholderReplaced.store(true);
        placeholderReplacement = replaceBySameSize ? QByteArray(qsizetype(found.st_size), 'x') : QByteArray();
        ::unlinkat(folder, name, 0);
        createFile(folder, name, placeholderReplacement);
    }
    return posix::systemCalls().fstatat(folder, name, st, flags);
}

// Another program deletes a.log and makes it anew with another stamp (and
// another size), as the run looks at the name for the `atLook`th time. On
// most local disks the new file gets the number the deleted one had.
std::atomic<int> logLooks{0};
int remakeAtLook = 1;
std::atomic<bool> logRemade{false};
const QByteArray kRemadeLog = logContent("02.02.2020 20.20.20", 3, 2500);

int fstatatWithLogRemade(int folder, const char *name, struct stat *st, int flags)
{
    if (std::string_view(name) == "a.log" && ++logLooks == remakeAtLook) {
        ::unlinkat(folder, name, 0);
        createFile(folder, name, kRemadeLog);
        logRemade.store(true);
    }
    return posix::systemCalls().fstatat(folder, name, st, flags);
}

// The first call of each is interrupted by a signal.
int interruptions = 0;
int renameat2Interrupted(int a, const char *b, int c, const char *d, unsigned e)
{
    if (interruptions++ == 0) {
        errno = EINTR;
        return -1;
    }
    return posix::systemCalls().renameat2(a, b, c, d, e);
}

const StateHome stateHome;

// Three logs with stamps and one without, as a device leaves them.
struct LogFolder
{
    QTemporaryDir dir;
    QByteArray a = logContent("25.12.2017 14.30.05", 3, 3000);
    QByteArray b = logContent("01.01.2018 00.00.00", 2, 70'000);
    QByteArray c = logContent("30.06.2019 23.59.59", 10, 2049);

    LogFolder()
    {
        writeFile(dir.path(), "a.log", a);
        writeFile(dir.path(), "b.log", b);
        writeFile(dir.path(), "c.dat", c);
        writeFile(dir.path(), "z.log", "no stamp");
    }
    QString path() const { return dir.path(); }
    QString file(const QString &name) const { return dir.filePath(name); }
};

const QStringList kAllRenamed = {kNameA, kNameB, kNameC, "z.log"};
// What a killed run was renaming, as its scan found them.
const std::pair<QString, QString> kKilledRenames[] = {{"a.log", kNameA}, {"b.log", kNameB}, {"c.dat", kNameC}};

} // namespace

class TestRenameFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldShowWhereTheRunEndedWhileTheLastFlushLasts();
    void shouldRenameInPlaceKeepingEverything_data();
    void shouldRenameInPlaceKeepingEverything();
    void shouldLetAWriterWriteOnIntoTheRenamedFile_data();
    void shouldLetAWriterWriteOnIntoTheRenamedFile();
    void shouldRefuseAFileChangedSinceTheListWasLoaded_data();
    void shouldRefuseAFileChangedSinceTheListWasLoaded();
    void shouldPutBackAFileSwappedInAtTheLastMoment_data();
    void shouldPutBackAFileSwappedInAtTheLastMoment();
    void shouldPlaceAFileMovedByMistakeByItsOwnStamp_data();
    void shouldPlaceAFileMovedByMistakeByItsOwnStamp();
    void shouldRenameALongName_data();
    void shouldRenameALongName();
    void shouldRefuseWhenThePathLeadsToAnotherFolder();
    void shouldTrustTheDiskOverAReportedError_data();
    void shouldTrustTheDiskOverAReportedError();
    void shouldNeverTakeANameTakenJustBefore_data();
    void shouldNeverTakeANameTakenJustBefore();
    void shouldRetryAnInterruptedCall();
    void shouldReportAFolderThatCannotBeFlushed();
    void shouldHealARunKilledMidway_data();
    void shouldHealARunKilledMidway();
    void shouldKeepEveryFileUnderATakenName_data();
    void shouldKeepEveryFileUnderATakenName();
    void shouldKeepWhatIsNotProvablyOurs();
    void shouldNeverReplaceAFileThatTookAPlaceholdersPlace_data();
    void shouldNeverReplaceAFileThatTookAPlaceholdersPlace();
    void shouldNeverGiveTheNameToAFileMadeAfterItsStampWasRead_data();
    void shouldNeverGiveTheNameToAFileMadeAfterItsStampWasRead();

private:
    void checkKilledRunHealed(FileSystem fileSystem, const LogFolder &logs, const QList<QByteArray> &before,
                              bool finished);
};

void TestRenameFaults::shouldRenameInPlaceKeepingEverything_data()
{
    addFileSystemRows(kEveryFileSystem);
}

void TestRenameFaults::shouldRenameInPlaceKeepingEverything()
{
    QFETCH(FileSystem, fileSystem);
    LogFolder logs;
    // A second name outside the listing, and an owner and mode of their own.
    QVERIFY(QDir(logs.path()).mkdir("keep"));
    QVERIFY(::link(QFile::encodeName(logs.file("a.log")).constData(),
                   QFile::encodeName(logs.file("keep/a.log")).constData()) == 0);
    QVERIFY(::chmod(QFile::encodeName(logs.file("b.log")).constData(), 0640) == 0);
    const bool root = ::geteuid() == 0;
    if (root)
        QVERIFY(::chown(QFile::encodeName(logs.file("b.log")).constData(), 4321, 4321) == 0);
    const struct stat a = statOf(logs.file("a.log")), b = statOf(logs.file("b.log"));
    const QList<QByteArray> before = everyContent(logs.path());
    ControlsFixture f;
    QVERIFY(f.load(logs.path()));
    f.messages.answers = {true};
    CallsGuard guard(fileSystem);

    runRename(f.c);

    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, doneText(4, 4, 3, 1)}));
    QCOMPARE(everyName(logs.path()), kAllRenamed);
    QCOMPARE(everyContent(logs.path()), before);
    QCOMPARE(contentOf(logs.file(kNameB)), logs.b);
    const struct stat a2 = statOf(logs.file(kNameA)), b2 = statOf(logs.file(kNameB));
    QCOMPARE(a2.st_mtim.tv_sec, a.st_mtim.tv_sec);
    QCOMPARE(a2.st_mtim.tv_nsec, a.st_mtim.tv_nsec);
    QCOMPARE(b2.st_mode, b.st_mode);
    if (root) {
        QCOMPARE(b2.st_uid, uid_t(4321));
        QCOMPARE(b2.st_gid, gid_t(4321));
    }
    // The very file, never a copy: its other name still leads to it.
    QCOMPARE(a2.st_ino, a.st_ino);
    QCOMPARE(a2.st_nlink, nlink_t(2));
    QCOMPARE(contentOf(logs.file("keep/a.log")), logs.a);
}

void TestRenameFaults::shouldLetAWriterWriteOnIntoTheRenamedFile_data()
{
    addFileSystemRows(kEveryFileSystem);
}

void TestRenameFaults::shouldLetAWriterWriteOnIntoTheRenamedFile()
{
    QFETCH(FileSystem, fileSystem);
    LogFolder logs;
    ControlsFixture f;
    QVERIFY(f.load(logs.path()));
    f.messages.answers = {true};
    const int logger = ::open(QFile::encodeName(logs.file("a.log")).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    QVERIFY(logger >= 0);
    CallsGuard guard(fileSystem);

    runRename(f.c);
    const QByteArray more = "0.001;1.001;2.001 written after the rename\r\n";
    QCOMPARE(::write(logger, more.constData(), size_t(more.size())), ssize_t(more.size()));
    ::close(logger);

    QCOMPARE(everyName(logs.path()), kAllRenamed);
    QCOMPARE(contentOf(logs.file(kNameA)), logs.a + more);
}

void TestRenameFaults::shouldRefuseAFileChangedSinceTheListWasLoaded_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");

    QTest::newRow("written to, same stamp") << "appended" << QString();
    QTest::newRow("another stamp") << "stamp" << kReasonChangedSinceLoad;
    QTest::newRow("no stamp any more") << "truncated" << kReasonChangedSinceLoad;
    QTest::newRow("removed") << "removed" << kReasonChangedSinceLoad;
    QTest::newRow("a folder in its place") << "folder" << kReasonNotOrdinary;
    QTest::newRow("a pipe in its place") << "pipe" << kReasonNotOrdinary;
    QTest::newRow("a link in its place") << "link" << kReasonNotOrdinary;
}

void TestRenameFaults::shouldRefuseAFileChangedSinceTheListWasLoaded()
{
    QFETCH(QString, change);
    QFETCH(QString, reason);
    LogFolder logs;
    ControlsFixture f;
    QVERIFY(f.load(logs.path()));
    f.messages.answers = {true};
    const QByteArray a = QFile::encodeName(logs.file("a.log"));
    QByteArray now = logs.a;
    if (change == "appended")
        writeFile(logs.path(), "a.log", now = logs.a + "one more line\r\n");
    if (change == "stamp")
        writeFile(logs.path(), "a.log", now = logContent("26.12.2017 08.00.00"));
    if (change == "truncated")
        writeFile(logs.path(), "a.log", now = "25.12.2017 14.30.05 but short");
    if (change != "stamp" && change != "truncated" && change != "appended")
        QVERIFY(::rename(a.constData(), QFile::encodeName(logs.file("keep.bin")).constData()) == 0);
    if (change == "folder")
        QVERIFY(::mkdir(a.constData(), 0755) == 0);
    if (change == "pipe")
        QVERIFY(::mkfifo(a.constData(), 0644) == 0);
    if (change == "link")
        QVERIFY(::symlink("keep.bin", a.constData()) == 0);

    runRename(f.c);

    if (reason.isEmpty()) {
        QCOMPARE(f.shownTexts().last(), doneText(4, 4, 3, 1));
        QCOMPARE(contentOf(logs.file(kNameA)), now);
        return;
    }
    QCOMPARE(f.messages.shown.last().text, kNotRenamedHeading + "\n\"a.log\": " + reason);
    QVERIFY(!QFileInfo::exists(logs.file(kNameA)));
    QCOMPARE(contentOf(logs.file(kNameB)), logs.b);
    if (change == "stamp" || change == "truncated")
        QCOMPARE(contentOf(logs.file("a.log")), now);
    else
        QCOMPARE(contentOf(logs.file("keep.bin")), logs.a);
}

void TestRenameFaults::shouldPutBackAFileSwappedInAtTheLastMoment_data()
{
    addFileSystemRows(kEveryFileSystem);
}

void TestRenameFaults::shouldPutBackAFileSwappedInAtTheLastMoment()
{
    QFETCH(FileSystem, fileSystem);
    LogFolder logs;
    ControlsFixture f;
    QVERIFY(f.load(logs.path()));
    f.messages.answers = {true};
    CallsGuard guard(fileSystem);
    swapped = swapInPlace = false;
    swappedIn = logContent("02.02.2020 20.20.20");
    if (fileSystem == FileSystem::Full)
        posix::calls().renameat2 = raced<SwapIn, &posix::Calls::renameat2>;
    else if (fileSystem == FileSystem::NoRenameFlags)
        posix::calls().linkat = raced<SwapIn, &posix::Calls::linkat>;
    else
        posix::calls().renameat = raced<SwapIn, &posix::Calls::renameat>;

    runRename(f.c);

    // The one scanned is where the other program put it, and neither takes
    // the name the scanned one had earned. The log swapped in goes back to
    // its name where that can be done without replacing anything; where it
    // cannot (no links), it takes the name its own stamp gives, and is told.
    QCOMPARE(everyName(logs.path()).contains(kNameA), false);
    QCOMPARE(contentOf(logs.file("moved away.bin")), logs.a);
    if (fileSystem == FileSystem::Full || fileSystem == FileSystem::NoRenameFlags) {
        QCOMPARE(f.messages.shown.last().text, kNotRenamedHeading + "\n\"a.log\": " + kReasonChangedSinceLoad);
        QCOMPARE(everyName(logs.path()), QStringList({kNameB, kNameC, "a.log", "moved away.bin", "z.log"}));
        QCOMPARE(contentOf(logs.file("a.log")), logContent("02.02.2020 20.20.20"));
    } else {
        const QString ownName = QStringLiteral("TESTLog 2020.02.02_20-20-20.txt");
        QCOMPARE(f.messages.shown.last().text, kNotRenamedHeading + "\n\"a.log\": " + kReasonReplacedDuringRename
                                                   + "\n" + misplacedRenamedText("a.log", ownName));
        QCOMPARE(everyName(logs.path()), QStringList({kNameB, kNameC, ownName, "moved away.bin", "z.log"}));
        QCOMPARE(contentOf(logs.file(ownName)), logContent("02.02.2020 20.20.20"));
    }
}

void TestRenameFaults::shouldRefuseWhenThePathLeadsToAnotherFolder()
{
    // The folder is moved away and another put at its path, as when a share
    // is mounted anew: the rows describe the first one.
    QTemporaryDir parent;
    const QString path = parent.filePath("logs");
    QVERIFY(QDir().mkdir(path));
    writeFile(path, "a.log", logContent("25.12.2017 14.30.05"));
    ControlsFixture f;
    QVERIFY(f.load(path));
    QVERIFY(QDir().rename(path, parent.filePath("logs.old")));
    QVERIFY(QDir().mkdir(path));
    writeFile(path, "a.log", logContent("25.12.2017 14.30.05"));
    f.messages.answers = {true};

    runRename(f.c);

    QCOMPARE(f.shownTexts(), QStringList({kFolderChangedText}));
    QCOMPARE(everyName(path), QStringList({"a.log"}));
    QCOMPARE(everyName(parent.filePath("logs.old")), QStringList({"a.log"}));
}

void TestRenameFaults::shouldTrustTheDiskOverAReportedError_data()
{
    QTest::addColumn<FileSystem>("fileSystem");
    QTest::addColumn<QString>("lyingCall");

    QTest::newRow("rename") << FileSystem::Full << "renameat2";
    QTest::newRow("link") << FileSystem::NoRenameFlags << "linkat";
    QTest::newRow("unlink after link") << FileSystem::NoRenameFlags << "unlinkat";
    QTest::newRow("rename over a placeholder link") << FileSystem::NoHardLinks << "renameat";
    QTest::newRow("rename over a placeholder file") << FileSystem::NoLinksAtAll << "renameat";
}

void TestRenameFaults::shouldTrustTheDiskOverAReportedError()
{
    QFETCH(FileSystem, fileSystem);
    QFETCH(QString, lyingCall);
    LogFolder logs;
    const QList<QByteArray> before = everyContent(logs.path());
    ControlsFixture f;
    QVERIFY(f.load(logs.path()));
    f.messages.answers = {true};
    CallsGuard guard(fileSystem);
    if (lyingCall == "renameat2")
        posix::calls().renameat2 = thenFail<&posix::Calls::renameat2>;
    if (lyingCall == "linkat")
        posix::calls().linkat = thenFail<&posix::Calls::linkat>;
    if (lyingCall == "unlinkat")
        posix::calls().unlinkat = thenFail<&posix::Calls::unlinkat>;
    if (lyingCall == "renameat")
        posix::calls().renameat = thenFail<&posix::Calls::renameat>;

    runRename(f.c);

    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, doneText(4, 4, 3, 1)}));
    QCOMPARE(everyName(logs.path()), kAllRenamed);
    QCOMPARE(everyContent(logs.path()), before);
}

void TestRenameFaults::shouldNeverTakeANameTakenJustBefore_data()
{
    addFileSystemRows(kEveryFileSystem);
}

void TestRenameFaults::shouldNeverTakeANameTakenJustBefore()
{
    QFETCH(FileSystem, fileSystem);
    LogFolder logs;
    ControlsFixture f;
    QVERIFY(f.load(logs.path()));
    f.messages.answers = {true};
    CallsGuard guard(fileSystem);
    if (fileSystem == FileSystem::Full)
        posix::calls().renameat2 = raced<TakeNewName, &posix::Calls::renameat2>;
    if (fileSystem == FileSystem::NoRenameFlags)
        posix::calls().linkat = raced<TakeNewName, &posix::Calls::linkat>;
    if (fileSystem == FileSystem::NoHardLinks)
        posix::calls().symlinkat = raced<TakeNewName, &posix::Calls::symlinkat>;
    if (fileSystem == FileSystem::NoLinksAtAll)
        posix::calls().openat = raced<TakeNewName, &posix::Calls::openat>;

    runRename(f.c);

    // Every file met a taken name; each keeps its own and its content.
    QCOMPARE(f.status.text(), doneText(4, 7, 0, 4));
    QCOMPARE(f.messages.shown.last().text,
             kNotRenamedHeading + "\n\"a.log\": " + kReasonTargetExists + "\n\"b.log\": " + kReasonTargetExists
                 + "\n\"c.dat\": " + kReasonTargetExists);
    QCOMPARE(everyName(logs.path()), QStringList({kNameA, kNameB, kNameC, "a.log", "b.log", "c.dat", "z.log"}));
    QCOMPARE(contentOf(logs.file(kNameA)), QByteArray("taken"));
    QCOMPARE(contentOf(logs.file("a.log")), logs.a);
    QCOMPARE(contentOf(logs.file("b.log")), logs.b);
}

void TestRenameFaults::shouldRetryAnInterruptedCall()
{
    LogFolder logs;
    ControlsFixture f;
    QVERIFY(f.load(logs.path()));
    f.messages.answers = {true};
    CallsGuard guard;
    interruptions = 0;
    posix::calls().renameat2 = renameat2Interrupted;

    runRename(f.c);

    QCOMPARE(everyName(logs.path()), kAllRenamed);
    QCOMPARE(f.messages.shown.size(), 2);
}

void TestRenameFaults::shouldReportAFolderThatCannotBeFlushed()
{
    LogFolder logs;
    ControlsFixture f;
    QVERIFY(f.load(logs.path()));
    f.messages.answers = {true};
    CallsGuard guard;
    posix::calls().fsync = fsyncFails;

    runRename(f.c);

    QCOMPARE(everyName(logs.path()), kAllRenamed);
    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, doneText(4, 4, 3, 1),
                                          notFlushedText(kReasonDiskError)}));
    QCOMPARE(f.messages.shown.last().style, MessageStyle::Warning);
}

void TestRenameFaults::shouldHealARunKilledMidway_data()
{
    addFileSystemRows(kEveryFileSystem);
}

// What a run killed at some call left in `logs`, which held `before`:
// nothing is lost; the next run on the same file system finishes the job
// and leaves nothing behind. `finished`: the killed run was not killed, as
// it made fewer calls.
void TestRenameFaults::checkKilledRunHealed(FileSystem fileSystem, const LogFolder &logs,
                                            const QList<QByteArray> &before, bool finished)
{
    for (const QByteArray &content : before)
        QVERIFY(everyContent(logs.path()).contains(content));
    // A kill between making a placeholder file and writing its mark leaves
    // an empty file under the new name; the run's record proves it its own
    // (named before it was made, empty, made while the run went on), and the
    // next run clears it like any other leftover.
    QStringList unmarked;
    for (const QString &name : everyName(logs.path())) {
        if (name.startsWith(kRenamePrefix) && contentOf(logs.file(name)).isEmpty())
            unmarked << name;
    }
    QVERIFY(unmarked.size() <= 1);
    QVERIFY(unmarked.isEmpty() || fileSystem == FileSystem::NoLinksAtAll);
    const QStringList namesAfter = kAllRenamed;
    QList<QByteArray> contentsAfter = before;
    std::sort(contentsAfter.begin(), contentsAfter.end());
    ControlsFixture f;
    QVERIFY(f.load(logs.path()));
    f.messages.answers = {true};
    runRename(f.c);

    QCOMPARE(everyName(logs.path()), namesAfter);
    QCOMPARE(everyContent(logs.path()), contentsAfter);
    QCOMPARE(f.messages.shown.size(), 2);
    QCOMPARE(stateHome.records(), QStringList());
    if (finished)
        QCOMPARE(f.status.text(), doneText(4, 4, 0, 4));
}

void TestRenameFaults::shouldHealARunKilledMidway()
{
    QFETCH(FileSystem, fileSystem);
    // The file system's refusals are in the table the killed runs inherit,
    // and the healing runs use.
    CallsGuard guard(fileSystem);
    // Killed at the first call that changes the folder, then at the second,
    // and so on, until a run is no longer killed: it made fewer calls. (A
    // run that links or reserves makes and heads its record first, and
    // records each name before it acts and once it is done.)
    std::unique_ptr<LogFolder> logs;
    QList<QByteArray> before;
    std::string path;
    std::vector<RenameJob> jobs;
    int kills = 0;
    const QString fault = killedrun::atEveryCall(
        100,
        [&](int) {
            logs = std::make_unique<LogFolder>();
            before = everyContent(logs->path());
            path = QFile::encodeName(logs->path()).toStdString();
            std::vector<std::string> names;
            for (const auto &[from, to] : kKilledRenames)
                names.push_back(QFile::encodeName(from).toStdString());
            jobs = enginerename::scannedJobs(path, names);
            return jobs.size() == names.size() ? QString() : QStringLiteral("the scan found no stamp in a log");
        },
        [&] { enginerename::renameAll(path, jobs); },
        [&](int, bool finished) {
            checkKilledRunHealed(fileSystem, *logs, before, finished);
            return QString();
        },
        &kills);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    qInfo("%s: killed at each of %d calls, then healed", methodName(fileSystem), kills);
}

void TestRenameFaults::shouldPlaceAFileMovedByMistakeByItsOwnStamp_data()
{
    QTest::addColumn<FileSystem>("fileSystem");
    QTest::addColumn<bool>("stamped");
    QTest::addColumn<bool>("inPlace");
    for (const FileSystem kind : {FileSystem::Full, FileSystem::NoHardLinks, FileSystem::NoLinksAtAll}) {
        const char *name = kind == FileSystem::Full ? "no-replace rename"
                           : kind == FileSystem::NoHardLinks ? "placeholder link"
                                                             : "placeholder file";
        QTest::addRow("%s, with a stamp", name) << kind << true << false;
        QTest::addRow("%s, without a stamp", name) << kind << false << false;
        // The same identity with another stamp: a log rewritten in place, or
        // a file made right after the scanned one was deleted, which the
        // file system gave the same number.
        QTest::addRow("%s, rewritten in place, with a stamp", name) << kind << true << true;
        QTest::addRow("%s, rewritten in place, without a stamp", name) << kind << false << true;
    }
}

void TestRenameFaults::shouldPlaceAFileMovedByMistakeByItsOwnStamp()
{
    QFETCH(FileSystem, fileSystem);
    QFETCH(bool, stamped);
    QFETCH(bool, inPlace);
    LogFolder logs;
    ControlsFixture f;
    QVERIFY(f.load(logs.path()));
    f.messages.answers = {true};
    CallsGuard guard(fileSystem);
    swapped.store(false);
    retaken.store(false);
    swapInPlace = inPlace;
    swappedIn = stamped ? logContent("02.02.2020 20.20.20") : QByteArray("a log of another kind, no stamp");
    if (fileSystem == FileSystem::Full)
        posix::calls().renameat2 = raced<SwapIn, &posix::Calls::renameat2, Retake>;
    else
        posix::calls().renameat = raced<SwapIn, &posix::Calls::renameat, Retake>;

    runRename(f.c);

    // Every file is still there; the one moved by mistake never keeps a name
    // its stamp does not give without the user being told.
    const QString ownName = QStringLiteral("TESTLog 2020.02.02_20-20-20.txt");
    const QString movedTo = stamped ? ownName : kNameA;
    QVERIFY(swapped);
    if (!inPlace)
        QCOMPARE(contentOf(logs.file("moved away.bin")), logs.a);
    QCOMPARE(contentOf(logs.file("a.log")), QByteArray("a third file"));
    QCOMPARE(contentOf(logs.file(movedTo)), swappedIn);
    if (stamped)
        QVERIFY(!QFileInfo::exists(logs.file(kNameA)));
    QCOMPARE(contentOf(logs.file(kNameB)), logs.b);
    QCOMPARE(f.messages.shown.last().text,
             kNotRenamedHeading + "\n\"a.log\": " + kReasonReplacedDuringRename + "\n"
                 + (stamped ? misplacedRenamedText("a.log", ownName) : misplacedKeptText("a.log", kNameA)));
}

void TestRenameFaults::shouldRenameALongName_data()
{
    addFileSystemRows(kEveryFileSystem);
}

void TestRenameFaults::shouldRenameALongName()
{
    QFETCH(FileSystem, fileSystem);
    QTemporaryDir dir;
    const QString longName = QString(246, u'l') + ".log";
    const QByteArray log = logContent("25.12.2017 14.30.05");
    writeFile(dir.path(), longName, log);
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    CallsGuard guard(fileSystem);

    runRename(f.c);

    QCOMPARE(f.shownTexts().last(), doneText(1, 1, 1, 0));
    QCOMPARE(everyName(dir.path()), QStringList({kNameA}));
    QCOMPARE(contentOf(QDir(dir.path()).filePath(kNameA)), log);
}

void TestRenameFaults::shouldKeepEveryFileUnderATakenName_data()
{
    QTest::addColumn<QString>("taker");
    QTest::addColumn<QStringList>("namesAfter");
    QTest::addColumn<QString>("warning");

    const QString taken = kNotRenamedHeading + "\n\"a.log\": " + kReasonTargetExists;
    QTest::newRow("a separate file with the same bytes")
        << "identical" << QStringList({kNameA, kNameB, kNameC, "a.log", "z.log"}) << taken;
    QTest::newRow("a separate file with other bytes")
        << "different" << QStringList({kNameA, kNameB, kNameC, "a.log", "z.log"}) << taken;
    // The user's own second name (a backup made with `ln` or `cp -l`): it
    // is no leftover of a rename, and stays.
    QTest::newRow("the same file under a second name")
        << "hard link" << QStringList({kNameA, kNameB, kNameC, "a.log", "z.log"}) << taken;
    QTest::newRow("a user's copy of the log beside it")
        << "copy beside" << QStringList({kNameA, kNameB, kNameC, "a.log", "z.log"})
        << kNotRenamedHeading + "\n\"a.log\": " + kReasonTargetExists;
    QTest::newRow("a link under the new name")
        << "link" << QStringList({kNameA, kNameB, kNameC, "a.log", "z.log"}) << taken;
}

void TestRenameFaults::shouldKeepEveryFileUnderATakenName()
{
    QFETCH(QString, taker);
    QFETCH(QStringList, namesAfter);
    QFETCH(QString, warning);
    for (const FileSystem fileSystem : kEveryFileSystem) {
        LogFolder logs;
        const QByteArray a = QFile::encodeName(logs.file("a.log"));
        const QByteArray newA = QFile::encodeName(logs.file(kNameA));
        if (taker == "identical")
            writeFile(logs.path(), kNameA, logs.a);
        if (taker == "different")
            writeFile(logs.path(), kNameA, "another file");
        if (taker == "hard link")
            QVERIFY(::link(a.constData(), newA.constData()) == 0);
        if (taker == "copy beside")
            writeFile(logs.path(), "a - copy.log", logs.a);
        if (taker == "link")
            QVERIFY(::symlink("b.log", newA.constData()) == 0);
        const QList<QByteArray> before = everyContent(logs.path());
        CallsGuard guard(fileSystem);

        // Twice: a second run changes nothing more and loses nothing.
        for (int run = 0; run < 2; ++run) {
            ControlsFixture f;
            QVERIFY(f.load(logs.path()));
            f.messages.answers = {true};
            runRename(f.c);
            const QList<QByteArray> after = everyContent(logs.path());
            for (const QByteArray &content : before)
                QVERIFY2(after.contains(content), content.left(40).constData());
            if (run == 0 && taker != "copy beside") {
                QCOMPARE(everyName(logs.path()), namesAfter);
                QCOMPARE(f.messages.shown.last().text, warning.isEmpty() ? f.status.text() : warning);
            }
        }
        if (taker == "copy beside") {
            // Whichever is listed first gets the name; the other keeps its own.
            QCOMPARE(everyName(logs.path()).size(), 5);
            QCOMPARE(everyContent(logs.path()), before);
        }
    }
}

void TestRenameFaults::shouldKeepWhatIsNotProvablyOurs()
{
    LogFolder logs;
    const QString dir = logs.path();
    // Files of users that look like this program's private names, one of the
    // exact shape of its lock, and links to them.
    writeFile(dir, ".qlp-notours.tmp", "user data 1");
    writeFile(dir, ".qlp-0123456789abcdef.tmp", "user data 2");
    writeFile(dir, ".qlp-0123456789abcdef.lock", "user data 3");
    writeFile(dir, ".qlp-0123456789abcdef.old-a.log", "user data 4");
    QVERIFY(::symlink(".qlp-0123456789abcdef.lock", QFile::encodeName(QDir(dir).filePath("mine")).constData()) == 0);
    QVERIFY(::symlink(".qlp-notours.tmp", QFile::encodeName(QDir(dir).filePath(".qlp-fedcba9876543210.lock")).constData())
            == 0);
    const QStringList names = everyName(dir);
    const QList<QByteArray> before = everyContent(dir);

    for (const FileSystem fileSystem : kEveryFileSystem) {
        CallsGuard guard(fileSystem);
        ControlsFixture f;
        QVERIFY(f.load(dir));
        f.messages.answers = {true};
        runRename(f.c);
    }

    QStringList expected = names;
    for (const char *log : {"a.log", "b.log", "c.dat"})
        expected.removeOne(log);
    expected << kNameA << kNameB << kNameC;
    expected.sort();
    QCOMPARE(everyName(dir), expected);
    QCOMPARE(everyContent(dir), before);
    QCOMPARE(QFile::symLinkTarget(QDir(dir).filePath("mine")), QDir(dir).filePath(".qlp-0123456789abcdef.lock"));
}

void TestRenameFaults::shouldNeverReplaceAFileThatTookAPlaceholdersPlace_data()
{
    QTest::addColumn<FileSystem>("fileSystem");
    QTest::addColumn<int>("atLook");
    QTest::addColumn<bool>("sameSize");
    QTest::newRow("placeholder link, a file in its place at once") << FileSystem::NoHardLinks << 1 << false;
    QTest::newRow("placeholder link, a file in its place before the move") << FileSystem::NoHardLinks << 2 << false;
    QTest::newRow("placeholder file, an empty file in its place") << FileSystem::NoLinksAtAll << 1 << false;
    QTest::newRow("placeholder file, a file of its size in its place") << FileSystem::NoLinksAtAll << 1 << true;
}

void TestRenameFaults::shouldNeverReplaceAFileThatTookAPlaceholdersPlace()
{
    QFETCH(FileSystem, fileSystem);
    QFETCH(int, atLook);
    QFETCH(bool, sameSize);
    LogFolder logs;
    ControlsFixture f;
    QVERIFY(f.load(logs.path()));
    f.messages.answers = {true};
    CallsGuard guard(fileSystem);
    placeholderReplaced = false;
    placeholderLooks = 0;
    replaceAtLook = atLook;
    replaceBySameSize = sameSize;
    posix::calls().fstatat = fstatatWithPlaceholderReplaced;

    runRename(f.c);

    // The other program's file is not the placeholder, whatever number the
    // disk gave it: it stays, and a.log keeps its name.
    QVERIFY(placeholderReplaced.load());
    QCOMPARE(everyName(logs.path()), QStringList({kNameA, kNameB, kNameC, "a.log", "z.log"}));
    QCOMPARE(contentOf(logs.file(kNameA)), placeholderReplacement);
    QCOMPARE(contentOf(logs.file("a.log")), logs.a);
    QCOMPARE(f.messages.shown.last().text, kNotRenamedHeading + "\n\"a.log\": " + kReasonTargetExists);
}

void TestRenameFaults::shouldNeverGiveTheNameToAFileMadeAfterItsStampWasRead_data()
{
    addFileSystemRows(kEveryFileSystem);
}

void TestRenameFaults::shouldNeverGiveTheNameToAFileMadeAfterItsStampWasRead()
{
    QFETCH(FileSystem, fileSystem);
    LogFolder logs;
    ControlsFixture f;
    QVERIFY(f.load(logs.path()));
    f.messages.answers = {true};
    // a.log is made anew after the scan, with the same stamp: the run reads
    // it again and judges it by that. Then, between that reading and the
    // rename, as the run looks at the name, it is made anew once more, with
    // another stamp.
    const QByteArray sameStamp = logContent("25.12.2017 14.30.05", 2, 2800);
    QVERIFY(QFile::rename(logs.file("a.log"), logs.file("old a.bin")));
    writeFile(logs.path(), "a.log", sameStamp);
    CallsGuard guard(fileSystem);
    logLooks = 0;
    logRemade = false;
    remakeAtLook = 1;
    posix::calls().fstatat = fstatatWithLogRemade;

    runRename(f.c);

    QVERIFY(logRemade.load());
    QCOMPARE(everyName(logs.path()), QStringList({kNameB, kNameC, "a.log", "old a.bin", "z.log"}));
    QCOMPARE(contentOf(logs.file("a.log")), kRemadeLog);
    QCOMPARE(f.messages.shown.last().text, kNotRenamedHeading + "\n\"a.log\": " + kReasonChangedSinceLoad);
}

void TestRenameFaults::shouldShowWhereTheRunEndedWhileTheLastFlushLasts()
{
    // Fast renames and a flush that lasts: the run ends between two frames
    // and waits for the flush. Frames meanwhile show the last row, never
    // one the run has passed.
    constexpr int kFiles = 40;
    QTemporaryDir dir;
    for (int i = 0; i < kFiles; ++i)
        writeFile(dir.path(), QString("f%1.log").arg(i, 2, 10, QChar('0')),
                  logContent(QString("01.01.2018 00.00.%1").arg(i, 2, 10, QChar('0')).toLatin1()));
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    CallsGuard guard;
    posix::calls().fsync = heldFsync;
    holdFlushes(true);
    const auto renamed = [&] {
        int done = 0;
        for (int r = 0; r < f.files.rowCount(); ++r)
            done += !f.files.at(r).tag;
        return done;
    };
    // Each rename costs 2 ms of the run's own time: a frame every eighth row.
    ClockedPump pump([&] { return qint64(2) * renamed(); });
    QStringList passed;
    int framesAtTheEnd = 0;
    pump.probe = [&] {
        if (!f.status.text().startsWith("Renaming"))
            return; // the rescan's
        const int inHand = f.progress.value() - 1;
        if (renamed() == kFiles) {
            ++framesAtTheEnd;
            holdFlushes(false);
        }
        if (!f.files.at(inHand).tag && inHand != kFiles - 1)
            passed << f.status.text();
    };
    f.c.pump = &pump;
    f.messages.answers = {true};
    runRename(f.c);
    holdFlushes(false);

    QCOMPARE(passed, QStringList());
    QVERIFY(framesAtTheEnd > 0);
    QCOMPARE(everyName(dir.path()).size(), kFiles);
    QVERIFY(f.status.text().startsWith("Done."));
}

QTEST_MAIN(TestRenameFaults)
#include "tst_renamefaults.moc"
