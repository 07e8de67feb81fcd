#include "platform/dirlister.h"
#include "platform/joinpath.h"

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
    void shouldJoinPathsFoldingDoubledSeparators_data();
    void shouldJoinPathsFoldingDoubledSeparators();
    void shouldListOnlyVisibleFilesInNameOrder();
    void shouldKeepEarlierFolderWhenPathCannotBeListed();
};

void TestPlatform::shouldJoinPathsFoldingDoubledSeparators_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("joined");

    QTest::newRow("backslash") << "C:\\Logs" << "a.log" << QChar(u'\\') << "C:\\Logs\\a.log";
    QTest::newRow("backslash, trailing") << "C:\\Logs\\" << "a.log" << QChar(u'\\') << "C:\\Logs\\a.log";
    QTest::newRow("backslash, doubled inside") << "C:\\\\Logs\\\\x" << "a.log" << QChar(u'\\') << "C:\\Logs\\x\\a.log";
    QTest::newRow("network path keeps its leading pair") << "\\\\server\\share\\logs\\" << "a.log" << QChar(u'\\')
                                                        << "\\\\server\\share\\logs\\a.log";
    QTest::newRow("three in a row fold once, left to right") << "C:\\Logs\\\\" << "a.log" << QChar(u'\\')
                                                             << "C:\\Logs\\\\a.log";
    QTest::newRow("slash") << "/var/logs" << "a.log" << QChar(u'/') << "/var/logs/a.log";
    QTest::newRow("slash, trailing") << "/var/logs/" << "a.log" << QChar(u'/') << "/var/logs/a.log";
    QTest::newRow("slash root") << "/" << "a.log" << QChar(u'/') << "/a.log";
    QTest::newRow("slash: a backslash is a name character") << "/var/lo\\\\gs" << "a\\b.log" << QChar(u'/')
                                                            << "/var/lo\\\\gs/a\\b.log";
    QTest::newRow("unicode") << "/данные/é" << "журнал 1.log" << QChar(u'/') << "/данные/é/журнал 1.log";
}

void TestPlatform::shouldJoinPathsFoldingDoubledSeparators()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QChar, separator);
    QFETCH(QString, joined);
    QCOMPARE(joinPath(folder, name, separator), joined);
}

void TestPlatform::shouldListOnlyVisibleFilesInNameOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeFile(dir.path(), "b.log", "b");
    writeFile(dir.path(), "A.log", "a");
    writeFile(dir.path(), "журнал.log", "ж");
    writeFile(dir.path(), ".hidden.log", "h");
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    QStringList expected{"A.log", "b.log", "журнал.log"};
#ifndef Q_OS_WIN
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("c.pipe")).constData(), 0600) == 0);
    expected.insert(2, "c.pipe");
#endif

    DirectoryLister lister;
    QVERIFY(lister.setPath(dir.path()));
    lister.refresh();
    QStringList names;
    for (int i = 0; i < lister.count(); ++i)
        names << lister.name(i);
    QCOMPARE(names, expected);
    for (int i = 0; i < lister.count(); ++i)
        QCOMPARE(lister.isRegularFile(i), !lister.name(i).endsWith(".pipe"));
}

void TestPlatform::shouldKeepEarlierFolderWhenPathCannotBeListed()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", "a");
    DirectoryLister lister;
    QVERIFY(lister.setPath(dir.path()));
    QVERIFY(!lister.setPath(dir.filePath("missing")));
    QVERIFY(!lister.setPath(dir.filePath("a.log")));
    QVERIFY(!lister.setPath(QString()));
    QCOMPARE(lister.path(), dir.path());
    lister.refresh();
    QCOMPARE(lister.count(), 1);
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
