#include "platform/settingsstore.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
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

QSettings::SettingsMap readIniFile(const QString &path)
{
    QSettings::SettingsMap map;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        readCheckedIni(file, map);
    return map;
}

#ifdef Q_OS_UNIX
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// What is at `path`, links not followed: "file", "link", "fifo", "folder",
// "device", "other" or "nothing".
QString kindAt(const QString &path)
{
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        return "nothing";
    if (S_ISREG(info.st_mode))
        return "file";
    if (S_ISLNK(info.st_mode))
        return "link";
    if (S_ISFIFO(info.st_mode))
        return "fifo";
    if (S_ISDIR(info.st_mode))
        return "folder";
    if (S_ISCHR(info.st_mode))
        return "device";
    return "other";
}

QString linkTextAt(const QString &path)
{
    char text[4096];
    const ssize_t length = ::readlink(native(path).constData(), text, sizeof text);
    return length < 0 ? QString() : QFile::decodeName(QByteArray(text, length));
}

int permissionsOf(const QString &path)
{
    struct stat info {};
    return ::stat(native(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Every name below `folder`, hidden ones too, with its kind: a stray
// temporary file or a replaced FIFO shows up here.
QStringList everythingIn(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out << QDir(folder).relativeFilePath(path) + u':' + kindAt(path);
    }
    out.sort();
    return out;
}
#endif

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
    void shouldLeaveWhatIsNotARegularFileAlone_data();
    void shouldLeaveWhatIsNotARegularFileAlone();
    void shouldTreatAnOversizedFileAsDamaged_data();
    void shouldTreatAnOversizedFileAsDamaged();
    void shouldUpdateTheFileALinkPointsTo_data();
    void shouldUpdateTheFileALinkPointsTo();
    void shouldCreateTheFileADanglingLinkPointsTo_data();
    void shouldCreateTheFileADanglingLinkPointsTo();
    void shouldKeepTheFilesPermissions_data();
    void shouldKeepTheFilesPermissions();
    void shouldKeepWhatAnotherRunSavedMeanwhile();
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

void TestSettingsStore::shouldLeaveWhatIsNotARegularFileAlone_data()
{
    QTest::addColumn<QString>("thing");
    QTest::addColumn<bool>("throughLink");

    // A FIFO without a writer: opening it for reading, or for writing, without
    // O_NONBLOCK would wait for ever.
    QTest::newRow("fifo") << "fifo" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("device") << "device" << false;
    QTest::newRow("link to a fifo") << "fifo" << true;
    QTest::newRow("link to a folder") << "folder" << true;
    QTest::newRow("link to a device") << "device" << true;
    QTest::newRow("link to itself") << "loop" << true;
}

void TestSettingsStore::shouldLeaveWhatIsNotARegularFileAlone()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, thing);
    QFETCH(bool, throughLink);
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    const QString made = throughLink ? dir.filePath("thing") : file;
    if (thing == "fifo") {
        QCOMPARE(::mkfifo(native(made).constData(), 0600), 0);
    } else if (thing == "folder") {
        QVERIFY(QDir().mkpath(made));
        writeBytes(QDir(made).filePath("inside.ini"), "[Settings]\nLastPath=/inside\n");
    } else if (thing == "device") {
        // The null device's numbers: harmless even if it were written to.
        if (::mknod(native(made).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("making a device node needs root");
    }
    if (throughLink)
        QVERIFY(QFile::link(thing == "loop" ? "store.ini" : "thing", file));
    const QStringList before = everythingIn(dir.path());

    SettingsStore store(file);
    QCOMPARE(store.value("Settings", "LastPath"), QString());
    store.setValue("Settings", "LastPath", "/new");
    QVERIFY(!store.save());

    QCOMPARE(everythingIn(dir.path()), before);
    if (throughLink)
        QCOMPARE(linkTextAt(file), thing == "loop" ? QString("store.ini") : QString("thing"));
#else
    QSKIP("needs FIFOs, device nodes and symbolic links");
#endif
}

void TestSettingsStore::shouldTreatAnOversizedFileAsDamaged_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("read");

    QTest::newRow("exactly the limit") << kMaxSettingsFileSize << true;
    QTest::newRow("one byte over") << kMaxSettingsFileSize + 1 << false;
#ifdef Q_OS_UNIX
    // Sparse, so it costs no disk space: a reader that read it whole would not finish.
    QTest::newRow("sixteen gigabytes") << (qint64(16) << 30) << false;
#endif
}

void TestSettingsStore::shouldTreatAnOversizedFileAsDamaged()
{
    QFETCH(qint64, size);
    QFETCH(bool, read);
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QVERIFY(out.write("[Settings]\nLastPath=/big\n") > 0);
        if (!out.resize(size))
            QSKIP("the file system cannot hold a file this large");
    }
    const QDateTime modified = QFileInfo(file).lastModified();
    {
        SettingsStore store(file);
        QCOMPARE(store.value("Settings", "LastPath"), read ? QString("/big") : QString());
    }
    QCOMPARE(QFileInfo(file).size(), size);
    QCOMPARE(QFileInfo(file).lastModified(), modified);

    SettingsStore store(file);
    store.setValue("Recent Patchs", "RecentPath-01", "/new");
    QVERIFY(store.save());
    QVERIFY(QFileInfo(file).size() < 1024);
    const QSettings::SettingsMap saved = readIniFile(file);
    QCOMPARE(saved.value("Recent Patchs/RecentPath-01").toString(), QString("/new"));
    QCOMPARE(saved.value("Settings/LastPath").toString(), read ? QString("/big") : QString());
}

void TestSettingsStore::shouldUpdateTheFileALinkPointsTo_data()
{
    // The text of the link at the settings path and, when not empty, of a
    // second link "hop.ini" it points to; "@" stands for the test's folder.
    QTest::addColumn<QString>("firstLink");
    QTest::addColumn<QString>("secondLink");

    QTest::newRow("relative link") << "dotfiles/store.ini" << "";
    QTest::newRow("absolute link") << "@/dotfiles/store.ini" << "";
    QTest::newRow("link to a link") << "hop.ini" << "dotfiles/store.ini";
    QTest::newRow("link out of its folder") << "../dotfiles/store.ini" << "";
}

void TestSettingsStore::shouldUpdateTheFileALinkPointsTo()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, firstLink);
    QFETCH(QString, secondLink);
    QTemporaryDir dir;
    firstLink.replace('@', dir.path());
    const QString config = dir.filePath(firstLink.startsWith("..") ? "config" : "");
    const QString file = QDir(config).filePath("store.ini");
    const QString target = dir.filePath("dotfiles/store.ini");
    QVERIFY(QDir().mkpath(dir.filePath("dotfiles")) && QDir().mkpath(config));
    writeBytes(target, "[Settings]\nLastPath=/old\n[Other]\nKeep=yes\n");
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(QFile::link(firstLink, file));
    if (!secondLink.isEmpty())
        QVERIFY(QFile::link(secondLink, QDir(config).filePath(firstLink)));
    const QStringList before = everythingIn(dir.path());

    SettingsStore store(file);
    QCOMPARE(store.value("Settings", "LastPath"), QString("/old"));
    store.setValue("Settings", "LastPath", "/new");
    QVERIFY(store.save());

    QCOMPARE(kindAt(file), QString("link"));
    QCOMPARE(linkTextAt(file), firstLink);
    QCOMPARE(kindAt(target), QString("file"));
    QCOMPARE(permissionsOf(target), 0640);
    const QSettings::SettingsMap saved = readIniFile(target);
    QCOMPARE(saved.value("Settings/LastPath").toString(), QString("/new"));
    QCOMPARE(saved.value("Other/Keep").toString(), QString("yes"));
    QCOMPARE(everythingIn(dir.path()), before);
#else
    QSKIP("needs symbolic links");
#endif
}

void TestSettingsStore::shouldCreateTheFileADanglingLinkPointsTo_data()
{
    QTest::addColumn<bool>("folderExists");

    QTest::newRow("its folder exists") << true;
    // Folders elsewhere are not made through a link: the save fails.
    QTest::newRow("its folder is missing") << false;
}

void TestSettingsStore::shouldCreateTheFileADanglingLinkPointsTo()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, folderExists);
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    const QString target = dir.filePath("dotfiles/store.ini");
    if (folderExists)
        QVERIFY(QDir().mkpath(dir.filePath("dotfiles")));
    QVERIFY(QFile::link("dotfiles/store.ini", file));

    SettingsStore store(file);
    QCOMPARE(store.value("Settings", "LastPath"), QString());
    store.setValue("Settings", "LastPath", "/new");
    QCOMPARE(store.save(), folderExists);

    QCOMPARE(linkTextAt(file), QString("dotfiles/store.ini"));
    QCOMPARE(kindAt(target), folderExists ? QString("file") : QString("nothing"));
    QCOMPARE(kindAt(dir.filePath("dotfiles")), folderExists ? QString("folder") : QString("nothing"));
    if (folderExists)
        QCOMPARE(readIniFile(target).value("Settings/LastPath").toString(), QString("/new"));
#else
    QSKIP("needs symbolic links");
#endif
}

void TestSettingsStore::shouldKeepTheFilesPermissions_data()
{
    QTest::addColumn<int>("permissions");
    QTest::addColumn<int>("owner"); // -1: the test's own user

    QTest::newRow("owner only") << 0600 << -1;
    QTest::newRow("group may read") << 0640 << -1;
    QTest::newRow("everyone may read") << 0644 << -1;
    // As when the program runs as root on a user's file.
    QTest::newRow("another user's file") << 0640 << 12345;
}

void TestSettingsStore::shouldKeepTheFilesPermissions()
{
#ifdef Q_OS_UNIX
    QFETCH(int, permissions);
    QFETCH(int, owner);
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    writeBytes(file, "[Settings]\nLastPath=/old\n");
    if (owner >= 0 && ::chown(native(file).constData(), uid_t(owner), gid_t(owner)) != 0)
        QSKIP("giving a file to another user needs root");
    QCOMPARE(::chmod(native(file).constData(), mode_t(permissions)), 0);
    struct stat before {};
    QCOMPARE(::stat(native(file).constData(), &before), 0);

    SettingsStore store(file);
    store.setValue("Settings", "LastPath", "/new");
    QVERIFY(store.save());
    QCOMPARE(readIniFile(file).value("Settings/LastPath").toString(), QString("/new"));
    QCOMPARE(permissionsOf(file), permissions);
    struct stat after {};
    QCOMPARE(::stat(native(file).constData(), &after), 0);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QVERIFY(after.st_ino != before.st_ino); // replaced, not written in place
#else
    QSKIP("needs POSIX permissions");
#endif
}

void TestSettingsStore::shouldKeepWhatAnotherRunSavedMeanwhile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    writeBytes(file, "[Settings]\nLastPath=/a\n");
    SettingsStore first(file);
    {
        SettingsStore second(file);
        second.setValue("Recent Patchs", "RecentPath-05", "/b");
        QVERIFY(second.save());
    }
    first.setValue("Settings", "LastPath", "/c");
    QVERIFY(first.save());

    const QSettings::SettingsMap saved = readIniFile(file);
    QCOMPARE(saved.value("Settings/LastPath").toString(), QString("/c"));
    QCOMPARE(saved.value("Recent Patchs/RecentPath-05").toString(), QString("/b"));
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
