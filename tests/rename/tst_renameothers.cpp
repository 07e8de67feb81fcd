// Other programs' files around a rename run: a create that hands back a file
// another computer made, a logger whose remade log lands under a name set
// aside, leftovers of a run cut short met on the medium it ran on, wherever
// that is mounted now, and an empty file left under a new name. Nothing of
// another program's is written to, removed or left under a name of ours.
#include "fs/folder.h"
#include "fs/medium.h"
#include "fs/runrecord.h"
#include "rename/renamerun.h"
#include "rename/renametexts.h"
#include "scan/filerow.h"

#include "controlsfixture.h"
#include "fixtures.h"
#include "posixfaults.h"
#include "realmedium.h"
#include "statehome.h"
#include "tworuns.h"

#include <QApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace posixfaults;

const StateHome stateHome;

const QByteArray kLogA = logContent("25.12.2017 14.30.05", 3, 3000);

qlp::fs::FileId idOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

QStringList renameAll(const QString &folder)
{
    ControlsFixture f;
    if (!f.load(folder))
        return {"the folder did not load"};
    f.messages.answers = {true};
    runRename(f.c);
    return f.shownTexts();
}

// A record of a run cut short, written as the run writes one.
void writeRecord(const std::string &text)
{
    const std::filesystem::path records = qlp::fs::runrecord::folder();
    std::filesystem::create_directories(records);
    const std::string token = qlp::fs::runrecord::newToken();
    QFile file(QString::fromStdString((records / (token + std::string(qlp::fs::runrecord::kSuffix))).string()));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.data(), qint64(text.size()));
}

// ---- A create that is not exclusive: another computer's log handed back ----

const QByteArray kOtherComputersLog = logContent("01.01.2018 00.00.00", 2, 4000);

// The other computer moves its log onto the name a moment before this
// client's "exclusive" create, which then opens that file as if it made it.
int handBackOpenat(int folder, const char *name, int flags, mode_t mode)
{
    if ((flags & O_CREAT) && std::string_view(name).rfind("TESTLog ", 0) == 0) {
        createFile(folder, name, kOtherComputersLog);
        return posix::systemCalls().openat(folder, name, flags & ~(O_CREAT | O_EXCL), mode);
    }
    return posix::systemCalls().openat(folder, name, flags, mode);
}

// ---- A logger that removes and remakes its log around the set-aside ----

int loggerRenameat(int from, const char *fromName, int to, const char *toName)
{
    const bool aside = std::string_view(toName).rfind(".qlp-aside-", 0) == 0;
    if (aside) {
        ::unlinkat(from, fromName, 0);
        createFile(from, fromName, "logger's first new log");
    }
    const int rc = posix::systemCalls().renameat(from, fromName, to, toName);
    if (aside)
        createFile(from, fromName, "logger's second new log");
    return rc;
}

} // namespace

Q_DECLARE_METATYPE(RealMedium::Kind)

class TestRenameOthers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldNeverWriteIntoAFileACreateHandsBack();
    void shouldGiveALoggersFileUnderANameSetAsideAVisibleName_data();
    void shouldGiveALoggersFileUnderANameSetAsideAVisibleName();
    void shouldGiveAFileLeftUnderANameSetAsideAVisibleName();
    void shouldSayWhatAnEmptyFileUnderTheNewNameProbablyIs();
    void shouldReadTheVolumeSerial_data();
    void shouldReadTheVolumeSerial();
    void shouldFindTheRecordWhereverTheMediumIsMounted_data();
    void shouldFindTheRecordWhereverTheMediumIsMounted();
    void shouldNameAFullFat16RootFolder();
    void shouldLoseNoLogWithTwoComputersOnOneShare();
};

void TestRenameOthers::shouldNeverWriteIntoAFileACreateHandsBack()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", kLogA);
    CallsGuard guard(FileSystem::NoLinksAtAll);
    posix::calls().openat = handBackOpenat;

    const QStringList shown = renameAll(dir.path());

    // The other computer's log is untouched; this one keeps its name.
    QCOMPARE(everyName(dir.path()), QStringList({"TESTLog 2017.12.25_14-30-05.txt", "a.log"}));
    QCOMPARE(contentOf(dir.filePath("TESTLog 2017.12.25_14-30-05.txt")), kOtherComputersLog);
    QCOMPARE(contentOf(dir.filePath("a.log")), kLogA);
    QCOMPARE(shown, QStringList({kConfirmRenameText, doneText(1, 2, 0, 1),
                                 notRenamedText({notRenamedLine("a.log", kReasonTargetExists)})}));
    QCOMPARE(stateHome.records(), QStringList());
}

void TestRenameOthers::shouldGiveALoggersFileUnderANameSetAsideAVisibleName_data()
{
    // ntfs-3g links but has no no-replace rename of its own; a local folder
    // is made to answer as it does.
    QTest::addColumn<bool>("ntfs");
    QTest::newRow("a local folder without no-replace renames") << false;
    QTest::newRow(RealMedium::nameOf(RealMedium::Ntfs)) << true;
}

// A logger removes its log and makes it anew just before the old name is
// set aside, and once more just after: its first new log is caught in the
// move, and the old name is taken again.
void TestRenameOthers::shouldGiveALoggersFileUnderANameSetAsideAVisibleName()
{
    QFETCH(bool, ntfs);
    QTemporaryDir tmp;
    RealMedium medium;
    if (ntfs) {
        if (const QString missing = RealMedium::missing(RealMedium::Ntfs); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        if (const QString failed = medium.make(RealMedium::Ntfs, 16); !failed.isEmpty())
            QFAIL(qPrintable("the medium could not be made: " + failed));
    }
    const QString folder = ntfs ? medium.path() : tmp.path();
    const QDir dir(folder);
    writeFile(folder, "a.log", kLogA);
    CallsGuard guard(ntfs ? FileSystem::Full : FileSystem::NoRenameFlags);
    posix::calls().renameat = loggerRenameat;

    const QStringList shown = renameAll(folder);

    QStringList names = everyName(folder);
    names.removeAll("$RECYCLE.BIN"); // what ntfs-3g shows of an empty volume
    names.removeAll("System Volume Information");
    QCOMPARE(names, QStringList({"TESTLog 2017.12.25_14-30-05.txt", "a (2).log", "a.log"}));
    QCOMPARE(contentOf(dir.filePath("TESTLog 2017.12.25_14-30-05.txt")), kLogA);
    QCOMPARE(contentOf(dir.filePath("a (2).log")), QByteArray("logger's first new log"));
    QCOMPARE(contentOf(dir.filePath("a.log")), QByteArray("logger's second new log"));
    QCOMPARE(shown, QStringList({kConfirmRenameText, doneText(1, 3, 1, 0),
                                 displacedText("a.log", "a (2).log")}));
    QCOMPARE(stateHome.records(), QStringList());
}

// A run cut short with another program's file under the name it set aside
// (and the old name taken again): the next run gives that file a name the
// user sees, and says so.
void TestRenameOthers::shouldGiveAFileLeftUnderANameSetAsideAVisibleName()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", "the logger's newest log");
    writeFile(dir.path(), "TESTLog 2017.12.25_14-30-05.txt", kLogA);
    const std::string token = qlp::fs::runrecord::newToken();
    const std::string aside = ".qlp-aside-" + token + "-1";
    writeFile(dir.path(), QString::fromStdString(aside), "the logger's log caught in the move");
    const std::string path = QFile::encodeName(dir.path()).toStdString();
    writeRecord(qlp::fs::runrecord::header(path, idOf(dir.path()), token)
                + qlp::fs::runrecord::asideEntry(aside, "a.log", "TESTLog 2017.12.25_14-30-05.txt",
                                                 idOf(dir.filePath("TESTLog 2017.12.25_14-30-05.txt"))));

    const QStringList shown = renameAll(dir.path());

    QCOMPARE(everyName(dir.path()),
             QStringList({"TESTLog 2017.12.25_14-30-05.txt", "a (2).log", "a.log"}));
    QCOMPARE(contentOf(dir.filePath("a (2).log")), QByteArray("the logger's log caught in the move"));
    QCOMPARE(shown.value(2), displacedText("a.log", "a (2).log"));
    QCOMPARE(stateHome.records(), QStringList());
}

void TestRenameOthers::shouldSayWhatAnEmptyFileUnderTheNewNameProbablyIs()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", kLogA);
    writeFile(dir.path(), "b.log", logContent("01.01.2018 00.00.00", 2, 3000));
    writeFile(dir.path(), "TESTLog 2017.12.25_14-30-05.txt", {});
    writeFile(dir.path(), "TESTLog 2018.01.01_00-00-00.txt", "a short note of the user's");
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    QStringList reasons;
    for (int row = 0; row < f.files.rowCount(); ++row) {
        if (f.files.at(row).kind == RowKind::Recognised)
            reasons << f.files.index(row, FileListModel::SourceNameColumn).data(Qt::ToolTipRole).toString().section(u'\n', 1);
    }
    QCOMPARE(reasons, QStringList({"the new name is taken: \"TESTLog 2017.12.25_14-30-05.txt\" in this folder "
                                   "already has it; it is an empty file, probably left by a rename that was cut "
                                   "short, and may be deleted",
                                   "the new name is taken: \"TESTLog 2018.01.01_00-00-00.txt\" in this folder "
                                   "already has it"}));
}

void TestRenameOthers::shouldReadTheVolumeSerial_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("serial");
    const auto head = [](std::initializer_list<std::pair<int, QByteArray>> parts) {
        QByteArray bytes(68 * 1024, '\0');
        for (const auto &[at, part] : parts)
            bytes.replace(at, part.size(), part);
        return bytes;
    };
    const QByteArray uuid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    QTest::newRow("ext4") << head({{1024 + 56, "\x53\xEF"}, {1024 + 104, uuid}}) << QString::fromLatin1(uuid.toHex());
    QTest::newRow("XFS") << head({{0, "XFSB"}, {32, uuid}}) << QString::fromLatin1(uuid.toHex());
    QTest::newRow("Btrfs") << head({{65536 + 64, "_BHRfS_M"}, {65536 + 32, uuid}}) << QString::fromLatin1(uuid.toHex());
    QTest::newRow("NTFS") << head({{3, "NTFS    "}, {0x48, QByteArray::fromHex("0102030405060708")}})
                          << QString("0102030405060708");
    QTest::newRow("exFAT") << head({{3, "EXFAT   "}, {100, QByteArray::fromHex("a1b2c3d4")}}) << QString("a1b2c3d4");
    QTest::newRow("FAT32") << head({{82, "FAT32   "}, {0x43, QByteArray::fromHex("1234abcd")}, {510, "\x55\xAA"}})
                           << QString("1234abcd");
    QTest::newRow("FAT16") << head({{54, "FAT16   "}, {0x27, QByteArray::fromHex("cafe0001")}, {510, "\x55\xAA"}})
                           << QString("cafe0001");
    QTest::newRow("FAT without its boot signature") << head({{82, "FAT32   "}, {0x43, "\x12\x34\xab\xcd"}}) << QString();
    QTest::newRow("a serial of zeros tells nothing") << head({{3, "EXFAT   "}}) << QString();
    QTest::newRow("nothing known") << head({{0, "hello"}}) << QString();
    QTest::newRow("too short") << QByteArray("XFSB") << QString();
}

void TestRenameOthers::shouldReadTheVolumeSerial()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, serial);
    QCOMPARE(QString::fromStdString(qlp::fs::medium::volumeSerial(std::string_view(head.constData(), head.size()))),
             serial);
}

void TestRenameOthers::shouldFindTheRecordWhereverTheMediumIsMounted_data()
{
    QTest::addColumn<RealMedium::Kind>("kind");
    // fusefat names no device in the mount table ("fusefat"): its media are
    // told apart by path and folder number alone, as before.
    QTest::addColumn<bool>("identified");
    for (const auto kind : {RealMedium::Ext4, RealMedium::ExFat, RealMedium::Fat32, RealMedium::Ntfs})
        QTest::newRow(RealMedium::nameOf(kind)) << kind << (kind != RealMedium::Fat32);
}

// A placeholder a run cut short left on a stick: the stick is met again at
// another path (the record's folder is found by the medium's identity and
// cleared), and another stick is met at the first one's path (its record is
// not applied to it, and stays for the first).
void TestRenameOthers::shouldFindTheRecordWhereverTheMediumIsMounted()
{
    QFETCH(RealMedium::Kind, kind);
    QFETCH(bool, identified);
    std::filesystem::remove_all(qlp::fs::runrecord::folder());
    if (const QString missing = RealMedium::missing(kind); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    RealMedium medium;
    if (const QString failed = medium.make(kind, RealMedium::smallestMegabytes(kind) + 8); !failed.isEmpty())
        QFAIL(qPrintable("the medium could not be made: " + failed));
    const QString folder = QDir(medium.path()).filePath("logs");
    QVERIFY(QDir().mkpath(folder));
    const std::string path = QFile::encodeName(folder).toStdString();
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const std::string identity = qlp::fs::medium::identityOf(fd, path);
    ::close(fd);
    auto opened = qlp::fs::Folder::open(path);
    QVERIFY(opened);
    const auto folderId = opened->id();
    if (!identified) {
        // Another medium at this path (another folder number): not applied.
        QVERIFY(identity.empty());
        const std::string token = qlp::fs::runrecord::newToken();
        writeFile(folder, "TESTLog 2018.01.01_00-00-00.txt", {});
        writeRecord(qlp::fs::runrecord::header(path, {folderId.device, folderId.index + 1}, token)
                    + qlp::fs::runrecord::reservedEntry("TESTLog 2018.01.01_00-00-00.txt"));
        QCOMPARE(opened->healLeftovers(), 0);
        QCOMPARE(everyName(folder), QStringList({"TESTLog 2018.01.01_00-00-00.txt"}));
        QCOMPARE(stateHome.records().size(), 1);
        return;
    }
    QVERIFY(QString::fromStdString(identity).endsWith("|/logs"));

    const auto leaveRecord = [&](const std::string &recordedPath, const std::string &recordedMedium) {
        const std::string token = qlp::fs::runrecord::newToken();
        const QString name = "TESTLog 2017.12.25_14-30-05.txt";
        writeFile(folder, name, QByteArray::fromStdString(qlp::fs::runrecord::placeholderText(token)));
        writeRecord(qlp::fs::runrecord::header(recordedPath, {1, 2}, token, recordedMedium, 1)
                    + qlp::fs::runrecord::reservedEntry(QFile::encodeName(name).toStdString()));
    };

    // Met again at another path: cleared, and the record goes.
    leaveRecord("/media/stick-that-was-elsewhere/logs", identity);
    QCOMPARE(opened->healLeftovers(), 1);
    QCOMPARE(everyName(folder), QStringList());
    QCOMPARE(stateHome.records(), QStringList());

    // Another medium's record for this very path: not applied here. Its
    // placeholder there is not this folder's to judge, so the record stays.
    const std::string token = qlp::fs::runrecord::newToken();
    writeFile(folder, "TESTLog 2018.01.01_00-00-00.txt", {});
    writeRecord(qlp::fs::runrecord::header(path, {1, 2}, token, "0123abcd|/logs", 1)
                + qlp::fs::runrecord::reservedEntry("TESTLog 2018.01.01_00-00-00.txt"));
    QCOMPARE(opened->healLeftovers(), 0);
    QCOMPARE(everyName(folder), QStringList({"TESTLog 2018.01.01_00-00-00.txt"}));
    QCOMPARE(stateHome.records().size(), 1);
}

// A FAT16 root folder holds 512 entries however much room the disk has, and
// each long name takes several: once it is full, fusefat refuses a create
// with EPERM. The rows that could not be renamed say the folder is full.
void TestRenameOthers::shouldNameAFullFat16RootFolder()
{
    if (const QString missing = RealMedium::missing(RealMedium::Fat32); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QTemporaryDir work;
    const QString image = work.filePath("fat16.img");
    const QString files = work.filePath("files");
    const QString mountPoint = work.filePath("mnt");
    QVERIFY(QDir().mkpath(files) && QDir().mkpath(mountPoint));
    constexpr int kLogs = 160;
    QList<QByteArray> contents;
    for (int i = 0; i < kLogs; ++i) {
        const QByteArray stamp = QStringLiteral("01.02.2020 10.%1.%2").arg(i / 60, 2, 10, QChar('0')).arg(i % 60, 2, 10, QChar('0')).toLatin1();
        contents << logContent(stamp, 2, 2100 + i);
        writeFile(files, QStringLiteral("L%1.LOG").arg(i, 3, 10, QChar('0')), contents.last());
    }
    // Short names, one entry each, fill the root up to its last few entries.
    for (int i = 0; i < 512 - kLogs - 8; ++i) {
        contents << QByteArray::number(i);
        writeFile(files, QStringLiteral("F%1.TXT").arg(i, 3, 10, QChar('0')), contents.last());
    }
    std::sort(contents.begin(), contents.end());
    const auto sh = [](const QString &command) { return QProcess::execute("sh", {"-c", command}); };
    QCOMPARE(sh(QStringLiteral("truncate -s 16M '%1' && mkfs.vfat -F 16 '%1' >/dev/null && mcopy -i '%1' '%2'/* ::")
                    .arg(image, files)),
             0);
    QProcess losetup;
    losetup.start("losetup", {"--find", "--show", image});
    QVERIFY(losetup.waitForFinished());
    const QString loop = QString::fromLatin1(losetup.readAllStandardOutput()).trimmed();
    QVERIFY(loop.startsWith("/dev/loop"));
    const auto undo = qScopeGuard([&] {
        sh(QStringLiteral("fusermount -u '%1' || umount -l '%1'; losetup -d %2").arg(mountPoint, loop));
    });
    QCOMPARE(sh(QStringLiteral("fusefat -o rw+ %1 '%2' >/dev/null 2>&1").arg(loop, mountPoint)), 0);

    const QStringList shown = renameAll(mountPoint);

    // Nothing lost; some renamed before the folder filled; every other log
    // says why, and the counts are the folder's.
    QCOMPARE(everyContent(mountPoint), contents);
    int renamed = 0;
    for (const QString &name : everyName(mountPoint))
        renamed += name.startsWith("TESTLog ") ? 1 : 0;
    QVERIFY(renamed > 0 && renamed < kLogs);
    QCOMPARE(shown.value(1), doneText(512 - 8, 512 - 8, renamed, 512 - 8 - renamed));
    const QStringList lines = shown.value(2).split(u'\n');
    QCOMPARE(lines.value(0), kNotRenamedHeading);
    for (const QString &line : lines.mid(1, kNotRenamedListed))
        QVERIFY2(line.endsWith("\": " + kReasonFolderFull), qPrintable(line));
}

// Two computers, each with its own smbnetfs view of one samba share and its
// own state folder, rename in the same folder at the same moment, round
// after round. smbnetfs's exclusive create is not exclusive between them:
// the program renames nothing there, and every byte stays as it was.
void TestRenameOthers::shouldLoseNoLogWithTwoComputersOnOneShare()
{
    if (const QString missing = RealMedium::missing(RealMedium::SmbNetfs); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    RealMedium medium;
    if (const QString failed = medium.make(RealMedium::SmbNetfs, 64); !failed.isEmpty())
        QFAIL(qPrintable("the share could not be made: " + failed));
    QString secondView;
    if (const QString failed = medium.mountSecondView(secondView); !failed.isEmpty())
        QFAIL(qPrintable("the second view could not be mounted: " + failed));
    QTemporaryDir homes[2];
    constexpr int kRounds = 10;
    constexpr int kLogs = 60;
    for (int round = 1; round <= kRounds; ++round) {
        const QString name = QStringLiteral("round %1").arg(round);
        const QString onServer = QDir(medium.checkPath()).filePath(name);
        QVERIFY(QDir().mkpath(onServer));
        QMap<QString, QByteArray> before;
        for (int i = 0; i < kLogs; ++i) {
            // Pairs of logs share a stamp: the two computers race for names.
            const QByteArray content = logContent(QStringLiteral("02.03.2021 11.%1.00").arg(i / 2, 2, 10, QChar('0')).toLatin1(), 2, 2100 + i);
            before.insert(QStringLiteral("log%1.txt").arg(i), content);
            writeFile(onServer, QStringLiteral("log%1.txt").arg(i), content);
        }
        RunResult results[2];
        const QString fault = runTwoAtOnce({QDir(medium.path()).filePath(name), QDir(secondView).filePath(name)},
                                           results, 120'000, {homes[0].path(), homes[1].path()});
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("round %1: ").arg(round) + fault));
        QMap<QString, QByteArray> after;
        for (const QString &file : everyName(onServer))
            after.insert(file, contentOf(QDir(onServer).filePath(file)));
        QCOMPARE(after, before);
        for (const RunResult &result : results) {
            QCOMPARE(result.renamed, 0);
            const QStringList lines = result.boxes.value(2).split(u'\n');
            QCOMPARE(lines.value(0), kNotRenamedHeading);
            for (const QString &line : lines.mid(1, kNotRenamedListed))
                QVERIFY2(line.endsWith("\": " + kReasonNoSafeRename), qPrintable(line));
        }
    }
}

int main(int argc, char *argv[])
{
    return renameRunsMain<TestRenameOthers>(argc, argv);
}
#include "tst_renameothers.moc"
