/*
 * Checks how typed folder text becomes a folder path and what DirectoryLister reports for a
 * folder. folderNamed runs over a table of inputs, once with the drive-letter rule passed in and
 * again with the system default when the two agree. The lister tests load a temporary folder with
 * an EventPump, read back count, name and listing, and show that a load that fails keeps the
 * folder listed before.
 */
#include "platform/dirlister.h"
#include "platform/foldertext.h"

#include "fixtures.h"

#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

class TestPlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldTakeADriveLetterAloneForItsRoot_data();
    void shouldTakeADriveLetterAloneForItsRoot();
    void shouldListOnlyVisibleFilesInNameOrder();
    void shouldKeepEarlierFolderWhenPathCannotBeListed();
};

// Only a single ASCII letter followed by a colon, in either case, with drive letters on, becomes
// that letter upper-cased plus a backslash, so "c:" gives "C:\"; every other row, with blanks, two
// letters, a digit, a non-ASCII letter or a path, comes back exactly as written.
void TestPlatform::shouldTakeADriveLetterAloneForItsRoot_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("driveLetters");
    QTest::addColumn<QString>("folder");

    QTest::newRow("drive letter alone") << "C:" << true << "C:\\";
    QTest::newRow("lower-case drive letter alone") << "c:" << true << "C:\\";
    QTest::newRow("last letter") << "z:" << true << "Z:\\";
    QTest::newRow("the root itself") << "C:\\" << true << "C:\\";
    QTest::newRow("root with a slash") << "C:/" << true << "C:/";
    QTest::newRow("a folder") << "C:\\Logs" << true << "C:\\Logs";
    // Relative to the drive's current folder, as the user wrote it.
    QTest::newRow("drive-relative folder") << "C:Logs" << true << "C:Logs";
    QTest::newRow("drive-relative dot") << "C:." << true << "C:.";
    QTest::newRow("blank before") << " C:" << true << " C:";
    QTest::newRow("blank after") << "C: " << true << "C: ";
    QTest::newRow("two letters") << "CC:" << true << "CC:";
    QTest::newRow("digit") << "1:" << true << "1:";
    QTest::newRow("letter beyond ASCII") << "é:" << true << "é:";
    QTest::newRow("colon alone") << ":" << true << ":";
    QTest::newRow("empty") << "" << true << "";
    QTest::newRow("share") << "\\\\server\\share" << true << "\\\\server\\share";
    // Without drive letters "C:" is a file name like any other.
    QTest::newRow("no drive letters") << "C:" << false << "C:";
    QTest::newRow("no drive letters, lower case") << "c:" << false << "c:";
}

void TestPlatform::shouldTakeADriveLetterAloneForItsRoot()
{
    QFETCH(QString, text);
    QFETCH(bool, driveLetters);
    QFETCH(QString, folder);
    QCOMPARE(folderNamed(text, driveLetters), folder);
    // This system's own rule.
    if (driveLetters == kDriveLetters)
        QCOMPARE(folderNamed(text), folder);
}

void TestPlatform::shouldListOnlyVisibleFilesInNameOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.path(), "b.log", "b");
    writeFile(dir.path(), "A.log", "a");
    writeFile(dir.path(), "журнал.log", "ж");
    // The dot-file and the "sub" folder are made only to show that neither appears in the listing.
    writeFile(dir.path(), ".hidden.log", "h");
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    QStringList expected{"A.log", "b.log", "журнал.log"};
#ifndef Q_OS_WIN
    // A named pipe is listed with the files, between b.log and журнал.log, but the check below
    // expects it reported as not regular.
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("c.pipe")).constData(), 0600) == 0);
    expected.insert(2, "c.pipe");
#endif

    DirectoryLister lister;
    EventPump pump;
    QCOMPARE(lister.load(dir.path(), {pump}), DirectoryLister::Load::Listed);
    QStringList names;
    for (int i = 0; i < lister.count(); ++i)
        names << lister.name(i);
    QCOMPARE(names, expected);
    for (int i = 0; i < lister.count(); ++i)
        QCOMPARE(lister.listing()->regular(size_t(i)), !lister.name(i).endsWith(".pipe"));
}

void TestPlatform::shouldKeepEarlierFolderWhenPathCannotBeListed()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", "a");
    DirectoryLister lister;
    EventPump pump;
    QCOMPARE(lister.load(dir.path(), {pump}), DirectoryLister::Load::Listed);
    // The folder object is kept so that, after the failed loads, the lister can be shown to still
    // hold this same one.
    const std::shared_ptr<qlp::fs::Folder> listed = lister.folder();
    QVERIFY(listed);
    // A missing path, a path naming a file and an empty string each report Missing and must leave
    // the listed folder, its count and its one name unchanged.
    QCOMPARE(lister.load(dir.filePath("missing"), {pump}), DirectoryLister::Load::Missing);
    QCOMPARE(lister.load(dir.filePath("a.log"), {pump}), DirectoryLister::Load::Missing);
    QCOMPARE(lister.load(QString(), {pump}), DirectoryLister::Load::Missing);
    QCOMPARE(lister.folder(), listed);
    QCOMPARE(lister.count(), 1);
    QCOMPARE(lister.name(0), QString("a.log"));
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
