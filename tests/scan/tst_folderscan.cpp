#include "platform/dirlister.h"
#include "platform/controls.h"
#include "scan/filelistmodel.h"
#include "scan/folderscan.h"

#include "fixtures.h"
#include "controlsfixture.h"
#include "gatedfolder.h"
#include "scriptedservices.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

class TestFolderScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldFillOneRowPerFile();
    void shouldShowProgressWhileParsing();
    void shouldShowRowsAtEveryRepaint();
    void shouldShowTheFileInHandAtEveryFrame_data();
    void shouldShowTheFileInHandAtEveryFrame();
    void shouldRefuseEmptyOrMissingFolder();
    void shouldReportEmptyFolderWithoutTouchingProgress();
    void shouldJoinFolderEndingInSeparator();
    void shouldHandleUnicodeAndUnreadableNames();
    void shouldStopAtSafePointWhenAsked_data();
    void shouldStopAtSafePointWhenAsked();
    void shouldSayOnEveryRowWhyItIsNotRenamed();
    void shouldMarkNewNamesAlreadyTaken();
};

void TestFolderScan::shouldFillOneRowPerFile()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    writeFile(dir.path(), "b.log", logContent("01.01.2017 00.00.00"));
    writeFile(dir.path(), "c.log", "too short 25.12.2017 14.30.05");
    writeFile(dir.path(), "d.log", logContent("02.01.2017 00.00.00"));
    writeFile(dir.path(), "e.log", logContent("no stamp here"));
    ControlsFixture f;
    f.folder.setEditText(dir.path());

    QVERIFY(scanFolder(f.c));
    QCOMPARE(f.column(0), QStringList({"c.log", "e.log", "b.log", "d.log", "a.log"}));
    QCOMPARE(f.column(1), QStringList({"???", "???", "2017.01.01 00:00:00", "2017.01.02 00:00:00",
                                       "2017.12.25 14:30:05"}));
    QCOMPARE(f.column(2).first(), QString("<NO RENAME, UNKNOWN>"));
    QCOMPARE(f.column(2).last(), QString("TESTLog 2017.12.25_14-30-05.txt"));
    QCOMPARE(f.status.text(), QString("Ready. 5 files found."));
    QCOMPARE(f.progress.maximum(), 5);
    QCOMPARE(f.progress.value(), 5);
    QVERIFY(f.messages.shown.isEmpty());
    QCOMPARE(f.files.folder(), dir.path());
}

void TestFolderScan::shouldShowProgressWhileParsing()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    writeFile(dir.path(), "b.log", "x");
    ControlsFixture f;
    f.folder.setEditText(dir.path());
    QStringList seen;
    f.progress.setRange(0, 0); // the scan sets it once the folder is listed
    f.pump.probe = [&] {
        // Frames while the folder is listed come before any file is in hand,
        // and a wait for a slow read repeats the frame: only changes count.
        if (f.progress.maximum() == 0)
            return;
        const QString shown = QString("%1/%2 %3 rows=%4").arg(f.progress.value()).arg(f.progress.maximum())
                                  .arg(f.status.text()).arg(f.files.rowCount());
        if (seen.isEmpty() || seen.last() != shown)
            seen << shown;
    };
    QVERIFY(scanFolder(f.c));
    // One repaint per file, with its row already on screen.
    QCOMPARE(seen, QStringList({
        "1/2 Parsing: \"a.log\"... rows=1",
        "2/2 Parsing: \"b.log\"... rows=2",
    }));
}

// A pump that is due while an odd number of rows has been added: the row
// added while it was not due must still reach the screen at the next repaint. It
// goes by the rows, not by how often it is asked, so a slow read (which asks
// again at every frame of its wait) changes nothing.
class EveryOtherPump : public EventPump
{
public:
    bool due() const override { return files->count() % 2 == 1; }
    void pump() override
    {
        if (rowsSeen.isEmpty() || rowsSeen.last() != files->rowCount())
            rowsSeen << files->rowCount();
    }

    FileListModel *files = nullptr;
    QList<int> rowsSeen;
};

void TestFolderScan::shouldShowRowsAtEveryRepaint()
{
    QTemporaryDir dir;
    for (const char *name : {"a.log", "b.log", "c.log"})
        writeFile(dir.path(), name, "x");
    ControlsFixture f;
    EveryOtherPump pump;
    pump.files = &f.files;
    f.c.pump = &pump;
    f.folder.setEditText(dir.path());
    QVERIFY(scanFolder(f.c));
    QCOMPARE(pump.rowsSeen, QList<int>({1, 3}));
    QCOMPARE(f.files.rowCount(), 3);
}

void TestFolderScan::shouldShowTheFileInHandAtEveryFrame_data()
{
    QTest::addColumn<int>("costMs");
    QTest::newRow("files far cheaper than a frame") << 2;
    QTest::newRow("a frame per file") << int(EventPump::kFrameMs);
    QTest::newRow("files dearer than a frame") << 40;
    QTest::newRow("a cold disk") << 250;
}

void TestFolderScan::shouldShowTheFileInHandAtEveryFrame()
{
    QFETCH(int, costMs);
    constexpr int kFiles = 60;
    QTemporaryDir dir;
    for (int i = 0; i < kFiles; ++i)
        writeFile(dir.path(), QString("f%1.log").arg(i, 2, 10, QChar('0')), "x");
    ControlsFixture f;
    // Time passes as files are read: each file added before the last is done.
    ClockedPump pump([&] { return qint64(costMs) * qMax(0, f.files.count() - 1); });
    QStringList stale;
    pump.probe = [&] {
        const int inHand = f.files.count();
        if (inHand == 0) {
            pump.frameTimes.removeLast(); // the listing's, before any file is in hand
            return;
        }
        const QString expected = parsingStatusText(QString("f%1.log").arg(inHand - 1, 2, 10, QChar('0')));
        if (f.progress.value() != inHand || f.status.text() != expected)
            stale << QString("%1 %2 while reading file %3").arg(f.progress.value()).arg(f.status.text()).arg(inHand);
    };
    f.c.pump = &pump;
    f.folder.setEditText(dir.path());

    QVERIFY(scanFolder(f.c));
    QCOMPARE(stale, QStringList());
    QCOMPARE(pump.gapFault(costMs), QString());
    const qint64 total = qint64(costMs) * (kFiles - 1);
    QVERIFY2(total - pump.frameTimes.last() < EventPump::kFrameMs + costMs,
             qPrintable(QString("last frame at %1 of %2 ms").arg(pump.frameTimes.last()).arg(total)));
    QCOMPARE(f.status.text(), filesFoundText(kFiles));
}

void TestFolderScan::shouldRefuseEmptyOrMissingFolder()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    ControlsFixture f;
    f.folder.setEditText(QString());
    QVERIFY(!scanFolder(f.c));
    QCOMPARE(f.messages.shown.size(), 1);
    QCOMPARE(f.messages.shown[0].style, MessageStyle::Warning);
    QCOMPARE(f.messages.shown[0].text, QString("Source folder cannot be empty!"));

    f.folder.setEditText(dir.path());
    QVERIFY(scanFolder(f.c));
    const std::shared_ptr<qlp::fs::Folder> listed = f.lister.folder();
    f.folder.setEditText(dir.filePath("missing"));
    QVERIFY(!scanFolder(f.c));
    QCOMPARE(f.messages.shown.size(), 2);
    QCOMPARE(f.messages.shown[1].style, MessageStyle::Warning);
    QCOMPARE(f.messages.shown[1].text, QString("Source folder does not exist!"));
    // The earlier scan's rows, status and progress stay.
    QCOMPARE(f.column(0), QStringList({"a.log"}));
    QCOMPARE(f.status.text(), filesFoundText(1));
    QCOMPARE(f.progress.value(), 1);
    QCOMPARE(f.lister.folder(), listed);
}

void TestFolderScan::shouldReportEmptyFolderWithoutTouchingProgress()
{
    QTemporaryDir full, empty;
    writeFile(full.path(), "a.log", "x");
    writeFile(full.path(), "b.log", "x");
    ControlsFixture f;
    f.folder.setEditText(full.path());
    QVERIFY(scanFolder(f.c));
    f.folder.setEditText(empty.path());
    QVERIFY(scanFolder(f.c));
    QCOMPARE(f.files.rowCount(), 0);
    QCOMPARE(f.status.text(), QString("Ready. None files found."));
    QCOMPARE(f.progress.maximum(), 2);
    QCOMPARE(f.progress.value(), 2);
}

void TestFolderScan::shouldJoinFolderEndingInSeparator()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    ControlsFixture f;
    f.folder.setEditText(dir.path() + "/");
    QVERIFY(scanFolder(f.c));
    QCOMPARE(f.column(1), QStringList({"2017.12.25 14:30:05"}));
}

void TestFolderScan::shouldHandleUnicodeAndUnreadableNames()
{
    QTemporaryDir dir;
    const QString sub = dir.filePath("Журналы é");
    QVERIFY(QDir().mkpath(sub));
    writeFile(sub, "журнал 1.log", logContent("25.12.2017 14.30.05"));
    writeFile(sub, "unreadable.log", logContent("26.12.2017 14.30.05"));
#ifndef Q_OS_WIN
    QVERIFY(::mkfifo(QFile::encodeName(sub + "/pipe.log").constData(), 0600) == 0);
    // A name that is not valid UTF-8 cannot be spelled in a QString: shown, never read.
    const QByteArray rawPath = QFile::encodeName(sub) + "/bad\xff.log";
    FILE *bad = ::fopen(rawPath.constData(), "wb");
    QVERIFY(bad);
    const QByteArray content = logContent("27.12.2017 14.30.05");
    ::fwrite(content.constData(), 1, size_t(content.size()), bad);
    ::fclose(bad);
    if (::geteuid() != 0)
        QFile::setPermissions(sub + "/unreadable.log", QFileDevice::WriteOwner);
#endif
    ControlsFixture f;
    f.folder.setEditText(sub);
    QVERIFY(scanFolder(f.c));
    const QStringList names = f.column(0);
    QVERIFY(names.contains("журнал 1.log"));
    const int row = int(names.indexOf("журнал 1.log"));
    QCOMPARE(f.files.index(row, 2).data().toString(), QString("TESTLog 2017.12.25_14-30-05.txt"));
#ifndef Q_OS_WIN
    QCOMPARE(f.files.rowCount(), 4);
    const int pipe = int(names.indexOf("pipe.log"));
    QCOMPARE(f.files.index(pipe, 1).data().toString(), QString("???"));
    QCOMPARE(f.status.text(), filesFoundText(4));
#endif
}

void TestFolderScan::shouldStopAtSafePointWhenAsked_data()
{
    QTest::addColumn<int>("stopAtRow");
    QTest::addColumn<int>("expectedDone");
    // Only a.log is read; every other read hangs until the end of the test.
    QTest::newRow("while the first read hangs") << 1 << 0;
    QTest::newRow("after a file was done") << 2 << 1;
}

void TestFolderScan::shouldStopAtSafePointWhenAsked()
{
    QFETCH(int, stopAtRow);
    QFETCH(int, expectedDone);
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    writeFile(dir.path(), "b.log", logContent("25.12.2017 14.30.05"));
    writeFile(dir.path(), "c.log", logContent("25.12.2017 14.30.05"));
    auto share = std::make_shared<GatedFolder>(qlp::fs::Folder::open(QFile::encodeName(dir.path()).toStdString()));
    share->close();
    if (stopAtRow > 1)
        share->letThrough({qlp::fs::Name("a.log")});
    ControlsFixture f;
    f.lister.setOpener([share](const QString &) { return share; });
    f.folder.setEditText(dir.path());
    f.pump.probe = [&] { f.state.stopRequested = f.files.rowCount() == stopAtRow; };

    // The stop is seen at the next frame: the scan does not wait for the
    // read in hand, and keeps what it had done.
    QVERIFY(scanFolder(f.c));
    QCOMPARE(f.files.rowCount(), stopAtRow);
    QCOMPARE(f.progress.value(), expectedDone);
    if (expectedDone == 1)
        QVERIFY(f.column(1).contains("2017.12.25 14:30:05"));
    QCOMPARE(f.status.text(), QString("Ready. %1 files found.").arg(stopAtRow));

    // The hung reads end once the share answers, with no one waiting.
    share->open();
}

void TestFolderScan::shouldSayOnEveryRowWhyItIsNotRenamed()
{
    QTemporaryDir dir;
    const QByteArray pad(3000, 'x');
    writeFile(dir.path(), "small.log", "25.12.2017 14.30.05");
    writeFile(dir.path(), "line11.log", logContent("25.12.2017 14.30.05", 11));
    writeFile(dir.path(), "feb31.log", "31.02.2023 10.00.00\r\n" + pad);
    writeFile(dir.path(), "hour24.log", "25.12.2017 24.00.00\r\n" + pad);
    writeFile(dir.path(), "midline.log", "Test of 25.12.2017 14.30.05\r\n" + pad);
    writeFile(dir.path(), "TESTLog 2017.12.25_14-30-05.txt", logContent("25.12.2017 14.30.05"));
    writeFile(dir.path(), "good.log", logContent("01.01.2018 00.00.00"));
#ifndef Q_OS_WIN
    // Windows allows no line break in a name.
    writeFile(dir.path(), "odd\nname.log", "x");
    const QString locked = writeFile(dir.path(), "locked.log", logContent("25.12.2017 14.30.05"));
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("pipe.log")).constData(), 0600) == 0);
#endif
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));

    QHash<QString, QString> tips;
    for (int r = 0; r < f.files.rowCount(); ++r) {
        const QString tip = f.files.index(r, 0).data(Qt::ToolTipRole).toString();
        // Every cell of the row says the same to the mouse; a screen reader
        // reads the reason beside the row's first cell (and beside the cell
        // the focus comes to the row on: the view's business).
        for (int column = 0; column < 3; ++column) {
            const QModelIndex cell = f.files.index(r, column);
            QCOMPARE(cell.data(Qt::ToolTipRole).toString(), tip);
            QCOMPARE(cell.data(Qt::AccessibleDescriptionRole).toString(), column == 0 ? tip.section('\n', 1) : QString());
        }
        tips.insert(f.files.at(r).text, tip);
    }
    QCOMPARE(tips["small.log"], QString("small.log\n2048 bytes or smaller"));
    QCOMPARE(tips["line11.log"], QString("line11.log\nno stamp at the start of the first 10 lines"));
    QCOMPARE(tips["midline.log"], QString("midline.log\nno stamp at the start of the first 10 lines"));
    QCOMPARE(tips["feb31.log"], QString("feb31.log\n31.02.2023 is not a date"));
    QCOMPARE(tips["hour24.log"], QString("hour24.log\n24.00.00 is not a time"));
    QCOMPARE(tips["TESTLog 2017.12.25_14-30-05.txt"],
             QString("TESTLog 2017.12.25_14-30-05.txt\nalready has the new form"));
    QCOMPARE(tips["good.log"], QString("good.log"));
#ifndef Q_OS_WIN
    QCOMPARE(tips["odd\nname.log"], QString("odd") + QChar(0x240A) + "name.log\n2048 bytes or smaller");
    // The cell shows a line break as a symbol, as boxes and tooltips do.
    const int odd = int(f.column(0).indexOf(QString("odd") + QChar(0x240A) + "name.log"));
    QVERIFY(odd >= 0);
    QCOMPARE(f.files.at(odd).text, QString("odd\nname.log"));
    QCOMPARE(tips["pipe.log"], QString("pipe.log\nnot a regular file"));
    if (::geteuid() != 0)
        QCOMPARE(tips["locked.log"], QString("locked.log\ncould not be read: ") + qt_error_string(EACCES));
#endif
    // The cells keep their texts.
    const int feb31 = int(f.column(0).indexOf("feb31.log"));
    QCOMPARE(f.files.index(feb31, 1).data().toString(), QString("???"));
    QCOMPARE(f.files.index(feb31, 2).data().toString(), QString("<NO RENAME, UNKNOWN>"));
}

void TestFolderScan::shouldMarkNewNamesAlreadyTaken()
{
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", logContent("25.12.2017 14.30.05"));
    writeFile(dir.path(), "b.log", logContent("25.12.2017 14.30.05"));
    writeFile(dir.path(), "c.log", logContent("01.01.2018 00.00.00"));
    writeFile(dir.path(), "TESTLog 2018.01.01_00-00-00.txt", "x");
    writeFile(dir.path(), "d.log", logContent("02.01.2018 00.00.00"));
    ControlsFixture f;
    f.files.setTakenIcon(QString("warning"), "Warning");
    QVERIFY(f.load(dir.path()));

    QStringList marks;
    for (int r = 0; r < f.files.rowCount(); ++r) {
        const QModelIndex cell = f.files.index(r, 2);
        marks << QString("%1 %2 %3").arg(f.files.at(r).text, cell.data(Qt::DecorationRole).toString(),
                                          cell.data(Qt::ToolTipRole).toString().section('\n', 1));
    }
    QCOMPARE(marks, QStringList({
        "TESTLog 2018.01.01_00-00-00.txt  already has the new form",
        "a.log  ",
        "b.log warning the new name is taken: \"a.log\" above gets it first",
        "c.log warning the new name is taken: \"TESTLog 2018.01.01_00-00-00.txt\" in this folder already has it",
        "d.log  ",
    }));
    // The icon's words come before the name to a screen reader; other cells
    // are read as shown.
    QStringList spoken;
    for (int r = 0; r < f.files.rowCount(); ++r)
        spoken << f.files.index(r, 2).data(Qt::AccessibleTextRole).toString();
    QCOMPARE(spoken, QStringList({"", "", "Warning: TESTLog 2017.12.25_14-30-05.txt",
                                  "Warning: TESTLog 2018.01.01_00-00-00.txt", ""}));
    QVERIFY(f.files.index(2, 0).data(Qt::AccessibleTextRole).isNull());
    // Marked, not changed: the run still tries them and reports what failed.
    QVERIFY(f.files.at(2).tag && f.files.at(3).tag);
    QCOMPARE(f.files.index(2, 2).data().toString(), QString("TESTLog 2017.12.25_14-30-05.txt"));
}

QTEST_MAIN(TestFolderScan)
#include "tst_folderscan.moc"
