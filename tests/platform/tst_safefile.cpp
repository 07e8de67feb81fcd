/*
 * Tests moving a log to a new name by copying it and only then deleting the original.
 * copyThenDelete is checked for content, modification time and permission bits carried over, for
 * refusing an existing target or a source that is not an ordinary file, and for leaving the folder
 * as it was, with a reason, when a fault strikes. FileRenamer copies at once but deletes originals
 * only in deleteOriginals or when it is destroyed, keeping an original it cannot delete or that
 * changed after its copy. Fault tests mount a small tmpfs through TmpfsMount and are skipped when
 * that cannot be done.
 */
#include "platform/safefile.h"

#include "fixtures.h"
#include "tmpfsmount.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Every name in the folder, hidden ones included: a stray temporary file shows.
QStringList everyName(const QString &folder)
{
    // QDir::Files leaves folders out, so a folder made by the target name does not show; the name
    // sort is case-sensitive, so "TESTLog…" sorts before "a.log".
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // A missing file yields this marker rather than an empty array, so it can never pass for
    // expected empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

const QString kTarget = QStringLiteral("TESTLog 2017.12.25_14-30-05.txt");

// Which fault shouldLeaveFolderAsBeforeOnFault injects into the tmpfs before the move.
enum class Fault { DiskFull, ReadOnlyFolder, UndeletableSource };

} // namespace

class TestSafeFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void shouldMoveContentTimeAndPermissions_data();
    void shouldMoveContentTimeAndPermissions();
    void shouldNeverReplaceAnExistingFile();
    void shouldRefuseWhatItCannotCopySafely_data();
    void shouldRefuseWhatItCannotCopySafely();
    void shouldLeaveFolderAsBeforeOnFault_data();
    void shouldLeaveFolderAsBeforeOnFault();
    void shouldKeepOriginalsUntilTheirCopiesAreSettled();
    void shouldWithdrawOnlyTheCopyWhoseOriginalStays();
    void shouldKeepAnOriginalWrittenToAfterItsCopy();

private:
    // Held as a member so cleanup() unmounts it even when a check returns from the test early.
    std::unique_ptr<TmpfsMount> m_mount;
};

// QtTest calls this after each test function, so no mount outlives the test that made it.
void TestSafeFile::cleanup()
{
    m_mount.reset();
}

void TestSafeFile::shouldMoveContentTimeAndPermissions_data()
{
    QTest::addColumn<QByteArray>("content");

    // Built up until it is past 200,000 bytes.
    QByteArray large;
    for (int i = 0; large.size() < 200'001; ++i)
        large += QByteArray::number(i * 7919) + (i % 3 ? "\r\n" : "\0\n");
    QTest::newRow("empty") << QByteArray();
    // The explicit length keeps the bytes after the embedded NUL, which reading it as a C string
    // would cut off.
    QTest::newRow("log with CRLF, NUL and high bytes") << QByteArray("25.12.2017 14.30.05\r\n\0\xff\xfe end", 30);
    QTest::newRow("larger than the copy buffer") << large;
}

void TestSafeFile::shouldMoveContentTimeAndPermissions()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString source = writeFile(dir.path(), "журнал é.log", content);
    // The stamp carries milliseconds and is in UTC, so the check after the move shows the time
    // kept to the millisecond.
    const QDateTime stamp(QDate(2017, 12, 25), QTime(14, 30, 5, 123), Qt::UTC);
    {
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
#ifndef Q_OS_WIN
    // A mode unlike the usual default shows that the permission bits were copied rather than made
    // anew.
    QCOMPARE(::chmod(QFile::encodeName(source).constData(), 0640), 0);
#endif

    const FileOpResult result = copyThenDelete(source, dir.filePath(kTarget));
    QVERIFY2(result.ok, qPrintable(result.reason));
    QVERIFY(result.reason.isEmpty());
    // Only the target remains: the source is gone and no temporary file is left behind.
    QCOMPARE(everyName(dir.path()), QStringList({kTarget}));
    QCOMPARE(contentOf(dir.filePath(kTarget)), content);
    QCOMPARE(QFileInfo(dir.filePath(kTarget)).lastModified().toUTC(), stamp);
#ifndef Q_OS_WIN
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(dir.filePath(kTarget)).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0640));
#endif
}

void TestSafeFile::shouldNeverReplaceAnExistingFile()
{
    QTemporaryDir dir;
    const QString source = writeFile(dir.path(), "a.log", "the log");
    writeFile(dir.path(), kTarget, "an earlier log with the same stamp");

    const FileOpResult result = copyThenDelete(source, dir.filePath(kTarget));
    QVERIFY(!result.ok);
    QCOMPARE(result.reason, kReasonTargetExists);
    // Both files stay, each with its own content untouched.
    QCOMPARE(everyName(dir.path()), QStringList({kTarget, "a.log"}));
    QCOMPARE(contentOf(source), QByteArray("the log"));
    QCOMPARE(contentOf(dir.filePath(kTarget)), QByteArray("an earlier log with the same stamp"));
}

void TestSafeFile::shouldRefuseWhatItCannotCopySafely_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("source removed meanwhile") << "missing" << kReasonSourceGone;
    // A missing source and a missing folder both give kReasonSourceGone.
    QTest::newRow("folder removed meanwhile") << "missing folder" << kReasonSourceGone;
#ifndef Q_OS_WIN
    QTest::newRow("named pipe") << "fifo" << kReasonNotOrdinary;
    QTest::newRow("symbolic link") << "symlink" << kReasonNotOrdinary;
    QTest::newRow("a folder by the new name") << "target folder" << kReasonTargetExists;
#endif
}

void TestSafeFile::shouldRefuseWhatItCannotCopySafely()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    writeFile(dir.path(), "other.log", "other");
    QString folder = dir.path();
    // Both source and target then lie in a subfolder that does not exist.
    if (kind == "missing folder")
        folder = dir.filePath("gone");
#ifndef Q_OS_WIN
    const QByteArray source = QFile::encodeName(dir.filePath("a.log"));
    if (kind == "fifo")
        QCOMPARE(::mkfifo(source.constData(), 0600), 0);
    if (kind == "symlink")
        QCOMPARE(::symlink("other.log", source.constData()), 0);
    if (kind == "target folder") {
        writeFile(dir.path(), "a.log", "the log");
        QVERIFY(QDir(dir.path()).mkdir(kTarget));
    }
#endif
    // Names before the call, compared afterwards to show nothing was created or removed.
    const QStringList before = everyName(dir.path());

    const FileOpResult result = copyThenDelete(QDir(folder).filePath("a.log"), QDir(folder).filePath(kTarget));
    QVERIFY(!result.ok);
    QCOMPARE(result.reason, reason);
    QCOMPARE(everyName(dir.path()), before);
    QCOMPARE(contentOf(dir.filePath("other.log")), QByteArray("other"));
}

void TestSafeFile::shouldLeaveFolderAsBeforeOnFault_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("reason");

    // 40 KB twice does not fit in 64 KB.
    QTest::newRow("disk full") << Fault::DiskFull << 40'000 << kReasonDiskFull;
    // 3,000 bytes fit twice in the mount, so only the injected fault can make these rows fail.
    QTest::newRow("read-only folder") << Fault::ReadOnlyFolder << 3'000 << kReasonReadOnly;
    // Here the copy succeeds and the delete fails, so the expected reason wraps the access-denied
    // one.
    QTest::newRow("undeletable source") << Fault::UndeletableSource << 3'000
                                        << originalNotDeletedReason(kReasonAccessDenied);
}

void TestSafeFile::shouldLeaveFolderAsBeforeOnFault()
{
    QFETCH(Fault, fault);
    QFETCH(int, size);
    QFETCH(QString, reason);
    m_mount = std::make_unique<TmpfsMount>();
    if (!m_mount->mount(64))
        QSKIP("needs root and tmpfs to inject file system faults");
    const QByteArray content = logContent("25.12.2017 14.30.05", 3, size);
    const QString source = writeFile(m_mount->path(), "a.log", content);
    if (fault == Fault::ReadOnlyFolder)
        QVERIFY(m_mount->remountReadOnly());
    if (fault == Fault::UndeletableSource)
        QVERIFY(TmpfsMount::makeUndeletable(source));

    const FileOpResult result = copyThenDelete(source, QDir(m_mount->path()).filePath(kTarget));
    QVERIFY(!result.ok);
    QCOMPARE(result.reason, reason);
    // In every fault case only the original stays, with its content whole: no partial copy, no
    // temporary file.
    QCOMPARE(everyName(m_mount->path()), QStringList({"a.log"}));
    QCOMPARE(contentOf(source), content);
}

// Copies are made at once, and deleteOriginals deletes the originals, giving one result per copy
// in the order they were made.
void TestSafeFile::shouldKeepOriginalsUntilTheirCopiesAreSettled()
{
    QTemporaryDir dir;
    const QString a = writeFile(dir.path(), "a.log", "log a");
    const QString b = writeFile(dir.path(), "b.log", "log b");
    {
        FileRenamer renamer;
        QVERIFY(renamer.copy(a, dir.filePath("A.txt")).ok);
        QVERIFY(renamer.copy(b, dir.filePath("B.txt")).ok);
        QVERIFY(renamer.hasPending());
        // Until the folder is flushed both names hold the data.
        QCOMPARE(everyName(dir.path()), QStringList({"A.txt", "B.txt", "a.log", "b.log"}));
        const std::vector<FileOpResult> results = renamer.deleteOriginals();
        QCOMPARE(results.size(), size_t(2));
        QVERIFY(results[0].ok && results[1].ok);
        QVERIFY(!renamer.hasPending());
        QCOMPARE(everyName(dir.path()), QStringList({"A.txt", "B.txt"}));

        // One left pending is settled when the renamer goes away.
        writeFile(dir.path(), "c.log", "log c");
        // c.log is left pending on purpose: the check after the block shows the renamer's
        // destruction deleted it.
        QVERIFY(renamer.copy(dir.filePath("c.log"), dir.filePath("C.txt")).ok);
    }
    QCOMPARE(everyName(dir.path()), QStringList({"A.txt", "B.txt", "C.txt"}));
    QCOMPARE(contentOf(dir.filePath("C.txt")), QByteArray("log c"));
}

void TestSafeFile::shouldWithdrawOnlyTheCopyWhoseOriginalStays()
{
    m_mount = std::make_unique<TmpfsMount>();
    if (!m_mount->mount(64))
        QSKIP("needs root and tmpfs to inject file system faults");
    const QDir dir(m_mount->path());
    const QString a = writeFile(dir.path(), "a.log", "log a");
    const QString b = writeFile(dir.path(), "b.log", "log b");
    const QString c = writeFile(dir.path(), "c.log", "log c");
    // b.log cannot be deleted, so the second result must fail while the first and third still
    // settle.
    QVERIFY(TmpfsMount::makeUndeletable(b));
    FileRenamer renamer;
    QVERIFY(renamer.copy(a, dir.filePath("A.txt")).ok);
    QVERIFY(renamer.copy(b, dir.filePath("B.txt")).ok);
    QVERIFY(renamer.copy(c, dir.filePath("C.txt")).ok);

    const std::vector<FileOpResult> results = renamer.deleteOriginals();
    QCOMPARE(results.size(), size_t(3));
    QVERIFY(results[0].ok);
    QCOMPARE(results[1].reason, originalNotDeletedReason(kReasonAccessDenied));
    QVERIFY(results[2].ok);
    // B.txt is gone: the copy whose original stayed was withdrawn, so the log is not left under
    // two names.
    QCOMPARE(everyName(dir.path()), QStringList({"A.txt", "C.txt", "b.log"}));
    QCOMPARE(contentOf(b), QByteArray("log b"));
}

void TestSafeFile::shouldKeepAnOriginalWrittenToAfterItsCopy()
{
    QTemporaryDir dir;
    const QString a = writeFile(dir.path(), "a.log", "log a");
    FileRenamer renamer;
    QVERIFY(renamer.copy(a, dir.filePath("A.txt")).ok);
    // The device appends to its log between the copy and the delete.
    QFile log(a);
    QVERIFY(log.open(QIODevice::Append));
    log.write(" and more");
    log.close();

    const std::vector<FileOpResult> results = renamer.deleteOriginals();
    QCOMPARE(results.size(), size_t(1));
    // The change is reported, A.txt is removed and a.log is kept with the appended text.
    QCOMPARE(results[0].reason, kReasonChanged);
    QCOMPARE(everyName(dir.path()), QStringList({"a.log"}));
    QCOMPARE(contentOf(a), QByteArray("log a and more"));
}

QTEST_GUILESS_MAIN(TestSafeFile)
#include "tst_safefile.moc"
