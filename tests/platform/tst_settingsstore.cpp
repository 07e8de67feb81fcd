#include "platform/settingsstore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

#ifdef Q_OS_UNIX
// Makes every file write past `bytes` fail, as on a full disk, until destroyed.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool active() const { return m_active; }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};
#endif

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void shouldKeepTheUsersStoreUnderTheAppTitle();
    void shouldRoundTripAwkwardTexts_data();
    void shouldRoundTripAwkwardTexts();
    void shouldReadWhatCanBeReadFromADamagedFile_data();
    void shouldReadWhatCanBeReadFromADamagedFile();
    void shouldStartEmptyWithoutAFile();
    void shouldReportAFailedFlush();
    void shouldKeepTheOldFileWhenTheDiskIsFull();
};

void TestSettingsStore::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestSettingsStore::shouldKeepTheUsersStoreUnderTheAppTitle()
{
    SettingsStore store;
#ifdef Q_OS_WIN
    QCOMPARE(store.location(), QString("HKEY_CURRENT_USER\\Software\\QuorbelLogParser"));
#else
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QCOMPARE(store.location(), QDir(config).filePath("QuorbelLogParser.ini"));
#endif
}

void TestSettingsStore::shouldRoundTripAwkwardTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("empty") << "Settings/LastPath" << "";
    QTest::newRow("windows path") << "Settings/LastPath" << "C:\\Logs\\KST 12\\";
    QTest::newRow("network path") << "Settings/LastPath" << "\\\\server\\share";
    QTest::newRow("blanks at both ends") << "Settings/LastPath" << "  /data/logs  ";
    QTest::newRow("ini punctuation") << "Settings/LastPath" << "/a=b;c[d]#e\"f\"";
    QTest::newRow("line breaks and tabs") << "Settings/LastPath" << "/a\nb\r\nc\td";
    QTest::newRow("unicode") << "Settings/LastPath" << "/данные/日志/é😀";
    QTest::newRow("escape look-alikes") << "Settings/LastPath" << "\\x41\\n\\\\";
    QTest::newRow("section with a blank") << "Recent Patchs/RecentPath-01" << "/logs";
    QTest::newRow("key without section") << "loose" << "v";
}

void TestSettingsStore::shouldRoundTripAwkwardTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QSettings::SettingsMap written{{key, value}, {"Settings/Other", "x"}};
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(writeCheckedIni(buffer, written));
    // One key per line: nothing in a value may start another line.
    int keyLines = 0;
    for (const QByteArray &line : buffer.data().split('\n'))
        keyLines += !line.isEmpty() && !line.startsWith('[');
    QCOMPARE(keyLines, written.size());

    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    QSettings::SettingsMap read;
    QVERIFY(readCheckedIni(buffer, read));
    QCOMPARE(read.value(key).toString(), value);
    QCOMPARE(read.value("Settings/Other").toString(), QString("x"));
    QCOMPARE(read.size(), written.size());
}

void TestSettingsStore::shouldReadWhatCanBeReadFromADamagedFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("lastPath");
    QTest::addColumn<QString>("recent1");

    QTest::newRow("cut in the middle of a line")
        << QByteArray("[Recent Patchs]\nRecentPath-01=/a\n[Settings]\nLastP") << "" << "/a";
    QTest::newRow("zero bytes after a crash") << QByteArray(64, '\0') << "" << "";
    QTest::newRow("binary noise before good lines")
        << QByteArray("\xff\xfe\x00\x01garbage\n[Settings]\nLastPath=/b\n", 34) << "/b" << "";
    QTest::newRow("invalid UTF-8 in a value")
        << QByteArray("[Settings]\nLastPath=/b\xff\n") << "/b\uFFFD" << "";
    QTest::newRow("broken header drops its keys")
        << QByteArray("[Recent Patchs\nRecentPath-01=/x\n[Settings]\nLastPath=/b\n") << "/b" << "";
    QTest::newRow("lines without a key")
        << QByteArray("=lost\nnonsense\n;comment=no\n[Settings]\nLastPath=/b\n") << "/b" << "";
    QTest::newRow("windows line ends")
        << QByteArray("[Settings]\r\nLastPath=/b\r\n[Recent Patchs]\r\nRecentPath-01=/a\r\n") << "/b" << "/a";
    QTest::newRow("broken escapes kept as written")
        << QByteArray("[Settings]\nLastPath=/b\\q\\x4\\\n") << "/b\\q\\x4\\" << "";
}

void TestSettingsStore::shouldReadWhatCanBeReadFromADamagedFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, lastPath);
    QFETCH(QString, recent1);
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    writeBytes(file, content);
    SettingsStore store(file);
    QCOMPARE(store.value("Settings", "LastPath"), lastPath);
    QCOMPARE(store.value("Recent Patchs", "RecentPath-01"), recent1);
    // And it can be written again.
    store.setValue("Settings", "LastPath", "/new");
    QVERIFY(store.save());
}

void TestSettingsStore::shouldStartEmptyWithoutAFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("sub/store.ini");
    SettingsStore store(file);
    QCOMPARE(store.value("Settings", "LastPath"), QString());
    store.setValue("Settings", "LastPath", "/a");
    QVERIFY(store.save());
    QVERIFY(QFile::exists(file));
}

void TestSettingsStore::shouldReportAFailedFlush()
{
#ifdef Q_OS_LINUX
    QFile full("/dev/full");
    QVERIFY(full.open(QIODevice::WriteOnly));
    QVERIFY(!writeCheckedIni(full, {{"Settings/LastPath", "/a"}}));
#else
    QSKIP("needs /dev/full");
#endif
}

void TestSettingsStore::shouldKeepTheOldFileWhenTheDiskIsFull()
{
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    {
        SettingsStore store(file);
        store.setValue("Settings", "LastPath", "/old");
        QVERIFY(store.save());
    }
    const QByteArray before = readBytes(file);
    QVERIFY(before.contains("/old"));

    SettingsStore store(file);
    for (int i = 1; i <= 20; ++i)
        store.setValue("Recent Patchs", QStringLiteral("RecentPath-%1").arg(i, 2, 10, QChar('0')),
                       QString(200, QChar('x')));
    bool saved = true;
    {
        FileSizeLimit limit(1024);
        QVERIFY(limit.active());
        saved = store.save();
    }
    QVERIFY(!saved);
    QCOMPARE(readBytes(file), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"store.ini"}));
#else
    QSKIP("needs a file size limit");
#endif
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
