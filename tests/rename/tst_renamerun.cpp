/*
 * Drives runRename against real folders and checks what it leaves on disk and what it tells the
 * user. Each test writes log files into a temporary folder, loads them into a ControlsFixture,
 * scripts the answer to the confirmation question and then runs the rename. The fixture's pump
 * probe is called at each repaint frame, so tests can watch the status and progress mid-run, type
 * into the folder box or request a stop. Afterwards they compare file names and bytes on disk, the
 * messages shown, the status text and the list columns. Faults the file system must produce (full
 * disk, read-only folder, undeletable file) need a tmpfs mount, which cleanup releases after every
 * test.
 */
#include "platform/dirlister.h"
#include "rename/renamerun.h"
#include "platform/controls.h"
#include "scan/filelistmodel.h"
#include "scan/folderscan.h"

#include "fixtures.h"
#include "controlsfixture.h"
#include "scriptedservices.h"
#include "tmpfsmount.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <memory>

namespace {

// Chooses how shouldNeverOverwriteOrLoseAFile sets up its folder; DiskFull, ReadOnlyFolder and
// UndeletableSource run on a tmpfs mount, the others on a plain temporary folder.
enum class Fault { DuplicateStamps, TargetExists, SourceRemoved, DiskFull, ReadOnlyFolder, UndeletableSource };

} // namespace

class TestRenameRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after every test function, including one that skipped or failed, so a
    // mount made by a fault case is dropped before the next test.
    void cleanup();
    void shouldRenameFlaggedFilesAndReport();
    void shouldShowEachRowWhileRenaming();
    void shouldShowTheRowInHandAtEveryFrame_data();
    void shouldShowTheRowInHandAtEveryFrame();
    void shouldChangeNothingUnlessAnsweredYes();
    void shouldCountUnflaggedRowsAsSkipped();
    void shouldWarnWhenListIsEmpty();
    void shouldRenameOnlyInTheFolderTheListCameFrom_data();
    void shouldRenameOnlyInTheFolderTheListCameFrom();
    void shouldIgnoreFolderTypedDuringRun();
    void shouldNeverOverwriteOrLoseAFile_data();
    void shouldNeverOverwriteOrLoseAFile();
    void shouldSettleEveryFileBetweenRepaints();
    void shouldStopAfterFileInHandWhenAsked();
    void shouldStillListFailuresWhenStopped();
    void shouldKeepEveryFailureOnItsOwnLine();
    void shouldListAtMostAScreenOfFailures();

private:
    // Kept as a member rather than a local so that cleanup, not the test body, decides when the
    // mount goes away; it stays empty in tests that use a plain folder.
    std::unique_ptr<TmpfsMount> m_mount;
};

void TestRenameRun::cleanup()
{
    m_mount.reset();
}

void TestRenameRun::shouldRenameFlaggedFilesAndReport()
{
    QTemporaryDir dir;
    const QByteArray logA = logContent("25.12.2017 14.30.05");
    const QByteArray logB = logContent("01.01.2018 00.00.00", 1, 5000);
    writeFile(dir.path(), "a.log", logA);
    writeFile(dir.path(), "b.dat", logB);
    writeFile(dir.path(), "c.log", "no stamp");
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    // One scripted answer, Yes, to the single confirmation question the run asks.
    f.messages.answers = {true};

    runRename(f.c);

    // a.log and b.dat carry stamps and are renamed, and c.log has none and is skipped: 3
    // processed, 2 renamed, 1 skipped.
    const QString done = "Done. 3 files (of 3) processed (2 renamed, 1 skipped).";
    QCOMPARE(everyName(dir.path()), QStringList({kNameA, kNameB, "c.log"}));
    // The extension changes, the content does not, byte for byte.
    QCOMPARE(contentOf(dir.filePath(kNameA)), logA);
    QCOMPARE(contentOf(dir.filePath(kNameB)), logB);
    QCOMPARE(f.messages.shown.size(), 2);
    QCOMPARE(f.messages.shown[0].style, MessageStyle::Question);
    QCOMPARE(f.messages.shown[0].text, kConfirmRenameText);
    QCOMPARE(f.messages.shown[1].style, MessageStyle::Information);
    QCOMPARE(f.messages.shown[1].text, done);
    QCOMPARE(f.status.text(), done);
    // The list describes the folder again.
    QCOMPARE(f.column(0), QStringList({kNameA, kNameB, "c.log"}));
    // After the run the folder is read again, so the renamed files now show as already renamed.
    QCOMPARE(f.column(2), QStringList({"<ALREADY RENAMED, SKIP>", "<ALREADY RENAMED, SKIP>", "<NO RENAME, UNKNOWN>"}));
    QCOMPARE(f.progress.maximum(), 3);
    QCOMPARE(f.progress.value(), 3);
}

void TestRenameRun::shouldShowEachRowWhileRenaming()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    writeFile(dir.path(), "b.log", logContent("01.01.2018 00.00.00"));
    writeFile(dir.path(), "c.log", "no stamp");
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    QStringList seen;
    // Each frame is recorded as "value/maximum status", but only while a row is being announced.
    f.pump.probe = [&] {
        const QString shown = QString("%1/%2 %3").arg(f.progress.value()).arg(f.progress.maximum()).arg(f.status.text());
        // A wait for a slow rename repeats the frame; only changes count.
        if (f.status.text().startsWith("Renaming") && (seen.isEmpty() || seen.last() != shown))
            seen << shown;
    };

    runRename(f.c);

    // Every row is announced in display order, also the skipped one. (The
    // renames themselves run ahead on worker threads.)
    QCOMPARE(seen, QStringList({
        "1/3 Renaming \"c.log\" to \"<NO RENAME, UNKNOWN>\"...",
        "2/3 Renaming \"a.log\" to \"" + kNameA + "\"...",
        "3/3 Renaming \"b.log\" to \"" + kNameB + "\"...",
    }));
    QCOMPARE(everyName(dir.path()), QStringList({kNameA, kNameB, "c.log"}));
}

void TestRenameRun::shouldShowTheRowInHandAtEveryFrame_data()
{
    // Time one copy takes on the ClockedPump's clock; allFlagged false turns every odd-numbered
    // file into one with no stamp, so it is skipped.
    QTest::addColumn<int>("costMs");
    QTest::addColumn<bool>("allFlagged");
    QTest::newRow("fast copies, all flagged") << 2 << true;
    QTest::newRow("fast copies, every other flagged") << 2 << false;
    // Exactly one frame's worth of time per copy, the boundary between the fast and the slow rows.
    QTest::newRow("a frame per copy") << int(EventPump::kFrameMs) << true;
    QTest::newRow("slow copies, all flagged") << 40 << true;
    QTest::newRow("slow copies, every other flagged") << 40 << false;
    QTest::newRow("a slow disk") << 250 << true;
}

void TestRenameRun::shouldShowTheRowInHandAtEveryFrame()
{
    QFETCH(int, costMs);
    QFETCH(bool, allFlagged);
    constexpr int kFiles = 40;
    QTemporaryDir dir;
    for (int i = 0; i < kFiles; ++i) {
        // Two-digit seconds give each of the 40 files its own stamp, 00 to 39, so no two new names
        // clash.
        const QString stamp = QString("01.01.2018 00.00.%1").arg(i, 2, 10, QChar('0'));
        writeFile(dir.path(), QString("f%1.log").arg(i, 2, 10, QChar('0')),
                  allFlagged || i % 2 == 0 ? logContent(stamp.toLatin1()) : QByteArray("no stamp"));
    }
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    // Snapshot of the flags before the run, because the run clears a row's flag when it takes that
    // row up.
    QList<bool> flagged;
    for (int r = 0; r < f.files.rowCount(); ++r)
        flagged << f.files.at(r).tag;
    // A copy costs its time as soon as its row is taken up (flag cleared);
    // a skipped row costs nothing.
    const auto copiesStarted = [&] {
        int started = 0;
        for (int r = 0; r < f.files.rowCount() && r < flagged.size(); ++r)
            started += flagged[r] && !f.files.at(r).tag;
        return started;
    };
    // The clock reads costMs times the copies started so far; with costMs 40 and three copies
    // begun it reads 120 ms.
    ClockedPump pump([&] { return qint64(costMs) * copiesStarted(); });
    QStringList stale;
    pump.probe = [&] {
        if (!f.status.text().startsWith("Renaming")) {
            pump.frameTimes.removeLast(); // the rescan's, on a clock of its own
            return;
        }
        // Progress counts from 1, so a value of 3 means the row at index 2 is in hand.
        const int inHand = f.progress.value() - 1;
        const FileRow &row = f.files.at(inHand);
        // The frame is true if the row in hand is unflagged or not yet begun, and every row before
        // it has been taken up.
        bool untouched = !flagged[inHand] || row.tag;
        for (int r = 0; r < inHand; ++r)
            untouched = untouched && !f.files.at(r).tag;
        // Past the last row, frames while the names go to disk show it: a
        // slow flush brings such frames, a fast one none.
        const bool finishing = inHand == f.files.rowCount() - 1 && copiesStarted() == flagged.count(true);
        // A frame is stale if it shows neither that state nor the finishing one, or if its text is
        // not the announcement of the row in hand.
        if (!(untouched || finishing) || f.status.text() != renamingStatusText(row.text, rowCell2(row)))
            stale << QString("%1 %2").arg(f.progress.value()).arg(f.status.text());
    };
    f.c.pump = &pump;
    f.messages.answers = {true};

    runRename(f.c);

    QVERIFY2(stale.isEmpty(), qPrintable(stale.join(" | ")));
    // An empty string from gapFault is the pass.
    QCOMPARE(pump.gapFault(costMs), QString());
    // With costMs 40 and all 40 files flagged the copies take 1600 ms; the last frame must come
    // within one frame plus two copies of that.
    const qint64 total = qint64(costMs) * flagged.count(true);
    QVERIFY2(total - pump.frameTimes.last() < EventPump::kFrameMs + 2 * costMs,
             qPrintable(QString("last frame at %1 of %2 ms").arg(pump.frameTimes.last()).arg(total)));
    QVERIFY(f.status.text().startsWith("Done."));
}

void TestRenameRun::shouldChangeNothingUnlessAnsweredYes()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    writeFile(dir.path(), "c.log", "no stamp");
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    // The list, status and progress are captured so that declining can be shown to leave every one
    // of them as it was.
    const QStringList rows = f.column(0), newNames = f.column(2);
    const QString status = f.status.text();
    const int progress = f.progress.value();
    // The answer No to the confirmation question.
    f.messages.answers = {false};

    runRename(f.c);

    QCOMPARE(f.messages.shown.size(), 1);
    QCOMPARE(f.messages.shown[0].style, MessageStyle::Question);
    QCOMPARE(everyName(dir.path()), QStringList({"a.log", "c.log"}));
    QCOMPARE(f.column(0), rows);
    QCOMPARE(f.column(2), newNames);
    // The row keeps its flag: no row was taken up.
    QVERIFY(f.files.at(1).tag);
    QCOMPARE(f.status.text(), status);
    QCOMPARE(f.progress.value(), progress);
}

// A file that already has its new name is counted as skipped, not renamed.
void TestRenameRun::shouldCountUnflaggedRowsAsSkipped()
{
    QTemporaryDir dir;
    writeFile(dir.path(), kNameA, logContent("25.12.2017 14.30.05"));
    writeFile(dir.path(), "c.log", "no stamp");
    const QList<QByteArray> before = everyContent(dir.path());
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};

    runRename(f.c);

    // 2 processed of 2, none renamed, both skipped.
    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, doneText(2, 2, 0, 2)}));
    QCOMPARE(everyName(dir.path()), QStringList({kNameA, "c.log"}));
    QCOMPARE(everyContent(dir.path()), before);
}

// An empty folder only brings a warning; no question is asked, so the scripted answer goes unused.
void TestRenameRun::shouldWarnWhenListIsEmpty()
{
    QTemporaryDir dir;
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};

    runRename(f.c);

    QCOMPARE(f.messages.shown.size(), 1);
    QCOMPARE(f.messages.shown[0].style, MessageStyle::Warning);
    QCOMPARE(f.messages.shown[0].text, QString("The file list is empty! Nothing to process!"));
    QCOMPARE(f.status.text(), kNoFilesText);
}

void TestRenameRun::shouldRenameOnlyInTheFolderTheListCameFrom_data()
{
    // The typed text is set after loading; only a spelling of the loaded folder itself may let the
    // run go ahead.
    QTest::addColumn<QString>("typed"); // "{dir}" stands for the loaded folder
    QTest::addColumn<bool>("runs");

    QTest::newRow("the same text") << "{dir}" << true;
    QTest::newRow("the same folder with a trailing separator") << "{dir}/" << true;
    QTest::newRow("the same folder spelled with ./") << "{dir}/./" << true;
    QTest::newRow("another folder") << "{dir}/other" << false;
    // A path through ".." names the parent, a different folder, and is refused.
    QTest::newRow("a parent folder") << "{dir}/.." << false;
    QTest::newRow("nothing") << "" << false;
}

void TestRenameRun::shouldRenameOnlyInTheFolderTheListCameFrom()
{
    QFETCH(QString, typed);
    QFETCH(bool, runs);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("other"));
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    writeFile(dir.filePath("other"), "a.log", logContent("25.12.2017 14.30.05"));
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    // The folder is typed after the list is loaded, so the list still comes from dir.
    f.folder.setEditText(typed.replace("{dir}", dir.path()));
    f.messages.answers = {true};

    runRename(f.c);

    // The same-named file in the sub-folder must be untouched in every case.
    QCOMPARE(everyName(dir.filePath("other")), QStringList({"a.log"}));
    if (runs) {
        QCOMPARE(everyName(dir.path()), QStringList({kNameA}));
        QCOMPARE(f.messages.shown.size(), 2);
    } else {
        QCOMPARE(everyName(dir.path()), QStringList({"a.log"}));
        QCOMPARE(f.messages.shown.size(), 1);
        QCOMPARE(f.messages.shown[0].style, MessageStyle::Warning);
        QCOMPARE(f.messages.shown[0].text, kFolderChangedText);
        // When refused, the row keeps its flag: nothing was taken up.
        QVERIFY(f.files.at(0).tag);
    }
}

void TestRenameRun::shouldIgnoreFolderTypedDuringRun()
{
    QTemporaryDir dir, other;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    writeFile(dir.path(), "b.log", logContent("01.01.2018 00.00.00"));
    writeFile(other.path(), "a.log", logContent("25.12.2017 14.30.05"));
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    // A different folder is typed at every frame; the run and its rescan must keep using the
    // folder the list was loaded from.
    f.pump.probe = [&] { f.folder.setEditText(other.path()); };

    runRename(f.c);

    QCOMPARE(everyName(dir.path()), QStringList({kNameA, kNameB}));
    QCOMPARE(everyName(other.path()), QStringList({"a.log"}));
    QCOMPARE(f.files.folder(), dir.path());
    QCOMPARE(f.column(0), QStringList({kNameA, kNameB}));
    // 2 processed of 2, both renamed, none skipped.
    QCOMPARE(f.status.text(), doneText(2, 2, 2, 0));
}

void TestRenameRun::shouldNeverOverwriteOrLoseAFile_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("done");
    QTest::addColumn<QString>("reason");

    // a.log and b.log carry the stamp of kNameA, c.log that of kNameB; the
    // fault strikes a.log or b.log, and c.log is renamed all the same.
    QTest::newRow("two logs with the same stamp")
        << Fault::DuplicateStamps << QStringList({kNameA, kNameB, "b.log"})
        << doneText(3, 3, 2, 1) << notRenamedLine("b.log", kReasonTargetExists);
    // A file named kNameA is already there, so a.log stays and only c.log is renamed.
    QTest::newRow("a file that already has the new name")
        << Fault::TargetExists << QStringList({kNameA, kNameB, "a.log"})
        << doneText(3, 3, 1, 2) << notRenamedLine("a.log", kReasonTargetExists);
    QTest::newRow("source removed after the scan")
        << Fault::SourceRemoved << QStringList({kNameB})
        << doneText(2, 1, 1, 1) << notRenamedLine("a.log", kReasonChangedSinceLoad);
    // Renamed in place, a file needs no room for a second copy.
    QTest::newRow("disk too full for a copy")
        << Fault::DiskFull << QStringList({kNameA, kNameB})
        << doneText(2, 2, 2, 0) << QString();
    // The folder turns read-only after loading, so both renames fail and both rows count as
    // skipped.
    QTest::newRow("read-only folder")
        << Fault::ReadOnlyFolder << QStringList({"a.log", "c.log"})
        << doneText(2, 2, 0, 2)
        << notRenamedLine("a.log", kReasonReadOnly) + "\n" + notRenamedLine("c.log", kReasonReadOnly);
    // a.log cannot be removed, so it keeps its name while c.log becomes kNameB.
    QTest::newRow("immutable source")
        << Fault::UndeletableSource << QStringList({kNameB, "a.log"})
        << doneText(2, 2, 1, 1) << notRenamedLine("a.log", kReasonAccessDenied);
}

void TestRenameRun::shouldNeverOverwriteOrLoseAFile()
{
    QFETCH(Fault, fault);
    QFETCH(QStringList, after);
    QFETCH(QString, done);
    QFETCH(QString, reason);
    QString folder;
    QTemporaryDir dir;
    if (fault == Fault::DiskFull || fault == Fault::ReadOnlyFolder || fault == Fault::UndeletableSource) {
        m_mount = std::make_unique<TmpfsMount>();
        // Mounting can fail without root or tmpfs, and then the case is skipped rather than
        // failed.
        if (!m_mount->mount(64))
            QSKIP("needs root and tmpfs to inject file system faults");
        folder = m_mount->path();
    } else {
        folder = dir.path();
    }
    // 40 KB does not fit twice in 64 KB; the small log does.
    const int sizeA = fault == Fault::DiskFull ? 40'000 : 3'000;
    const QString a = writeFile(folder, "a.log", logContent("25.12.2017 14.30.05", 3, sizeA));
    if (fault == Fault::DuplicateStamps)
        writeFile(folder, "b.log", logContent("25.12.2017 14.30.05", 4));
    if (fault == Fault::TargetExists)
        writeFile(folder, kNameA, "an earlier log by that name");
    writeFile(folder, "c.log", logContent("01.01.2018 00.00.00"));
    ControlsFixture f;
    QVERIFY(f.load(folder));
    // Each fault is injected after loading, so the list still holds rows that no longer match the
    // disk.
    if (fault == Fault::SourceRemoved)
        QVERIFY(QFile::remove(a));
    if (fault == Fault::ReadOnlyFolder)
        QVERIFY(m_mount->remountReadOnly());
    if (fault == Fault::UndeletableSource)
        QVERIFY(TmpfsMount::makeUndeletable(a));
    // Snapshot taken once the faults are in place: whatever the names end up as, every byte
    // present at the start of the run must still be there.
    const QList<QByteArray> before = everyContent(folder);
    f.messages.answers = {true};

    runRename(f.c);

    QCOMPARE(everyName(folder), after);
    QCOMPARE(everyContent(folder), before);
    QCOMPARE(f.status.text(), done);
    // With no failures there is no third message, only the question and the summary.
    if (reason.isEmpty()) {
        QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, done}));
        return;
    }
    // Failures come as a third message: the heading, then one line per file that was not renamed.
    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, done, kNotRenamedHeading + "\n" + reason}));
    QCOMPARE(f.messages.shown.last().style, MessageStyle::Warning);
}

void TestRenameRun::shouldSettleEveryFileBetweenRepaints()
{
    // A pump that is never due: every original is deleted at the end, in one go.
    struct IdlePump : EventPump
    {
        bool due() const override { return false; }
        void pump() override { QFAIL("pumped while not due"); }
    } idle;
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    // b.log shares a.log's stamp and so its new name, and d.log has no stamp: 2 renamed and 2
    // skipped of 4.
    writeFile(dir.path(), "b.log", logContent("25.12.2017 14.30.05", 4));
    writeFile(dir.path(), "c.log", logContent("01.01.2018 00.00.00"));
    writeFile(dir.path(), "d.log", "no stamp");
    const QList<QByteArray> before = everyContent(dir.path());
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.c.pump = &idle;
    f.messages.answers = {true};

    runRename(f.c);

    const QString done = doneText(4, 4, 2, 2);
    QCOMPARE(everyName(dir.path()), QStringList({kNameA, kNameB, "b.log", "d.log"}));
    QCOMPARE(everyContent(dir.path()), before);
    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText, done,
                                          notRenamedText({notRenamedLine("b.log", kReasonTargetExists)})}));
}

// What a stopped run tells is what it did: a row cleared was renamed, a row
// still flagged was not touched, and the counts say as much.
void checkToldTruly(const ControlsFixture &f, const QString &folder, const QStringList &flaggedNames, int skipped)
{
    // Counts flagged rows whose flag the run cleared; each of them must exist on disk under its
    // new name with the old name gone.
    int renamed = 0;
    for (int r = 0; r < f.files.rowCount(); ++r) {
        const FileRow &row = f.files.at(r);
        if (!flaggedNames.contains(row.text))
            continue;
        const bool onDiskRenamed = QFile::exists(QDir(folder).filePath(rowCell2(row)))
                                && !QFile::exists(QDir(folder).filePath(row.text));
        // A row still flagged must still exist under its old name.
        QVERIFY2(row.tag ? QFile::exists(QDir(folder).filePath(row.text)) : onDiskRenamed, qPrintable(row.text));
        renamed += row.tag ? 0 : 1;
    }
    // The row in hand when the stop came is finished, so at least one rename is told.
    QVERIFY(renamed >= 1);
    int processed = 0;
    // Processed rows are the unbroken run of cleared rows from the top; the first flagged row ends
    // the count.
    for (int r = 0; r < f.files.rowCount() && !f.files.at(r).tag; ++r)
        ++processed;
    QCOMPARE(f.status.text(), doneText(processed, f.files.rowCount(), renamed, skipped));
}

void TestRenameRun::shouldStopAfterFileInHandWhenAsked()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    writeFile(dir.path(), "b.log", logContent("01.01.2018 00.00.00"));
    writeFile(dir.path(), "c.log", logContent("02.01.2018 00.00.00"));
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    // Asked at the first frame that shows a row in hand (a slow machine may
    // show frames while the run prepares, before any row).
    f.pump.probe = [&] { f.state.stopRequested = f.status.text().startsWith("Renaming"); };

    runRename(f.c);

    // No rescan, no summary; the first row is done, and the renames that
    // had started by then are told, whatever they did.
    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText}));
    QVERIFY(!f.files.at(0).tag);
    // The first column still shows the old names, which shows the folder was not read again after
    // the stop.
    QCOMPARE(f.column(0), QStringList({"a.log", "b.log", "c.log"}));
    checkToldTruly(f, dir.path(), {"a.log", "b.log", "c.log"}, 0);
}

void TestRenameRun::shouldStillListFailuresWhenStopped()
{
    QTemporaryDir dir;
    writeLogsWithATakenName(dir.path());
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    // The stop is asked at the frame that announces c.log; the b.log failure that came before it
    // must still be reported.
    f.pump.probe = [&] { f.state.stopRequested = f.status.text().contains("\"c.log\""); };

    runRename(f.c);

    QCOMPARE(f.shownTexts(), QStringList({kConfirmRenameText,
                                          notRenamedText({notRenamedLine("b.log", kReasonTargetExists)})}));
    QCOMPARE(f.messages.shown.last().style, MessageStyle::Warning);
    QVERIFY(QFile::exists(dir.filePath("b.log")));
    // The renamed file holds exactly the bytes a.log had.
    QCOMPARE(contentOf(dir.filePath(kNameA)), logContent("25.12.2017 14.30.05"));
}

void TestRenameRun::shouldKeepEveryFailureOnItsOwnLine()
{
    // A name with a quote and line breaks must not add lines to the warning
    // nor to the status line.
#ifdef Q_OS_WIN
    QSKIP("Windows allows neither quotes nor line breaks in a name");
#endif
    QTemporaryDir dir;
    // The name holds a quote, a line feed, and a carriage return followed by a line feed, arranged
    // to look like an extra failure line.
    const QString odd = "x\"\n\"y.log\": invented\r\nz.log";
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    // It carries a.log's stamp, so its rename clashes and it lands in the warning.
    writeFile(dir.path(), odd, logContent("25.12.2017 14.30.05", 4));
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    f.messages.answers = {true};
    QStringList statuses;
    f.pump.probe = [&] { statuses << f.status.text(); };

    runRename(f.c);

    const QString warning = f.shownTexts().last();
    // One line break: the heading and a single failure line.
    QCOMPARE(warning.count('\n'), 1);
    QVERIFY(warning.endsWith(": " + kReasonTargetExists));
    // Line feeds and carriage returns in the name are shown as the Unicode control pictures U+240A
    // and U+240D instead of breaking the line.
    QVERIFY(warning.contains(QString("x\"") + QChar(0x240A) + "\"y.log\": invented" + QChar(0x240D) + QChar(0x240A)));
    for (const QString &status : statuses)
        QVERIFY2(!status.contains('\n') && !status.contains('\r'), qPrintable(status));
    // The odd name must still have been announced once while renaming.
    QVERIFY(statuses.contains(renamingStatusText(odd, kNameA)));
}

void TestRenameRun::shouldListAtMostAScreenOfFailures()
{
    QStringList lines;
    // Five more failures than the list shows.
    for (int i = 1; i <= kNotRenamedListed + 5; ++i)
        lines << notRenamedLine(QString("%1.log").arg(i), kReasonTargetExists);
    const QStringList text = notRenamedText(lines).split('\n');
    // The heading, kNotRenamedListed failure lines and one closing line that counts the rest.
    QCOMPARE(text.size(), 1 + kNotRenamedListed + 1);
    QCOMPARE(text.first(), kNotRenamedHeading);
    // The last line listed is failure number kNotRenamedListed; the five after it appear only in
    // the closing count.
    QCOMPARE(text[kNotRenamedListed], lines[kNotRenamedListed - 1]);
    QCOMPARE(text.last(), QString("... and 5 more."));
}

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestRenameRun)
#include "tst_renamerun.moc"
