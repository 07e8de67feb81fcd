#include "fs/folder.h"
#include "scan/filerow.h"
#include "platform/nativename.h"
#include "scan/readahead.h"

#include "fixtures.h"
#include "gatedfolder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>


namespace {

using namespace std::chrono_literals;

struct Logs
{
    QTemporaryDir dir;
    std::shared_ptr<qlp::fs::Listing> jobs = std::make_shared<qlp::fs::Listing>();
    std::shared_ptr<GatedFolder> folder;

    // Files 000.log to N-1: every third one without a stamp.
    explicit Logs(int count)
    {
        for (int i = 0; i < count; ++i) {
            const QString name = QString("%1.log").arg(i, 3, 10, QChar('0'));
            const QByteArray stamp = QString("%1.01.2020 10.00.00").arg(i % 28 + 1, 2, 10, QChar('0')).toLatin1();
            writeFile(dir.path(), name, i % 3 == 2 ? QByteArray(3000, 'x') : logContent(stamp));
            jobs->add(toNativeName(name).native(), true);
        }
        folder = std::make_shared<GatedFolder>(qlp::fs::Folder::open(QFile::encodeName(dir.path()).toStdString()));
    }
};

} // namespace

class TestReadAhead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldGiveResultsInTheListersOrder_data();
    void shouldGiveResultsInTheListersOrder();
    void shouldReadNoFurtherAheadThanAllowed();
    void shouldStartNoReadAfterAStop();
    void shouldLetGoOfAReadThatNeverReturns();
    void shouldReadOnlyWhatIsWorthReading();
};

void TestReadAhead::shouldGiveResultsInTheListersOrder_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("a few") << 3;
    QTest::newRow("as the scan") << ReadAhead::kWidth;
}

void TestReadAhead::shouldGiveResultsInTheListersOrder()
{
    QFETCH(int, width);
    Logs logs(60);
    ReadAhead reads(logs.folder, logs.jobs, width);

    for (int i = 0; i < 60; ++i) {
        QVERIFY(reads.waitNext(10s));
        const HeadResult result = reads.takeNext();
        // The stamp says which file it came from: day = index % 28 + 1.
        QCOMPARE(result.search.stamp.has_value(), i % 3 != 2);
        QCOMPARE(result.state.has_value(), i % 3 != 2);
        if (result.search.stamp)
            QCOMPARE(int(result.search.stamp->day), i % 28 + 1);
    }
    QVERIFY(!reads.waitNext(0ms));
    QCOMPARE(reads.taken(), size_t(60));
}

void TestReadAhead::shouldReadNoFurtherAheadThanAllowed()
{
    // Every open waits at the gate: as many reads start as may run ahead,
    // and no more, until results are taken.
    Logs logs(40);
    logs.folder->close();
    ReadAhead reads(logs.folder, logs.jobs, 4, 4);
    QVERIFY(!reads.waitNext(0ms));
    // Two readers start; slow reads bring more, up to the width.
    logs.folder->letThrough({"000.log", "001.log"});
    QVERIFY(reads.waitNext(10s));
    QVERIFY(logs.folder->waitStarted(4));
    QCOMPARE(reads.held(), size_t(4));
    QVERIFY(logs.folder->started() <= 4);

    logs.folder->open();
    int taken = 0;
    while (taken < 40) {
        QVERIFY(reads.held() <= 4);
        QVERIFY(reads.waitNext(10s));
        reads.takeNext();
        ++taken;
    }
    QCOMPARE(logs.folder->started(), 40);
}

void TestReadAhead::shouldStartNoReadAfterAStop()
{
    Logs logs(30);
    logs.folder->close();
    auto reads = std::make_unique<ReadAhead>(logs.folder, logs.jobs, 8, 8);
    logs.folder->letThrough({"000.log"});
    QVERIFY(reads->waitNext(10s));
    reads->takeNext();
    QVERIFY(logs.folder->waitStarted(2));
    reads->stop();
    // The files taken up by then: a worker may have taken one up and not yet
    // opened it.
    const int takenAtStop = int(reads->started());
    const int openedAtStop = logs.folder->started();
    logs.folder->open();
    reads.reset();
    // The reads under way when it stopped end; none begins after them.
    QVERIFY(takenAtStop <= 8 + 1);
    QTRY_COMPARE_WITH_TIMEOUT(logs.folder.use_count(), long(1), 10000);
    QVERIFY(logs.folder->started() >= openedAtStop);
    QVERIFY2(logs.folder->started() <= takenAtStop,
             qPrintable(QStringLiteral("%1 files opened, %2 taken up at the stop")
                            .arg(logs.folder->started())
                            .arg(takenAtStop)));
}

void TestReadAhead::shouldLetGoOfAReadThatNeverReturns()
{
    // A share that stops answering: the reads hang, and the one who waits
    // for them lets go at once.
    Logs logs(10);
    logs.folder->close();
    auto reads = std::make_unique<ReadAhead>(logs.folder, logs.jobs, 4, 4);
    QVERIFY(logs.folder->waitStarted(1));
    QVERIFY(!reads->waitNext(1ms));
    reads.reset(); // returns while the reads still hang
    QVERIFY(logs.folder.use_count() > 1);
    logs.folder->open();
    QTRY_COMPARE_WITH_TIMEOUT(logs.folder.use_count(), long(1), 10000);
}

void TestReadAhead::shouldReadOnlyWhatIsWorthReading()
{
    Logs logs(1);
    const QString renamed = "TESTLog 2020.01.01_10-00-00.txt";
    writeFile(logs.dir.path(), renamed, logContent("01.01.2020 10.00.00"));
    logs.jobs->add(toNativeName(renamed).native(), true);
    // A pipe or device, as the listing tells: never opened.
    logs.jobs->add(toNativeName("device").native(), false);
    ReadAhead reads(logs.folder, logs.jobs, 1);

    QVERIFY(reads.waitNext(10s));
    const HeadResult log = reads.takeNext();
    QVERIFY(log.search.stamp && log.state);
    // Already in the new form: not renamed, so its look is not noted.
    QVERIFY(reads.waitNext(10s));
    const HeadResult done = reads.takeNext();
    QVERIFY(done.search.stamp && !done.state);
    QVERIFY(reads.waitNext(10s));
    const HeadResult device = reads.takeNext();
    QVERIFY(!device.search.stamp && !device.state);
    QCOMPARE(device.search.miss, StampMiss::NotRegular);
    QCOMPARE(logs.folder->started(), 2);
}

QTEST_GUILESS_MAIN(TestReadAhead)
#include "tst_readahead.moc"
