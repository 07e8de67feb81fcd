// What removable media and network shares answer that a local disk does
// not, made through the table of system calls: calls they do not have,
// answered with any of the errors clients use for that; a folder that
// answers a read error for a moment; names that differ only in case; a
// rewrite that keeps size and time; another copy of the program renaming
// the same file first.
#include "fs/folder.h"
#include "fs/posixcalls.h"
#include "rename/renamerun.h"
#include "scan/filerow.h"

#include "controlsfixture.h"
#include "enginerename.h"
#include "fixtures.h"
#include "posixfaults.h"
#include "statehome.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace posix = qlp::fs::posix;
using qlp::fs::RenameMethod;

const StateHome stateHome;

// The one seam every suite uses: entries put back one at a time when a
// case ends, however it ends.
using posixfaults::CallsGuard;

// The error a refused call answers, and how many calls are refused so.
// Read by the calls, which a run may make on its worker threads.
std::atomic<int> g_errno{0};
std::atomic<int> g_refusals{0};
std::atomic<int> g_pauses{0};

bool refuseNow()
{
    if (g_refusals == 0)
        return false;
    if (g_refusals > 0)
        --g_refusals;
    errno = g_errno;
    return true;
}

int refusedRenameat2(int, const char *, int, const char *, unsigned)
{
    errno = g_errno;
    return -1;
}

int refusedLinkat(int, const char *, int, const char *, int)
{
    errno = g_errno;
    return -1;
}

int refusedSymlinkat(const char *, int, const char *)
{
    errno = g_errno;
    return -1;
}

int otherRenameat2(int, const char *, int, const char *, unsigned)
{
    errno = EINVAL;
    return -1;
}

int otherLinkat(int, const char *, int, const char *, int)
{
    errno = EPERM;
    return -1;
}

// Renames a.log of `dir` as a run does (the engine's per-file rename), with
// the system calls as the test has set them, and ends the run; `used`
// receives the way the calls that took effect tell.
RenameOutcome renameLogA(const QTemporaryDir &dir, RenameMethod *used = nullptr)
{
    const auto folder = qlp::fs::Folder::open(QFile::encodeName(dir.path()).toStdString());
    if (!folder)
        return RenameOutcome::skipped(RenameProblem::Kind::Gone);
    const posixfaults::MethodWatch watch;
    const RenameOutcome outcome = enginerename::renameNow(*folder, "a.log");
    folder->endRenames();
    if (used)
        *used = watch.method();
    return outcome;
}

// Another copy of the program makes the very move, or link, this one asked
// for, in the instant its own call is refused.
int renameat2ByAnotherCopy(int oldFolder, const char *oldName, int newFolder, const char *newName, unsigned)
{
    ::renameat(oldFolder, oldName, newFolder, newName);
    errno = g_errno;
    return -1;
}

int linkatByAnotherCopy(int oldFolder, const char *oldName, int newFolder, const char *newName, int flags)
{
    ::linkat(oldFolder, oldName, newFolder, newName, flags);
    errno = g_errno;
    return -1;
}

// As on shares and FAT: no no-replace rename, no links of either kind; a
// new name can be reserved only with a placeholder file.
void onlyPlaceholderFiles()
{
    posix::calls().renameat2 = otherRenameat2;
    posix::calls().linkat = otherLinkat;
    g_errno = ENOSYS;
    posix::calls().symlinkat = refusedSymlinkat;
}

// A folder opened for listing answers a read error, `g_refusals` times.
int folderOpenFails(int folder, const char *name, int flags, mode_t mode)
{
    if ((flags & O_DIRECTORY) && refuseNow())
        return -1;
    return posix::systemCalls().openat(folder, name, flags, mode);
}

void countPause(unsigned)
{
    ++g_pauses;
}

// Names looked up as FAT, exFAT and SMB look them up: letter case aside.
int caseBlindFstatat(int folder, const char *name, struct stat *st, int flags)
{
    const int rc = posix::systemCalls().fstatat(folder, name, st, flags);
    if (rc == 0 || errno != ENOENT)
        return rc;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    int found = -1;
    while (dir && found != 0) {
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        if (::strcasecmp(entry->d_name, name) == 0)
            found = posix::systemCalls().fstatat(folder, entry->d_name, st, flags);
    }
    if (dir)
        ::closedir(dir);
    else if (fd >= 0)
        ::close(fd);
    errno = found == 0 ? 0 : ENOENT;
    return found;
}

// Another copy of the program renames a.log a moment before this one does.
int renamedFirstByAnother(int from, const char *fromName, int to, const char *toName, unsigned flags)
{
    if (std::string_view(fromName) == "a.log")
        ::renameat(from, fromName, to, toName);
    return posix::systemCalls().renameat2(from, fromName, to, toName, flags);
}

// As smbnetfs answers: a file this process holds open is "busy" to a move
// or a removal.
bool heldOpen(int folder, const char *name)
{
    char folderPath[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), folderPath, sizeof folderPath - 1);
    if (n <= 0)
        return false;
    const std::string path = std::string(folderPath, size_t(n)) + "/" + name;
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
        return false;
    DIR *fds = ::opendir("/proc/self/fd");
    bool held = false;
    while (const dirent *entry = fds ? ::readdir(fds) : nullptr) {
        struct stat st {};
        if (::stat(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), &st) == 0 && st.st_dev == target.st_dev
            && st.st_ino == target.st_ino)
            held = true;
    }
    if (fds)
        ::closedir(fds);
    return held;
}

int busyRenameat(int from, const char *fromName, int to, const char *toName)
{
    if (heldOpen(from, fromName) || heldOpen(to, toName)) {
        errno = EBUSY;
        return -1;
    }
    return posix::systemCalls().renameat(from, fromName, to, toName);
}

// As rclone answers: a move of a file this process holds open fails with a
// read or write error.
int failingRenameat(int from, const char *fromName, int to, const char *toName)
{
    if (heldOpen(from, fromName) || heldOpen(to, toName)) {
        errno = EIO;
        return -1;
    }
    return posix::systemCalls().renameat(from, fromName, to, toName);
}

// A logger removes a.log and makes it anew right before it is linked to its
// new name, and the file system gives the new file the old one's number
// (ntfs-3g reuses its records so).
ino_t g_oldNumber = 0;
ino_t g_newNumber = 0;
QByteArray g_remade;
bool g_sameTime = false;

bool g_linkedNew = false;

int remadeBeforeLink(int from, const char *fromName, int to, const char *toName, int flags)
{
    // However the run links (by name or through the file it holds), the log
    // is remade in the folder first.
    if (g_newNumber == 0) {
        struct stat st {};
        ::fstatat(to, "a.log", &st, 0);
        g_oldNumber = st.st_ino;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::unlinkat(to, "a.log", 0);
        const int fd = ::openat(to, "a.log", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const ssize_t written = ::write(fd, g_remade.constData(), size_t(g_remade.size()));
            Q_UNUSED(written);
            if (g_sameTime)
                ::futimens(fd, times);
            ::fstat(fd, &st);
            g_newNumber = st.st_ino;
            ::close(fd);
        }
    }
    const int rc = posix::systemCalls().linkat(from, fromName, to, toName, flags);
    struct stat linked {};
    if (rc == 0 && ::fstatat(to, toName, &linked, 0) == 0 && linked.st_ino == g_newNumber)
        g_linkedNew = true;
    return rc;
}

int reusedNumber(int folder, const char *name, struct stat *st, int flags)
{
    const int rc = posix::systemCalls().fstatat(folder, name, st, flags);
    if (rc == 0 && g_newNumber != 0 && st->st_ino == g_newNumber)
        st->st_ino = g_oldNumber;
    return rc;
}

// Someone else acts on a.log around the moment the run gives it its second
// name: moves it to x.log before, or removes the old name after.
enum class AroundLink { MovedBefore, RemovedAfter };
AroundLink g_aroundLink = AroundLink::MovedBefore;
bool g_aroundLinkDone = false;

int actedAroundLink(int from, const char *fromName, int to, const char *toName, int flags)
{
    const bool first = !g_aroundLinkDone;
    g_aroundLinkDone = true;
    if (first && g_aroundLink == AroundLink::MovedBefore)
        ::renameat(to, "a.log", to, "x.log");
    const int rc = posix::systemCalls().linkat(from, fromName, to, toName, flags);
    if (first && g_aroundLink == AroundLink::RemovedAfter && rc == 0)
        ::unlinkat(to, "a.log", 0);
    return rc;
}

// A logger removes a.log and makes it anew at the instant the run takes the
// old name away, once the file has its new name as well: whatever call the
// run takes it away with meets the new log.
bool g_loggerDone = false;

void remakeLog(int folder, const char *name)
{
    if (g_loggerDone || std::string_view(name) != "a.log")
        return;
    g_loggerDone = true;
    ::unlinkat(folder, name, 0);
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const ssize_t written = ::write(fd, g_remade.constData(), size_t(g_remade.size()));
        Q_UNUSED(written);
        ::close(fd);
    }
}

int remadeBeforeUnlink(int folder, const char *name, int flags)
{
    remakeLog(folder, name);
    return posix::systemCalls().unlinkat(folder, name, flags);
}

int remadeBeforeRenameat(int from, const char *fromName, int to, const char *toName)
{
    remakeLog(from, fromName);
    return posix::systemCalls().renameat(from, fromName, to, toName);
}

// A share that will not remove a file for a moment after it was let go.
int g_unlinkRefusals = 0;

int refusedUnlinkat(int folder, const char *name, int flags)
{
    if (g_unlinkRefusals > 0) {
        --g_unlinkRefusals;
        errno = EBUSY;
        return -1;
    }
    return posix::systemCalls().unlinkat(folder, name, flags);
}

int deniedRenameat(int, const char *, int, const char *)
{
    errno = EACCES;
    return -1;
}

// A share that goes away at the move: from then on every new name answers a
// read or write error.
std::atomic<bool> g_gone{false};

int goneAtMove(int, const char *, int, const char *)
{
    g_gone = true;
    errno = EIO;
    return -1;
}

// The share gone from the moment of the move: the chosen look at what is on
// it answers the chosen error (a read or write error, or a client that lost
// its server), for the new names and the files opened under them.
enum class Look { Name, Open, Read };
std::atomic<Look> g_goneLook{Look::Name};
std::atomic<int> g_goneError{EIO};
QByteArray g_sharePath;

bool failsGone(Look look)
{
    if (!g_gone || g_goneLook != look)
        return false;
    errno = g_goneError;
    return true;
}

int goneLookAtName(int folder, const char *name, struct stat *st, int flags)
{
    if (std::string_view(name).substr(0, 7) == "TESTLog" && failsGone(Look::Name))
        return -1;
    return posix::systemCalls().fstatat(folder, name, st, flags);
}

int goneOpen(int folder, const char *name, int flags, mode_t mode)
{
    if (std::string_view(name).substr(0, 7) == "TESTLog" && !(flags & O_CREAT) && failsGone(Look::Open))
        return -1;
    return posix::systemCalls().openat(folder, name, flags, mode);
}

ssize_t goneRead(int fd, void *data, size_t size)
{
    char path[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    if (n > 0 && std::string_view(path, size_t(n)).starts_with(g_sharePath.constData()) && failsGone(Look::Read))
        return -1;
    return posix::systemCalls().read(fd, data, size);
}

void goneFromTheMove()
{
    posix::calls().renameat = goneAtMove;
    posix::calls().fstatat = goneLookAtName;
    posix::calls().openat = goneOpen;
    posix::calls().read = goneRead;
}

int busyUnlinkat(int folder, const char *name, int flags)
{
    if (heldOpen(folder, name)) {
        errno = EBUSY;
        return -1;
    }
    return posix::systemCalls().unlinkat(folder, name, flags);
}

QString fileIn(const QTemporaryDir &dir, const QString &name)
{
    return dir.filePath(name);
}

} // namespace

Q_DECLARE_METATYPE(Look)

class TestRenameMedia : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldTakeTheNextMethodWhereACallIsNotSupported_data();
    void shouldTakeTheNextMethodWhereACallIsNotSupported();
    void shouldNotClaimAMoveAnotherCopyMadeAsItsCallIsRefused_data();
    void shouldNotClaimAMoveAnotherCopyMadeAsItsCallIsRefused();
    void shouldAskAFolderAgainThatAnswersAReadError_data();
    void shouldAskAFolderAgainThatAnswersAReadError();
    void shouldCallAFolderMissingOnlyOnceItStaysUnreadable();
    void shouldMarkANameTakenInAnotherCaseWhereCaseDoesNotCount();
    void shouldNameAFileByTheStampItHoldsNowWhateverItsSizeAndTime();
    void shouldNotCountARenameAnotherCopyMade();
    void shouldRenameOnAShareThatWillNotMoveAnOpenFile_data();
    void shouldRenameOnAShareThatWillNotMoveAnOpenFile();
    void shouldNotReserveANameTheFolderSpellsInAnotherCase();
    void shouldGiveAFileMovedAtItsLinkNoSecondName_data();
    void shouldGiveAFileMovedAtItsLinkNoSecondName();
    void shouldNotTakeAFileMadeAnewUnderTheHeldOnesNumberForIt_data();
    void shouldNotTakeAFileMadeAnewUnderTheHeldOnesNumberForIt();
    void shouldClearAPlaceholderLeftWhileTheShareWasGoneOnceItIsBack_data();
    void shouldClearAPlaceholderLeftWhileTheShareWasGoneOnceItIsBack();
    void shouldKeepLeftoversAHealCannotLookAtWhileTheShareIsGone_data();
    void shouldKeepLeftoversAHealCannotLookAtWhileTheShareIsGone();
    void shouldKeepALogMadeAnewAsTheOldNameGoes();
    void shouldRenameAFileWhoseNameIsNoUtf8();
    void shouldRemoveAPlaceholderTheShareHoldsOnToForAMoment();

private:
    // The next run once the share is back: the placeholder cleared, the log
    // renamed, no record left; what the run told.
    QStringList renameOnceTheShareIsBack(const QTemporaryDir &dir, const QByteArray &a);
    void leavePlaceholderAsTheShareGoes(const QTemporaryDir &dir, const QByteArray &a);
};

void TestRenameMedia::shouldTakeTheNextMethodWhereACallIsNotSupported_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("error");
    QTest::addColumn<RenameMethod>("method");
    const struct
    {
        const char *name;
        int error;
    } errors[] = {{"EINVAL", EINVAL}, {"EPERM", EPERM},     {"ENOSYS", ENOSYS},
                  {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOTSUP", ENOTSUP}, {"EIO", EIO}};
    for (const auto &e : errors) {
        QTest::addRow("no-replace rename answers %s", e.name) << "renameat2" << e.error << RenameMethod::LinkUnlink;
        QTest::addRow("link answers %s", e.name) << "linkat" << e.error << RenameMethod::Placeholder;
        QTest::addRow("symbolic link answers %s", e.name) << "symlinkat" << e.error << RenameMethod::Placeholder;
    }
}

void TestRenameMedia::shouldTakeTheNextMethodWhereACallIsNotSupported()
{
    QFETCH(QString, call);
    QFETCH(int, error);
    QFETCH(RenameMethod, method);
    QTemporaryDir dir;
    const QByteArray log = logContent("25.12.2017 14.30.05");
    writeFile(dir.path(), "a.log", log);
    CallsGuard guard;
    g_errno = error;
    if (call == "renameat2") {
        posix::calls().renameat2 = refusedRenameat2;
    } else {
        // The calls before it are missing too, as on shares.
        posix::calls().renameat2 = otherRenameat2;
        posix::calls().linkat = call == "linkat" ? refusedLinkat : otherLinkat;
        if (call == "symlinkat")
            posix::calls().symlinkat = refusedSymlinkat;
    }
    RenameMethod used = RenameMethod::None;
    const RenameOutcome outcome = renameLogA(dir, &used);

    QCOMPARE(outcome.result, RenameOutcome::Result::Renamed);
    QCOMPARE(used, method);
    QCOMPARE(everyName(dir.path()), QStringList({kNameA}));
    QCOMPARE(contentOf(fileIn(dir, kNameA)), log);
    QCOMPARE(stateHome.records(), QStringList());
}

void TestRenameMedia::shouldNotClaimAMoveAnotherCopyMadeAsItsCallIsRefused_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("names"); // what the other copy leaves, half done for a link
    const QStringList moved{kNameA}, linked{kNameA, "a.log"};
    QTest::newRow("no-replace rename refused (EINVAL)") << "renameat2" << EINVAL << moved;
    QTest::newRow("no-replace rename refused (EPERM)") << "renameat2" << EPERM << moved;
    QTest::newRow("link refused (EPERM)") << "linkat" << EPERM << linked;
    QTest::newRow("link refused (EOPNOTSUPP)") << "linkat" << EOPNOTSUPP << linked;
}

// Two copies of the program on one folder: a move the other one made is
// not counted by this one as well, though its file is where it was to go.
void TestRenameMedia::shouldNotClaimAMoveAnotherCopyMadeAsItsCallIsRefused()
{
    QFETCH(QString, call);
    QFETCH(int, error);
    QFETCH(QStringList, names);
    QTemporaryDir dir;
    const QByteArray log = logContent("25.12.2017 14.30.05");
    writeFile(dir.path(), "a.log", log);
    CallsGuard guard;
    g_errno = error;
    if (call == "renameat2") {
        posix::calls().renameat2 = renameat2ByAnotherCopy;
    } else {
        posix::calls().renameat2 = otherRenameat2;
        posix::calls().linkat = linkatByAnotherCopy;
    }
    const RenameOutcome outcome = renameLogA(dir);

    QCOMPARE(outcome.result, RenameOutcome::Result::Skipped);
    QCOMPARE(outcome.problem, RenameProblem{RenameProblem::Kind::TargetExists});
    QCOMPARE(everyName(dir.path()), names);
    for (const QString &name : names)
        QCOMPARE(contentOf(fileIn(dir, name)), log);
    QCOMPARE(stateHome.records(), QStringList());
}

void TestRenameMedia::shouldAskAFolderAgainThatAnswersAReadError_data()
{
    QTest::addColumn<int>("refusals");
    QTest::newRow("once") << 1;
    QTest::newRow("for a few seconds") << 6;
}

void TestRenameMedia::shouldAskAFolderAgainThatAnswersAReadError()
{
    QFETCH(int, refusals);
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    CallsGuard guard;
    posix::calls().openat = folderOpenFails;
    posix::calls().pause = countPause;
    g_errno = EIO;
    g_refusals = refusals;
    g_pauses = 0;
    ControlsFixture f;

    QVERIFY(f.load(dir.path()));

    QCOMPARE(f.files.rowCount(), 1);
    QCOMPARE(f.files.at(0).text, QString("a.log"));
    QCOMPARE(g_pauses, refusals);
    QVERIFY(f.messages.shown.isEmpty());
}

void TestRenameMedia::shouldCallAFolderMissingOnlyOnceItStaysUnreadable()
{
    QTemporaryDir dir;
    CallsGuard guard;
    posix::calls().openat = folderOpenFails;
    posix::calls().pause = countPause;
    g_errno = EIO;
    g_refusals = -1; // for ever
    g_pauses = 0;
    ControlsFixture f;

    QVERIFY(!f.load(dir.path()));

    QCOMPARE(f.shownTexts(), QStringList({kFolderMissingText}));
    // Asked again a bounded number of times, then no more.
    QVERIFY(g_pauses > 3);
    QVERIFY(g_pauses < 20);
}

void TestRenameMedia::shouldMarkANameTakenInAnotherCaseWhereCaseDoesNotCount()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    writeFile(dir.path(), kNameA.toUpper(), "the user's own file");
    for (const bool caseBlind : {false, true}) {
        CallsGuard guard;
        if (caseBlind)
            posix::calls().fstatat = caseBlindFstatat;
        ControlsFixture f;
        QVERIFY(f.load(dir.path()));
        const int row = f.column(0).indexOf("a.log");
        QVERIFY(row >= 0);
        QCOMPARE(f.files.at(row).taken, caseBlind ? FileRow::Taken::ByFile : FileRow::Taken::No);
        QCOMPARE(f.files.folderHandle()->ignoresCase(), caseBlind);
    }
}

void TestRenameMedia::shouldNameAFileByTheStampItHoldsNowWhateverItsSizeAndTime()
{
    // Rewritten in place after the list was loaded, with another stamp, the
    // same size and its old time put back (as `cp -p` or `rsync -t` do, or
    // as a FAT disk's 2 seconds hide).
    QTemporaryDir dir;
    const QByteArray before = logContent("25.12.2017 14.30.05");
    const QByteArray after = logContent("26.12.2017 14.30.05");
    QCOMPARE(after.size(), before.size());
    const QString path = writeFile(dir.path(), "a.log", before);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    writeFile(dir.path(), "a.log", after);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    f.messages.answers = {true};

    runRename(f.c);

    QCOMPARE(everyName(dir.path()), QStringList({"a.log"}));
    QCOMPARE(contentOf(path), after);
    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, doneText(1, 1, 0, 1),
                                          kNotRenamedHeading + "\n\"a.log\": " + kReasonChangedSinceLoad}));
}

void TestRenameMedia::shouldNotCountARenameAnotherCopyMade()
{
    QTemporaryDir dir;
    const QByteArray log = logContent("25.12.2017 14.30.05");
    writeFile(dir.path(), "a.log", log);
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    CallsGuard guard;
    posix::calls().renameat2 = renamedFirstByAnother;

    runRename(f.c);

    QCOMPARE(everyName(dir.path()), QStringList({kNameA}));
    QCOMPARE(contentOf(fileIn(dir, kNameA)), log);
    // Done, but not by this copy: its summary does not claim it.
    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, doneText(1, 1, 0, 1),
                                          kNotRenamedHeading + "\n\"a.log\": " + kReasonChangedSinceLoad}));
}

void TestRenameMedia::shouldRenameOnAShareThatWillNotMoveAnOpenFile_data()
{
    QTest::addColumn<bool>("readError");
    QTest::newRow("busy, as through smbnetfs") << false;
    QTest::newRow("a read or write error, as through rclone") << true;
}

void TestRenameMedia::shouldRenameOnAShareThatWillNotMoveAnOpenFile()
{
    // No no-replace rename, no links of either kind, and a file held open
    // cannot be moved; through smbnetfs not removed either.
    QFETCH(bool, readError);
    QTemporaryDir dir;
    const QByteArray a = logContent("25.12.2017 14.30.05");
    const QByteArray b = logContent("01.01.2018 00.00.00");
    writeFile(dir.path(), "a.log", a);
    writeFile(dir.path(), "b.log", b);
    writeFile(dir.path(), kNameB, "the user's own file");
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    CallsGuard guard;
    onlyPlaceholderFiles();
    posix::calls().renameat = readError ? failingRenameat : busyRenameat;
    if (!readError)
        posix::calls().unlinkat = busyUnlinkat;

    runRename(f.c);

    QCOMPARE(everyName(dir.path()), QStringList({kNameA, kNameB, "b.log"}));
    QCOMPARE(contentOf(fileIn(dir, kNameA)), a);
    QCOMPARE(contentOf(fileIn(dir, "b.log")), b);
    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, doneText(3, 3, 1, 2),
                                          kNotRenamedHeading + "\n\"b.log\": " + kReasonTargetExists}));
    QCOMPARE(stateHome.records(), QStringList());
}

void TestRenameMedia::shouldNotReserveANameTheFolderSpellsInAnotherCase()
{
    // Only placeholders to be had, through a client that tells case apart
    // on a share that does not (rclone's view of SMB): an exclusive create
    // of the new name would land on the user's file spelt in lower case.
    QTemporaryDir dir;
    const QByteArray a = logContent("25.12.2017 14.30.05");
    const QByteArray b = logContent("01.01.2018 00.00.00");
    writeFile(dir.path(), "a.log", a);
    writeFile(dir.path(), "b.log", b);
    writeFile(dir.path(), kNameA.toLower(), "the user's own file");
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    CallsGuard guard;
    onlyPlaceholderFiles();

    runRename(f.c);

    QCOMPARE(everyName(dir.path()), QStringList({kNameB, "a.log", kNameA.toLower()}));
    QCOMPARE(contentOf(fileIn(dir, "a.log")), a);
    QCOMPARE(contentOf(fileIn(dir, kNameB)), b);
    QCOMPARE(contentOf(fileIn(dir, kNameA.toLower())), QByteArray("the user's own file"));
    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, doneText(3, 3, 1, 2),
                                          kNotRenamedHeading + "\n\"a.log\": " + kReasonTargetExists}));
    QCOMPARE(stateHome.records(), QStringList());
}

void TestRenameMedia::shouldGiveAFileMovedAtItsLinkNoSecondName_data()
{
    QTest::addColumn<bool>("movedBefore");
    // Moved to x.log just before the link: it stays there alone.
    QTest::newRow("moved away before the link") << true;
    // Its old name removed by another right after: the new name, the only
    // one left, stays.
    QTest::newRow("old name removed after the link") << false;
}

void TestRenameMedia::shouldGiveAFileMovedAtItsLinkNoSecondName()
{
    QFETCH(bool, movedBefore);
    QTemporaryDir dir;
    const QByteArray a = logContent("25.12.2017 14.30.05");
    writeFile(dir.path(), "a.log", a);
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    CallsGuard guard;
    posix::calls().renameat2 = otherRenameat2;
    posix::calls().linkat = actedAroundLink;
    g_aroundLink = movedBefore ? AroundLink::MovedBefore : AroundLink::RemovedAfter;
    g_aroundLinkDone = false;

    runRename(f.c);

    QVERIFY(g_aroundLinkDone);
    if (movedBefore) {
        QCOMPARE(everyName(dir.path()), QStringList({"x.log"}));
        QCOMPARE(contentOf(fileIn(dir, "x.log")), a);
        QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, doneText(1, 1, 0, 1),
                                              kNotRenamedHeading + "\n\"a.log\": " + kReasonChangedSinceLoad}));
    } else {
        QCOMPARE(everyName(dir.path()), QStringList({kNameA}));
        QCOMPARE(contentOf(fileIn(dir, kNameA)), a);
        QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, doneText(1, 1, 1, 0)}));
    }
    QCOMPARE(stateHome.records(), QStringList());
}

void TestRenameMedia::shouldNotTakeAFileMadeAnewUnderTheHeldOnesNumberForIt_data()
{
    QTest::addColumn<bool>("sameSizeAndTime");
    QTest::newRow("another size") << false;
    QTest::newRow("the same size and time") << true;
}

void TestRenameMedia::shouldNotTakeAFileMadeAnewUnderTheHeldOnesNumberForIt()
{
    QFETCH(bool, sameSizeAndTime);
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    g_remade = logContent("26.12.2017 08.00.00");
    if (!sameSizeAndTime)
        g_remade += "and a few more lines\n";
    g_sameTime = sameSizeAndTime;
    g_oldNumber = g_newNumber = 0;
    g_linkedNew = false;
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    CallsGuard guard;
    posix::calls().renameat2 = otherRenameat2;
    posix::calls().linkat = remadeBeforeLink;
    posix::calls().fstatat = reusedNumber;

    runRename(f.c);

    // The logger's new file keeps the name it was made under, and never
    // had another: the link went to the file the run held.
    QVERIFY(g_newNumber != 0);
    QVERIFY(!g_linkedNew);
    QCOMPARE(everyName(dir.path()), QStringList({"a.log"}));
    QCOMPARE(contentOf(fileIn(dir, "a.log")), g_remade);
    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, doneText(1, 1, 0, 1),
                                          kNotRenamedHeading + "\n\"a.log\": " + kReasonChangedSinceLoad}));
    QCOMPARE(stateHome.records(), QStringList());
}

void TestRenameMedia::shouldClearAPlaceholderLeftWhileTheShareWasGoneOnceItIsBack_data()
{
    QTest::addColumn<Look>("look");
    QTest::addColumn<int>("error");
    for (const auto &[name, look] : {std::pair{"its name looked at", Look::Name}, std::pair{"opened", Look::Open},
                                     std::pair{"read", Look::Read}}) {
        QTest::addRow("placeholder %s: read or write error", name) << look << EIO;
        QTest::addRow("placeholder %s: not connected", name) << look << ENOTCONN;
    }
}

// A run on a share that goes away at the move over a placeholder (the log
// `a`, written as a.log first), where the look that would prove the
// placeholder ours fails: it stays, with the record that proves it ours,
// and the log keeps its name.
void TestRenameMedia::leavePlaceholderAsTheShareGoes(const QTemporaryDir &dir, const QByteArray &a)
{
    writeFile(dir.path(), "a.log", a);
    QFETCH(Look, look);
    QFETCH(int, error);
    g_sharePath = QFile::encodeName(dir.path()) + '/';
    g_goneLook = look;
    g_goneError = error;
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    CallsGuard guard;
    onlyPlaceholderFiles();
    goneFromTheMove();
    g_gone = false;

    runRename(f.c);

    g_gone = false;
    // The rescan lists the placeholder too.
    QCOMPARE(f.shownTexts().value(1), doneText(1, 2, 0, 1));
    QCOMPARE(everyName(dir.path()), QStringList({kNameA, "a.log"}));
    QCOMPARE(contentOf(fileIn(dir, "a.log")), a);
    QCOMPARE(stateHome.records().size(), 1);
}

void TestRenameMedia::shouldClearAPlaceholderLeftWhileTheShareWasGoneOnceItIsBack()
{
    QTemporaryDir dir;
    const QByteArray a = logContent("25.12.2017 14.30.05");
    leavePlaceholderAsTheShareGoes(dir, a);
    if (QTest::currentTestFailed())
        return;

    // The share back, the next run clears it and renames. Its row in the
    // list, the placeholder's, counts as skipped.
    QCOMPARE(renameOnceTheShareIsBack(dir, a).value(1), doneText(2, 1, 1, 1));
}

QStringList TestRenameMedia::renameOnceTheShareIsBack(const QTemporaryDir &dir, const QByteArray &a)
{
    ControlsFixture f;
    if (!f.load(dir.path())) {
        QTest::qFail("the list did not load", __FILE__, __LINE__);
        return {};
    }
    f.messages.answers = {true};
    runRename(f.c);
    [&] {
        QCOMPARE(everyName(dir.path()), QStringList({kNameA}));
        QCOMPARE(contentOf(fileIn(dir, kNameA)), a);
        QCOMPARE(stateHome.records(), QStringList());
    }();
    return f.shownTexts();
}

void TestRenameMedia::shouldKeepLeftoversAHealCannotLookAtWhileTheShareIsGone_data()
{
    shouldClearAPlaceholderLeftWhileTheShareWasGoneOnceItIsBack_data();
}

// A heal while the share is still gone cannot prove a leftover ours: nothing
// goes, the user's log is untouched, and the record stays for the next run.
void TestRenameMedia::shouldKeepLeftoversAHealCannotLookAtWhileTheShareIsGone()
{
    QTemporaryDir dir;
    const QByteArray a = logContent("25.12.2017 14.30.05");
    leavePlaceholderAsTheShareGoes(dir, a);
    if (QTest::currentTestFailed())
        return;
    const QByteArray placeholder = contentOf(fileIn(dir, kNameA));

    {
        const auto folder = qlp::fs::Folder::open(QFile::encodeName(dir.path()).toStdString());
        QVERIFY(folder);
        CallsGuard guard;
        goneFromTheMove();
        g_gone = true;
        const int healed = folder->healLeftovers();
        g_gone = false;
        QCOMPARE(healed, 0);
    }
    QCOMPARE(everyName(dir.path()), QStringList({kNameA, "a.log"}));
    QCOMPARE(contentOf(fileIn(dir, "a.log")), a);
    QCOMPARE(contentOf(fileIn(dir, kNameA)), placeholder);
    // A placeholder it could not look at may still be ours: the record
    // stays for a later run, which clears it once the share is back.
    QCOMPARE(stateHome.records().size(), 1);
    renameOnceTheShareIsBack(dir, a);
}

void TestRenameMedia::shouldKeepALogMadeAnewAsTheOldNameGoes()
{
    QTemporaryDir dir;
    const QByteArray a = logContent("25.12.2017 14.30.05");
    writeFile(dir.path(), "a.log", a);
    g_remade = logContent("26.12.2017 08.00.00");
    g_loggerDone = false;
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    CallsGuard guard;
    // No no-replace rename: a second name, then the old one goes.
    posix::calls().renameat2 = otherRenameat2;
    posix::calls().unlinkat = remadeBeforeUnlink;
    posix::calls().renameat = remadeBeforeRenameat;

    runRename(f.c);

    QVERIFY(g_loggerDone);
    QCOMPARE(everyName(dir.path()), QStringList({kNameA, "a.log"}));
    QCOMPARE(contentOf(fileIn(dir, kNameA)), a);
    QCOMPARE(contentOf(fileIn(dir, "a.log")), g_remade);
    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, doneText(1, 2, 1, 0)}));
    QCOMPARE(stateHome.records(), QStringList());
}

void TestRenameMedia::shouldRenameAFileWhoseNameIsNoUtf8()
{
    // Cards written by other systems may hold names in another encoding:
    // the list shows them as best it can, and the run still finds the file
    // by the bytes the file system gave.
    QTemporaryDir dir;
    const QByteArray a = logContent("25.12.2017 14.30.05");
    const QByteArray rawPath = QFile::encodeName(dir.path()) + "/caf\xe9.log";
    FILE *odd = ::fopen(rawPath.constData(), "wb");
    QVERIFY(odd);
    QCOMPARE(::fwrite(a.constData(), 1, size_t(a.size()), odd), size_t(a.size()));
    ::fclose(odd);
    writeFile(dir.path(), "b.log", logContent("26.12.2017 08.00.00"));
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};

    runRename(f.c);

    QCOMPARE(everyName(dir.path()), QStringList({kNameA, "TESTLog 2017.12.26_08-00-00.txt"}));
    QCOMPARE(contentOf(fileIn(dir, kNameA)), a);
    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, doneText(2, 2, 2, 0)}));
}

void TestRenameMedia::shouldRemoveAPlaceholderTheShareHoldsOnToForAMoment()
{
    QTemporaryDir dir;
    const QByteArray a = logContent("25.12.2017 14.30.05");
    writeFile(dir.path(), "a.log", a);
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    CallsGuard guard;
    onlyPlaceholderFiles();
    // The move over the placeholder is refused, so the placeholder must go;
    // the share refuses its removal three times first.
    posix::calls().renameat = deniedRenameat;
    posix::calls().unlinkat = refusedUnlinkat;
    posix::calls().pause = countPause;
    g_unlinkRefusals = 3;

    runRename(f.c);

    QCOMPARE(g_unlinkRefusals, 0);
    QCOMPARE(everyName(dir.path()), QStringList({"a.log"}));
    QCOMPARE(contentOf(fileIn(dir, "a.log")), a);
    QCOMPARE(f.shownTexts().value(1), doneText(1, 1, 0, 1));
    QCOMPARE(stateHome.records(), QStringList());
}

QTEST_MAIN(TestRenameMedia)
#include "tst_renamemedia.moc"
