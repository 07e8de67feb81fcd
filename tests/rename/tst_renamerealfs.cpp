// The rename run on the file systems our users' logs live on, made for real
// from Debian's packages: ext4, XFS and Btrfs on loop images, exFAT, FAT32 and
// NTFS through their FUSE servers, and an SMB share of a private smbd reached
// through smbnetfs and rclone (this kernel may have no vfat, exfat, ntfs or
// cifs of its own). One table of cases runs on each. Every case checks the
// same things: every byte of every user file is there exactly once, nothing
// of ours is left, each new name is the one its own file's stamp gives, and
// the summary's numbers match the folder.
//
// fusefat is fragile: a plain rename(2) of a file that a writer holds open
// can break it without this program (the file turns up under another name),
// so on FAT32 the writer appends before the run and, opening the file anew
// under its new name, after it; elsewhere it holds the file open and appends
// throughout the run.
#include "fs/folder.h"
#include "fs/posixcalls.h"
#include "fs/runrecord.h"
#include "rename/renametexts.h"
#include "rename/renamerun.h"

#include "controlsfixture.h"
#include "enginerename.h"
#include "fixtures.h"
#include "killedrun.h"
#include "posixfaults.h"
#include "realmedium.h"
#include "recreatinglogger.h"
#include "statehome.h"
#include "tworuns.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QSet>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Kind = RealMedium::Kind;

enum class Case {
    Method,
    SecondHardLink,
    LookAlikes,
    EmptyUnderNewNames,
    CaseOnlyCollision,
    RewriteSameSecond,
    RewriteTimesKept,
    WriterAppending,
    LoggerRecreating,
    KilledAtEveryCall,
    TwoAtOnce,
    DiskFull,
    GoesAway,
};

const char *nameOf(Case c)
{
    static const char *const names[] = {"method",
                                        "second hard link",
                                        "look-alike private files",
                                        "empty user files under new names",
                                        "case-only collision",
                                        "same-size rewrite in the same second",
                                        "same-size rewrite, times kept",
                                        "writer appending",
                                        "logger re-creating its log",
                                        "killed at every changing call",
                                        "two copies at once",
                                        "disk full",
                                        "medium going away"};
    return names[int(c)];
}

constexpr int kTwoAtOnceRounds = 3;
constexpr int kLoggerRounds = 3;

// ---- What each case must come to on each medium ----
//
// Every case passes, but where a medium is listed here: renames nothing on
// purpose, or still shows a known fault. A case never skips but for what
// the machine or the medium's client lacks, named.

// Media where the program renames nothing, on purpose, and the reason each
// row is told: every run there leaves the folder as it was, to the byte,
// and tells every row it would have renamed this reason, in these words.
// A medium's verdict is one line.
struct ByDesign
{
    RenameProblem::Kind kind;
    QString words;
};
const std::map<Kind, ByDesign> kNothingRenamedByDesign = {
    // rclone tells a name free from its cache of the folder and sends a file
    // written through it to the server seconds after it is closed: a
    // placeholder could land on another client's file, or on the log moved
    // onto its name.
    {RealMedium::SmbRclone,
     {RenameProblem::Kind::NoSafeRename, QStringLiteral("the file system cannot add a name without risking another file")}},
    // smbnetfs's exclusive create is not exclusive between two computers: it
    // handed back the other computer's log, just moved onto the name.
    {RealMedium::SmbNetfs,
     {RenameProblem::Kind::NoSafeRename, QStringLiteral("the file system cannot add a name without risking another file")}},
};

// Faults these media still show, each known by its own words: a pattern the
// whole fault must match. Where it shows, the case is an expected failure,
// named; any other fault fails the case.
struct KnownFault
{
    Kind kind;
    Case which;
    const char *words;
    const char *why;
};
const KnownFault kKnownFaults[] = {
    // rclone's own: the same without any run, nor a list loaded; the client
    // shows every byte.
    {RealMedium::SmbRclone, Case::WriterAppending,
     R"("a\.log" changed: it lost its last [0-9]+ bytes \(it holds 3000 of [0-9]+\))",
     "through rclone, what a writer appends to a log does not reach the server within 30 s, with or without a "
     "run"},
    // Whether rclone or the run keeps it from the server is not known yet:
    // the client shows it, and the run changed nothing.
    {RealMedium::SmbRclone, Case::LoggerRecreating,
     R"(round [0-9]+: a file is lost: the one whose stamp gives "TESTLog 2017\.12\.26_08-[0-9]{2}-[0-9]{2}\.txt", made by the logger)",
     "through rclone, a log the logger makes anew during a run does not reach the server within 30 s, though the "
     "client shows it and the run changed nothing"},
};

const KnownFault *knownFault(Kind kind, Case which, const QString &fault)
{
    for (const KnownFault &known : kKnownFaults) {
        if (known.kind == kind && known.which == which
            && QRegularExpression(QRegularExpression::anchoredPattern(QString::fromUtf8(known.words)))
                   .match(fault)
                   .hasMatch())
            return &known;
    }
    return nullptr;
}

// This machine cannot make the medium (a container without mounts, say).
const QString kCannotMake = QStringLiteral("the file system cannot be made on this machine: ");
// What the file system's client cannot do at all, without this program.
const QString kClientCannot = QStringLiteral("the client cannot do this: ");

// ---- The folder as the test sees it ----

// Every name with its content, hidden ones too, but for the names libfuse
// gives a file removed while still open, which go by themselves.
using Snapshot = QMap<QString, QByteArray>;

// The state folder where runs keep their records: one of the test's own,
// which the runs it forks inherit.
const StateHome stateHome;

Snapshot snapshotOf(const QString &folder)
{
    Snapshot snapshot;
    for (const QString &name : everyName(folder)) {
        if (!name.startsWith(QStringLiteral(".fuse_hidden")))
            snapshot.insert(name, contentOf(QDir(folder).filePath(name)));
    }
    return snapshot;
}

// What the server holds once a client that sends what is written through
// it only some time after the file is closed (rclone's write-back) has sent
// it: waited for until it shows what the client shows, for at most 30 s.
// Elsewhere what it holds now.
Snapshot uploadedSnapshot(Kind kind, const QString &folder, const QString &check)
{
    if (kind == RealMedium::SmbRclone)
        QTest::qWaitFor([&] { return snapshotOf(check) == snapshotOf(folder); }, 30000);
    return snapshotOf(check);
}

int listedRows(const Snapshot &snapshot)
{
    return int(std::count_if(snapshot.keyBegin(), snapshot.keyEnd(),
                             [](const QString &name) { return !name.startsWith(u'.'); }));
}

// The name a log's own stamp gives it: a stamp at the start of one of its
// first 10 lines, in a file larger than 2048 bytes.
QString ownName(const QByteArray &content)
{
    if (content.size() <= 2048)
        return {};
    static const QRegularExpression stamp(
        QStringLiteral("^(\\d\\d)\\.(\\d\\d)\\.(\\d{4}) (\\d\\d)\\.(\\d\\d)\\.(\\d\\d)"));
    const QList<QByteArray> lines = content.left(65536).split('\n').mid(0, 10);
    for (const QByteArray &line : lines) {
        const auto m = stamp.match(QString::fromLatin1(line));
        if (m.hasMatch())
            return QStringLiteral("TESTLog %1.%2.%3_%4-%5-%6.txt")
                .arg(m.captured(3), m.captured(2), m.captured(1), m.captured(4), m.captured(5), m.captured(6));
    }
    return {};
}

bool isPlaceholderText(const QByteArray &content)
{
    return content.startsWith("QuorbelLogParser: this name is reserved");
}

QString shown(const QByteArray &content)
{
    return QString::fromLatin1(content.left(40)).replace(u'\r', u' ').replace(u'\n', u' ');
}

// How a file's content `now` differs from what it was.
QString howChanged(const QByteArray &was, const QByteArray &now)
{
    if (was.startsWith(now))
        return QStringLiteral("it lost its last %1 bytes (it holds %2 of %3)").arg(was.size() - now.size()).arg(now.size()).arg(was.size());
    if (now.startsWith(was))
        return QStringLiteral("it gained %1 bytes at its end").arg(now.size() - was.size());
    qsizetype at = 0;
    while (at < was.size() && at < now.size() && was[at] == now[at])
        ++at;
    return QStringLiteral("it differs from byte %1 on (%2 bytes, was %3): \"%4\"")
        .arg(at)
        .arg(now.size())
        .arg(was.size())
        .arg(shown(now.mid(at)));
}

// What is wrong with `after`, the folder after a run that began on `before`,
// or nothing: every name kept holds what it held, every name gone has its
// content under a new name that its own stamp gives, nothing new is of ours;
// with `summary` given, it tells the rows, the renamed and the skipped.
QString judge(const Snapshot &before, const Snapshot &after, const QString &summary = {})
{
    QList<QByteArray> goneContents, addedContents;
    int gone = 0;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key())) {
            ++gone;
            goneContents << it.value();
        } else if (after.value(it.key()) != it.value()) {
            return QStringLiteral("\"%1\" changed: %2").arg(it.key(), howChanged(it.value(), after.value(it.key())));
        }
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (before.contains(it.key()))
            continue;
        if (qlp::fs::isPrivateName(QFile::encodeName(it.key()).toStdString()))
            return QStringLiteral("left behind: our lock \"%1\"").arg(it.key());
        if (isPlaceholderText(it.value()))
            return QStringLiteral("left behind: our placeholder \"%1\"").arg(it.key());
        if (ownName(it.value()) != it.key())
            return QStringLiteral("\"%1\" holds a file of %2 bytes whose stamp gives \"%3\"").arg(it.key()).arg(it.value().size()).arg(ownName(it.value()));
        addedContents << it.value();
    }
    std::sort(goneContents.begin(), goneContents.end());
    std::sort(addedContents.begin(), addedContents.end());
    if (goneContents != addedContents) {
        QStringList lost;
        for (const QByteArray &content : goneContents)
            if (goneContents.count(content) > addedContents.count(content))
                lost << shown(content);
        return QStringLiteral("a user file is lost or doubled: %1 names gone, %2 new; lost: %3")
            .arg(goneContents.size())
            .arg(addedContents.size())
            .arg(lost.join(QStringLiteral(" | ")));
    }
    if (!stateHome.records().isEmpty())
        return QStringLiteral("a run's record is left: %1").arg(stateHome.records().join(u'|'));
    const int rows = listedRows(before);
    if (!summary.isNull() && summary != doneText(rows, listedRows(after), gone, rows - gone))
        return QStringLiteral("the summary says \"%1\", the folder \"%2\"")
            .arg(summary, doneText(rows, listedRows(after), gone, rows - gone));
    return {};
}

// Whether the file system ignores the letter case of names: what the
// medium under test was found to do.
bool g_caseless = false;

// Logs not yet renamed though their own name is free (in any letter case,
// where the file system ignores it).
int notYetRenamed(const Snapshot &snapshot)
{
    const auto taken = [&](const QString &name) {
        return std::any_of(snapshot.keyBegin(), snapshot.keyEnd(), [&](const QString &held) {
            return held.compare(name, g_caseless ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
        });
    };
    int left = 0;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        const QString own = ownName(it.value());
        left += !own.isEmpty() && own != it.key() && !taken(own);
    }
    return left;
}

bool put(const QString &folder, const QString &name, const QByteArray &content)
{
    QFile file(QDir(folder).filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

// Three logs and a file without a stamp.
QMap<QString, QByteArray> someLogs()
{
    return {{QStringLiteral("a.log"), logContent("25.12.2017 14.30.05", 3, 3000)},
            {QStringLiteral("b.log"), logContent("01.01.2018 00.00.00", 2, 9000)},
            {QStringLiteral("c.dat"), logContent("30.06.2019 23.59.59", 10, 2049)},
            {QStringLiteral("z.log"), "no stamp"}};
}

QMap<QString, QByteArray> moreLogs(int count)
{
    QMap<QString, QByteArray> logs = someLogs();
    for (int k = 1; k <= count; ++k) {
        const QByteArray stamp = QStringLiteral("%1.03.2020 10.%2.00").arg(k % 28 + 1, 2, 10, QChar(u'0')).arg(k % 60, 2, 10, QChar(u'0')).toLatin1();
        logs.insert(QStringLiteral("day %1.log").arg(k), logContent(stamp, 3, 2500 + 37 * k));
    }
    return logs;
}

QString summaryIn(const QStringList &boxes)
{
    for (const QString &box : boxes) {
        if (box.startsWith(QStringLiteral("Done.")))
            return box;
    }
    return {};
}

// One run on a folder that is there throughout: the summary it showed, or
// what went wrong.
QString runOnce(const QString &folder, QString *summary = nullptr, QStringList *told = nullptr)
{
    ControlsFixture f;
    if (!f.load(folder))
        return QStringLiteral("the list did not load");
    f.messages.answers = {true};
    runRename(f.c);
    const QStringList boxes = f.shownTexts();
    if (summary)
        *summary = summaryIn(boxes);
    if (told)
        *told = boxes;
    if (boxes.contains(kFolderMissingText))
        return QStringLiteral("the folder was called missing after the run: ")
            + boxes.join(QStringLiteral(" / ")).replace(u'\n', u' ');
    return boxes.value(0) == kConfirmRenameText && !summaryIn(boxes).isEmpty()
        ? QString()
        : QStringLiteral("the run told: ") + boxes.join(QStringLiteral(" / ")).replace(u'\n', u' ');
}

// ---- Two runs at once, each in a process of its own ----

constexpr int kPatienceMs = 120000;

// Two runs on `folder` let go at one moment, after both loaded their list:
// the number each told renamed and what each showed, or what went wrong.
QString runTwoAtOnce(const QString &folder, int (&renamed)[2], QStringList &told)
{
    RunResult runs[2];
    QString fault = runTwoAtOnce(folder, runs, kPatienceMs);
    told.clear();
    for (int k = 0; k < 2; ++k) {
        renamed[k] = runs[k].renamed;
        told += runs[k].boxes;
        if (fault.isEmpty() && renamed[k] < 0)
            fault = QStringLiteral("run %1 told no summary: %2").arg(k + 1).arg(runs[k].boxes.join(u'\t'));
    }
    return fault;
}

// Fills the file system that holds `path` to the last byte it takes, up
// to a bound no test image comes near.
qint64 fill(const QString &path)
{
    constexpr qint64 kBound = qint64(1) << 30;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const std::vector<char> block(1 << 20, 'f');
    qint64 total = 0;
    for (size_t chunk = block.size(); chunk >= 1; chunk /= 2) {
        for (ssize_t put; total < kBound && (put = ::write(fd, block.data(), chunk)) > 0;)
            total += put;
    }
    ::fsync(fd);
    ::close(fd);
    return total;
}

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Case)

class TestRenameRealFs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanupTestCase() { m_medium.reset(); }
    void shouldKeepEveryUserFileOnEachMedium_data();
    void shouldKeepEveryUserFileOnEachMedium();

private:
    // The medium most cases share, one kind at a time; a case that spoils
    // it (full, gone) makes its own.
    QString sharedMedium(Kind kind, RealMedium *&medium);
    // A folder of its own for a case, with `files` written into it: where
    // the program sees it, and where the test looks.
    QString caseFolder(RealMedium &medium, const QMap<QString, QByteArray> &files, QString &check);

    QString method(RealMedium &medium);
    QString simple(RealMedium &medium, Case c);
    QString rewrite(RealMedium &medium, bool keepTimes);
    QString writerAppending(RealMedium &medium);
    QString loggerRecreating(RealMedium &medium);
    QString killedAtEveryCall(RealMedium &medium);
    QString twoAtOnce(RealMedium &medium);
    QString diskFull(Kind kind);
    QString goesAway(Kind kind);

    // What is wrong with the renames of a run that began on `before` and
    // left `after`, telling `boxes`: where the medium renames nothing by
    // design, any change and any row told another reason; elsewhere, more
    // than `mayBeLeft` logs left whose new name is free. The names in `own`
    // are the test's own writer's: their content and reason are the case's
    // to judge.
    QString renamesFault(const Snapshot &before, const Snapshot &after, const QStringList &boxes,
                         const QSet<QString> &own = {}, int mayBeLeft = 0) const;
    // Where the medium renames nothing by design: any change but to `own`.
    QString changedByDesign(const Snapshot &before, const Snapshot &after, const QSet<QString> &own = {}) const;

    std::unique_ptr<RealMedium> m_medium;
    int m_folders = 0;
    bool m_caseless = false;
    bool m_links = false;
    // Where the program renames nothing on this medium, by design: why.
    const ByDesign *m_byDesign = nullptr;
    QString m_result; // what the case saw, for the log line
};

QString TestRenameRealFs::renamesFault(const Snapshot &before, const Snapshot &after, const QStringList &boxes,
                                       const QSet<QString> &own, int mayBeLeft) const
{
    if (!m_byDesign) {
        const int left = notYetRenamed(after);
        return left > mayBeLeft ? QStringLiteral("%1 logs whose new name is free were not renamed").arg(left) : QString();
    }
    if (QString fault = changedByDesign(before, after, own); !fault.isEmpty())
        return fault;
    const auto without = [&own](Snapshot snapshot) {
        for (const QString &name : own)
            snapshot.remove(name);
        return snapshot;
    };
    // Every row it would have renamed is told the reason, in its words; a
    // row whose new name is taken may be told so.
    QStringList lines;
    for (const QString &box : boxes) {
        if (box.startsWith(kNotRenamedHeading))
            lines = box.split(u'\n').mid(1);
    }
    if (!lines.isEmpty() && lines.last().startsWith(QStringLiteral("... and ")))
        lines.removeLast();
    const Snapshot judged = without(before);
    const auto isTaken = [&judged](const QString &name) {
        return std::any_of(judged.keyBegin(), judged.keyEnd(), [&](const QString &held) {
            return held.compare(name, g_caseless ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
        });
    };
    int told = 0;
    for (const QString &line : lines) {
        const QString name = line.section(u'"', 1, 1);
        if (own.contains(name))
            continue;
        const QString wanted = notRenamedLine(name, m_byDesign->words);
        const QString taken = notRenamedLine(name, kReasonTargetExists);
        const bool newNameTaken = isTaken(ownName(judged.value(name)));
        if (line != wanted && !(newNameTaken && line == taken))
            return QStringLiteral("nothing is renamed here by design, but a row is told: ") + line;
        told += line == wanted;
    }
    const int untold = notYetRenamed(judged) - told;
    // The box lists 20 rows; the summary counts the rest.
    if (untold > 0 && lines.size() < 20)
        return QStringLiteral("nothing is renamed here by design, but %1 logs are told no reason").arg(untold);
    return {};
}

QString TestRenameRealFs::changedByDesign(const Snapshot &before, const Snapshot &after, const QSet<QString> &own) const
{
    const auto without = [&own](Snapshot snapshot) {
        for (const QString &name : own)
            snapshot.remove(name);
        return snapshot;
    };
    if (without(after) != without(before)) {
        QStringList changed;
        for (const QString &name : QSet<QString>(before.keyBegin(), before.keyEnd()) + QSet<QString>(after.keyBegin(), after.keyEnd())) {
            if (!own.contains(name) && before.value(name, "\x01none") != after.value(name, "\x01none"))
                changed << name;
        }
        changed.sort();
        return QStringLiteral("nothing is renamed here by design, yet the run changed the folder: ")
            + changed.join(QStringLiteral(", "));
    }
    return {};
}

QString TestRenameRealFs::sharedMedium(Kind kind, RealMedium *&medium)
{
    if (!m_medium || m_medium->kind() != kind) {
        m_medium = std::make_unique<RealMedium>();
        if (const QString failed = m_medium->make(kind, RealMedium::isShare(kind) ? 64 : 2 * RealMedium::smallestMegabytes(kind) + 32); !failed.isEmpty()) {
            m_medium.reset();
            return failed;
        }
        // What the medium does with names and links, found out on it.
        const QString probe = QDir(m_medium->path()).filePath(QStringLiteral("Probe.txt"));
        put(m_medium->checkPath(), QStringLiteral("Probe.txt"), "probe");
        m_caseless = QFileInfo::exists(QDir(m_medium->path()).filePath(QStringLiteral("PROBE.TXT")));
        g_caseless = m_caseless;
        m_links = ::link(QFile::encodeName(probe).constData(),
                         QFile::encodeName(probe + QStringLiteral(".link")).constData()) == 0;
        QFile::remove(probe + QStringLiteral(".link"));
        QFile::remove(probe);
        qInfo("%s: names %s, hard links %s", RealMedium::nameOf(kind), m_caseless ? "caseless" : "case-sensitive",
              m_links ? "yes" : "no");
    }
    medium = m_medium.get();
    return {};
}

QString TestRenameRealFs::caseFolder(RealMedium &medium, const QMap<QString, QByteArray> &files, QString &check)
{
    const QString name = QStringLiteral("case %1").arg(++m_folders);
    const QString folder = QDir(medium.path()).filePath(name);
    check = QDir(medium.checkPath()).filePath(name);
    // On a share they are written on the server's disk: a client may answer
    // a write with an error for a while after a refused call.
    const QString where = RealMedium::isShare(medium.kind()) ? check : folder;
    if (!QDir().mkpath(where))
        return {};
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!put(where, it.key(), it.value()))
            return {};
    }
    return folder;
}

#define FOLDER_OR_FAIL(folder, medium, files, check)                                                                 \
    const QString folder = caseFolder((medium), (files), check);                                                     \
    if (folder.isEmpty())                                                                                            \
        return QStringLiteral("the fixture could not be written to the medium");

void TestRenameRealFs::shouldKeepEveryUserFileOnEachMedium_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Case>("which");
    for (int k = RealMedium::Ext4; k <= RealMedium::SmbRclone; ++k) {
        for (int c = int(Case::Method); c <= int(Case::GoesAway); ++c)
            QTest::addRow("%s: %s", RealMedium::nameOf(Kind(k)), nameOf(Case(c))) << Kind(k) << Case(c);
    }
}

void TestRenameRealFs::shouldKeepEveryUserFileOnEachMedium()
{
    QFETCH(Kind, kind);
    QFETCH(Case, which);
    if (const QString missing = RealMedium::missing(kind); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    m_result.clear();
    const auto byDesign = kNothingRenamedByDesign.find(kind);
    m_byDesign = byDesign == kNothingRenamedByDesign.end() ? nullptr : &byDesign->second;
    QString fault;
    QElapsedTimer clock;
    clock.start();
    if (which == Case::DiskFull) {
        fault = diskFull(kind);
    } else if (which == Case::GoesAway) {
        fault = goesAway(kind);
    } else {
        RealMedium *medium = nullptr;
        const QString failed = sharedMedium(kind, medium);
        if (!failed.isEmpty())
            QSKIP(qPrintable(kCannotMake + failed));
        if (which == Case::SecondHardLink && !m_links)
            QSKIP("no hard links on this file system");
        switch (which) {
        case Case::Method:
            fault = method(*medium);
            break;
        case Case::RewriteSameSecond:
        case Case::RewriteTimesKept:
            fault = rewrite(*medium, which == Case::RewriteTimesKept);
            break;
        case Case::WriterAppending:
            fault = writerAppending(*medium);
            break;
        case Case::LoggerRecreating:
            fault = loggerRecreating(*medium);
            break;
        case Case::KilledAtEveryCall:
            fault = killedAtEveryCall(*medium);
            break;
        case Case::TwoAtOnce:
            fault = twoAtOnce(*medium);
            break;
        default:
            fault = simple(*medium, which);
        }
    }
    // Only what the machine or the medium's client lacks is skipped; a
    // known fault, by its own words, is an expected failure; anything else
    // that went wrong fails.
    const bool lacking = fault.startsWith(kClientCannot) || fault.startsWith(kCannotMake);
    const KnownFault *known = lacking || fault.isEmpty() ? nullptr : knownFault(kind, which, fault);
    const char *verdict = fault.isEmpty() ? (m_byDesign ? "nothing renamed, by design" : "pass")
                          : lacking       ? "SKIP"
                          : known         ? "known fault"
                                          : "FAIL";
    qInfo("RESULT %s | %s | %s | %.1f s%s", RealMedium::nameOf(kind), nameOf(which), verdict,
          double(clock.elapsed()) / 1000,
          qPrintable((m_result.isEmpty() ? QString() : QStringLiteral(" | ") + m_result)
                     + (fault.isEmpty() ? QString() : QStringLiteral(" | ") + fault)));
    if (lacking)
        QSKIP(qPrintable(fault));
    if (known)
        QEXPECT_FAIL("", known->why, Continue);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// One log renamed through the file layer: which way the medium allows.
QString TestRenameRealFs::method(RealMedium &medium)
{
    QString check;
    FOLDER_OR_FAIL(folder, medium, (QMap<QString, QByteArray>{{"a.log", someLogs().value("a.log")}}), check);
    const Snapshot before = snapshotOf(check);
    const auto opened = qlp::fs::Folder::open(QFile::encodeName(folder).toStdString());
    if (!opened)
        return QStringLiteral("the folder did not open");
    qlp::fs::RenameMethod used = qlp::fs::RenameMethod::None;
    RenameOutcome outcome;
    {
        const posixfaults::MethodWatch watch;
        outcome = enginerename::renameNow(*opened, "a.log");
        used = watch.method();
    }
    opened->endRenames();
    static const char *const methods[] = {"none", "no-replace rename", "link and unlink", "placeholder"};
    m_result = QStringLiteral("%1; names %2, hard links %3")
                   .arg(QLatin1String(methods[int(used)]), m_caseless ? "caseless" : "case-sensitive",
                        m_links ? "yes" : "no");
    const RenameOutcome wanted = m_byDesign ? RenameOutcome::skipped(m_byDesign->kind) : RenameOutcome{};
    if (outcome.result != wanted.result || !(outcome.problem == wanted.problem))
        return QStringLiteral("the rename came to result %1, reason %2 (system error %3); wanted result %4, reason %5")
            .arg(int(outcome.result))
            .arg(int(outcome.problem.kind))
            .arg(outcome.problem.systemCode)
            .arg(int(wanted.result))
            .arg(int(wanted.problem.kind));
    const Snapshot after = snapshotOf(check);
    if (m_byDesign && after != before)
        return QStringLiteral("nothing is renamed here by design, yet the folder changed");
    return judge(before, after);
}

// The cases that are a folder of user files and one run.
QString TestRenameRealFs::simple(RealMedium &medium, Case c)
{
    QMap<QString, QByteArray> files = someLogs();
    switch (c) {
    case Case::SecondHardLink:
        break; // the link is made below
    case Case::LookAlikes: {
        // A name like an earlier version's lock left empty, one in that
        // lock's format listing the user's own files, and user files holding
        // our placeholder text with a token no run of ours made, one of them
        // under a log's new name.
        files.insert(QStringLiteral(".qlp-0123456789abcdef.lock"), {});
        files.insert(QStringLiteral(".qlp-00000000000000ff.lock"),
                     QByteArray("QuorbelLogParser rename run: the names below hold placeholders of this run.\n") + '\0'
                         + "empty user.txt" + '\0' + "notes.txt" + '\0');
        files.insert(QStringLiteral("empty user.txt"), {});
        files.insert(QStringLiteral("notes.txt"), "a user's notes\n");
        const std::string token = qlp::fs::runrecord::newToken();
        files.insert(kNameC, QByteArray::fromStdString(qlp::fs::runrecord::placeholderText(token)));
        files.insert(QStringLiteral("signature.txt"),
                     QByteArray::fromStdString(qlp::fs::runrecord::placeholderText(qlp::fs::runrecord::newToken())));
        break;
    }
    case Case::EmptyUnderNewNames:
        files.insert(kNameA, {});
        files.insert(kNameB.toLower(), {});
        files.insert(kNameC.toUpper(), {});
        break;
    case Case::CaseOnlyCollision:
        files.insert(QStringLiteral("TESTLOG 2017.12.25_14-30-05.TXT"), "a user's own file, not a.log\n");
        break;
    default:
        break;
    }
    QString check;
    FOLDER_OR_FAIL(folder, medium, files, check);
    if (c == Case::SecondHardLink
        && ::link(QFile::encodeName(QDir(folder).filePath("a.log")).constData(),
                  QFile::encodeName(QDir(folder).filePath("a backup.log")).constData())
               != 0)
        return QStringLiteral("the second link could not be made");
    const Snapshot before = snapshotOf(check);
    QString summary;
    QStringList told;
    if (const QString failed = runOnce(folder, &summary, &told); !failed.isEmpty())
        return failed;
    const Snapshot after = snapshotOf(check);
    m_result = summary;
    if (QString fault = judge(before, after, summary); !fault.isEmpty())
        return fault;
    if (QString fault = renamesFault(before, after, told); !fault.isEmpty())
        return fault;
    if (c == Case::SecondHardLink && !m_byDesign) {
        struct stat st {};
        if (::stat(QFile::encodeName(QDir(folder).filePath(kNameA)).constData(), &st) != 0 || st.st_nlink != 2)
            return QStringLiteral("the renamed log no longer has two names");
    }
    // A second run finds nothing more to do.
    if (const QString failed = runOnce(folder, &summary, &told); !failed.isEmpty())
        return failed;
    const Snapshot again = snapshotOf(check);
    if (QString fault = judge(after, again, summary); !fault.isEmpty())
        return QStringLiteral("second run: ") + fault;
    return renamesFault(after, again, told);
}

// A log rewritten in place with the same size after the list was loaded,
// at once (within the medium's time step) or with its old times put back.
QString TestRenameRealFs::rewrite(RealMedium &medium, bool keepTimes)
{
    QString check;
    FOLDER_OR_FAIL(folder, medium, someLogs(), check);
    ControlsFixture f;
    if (!f.load(folder))
        return QStringLiteral("the list did not load");
    const QByteArray path = QFile::encodeName(QDir(folder).filePath("a.log"));
    const QByteArray was = someLogs().value("a.log");
    QByteArray now = logContent("24.12.2017 09.15.00", 3, int(was.size()));
    struct stat st {};
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &st) != 0 || ::pwrite(fd, now.constData(), size_t(now.size()), 0) != now.size())
        return QStringLiteral("the log could not be rewritten");
    if (keepTimes) {
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(fd, times);
    }
    ::close(fd);
    const Snapshot before = snapshotOf(check);
    f.messages.answers = {true};
    runRename(f.c);
    const QString summary = summaryIn(f.shownTexts());
    m_result = summary;
    const Snapshot after = snapshotOf(check);
    if (QString fault = judge(before, after, summary); !fault.isEmpty())
        return fault;
    // The rewritten log may be skipped as changed; the others are renamed.
    return renamesFault(before, after, f.shownTexts(), {QStringLiteral("a.log")}, 1);
}

// A logger holds its log open and appends to it while the run renames it;
// on FAT32 only before and after the run (see the top of this file).
QString TestRenameRealFs::writerAppending(RealMedium &medium)
{
    QString check;
    FOLDER_OR_FAIL(folder, medium, someLogs(), check);
    const bool throughout = medium.kind() != RealMedium::Fat32;
    int fd = -1;
    QByteArray appended;
    int failedWrites = 0;
    const auto append = [&] {
        const QByteArray line = "9.000;9.001;9.002 appended " + QByteArray::number(appended.size()) + "\r\n";
        if (::write(fd, line.constData(), size_t(line.size())) == line.size())
            appended += line;
        else
            ++failedWrites;
    };
    const auto openAt = [&](const QString &name) {
        fd = ::open(QFile::encodeName(QDir(folder).filePath(name)).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        return fd >= 0;
    };
    if (!openAt(QStringLiteral("a.log")))
        return kClientCannot + QStringLiteral("a file cannot be opened for appending (%1)").arg(qt_error_string(errno));
    append();
    ControlsFixture f;
    if (!f.load(folder)) {
        ::close(fd);
        return QStringLiteral("the list did not load");
    }
    Snapshot before = snapshotOf(check);
    if (throughout) {
        f.pump.probe = append;
    } else {
        ::close(fd);
        fd = -1;
    }
    f.messages.answers = {true};
    runRename(f.c);
    if (!throughout && !openAt(kNameA))
        return QStringLiteral("the renamed log could not be opened for appending: %1").arg(qt_error_string(errno));
    append();
    ::close(fd);
    const QString summary = summaryIn(f.shownTexts());
    before["a.log"] = someLogs().value("a.log") + appended;
    m_result = QStringLiteral("%1; %2 bytes appended, %3 writes failed").arg(summary).arg(appended.size()).arg(failedWrites);
    if (failedWrites > 0)
        return QStringLiteral("a write of the logger failed");
    const Snapshot after = uploadedSnapshot(medium.kind(), folder, check);
    if (QString fault = judge(before, after, summary); !fault.isEmpty())
        return fault;
    // The writer's log holds what it appended either way: judged above.
    return renamesFault(before, after, f.shownTexts(), {QStringLiteral("a.log")});
}

// A logger deletes its log and makes it anew while the run works.
QString TestRenameRealFs::loggerRecreating(RealMedium &medium)
{
    int madeInAll = 0, deletedInAll = 0, livedOn = 0;
    for (int round = 1; round <= kLoggerRounds; ++round) {
        QString check;
        FOLDER_OR_FAIL(folder, medium, moreLogs(6), check);
        const Snapshot start = snapshotOf(check);
        ControlsFixture f;
        if (!f.load(folder))
            return QStringLiteral("the list did not load");
        RecreatingLogger logger(folder, {.rounds = 200, .size = 2600});
        f.messages.onShow = [&] { logger.start(); };
        f.messages.answers = {true};
        runRename(f.c);
        logger.stop();
        const QStringList told = f.shownTexts();
        if (m_byDesign) {
            if (QString fault = renamesFault(start, snapshotOf(check), told, {QStringLiteral("a.log")}); !fault.isEmpty())
                return QStringLiteral("round %1: ").arg(round) + fault;
        }
        // Every file that ever was is there once, or the logger deleted it;
        // a name a stamp gives holds the file with that stamp, or the run
        // said where it put a file moved by mistake. A log the logger
        // deleted by its old name while a rename had given it its second
        // name (link, then unlink) lives on under the new one: kept, not lost.
        const QList<QByteArray> ever = start.values() + logger.made;
        const QList<QByteArray> there = uploadedSnapshot(medium.kind(), folder, check).values();
        const QString at = QStringLiteral("round %1: ").arg(round);
        for (const QByteArray &content : ever) {
            const qsizetype wanted = ever.count(content), kept = there.count(content);
            if (kept > wanted)
                return at + QStringLiteral("a file is there twice: %1").arg(shown(content));
            if (kept + logger.deleted.count(content) < wanted)
                return at + QStringLiteral("a file is lost: the one whose stamp gives \"%1\", made by %2")
                                .arg(ownName(content), logger.made.contains(content) ? "the logger" : "the test");
            if (kept > 0 && logger.deleted.contains(content))
                ++livedOn;
        }
        for (const QByteArray &content : there) {
            if (!ever.contains(content))
                return at + QStringLiteral("a file no one made: %1").arg(shown(content));
        }
        const Snapshot after = snapshotOf(check);
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            if (it.key().startsWith(QStringLiteral(".qlp-")) || isPlaceholderText(it.value()))
                return at + QStringLiteral("left behind: \"%1\"").arg(it.key());
            if (it.key().startsWith(QStringLiteral("TESTLog ")) && ownName(it.value()) != it.key()
                && !told.join(u'\n').contains(misplacedKeptText(QStringLiteral("a.log"), it.key())))
                return at + QStringLiteral("\"%1\" holds the log that gets \"%2\", untold").arg(it.key(), ownName(it.value()));
        }
        if (!summaryIn(told).startsWith(QStringLiteral("Done. %1 files").arg(listedRows(start))))
            return at + QStringLiteral("the run told: ") + told.join(QStringLiteral(" / "));
        madeInAll += int(logger.made.size());
        deletedInAll += int(logger.deleted.size());
    }
    m_result = QStringLiteral("%1 rounds; the logger made %2 files and deleted %3, %4 of them kept under a new name")
                   .arg(kLoggerRounds)
                   .arg(madeInAll)
                   .arg(deletedInAll)
                   .arg(livedOn);
    return {};
}

// A run killed at its first call that changes the folder, then at its
// second, and so on until a run ends before its kill; after each, a second
// run finishes the work and leaves nothing behind.
QString TestRenameRealFs::killedAtEveryCall(RealMedium &medium)
{
    const QMap<QString, QByteArray> logs = someLogs();
    std::vector<std::string> names;
    for (auto it = logs.cbegin(); it != logs.cend(); ++it) {
        if (!ownName(it.value()).isEmpty())
            names.push_back(QFile::encodeName(it.key()).toStdString());
    }
    QString folder, check;
    std::string path;
    std::vector<RenameJob> jobs;
    Snapshot start;
    int unmarked = 0, kills = 0;
    const auto prepare = [&](int) {
        folder = caseFolder(medium, logs, check);
        if (folder.isEmpty())
            return QStringLiteral("the fixture could not be written to the medium");
        start = snapshotOf(check);
        // The jobs are the scan's, made before the fork: the child only
        // renames.
        path = QFile::encodeName(folder).toStdString();
        jobs = enginerename::scannedJobs(path, names);
        return jobs.size() == names.size() ? QString() : QStringLiteral("the scan found no stamp in a log");
    };
    const auto judgeKill = [&](int, bool) {
        // Nothing is lost at the kill.
        const Snapshot killed = snapshotOf(check);
        for (const QByteArray &content : start.values()) {
            if (!killed.values().contains(content))
                return QStringLiteral("a user file is gone after the kill");
        }
        if (m_byDesign) {
            if (QString fault = changedByDesign(start, killed); !fault.isEmpty())
                return QStringLiteral("the killed run: ") + fault;
        }
        // A kill between making a placeholder and marking it as the run's
        // leaves an empty file under the new name; the run's record proves
        // it its own, and the next run clears it with the rest.
        for (auto it = killed.cbegin(); it != killed.cend(); ++it) {
            if (!start.contains(it.key()) && it.value().isEmpty()
                && std::any_of(start.cbegin(), start.cend(), [&](const QByteArray &c) { return ownName(c) == it.key(); }))
                ++unmarked;
        }
        QString summary;
        QStringList told;
        for (int run = 1; run <= 2; ++run) {
            if (const QString failed = runOnce(folder, &summary, &told); !failed.isEmpty())
                return failed;
            const Snapshot after = snapshotOf(check);
            if (QString fault = judge(start, after); !fault.isEmpty())
                return QStringLiteral("after run %1: ").arg(run) + fault;
            if (QString fault = renamesFault(start, after, told); !fault.isEmpty())
                return QStringLiteral("after run %1: %2; the run told: %3").arg(run).arg(fault, summary);
        }
        // The last run found nothing to rename, on every medium.
        const int rows = listedRows(start);
        return summary == doneText(rows, rows, 0, rows) ? QString() : QStringLiteral("the third run told: ") + summary;
    };
    const QString fault = killedrun::atEveryCall(200, prepare, [&] { enginerename::renameAll(path, jobs); }, judgeKill,
                                                 &kills);
    m_result = QStringLiteral("killed at each of %1 calls, then healed; an unmarked empty placeholder was left by %2 "
                              "of the kills, and cleared by the next run")
                   .arg(kills)
                   .arg(unmarked);
    return fault;
}

// Two copies of the program on one folder, let go at one moment.
QString TestRenameRealFs::twoAtOnce(RealMedium &medium)
{
    int byFirst = 0, bySecond = 0, leftInAll = 0;
    for (int round = 1; round <= kTwoAtOnceRounds; ++round) {
        const QString at = QStringLiteral("round %1: ").arg(round);
        QString check;
        FOLDER_OR_FAIL(folder, medium, moreLogs(8), check);
        const Snapshot before = snapshotOf(check);
        int renamed[2] = {-1, -1};
        QStringList told;
        if (const QString failed = runTwoAtOnce(folder, renamed, told); !failed.isEmpty())
            return at + failed;
        const Snapshot after = snapshotOf(check);
        if (QString fault = judge(before, after); !fault.isEmpty())
            return at + fault;
        // Each copy counts what it renamed, and only that: together, what
        // the folder shows.
        const int done = notYetRenamed(before) - notYetRenamed(after);
        if (renamed[0] + renamed[1] != done)
            return at + QStringLiteral("the two copies' counts do not match the folder (%1 logs renamed, told %2 and %3)")
                            .arg(done)
                            .arg(renamed[0])
                            .arg(renamed[1]);
        if (m_byDesign) {
            if (QString fault = renamesFault(before, after, told); !fault.isEmpty())
                return at + fault;
        }
        byFirst += renamed[0];
        bySecond += renamed[1];
        leftInAll += notYetRenamed(after);
        // A third run renames what they left and leaves nothing behind.
        QString summary;
        if (const QString failed = runOnce(folder, &summary, &told); !failed.isEmpty())
            return at + failed;
        const Snapshot final = snapshotOf(check);
        if (QString fault = judge(after, final, summary); !fault.isEmpty())
            return at + QStringLiteral("third run: ") + fault;
        if (QString fault = renamesFault(after, final, told); !fault.isEmpty())
            return at + QStringLiteral("third run: ") + fault;
    }
    m_result = QStringLiteral("%1 rounds; renamed by the first %2, by the second %3, left for a third run %4")
                   .arg(kTwoAtOnceRounds)
                   .arg(byFirst)
                   .arg(bySecond)
                   .arg(leftInAll);
    return {};
}

// The medium full to the last byte: what is renamed is renamed right, the
// rest is told and stays; with room again, a run renames the rest.
QString TestRenameRealFs::diskFull(Kind kind)
{
    RealMedium medium;
    const int megabytes = RealMedium::isShare(kind) ? 4 : RealMedium::smallestMegabytes(kind);
    if (const QString failed = medium.make(kind, megabytes, megabytes - 4); !failed.isEmpty())
        return kCannotMake + failed;
    QString check;
    FOLDER_OR_FAIL(folder, medium, moreLogs(12), check);
    // A share's disk is filled on the server: a client may keep what is
    // written through it in a cache of its own until the file is closed.
    const QString filler = QDir(RealMedium::isShare(kind) ? medium.checkPath() : medium.path())
                               .filePath(QStringLiteral("filler.bin"));
    const qint64 filled = fill(filler);
    const Snapshot before = snapshotOf(check);
    QString summary;
    if (const QString failed = runOnce(folder, &summary); !failed.isEmpty())
        return failed;
    const Snapshot after = snapshotOf(check);
    m_result = QStringLiteral("full after %1 KiB: %2").arg(filled / 1024).arg(summary);
    if (QString fault = judge(before, after, summary); !fault.isEmpty())
        return fault;
    if (m_byDesign && after != before)
        return QStringLiteral("nothing is renamed here by design, yet the run on the full disk changed the folder");
    if (!QFile::remove(filler))
        return QStringLiteral("the filler could not be removed");
    QStringList told;
    if (const QString failed = runOnce(folder, &summary, &told); !failed.isEmpty())
        return QStringLiteral("with room again: ") + failed;
    const Snapshot final = snapshotOf(check);
    if (QString fault = judge(after, final, summary); !fault.isEmpty())
        return QStringLiteral("with room again: ") + fault;
    if (QString fault = renamesFault(after, final, told); !fault.isEmpty())
        return QStringLiteral("with room again: %1: %2").arg(fault, summary);
    return {};
}

// The medium goes away in the middle of a run (pulled out, the server
// stopped): the run ends and tells; back again, a run finishes the work and
// leaves nothing behind.
QString TestRenameRealFs::goesAway(Kind kind)
{
    RealMedium medium;
    if (const QString failed = medium.make(kind, RealMedium::isShare(kind) ? 16 : RealMedium::smallestMegabytes(kind));
        !failed.isEmpty())
        return kCannotMake + failed;
    QString check;
    FOLDER_OR_FAIL(folder, medium, moreLogs(16), check);
    const Snapshot before = snapshotOf(check);
    QStringList told;
    {
        ControlsFixture f;
        if (!f.load(folder))
            return QStringLiteral("the list did not load");
        int frames = 0;
        // Frames counted from the confirmation on: the medium goes during
        // the renames, not while the run opens the folder again.
        f.pump.probe = [&] {
            if (!f.messages.shown.isEmpty() && ++frames == 3)
                medium.goAway();
        };
        f.messages.answers = {true};
        runRename(f.c);
        told = f.shownTexts();
        if (frames < 3)
            medium.goAway();
    }
    if (told.value(0) != kConfirmRenameText || told.size() < 2)
        return QStringLiteral("the run told: ") + told.join(QStringLiteral(" / "));
    if (const QString failed = medium.comeBack(); !failed.isEmpty())
        return QStringLiteral("the medium did not come back: ") + failed;
    // Nothing of the user's is lost; what the run could not clear while
    // the medium was gone, the next run clears.
    const QList<QByteArray> between = snapshotOf(check).values();
    for (const QByteArray &content : before.values()) {
        if (!between.contains(content))
            return QStringLiteral("a user file is gone after the run");
    }
    QString summary;
    QStringList toldAgain;
    if (const QString failed = runOnce(folder, &summary, &toldAgain); !failed.isEmpty())
        return QStringLiteral("back again: ") + failed;
    const Snapshot final = snapshotOf(check);
    m_result = QStringLiteral("the run told \"%1\"; back again: %2")
                   .arg(told.mid(1).join(QStringLiteral(" / ")).replace(u'\n', u' ').left(300), summary);
    if (QString fault = judge(before, final); !fault.isEmpty())
        return QStringLiteral("back again: ") + fault;
    if (QString fault = renamesFault(before, final, toldAgain); !fault.isEmpty())
        return QStringLiteral("back again: ") + fault;
    return {};
}

int main(int argc, char *argv[])
{
    return renameRunsMain<TestRenameRealFs>(argc, argv);
}

#include "tst_renamerealfs.moc"
