/*
 * Exercises SettingsStore, which keeps settings in an INI file, or under a registry key on
 * Windows. The tests cover awkward values, files written by an earlier store, damaged, oversized
 * and non-regular files, symbolic links, kept permissions, a full disk, and saves that race with
 * other processes. Most tests open a store on a file in a QTemporaryDir, set values and save, then
 * check the file through a fresh store and through readIniFile, which asks QSettings itself. Unix
 * helpers inspect entries with lstat, readlink and stat, and FileSizeLimit lowers RLIMIT_FSIZE so
 * that writes fail. The same executable also serves as the worker process for the concurrency
 * test, chosen in main by its arguments.
 */
#include "platform/settingsstore.h"

#include "fixtures.h"
#include "programsatonce.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTextStream>

#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

// What QSettings itself reads from the file: the store writes its format.
// Read from a copy of a new name each time: QSettings keeps what it read of a
// file by its name, and takes a file of the same size and time to the
// millisecond for unchanged.
QSettings::SettingsMap readIniFile(const QString &path)
{
    QSettings::SettingsMap map;
    // The copy gets a fresh unique name, so QSettings cannot answer from what it cached for an
    // earlier read of the same name; the copy is removed when it goes out of scope, after the map
    // is built.
    QTemporaryFile copy;
    // The flush makes the bytes visible to QSettings, which opens the file by name on its own. A
    // failed copy stops the whole run with qFatal rather than letting tests compare against an
    // empty map.
    if (!copy.open() || copy.write(contentOf(path)) < 0 || !copy.flush())
        qFatal("cannot copy %s", qPrintable(path));
    const QSettings settings(copy.fileName(), QSettings::IniFormat);
    // allKeys joins section and key with '/', for example "Settings/LastPath", which is the form
    // the tests compare against.
    for (const QString &key : settings.allKeys())
        map.insert(key, settings.value(key));
    return map;
}

// The key and value that copy `program` of the program saves in `round`:
// every copy's value has the same length, as values often have, so that a
// save cannot tell another copy's file from the one it read by its size.
QString keyOf(int program)
{
    // The number is zero-padded to two digits, so program 3 gives "RecentPath-03", the same form
    // as the keys in the fixtures.
    return QStringLiteral("RecentPath-%1").arg(program, 2, 10, QChar('0'));
}

QString valueOf(int program, int round)
{
    // Both numbers are zero-padded to a fixed width, so program 2 in round 7 gives "/from program
    // 02 in round 0007". That is 30 characters, as is every value for rounds up to 9999.
    return QStringLiteral("/from program %1 in round %2").arg(program, 2, 10, QChar('0')).arg(round, 4, 10, QChar('0'));
}

// A copy of the program: opens the store, then sets its own recent folder and saves.
int saveAsAnotherProgram(int argc, char **argv)
{
    // Runs in a child process: argv[1] is the mode, argv[2] this copy's number and argv[3] the
    // settings file, since main has already checked that argc is 4.
    QCoreApplication app(argc, argv);
    const int program = QString::fromLocal8Bit(argv[2]).toInt();
    const QString file = QString::fromLocal8Bit(argv[3]);
    // Each round makes a new store, so it reads the file afresh; assigning the new store destroys
    // the previous round's store.
    std::unique_ptr<SettingsStore> store;
    int round = 0;
    // The first callback receives the round number and opens the store; the second sets this
    // copy's key and returns the result of save. Both capture round and store by reference, so a
    // save uses whatever the latest call of the first callback set.
    return programsatonce::serve(
        [&](int number) {
            round = number;
            store = std::make_unique<SettingsStore>(file);
        },
        [&] {
            // Needs a store made by the first callback; the unique_ptr is null until then.
            store->setValue("Recent Patchs", keyOf(program), valueOf(program, round));
            return store->save();
        });
}

#ifdef Q_OS_UNIX
QByteArray native(const QString &path)
{
    // QFile::encodeName gives the path in the local 8-bit encoding that the POSIX calls below
    // take.
    return QFile::encodeName(path);
}

// What is at `path`, links not followed: "file", "link", "fifo", "folder",
// "device", "other" or "nothing".
QString kindAt(const QString &path)
{
    struct stat info {};
    // lstat, unlike stat, reports a symbolic link itself and not its target, so a link to a FIFO
    // reads as "link". Any failure, not only a missing entry, reads as "nothing".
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
    // Only character devices are named here; block devices and sockets fall through to "other".
    if (S_ISCHR(info.st_mode))
        return "device";
    return "other";
}

QString linkTextAt(const QString &path)
{
    char text[4096];
    // readlink does not append a NUL, so the returned length bounds the byte array. When the entry
    // is not a link, or the call fails, the result is an empty string.
    const ssize_t length = ::readlink(native(path).constData(), text, sizeof text);
    return length < 0 ? QString() : QFile::decodeName(QByteArray(text, length));
}

int permissionsOf(const QString &path)
{
    struct stat info {};
    // stat follows links, so for a link this is the target's mode. Masking with 07777 keeps the
    // permission, setuid, setgid and sticky bits and drops the file type: a regular file with mode
    // 0640 gives 0640. A failed stat gives -1.
    return ::stat(native(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Every name below `folder`, hidden ones too, with its kind: a stray
// temporary file or a replaced FIFO shows up here.
QStringList everythingIn(const QString &folder)
{
    QStringList out;
    // Hidden and System are needed so that dot-files, FIFOs, device nodes and broken links are
    // listed too; Subdirectories descends into folders such as "dotfiles".
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Each entry becomes "relative/path:kind", for example "dotfiles/store.ini:file". Relative
        // paths keep the lists independent of the temporary folder's name.
        out << QDir(folder).relativeFilePath(path) + u':' + kindAt(path);
    }
    // QDirIterator gives no fixed order, so the list is sorted to let two snapshots be compared
    // with QCOMPARE.
    out.sort();
    return out;
}
#endif

#ifdef Q_OS_UNIX
// Makes every file write past `bytes` fail, as on a full disk, until destroyed.
class FileSizeLimit
{
public:
    // Only the soft limit is changed, and the hard limit is kept. The old values are saved so that
    // the destructor can put them back.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of the process
        // being ended by the signal's default action.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        // If setrlimit fails, active() returns false, and writes will not fail as a test expects.
        m_active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The limit is lifted before the old handler returns, so no write can raise SIGXFSZ while the
    // default action is back in place and the low limit is still set.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool active() const { return m_active; }

private:
    // The limits found at construction, restored by the destructor.
    rlimit m_saved{};
    // The SIGXFSZ handler in effect before construction, as returned by std::signal.
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};
#endif

} // namespace

// Each private slot is a test. A slot ending in _data supplies the rows for the slot of the same
// name without the suffix, which QTest then runs once per row.
class TestSettingsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void shouldKeepTheUsersStoreUnderTheAppTitle();
    void shouldRoundTripAwkwardTexts_data();
    void shouldRoundTripAwkwardTexts();
    void shouldReadWhatTheEarlierStoreWrote_data();
    void shouldReadWhatTheEarlierStoreWrote();
    void shouldReadWhatCanBeReadFromADamagedFile_data();
    void shouldReadWhatCanBeReadFromADamagedFile();
    void shouldStartEmptyWithoutAFile();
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
    void shouldKeepEveryProgramsKeysWhenTheySaveAtOnce_data();
    void shouldKeepEveryProgramsKeysWhenTheySaveAtOnce();
};

void TestSettingsStore::initTestCase()
{
    // Test mode makes QStandardPaths return test-only folders, so the default store's path is
    // never the user's real configuration.
    QStandardPaths::setTestModeEnabled(true);
}

void TestSettingsStore::shouldKeepTheUsersStoreUnderTheAppTitle()
{
    SettingsStore store;
#ifdef Q_OS_WIN
    // On Windows the default store is a registry key under the current user.
    QCOMPARE(store.location(), QString("HKEY_CURRENT_USER\\Software\\QuorbelLogParser"));
#else
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Elsewhere the default store is an INI file in the generic config folder, which test mode
    // redirects.
    QCOMPARE(store.location(), QDir(config).filePath("QuorbelLogParser.ini"));
#endif
}

void TestSettingsStore::shouldRoundTripAwkwardTexts_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("value");

    // Each row holds a value that INI quoting or escaping could alter on the way through; the last
    // row uses a section name that contains a blank.
    QTest::newRow("empty") << "Settings" << "";
    QTest::newRow("windows path") << "Settings" << "C:\\Logs\\KST 12\\";
    QTest::newRow("network path") << "Settings" << "\\\\server\\share";
    QTest::newRow("blanks at both ends") << "Settings" << "  /data/logs  ";
    QTest::newRow("ini punctuation") << "Settings" << "/a=b;c[d]#e\"f\",g";
    QTest::newRow("quoted whole") << "Settings" << "\"/data/logs\"";
    QTest::newRow("line breaks and tabs") << "Settings" << "/a\nb\r\nc\td";
    QTest::newRow("unicode") << "Settings" << "/данные/日志/é😀";
    QTest::newRow("escape look-alikes") << "Settings" << "\\x41\\n\\\\";
    // QSettings marks serialized variants with a leading "@", so a plain string that starts with
    // one must still come back as the same text.
    QTest::newRow("at sign first") << "Settings" << "@Variant(x)";
    QTest::newRow("section with a blank") << "Recent Patchs" << "/logs";
}

void TestSettingsStore::shouldRoundTripAwkwardTexts()
{
    QFETCH(QString, section);
    QFETCH(QString, value);
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    {
        // This scope destroys the first store before the second opens the same file, so the values
        // read afterwards can only come from disk.
        SettingsStore store(file);
        store.setValue(section, "Key", value);
        store.setValue("Settings", "Other", "x");
        QVERIFY(store.save());
        // Right after a save, the store still answers the value it holds in memory.
        QCOMPARE(store.value(section, "Key"), value);
    }
    const SettingsStore store(file);
    QCOMPARE(store.value(section, "Key"), value);
    QCOMPARE(store.value("Settings", "Other"), QString("x"));
    // QSettings itself reads the same: the file is in its INI format.
    const QSettings::SettingsMap saved = readIniFile(file);
    QCOMPARE(saved.value(section + "/Key"), QVariant(value));
    // Exactly two entries: the save adds no keys of its own.
    QCOMPARE(saved.size(), 2);
}

void TestSettingsStore::shouldReadWhatTheEarlierStoreWrote_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("values");

    // Written by the earlier store, in its own dialect of INI.
    QTest::newRow("recent folders and the last one")
        << "earlier-store.ini"
        << QStringList{"Settings/LastPath", "Recent Patchs/RecentPath-01", "Recent Patchs/RecentPath-02",
                       "Recent Patchs/RecentPath-03", "Recent Patchs/RecentPath-04", "Recent Patchs/RecentPath-05",
                       "Recent Patchs/RecentPath-06", "Recent Patchs/RecentPath-07", "Recent Patchs/RecentPath-08",
                       "Recent Patchs/RecentPath-09", "Recent Patchs/RecentPath-10", "Recent Patchs/RecentPath-11",
                       "Recent Patchs/RecentPath-12", "Recent Patchs/RecentPath-13", "Recent Patchs/RecentPath-14"}
        << QStringList{"/home/ana/KST logs/run 3, \"final\"; ok",
                       "/home/ana/KST logs",
                       "/data/a,b,c",
                       "/data/semi;colon",
                       "/data/\"quoted\"",
                       "\"/data/whole quoted\"",
                       "/данные/журналы/日志 é",
                       "C:\\Logs\\KST 12\\",
                       "\\\\server\\share\\logs",
                       "/data/eq=sign [x] #hash",
                       "  /data/blanks at both ends  ",
                       "/data/tab\there",
                       "/data/back\\slash\\x41",
                       "",
                       "/data/after an empty one"};
    // Without a recent folder, no section header tells the writer.
    QTest::newRow("only the last folder")
        << "earlier-store-last-path-only.ini" << QStringList{"Settings/LastPath"}
        << QStringList{"  /home/ana/KST logs; run \"3\", ünïcode  "};
}

void TestSettingsStore::shouldReadWhatTheEarlierStoreWrote()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, values);
    // QFINDTESTDATA returns an empty string when the fixture cannot be found, which the next check
    // catches.
    const QString source = QFINDTESTDATA("data/" + fixture);
    QVERIFY(!source.isEmpty());
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    // The fixture is copied so that the save rewrites the copy and never the checked-in file.
    QVERIFY(QFile::copy(source, file));
    // Splits "Recent Patchs/RecentPath-01" at its first slash into the section and the key.
    const auto valueOf = [](const SettingsStore &store, const QString &key) {
        return store.value(key.section('/', 0, 0), key.section('/', 1));
    };
    {
        SettingsStore store(file);
        for (qsizetype i = 0; i < keys.size(); ++i)
            QCOMPARE(valueOf(store, keys[i]), values[i]);
        // A save writes the file again as QSettings does, every value kept.
        store.setValue("Settings", "Added", "yes");
        QVERIFY(store.save());
        for (qsizetype i = 0; i < keys.size(); ++i)
            QCOMPARE(valueOf(store, keys[i]), values[i]);
    }
    const QSettings::SettingsMap saved = readIniFile(file);
    for (qsizetype i = 0; i < keys.size(); ++i)
        QCOMPARE(saved.value(keys[i]), QVariant(values[i]));
    QCOMPARE(saved.value("Settings/Added"), QVariant("yes"));
    // Every original key plus Added, and nothing more: 16 entries for the first row's 15 keys.
    QCOMPARE(saved.size(), keys.size() + 1);
    // A third store reads the file as the save wrote it, so the store reads QSettings' format as
    // well as the earlier dialect.
    const SettingsStore again(file);
    for (qsizetype i = 0; i < keys.size(); ++i)
        QCOMPARE(valueOf(again, keys[i]), values[i]);
}

void TestSettingsStore::shouldReadWhatCanBeReadFromADamagedFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("lastPath");
    QTest::addColumn<QString>("recent1");

    // Each row gives raw file bytes, then the expected LastPath and RecentPath-01; an empty
    // expectation means the key must read as absent.
    QTest::newRow("cut in the middle of a line")
        << QByteArray("[Recent Patchs]\nRecentPath-01=/a\n[Settings]\nLastP") << "" << "/a";
    QTest::newRow("zero bytes after a crash") << QByteArray(64, '\0') << "" << "";
    // The length is passed explicitly because the literal holds a zero byte, at which QByteArray
    // would otherwise stop.
    QTest::newRow("binary noise before good lines")
        << QByteArray("\xff\xfe\x00\x01garbage\n[Settings]\nLastPath=/b\n", 34) << "/b" << "";
    // The stray 0xff byte decodes to U+FFFD, the replacement character, and the rest of the value
    // is kept.
    QTest::newRow("invalid UTF-8 in a value")
        << QByteArray("[Settings]\nLastPath=/b\xff\n") << "/b\uFFFD" << "";
    // A header missing its closing bracket does not open a section, so RecentPath-01 below it is
    // not found under "Recent Patchs".
    QTest::newRow("broken header drops its keys")
        << QByteArray("[Recent Patchs\nRecentPath-01=/x\n[Settings]\nLastPath=/b\n") << "/b" << "";
    QTest::newRow("lines without a key")
        << QByteArray("=lost\nnonsense\n;comment=no\n[Settings]\nLastPath=/b\n") << "/b" << "";
    QTest::newRow("windows line ends")
        << QByteArray("[Settings]\r\nLastPath=/b\r\n[Recent Patchs]\r\nRecentPath-01=/a\r\n") << "/b" << "/a";
    // Backslash sequences that are not valid escapes, including a lone trailing backslash, come
    // back exactly as the bytes in the file.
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
    writeFile(dir.path(), "store.ini", content);
    SettingsStore store(file);
    QCOMPARE(store.value("Settings", "LastPath"), lastPath);
    QCOMPARE(store.value("Recent Patchs", "RecentPath-01"), recent1);
    // And it can be written again.
    store.setValue("Settings", "LastPath", "/new");
    // Whatever could or could not be read, a save must still be able to replace the damaged file.
    QVERIFY(store.save());
}

void TestSettingsStore::shouldStartEmptyWithoutAFile()
{
    QTemporaryDir dir;
    // The "sub" folder does not exist yet, so the save has to create it before it can write the
    // file.
    const QString file = dir.filePath("sub/store.ini");
    SettingsStore store(file);
    QCOMPARE(store.value("Settings", "LastPath"), QString());
    store.setValue("Settings", "LastPath", "/a");
    QVERIFY(store.save());
    QVERIFY(QFile::exists(file));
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
    // The good file's bytes, kept for an exact comparison after the failed save.
    const QByteArray before = contentOf(file);
    QVERIFY(before.contains("/old"));

    SettingsStore store(file);
    // Twenty values of 200 characters make the new content about 4 KB, well past the 1024-byte
    // limit, so the write fails partway through.
    for (int i = 1; i <= 20; ++i)
        store.setValue("Recent Patchs", QStringLiteral("RecentPath-%1").arg(i, 2, 10, QChar('0')),
                       QString(200, QChar('x')));
    bool saved = true;
    {
        // The limit holds only inside this scope; the destructor lifts it before the checks below
        // read any files.
        FileSizeLimit limit(1024);
        QVERIFY(limit.active());
        saved = store.save();
    }
    QVERIFY(!saved);
    // The earlier file is unchanged byte for byte, and the next check shows that no temporary
    // file, hidden or not, is left beside it.
    QCOMPARE(contentOf(file), before);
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
    // For "loop" nothing is made: store.ini becomes a link to its own name, so following it never
    // reaches a file.
    QTest::newRow("link to itself") << "loop" << true;
}

void TestSettingsStore::shouldLeaveWhatIsNotARegularFileAlone()
{
#ifdef Q_OS_UNIX
    QFETCH(QString, thing);
    QFETCH(bool, throughLink);
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    // With a link, the odd entry is made as "thing" and store.ini becomes a relative link to it;
    // without one, the entry itself sits at store.ini.
    const QString made = throughLink ? dir.filePath("thing") : file;
    if (thing == "fifo") {
        QCOMPARE(::mkfifo(native(made).constData(), 0600), 0);
    } else if (thing == "folder") {
        QVERIFY(QDir().mkpath(made));
        // The settings file inside the folder must not be read as the store, as the empty LastPath
        // below checks.
        writeFile(made, "inside.ini", "[Settings]\nLastPath=/inside\n");
    } else if (thing == "device") {
        // The null device's numbers: harmless even if it were written to.
        if (::mknod(native(made).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("making a device node needs root");
    }
    if (throughLink)
        QVERIFY(QFile::link(thing == "loop" ? "store.ini" : "thing", file));
    // A snapshot of every entry and its kind: after the failed save nothing may have been created,
    // removed or replaced, so for example the FIFO must not have turned into a file.
    const QStringList before = everythingIn(dir.path());

    SettingsStore store(file);
    QCOMPARE(store.value("Settings", "LastPath"), QString());
    store.setValue("Settings", "LastPath", "/new");
    // The save must fail rather than write over the entry or wait on it.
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

    // A file of exactly kMaxSettingsFileSize is still read; one byte more and it counts as
    // damaged.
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
        // resize pads the file with zero bytes after its first line, sparsely where the file
        // system allows.
        if (!out.resize(size))
            QSKIP("the file system cannot hold a file this large");
    }
    // Reading must not touch the file: its size and time are checked after the store is destroyed.
    const QDateTime modified = QFileInfo(file).lastModified();
    {
        SettingsStore store(file);
        QCOMPARE(store.value("Settings", "LastPath"), read ? QString("/big") : QString());
    }
    QCOMPARE(QFileInfo(file).size(), size);
    QCOMPARE(QFileInfo(file).lastModified(), modified);

    SettingsStore store(file);
    store.setValue("Recent Patchs", "RecentPath-01", "/new");
    // The save replaces the oversized file with a small one. LastPath is carried over only when
    // the big file was read; otherwise only the new key is written.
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
    // Rows mix relative, absolute and chained links, and one relative link that leaves its own
    // folder.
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
    // Turns "@/dotfiles/store.ini" into an absolute path under the temporary folder.
    firstLink.replace('@', dir.path());
    // Links that start with ".." put the settings file in a "config" subfolder, so that their
    // relative text still reaches dotfiles/store.ini.
    const QString config = dir.filePath(firstLink.startsWith("..") ? "config" : "");
    const QString file = QDir(config).filePath("store.ini");
    const QString target = dir.filePath("dotfiles/store.ini");
    QVERIFY(QDir().mkpath(dir.filePath("dotfiles")) && QDir().mkpath(config));
    writeFile(dir.filePath("dotfiles"), "store.ini", "[Settings]\nLastPath=/old\n[Other]\nKeep=yes\n");
    // Owner read and write plus group read, 0640: a mode that the save must keep on the target.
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
    // The link's text is unchanged: the save wrote through it to the target instead of replacing
    // the link with a file.
    QCOMPARE(linkTextAt(file), firstLink);
    QCOMPARE(kindAt(target), QString("file"));
    QCOMPARE(permissionsOf(target), 0640);
    const QSettings::SettingsMap saved = readIniFile(target);
    QCOMPARE(saved.value("Settings/LastPath").toString(), QString("/new"));
    QCOMPARE(saved.value("Other/Keep").toString(), QString("yes"));
    // No entry was added or changed its kind, so no temporary file is left in either folder.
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
    // A dangling relative link: store.ini names dotfiles/store.ini, which does not exist yet.
    QVERIFY(QFile::link("dotfiles/store.ini", file));

    SettingsStore store(file);
    QCOMPARE(store.value("Settings", "LastPath"), QString());
    store.setValue("Settings", "LastPath", "/new");
    // The save succeeds only when the target's folder already exists.
    QCOMPARE(store.save(), folderExists);

    QCOMPARE(linkTextAt(file), QString("dotfiles/store.ini"));
    QCOMPARE(kindAt(target), folderExists ? QString("file") : QString("nothing"));
    // A missing folder is not created through the link.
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
    writeFile(dir.path(), "store.ini", "[Settings]\nLastPath=/old\n");
    // Giving a file to another user works only with privileges, so without them the row is
    // skipped.
    if (owner >= 0 && ::chown(native(file).constData(), uid_t(owner), gid_t(owner)) != 0)
        QSKIP("giving a file to another user needs root");
    QCOMPARE(::chmod(native(file).constData(), mode_t(permissions)), 0);
    // The file's owner, group and inode before the save, compared below.
    struct stat before {};
    QCOMPARE(::stat(native(file).constData(), &before), 0);

    SettingsStore store(file);
    store.setValue("Settings", "LastPath", "/new");
    QVERIFY(store.save());
    QCOMPARE(readIniFile(file).value("Settings/LastPath").toString(), QString("/new"));
    QCOMPARE(permissionsOf(file), permissions);
    struct stat after {};
    QCOMPARE(::stat(native(file).constData(), &after), 0);
    // The replacement keeps the file's owner and group, not those of the running process.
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
    writeFile(dir.path(), "store.ini", "[Settings]\nLastPath=/a\n");
    // first reads the file now, before second saves, so its values in memory are those of the
    // original file.
    SettingsStore first(file);
    {
        SettingsStore second(file);
        second.setValue("Recent Patchs", "RecentPath-05", "/b");
        QVERIFY(second.save());
    }
    // Until it saves, a store answers what it read.
    QCOMPARE(first.value("Recent Patchs", "RecentPath-05"), QString());
    first.setValue("Settings", "LastPath", "/c");
    // The merge sees what the other saved, with this store's own change over it.
    QStringList seen;
    // The callback runs on the store as merged from the file on disk with this store's own
    // changes, before the write; a value it sets is saved as well.
    QVERIFY(first.save([&](SettingsStore &stored) {
        seen << stored.value("Recent Patchs", "RecentPath-05") << stored.value("Settings", "LastPath");
        stored.setValue("Recent Patchs", "RecentPath-06", "/merged");
    }));
    QCOMPARE(seen, QStringList({"/b", "/c"}));
    // After the save, first answers the merged values, including the key that the other store
    // saved.
    QCOMPARE(first.value("Recent Patchs", "RecentPath-05"), QString("/b"));

    const QSettings::SettingsMap saved = readIniFile(file);
    QCOMPARE(saved.value("Settings/LastPath").toString(), QString("/c"));
    QCOMPARE(saved.value("Recent Patchs/RecentPath-05").toString(), QString("/b"));
    QCOMPARE(saved.value("Recent Patchs/RecentPath-06").toString(), QString("/merged"));
    // Three entries: LastPath, RecentPath-05 from the other store, and RecentPath-06 from the
    // callback.
    QCOMPARE(saved.size(), 3);
}

void TestSettingsStore::shouldKeepEveryProgramsKeysWhenTheySaveAtOnce_data()
{
    QTest::addColumn<int>("programs");
    QTest::addColumn<int>("rounds");

    // Two copies over many rounds, or eight over fewer, so that both long and wide races are run.
    QTest::newRow("two") << 2 << 1000;
    // As when eight windows are closed together.
    QTest::newRow("eight") << 8 << 100;
}

// Each copy of the program is a process of its own: QSettings objects in one
// process share one cached copy of the file, so they would not show what two
// programs do. Every round, each copy saves its own key over what it read,
// all at once; every copy's key of that round must be in the file.
void TestSettingsStore::shouldKeepEveryProgramsKeysWhenTheySaveAtOnce()
{
#ifdef Q_OS_WIN
    // There a file that another program has open cannot be replaced, and
    // the program keeps its settings in the registry, not in a file.
    QSKIP("settings files are not what the Windows program saves to");
#endif
    QFETCH(int, programs);
    QFETCH(int, rounds);
    // In memory, saves follow each other within one tick of the file times,
    // as on a fast disk: a file's size and time then cannot tell that another
    // program replaced it. The copies' temporary files are there too.
    const QFileInfo memory("/dev/shm");
    // Falls back to the system temporary folder when /dev/shm is missing or cannot be written.
    QTemporaryDir dir(memory.isDir() && memory.isWritable() ? "/dev/shm/qlp-settings-XXXXXX"
                                                            : QDir::tempPath() + "/qlp-settings-XXXXXX");
    // A separate folder for the copies' temporary files, so it can be checked to be empty at the
    // end.
    QVERIFY(QDir(dir.path()).mkdir("temporary"));
    const QString file = writeFile(dir.path(), "store.ini", "[Settings]\nLastPath=/before\n");
    QStringList lost;
    int roundsWithALoss = 0;
    {
        // The copies exist only inside this scope, which ends before the folders are checked.
        programsatonce::Programs copies(programs, {file}, dir.filePath("temporary"));
        for (int round = 1; round <= rounds; ++round) {
            // Every copy must report "saved" for the round; a failed save fails the test here,
            // before the file is read.
            QCOMPARE(copies.round(round), QStringList(QList<QString>(programs, "saved")));
            const QSettings::SettingsMap saved = readIniFile(file);
            QStringList lostNow;
            // LastPath, which no copy sets, must survive every round.
            if (saved.value("Settings/LastPath") != QVariant("/before"))
                lostNow << "LastPath";
            for (int program = 1; program <= programs; ++program) {
                // Each copy's key must hold this round's value: in round 7, program 2's key must
                // read "/from program 02 in round 0007".
                if (saved.value("Recent Patchs/" + keyOf(program)) != QVariant(valueOf(program, round)))
                    lostNow << keyOf(program);
            }
            if (!lostNow.isEmpty()) {
                ++roundsWithALoss;
                lost << QStringLiteral("round %1: %2").arg(round).arg(lostNow.join(", "));
            }
        }
    }
    // The message gives the number of rounds with any loss, and lists only the first five of them.
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 of %2 rounds lost a saved key; %3")
                                            .arg(roundsWithALoss).arg(rounds).arg(lost.mid(0, 5).join("; "))));
    // No lock or temporary file left.
    QCOMPARE(everyName(dir.path()), QStringList{"store.ini"});
    QCOMPARE(everyName(dir.filePath("temporary")), QStringList());
}

int main(int argc, char **argv)
{
    // Started with the mode as its first argument and exactly four arguments, the process acts as
    // one copy of the program and never runs the tests.
    if (argc == 4 && qstrcmp(argv[1], programsatonce::kMode) == 0)
        return saveAsAnotherProgram(argc, argv);
    // The application object must exist before qExec runs the test slots.
    QCoreApplication app(argc, argv);
    TestSettingsStore test;
    // Records this source file's folder, so that QFINDTESTDATA can find data/ beside it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settingsstore.moc"
