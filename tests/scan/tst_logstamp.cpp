/*
 * Tests the search for a "DD.MM.YYYY HH.MM.SS" stamp at the head of a log file. Each case writes
 * bytes to a temporary file, opens the folder and looks the file up by name as the scan does. It
 * then checks the stamp found, or the StampMiss reason, its detail text and system code. The data
 * rows pin down the size floor, the ten-line limit, kStampMaxHeadBytes, calendar and clock
 * validity, line ends and reads split at 4096 bytes. Other slots pass reader callbacks to
 * findLogStampIn and searchLogStampIn to check that an open file gives the same stamp and that
 * reading stops early.
 */
#include "scan/logstamp.h"
#include "fs/folder.h"

#include "fixtures.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cstdlib>
#include <cstring>
#include <ctime>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

Q_DECLARE_METATYPE(std::optional<LogStamp>)
Q_DECLARE_METATYPE(StampMiss)

namespace {

// Fields go in brace order year, month, day, hour, minute, second, narrowed to qint16 and quint8,
// so a row's expected value compares directly with what the search returns.
std::optional<LogStamp> stamp(int y, int mo, int d, int h, int mi, int s)
{
    return LogStamp{qint16(y), quint8(mo), quint8(d), quint8(h), quint8(mi), quint8(s)};
}

// Lines joined with CR LF and padded with a trailing data line to the size.
QByteArray lines(const QList<QByteArray> &head, int size = 3000, const QByteArray &eol = "\r\n")
{
    QByteArray out;
    for (const QByteArray &line : head)
        out += line + eol;
    // Pads to exactly `size` bytes, e.g. {kStampLine} is 30 characters plus CR LF, so size 3000
    // adds 2968 'x'. qMax keeps the padding from going negative when the head is already longer,
    // so size 0 returns the head alone.
    out += QByteArray(qMax<qsizetype>(0, size - out.size()), 'x');
    return out;
}

const QByteArray kStampLine = "25.12.2017 14.30.05 Test start";

// The search the scan makes: the folder opened once, the file by its name there.
StampSearch search(const QString &folder, const QString &name)
{
    // qFatal aborts the whole run, so every search below works on a folder that did open.
    const auto opened = qlp::fs::Folder::open(QFile::encodeName(folder).toStdString());
    if (!opened)
        qFatal("cannot open %s", qPrintable(folder));
    // The file name goes through QFile::encodeName like the folder, so non-ASCII names reach the
    // search in the same encoding.
    return fFindLogStamp(*opened, QFile::encodeName(name).toStdString());
}

// A file written with `content` and searched as the scan does.
StampSearch searchFile(const QByteArray &content)
{
    // The directory and file are removed when this returns, after the search has finished reading
    // and its result has been copied out.
    QTemporaryDir dir;
    writeFile(dir.path(), "a.log", content);
    return search(dir.path(), "a.log");
}

} // namespace

class TestLogStamp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldRecognise_data();
    void shouldRecognise();
    void shouldNotDependOnTimeZoneOrLocale();
    void shouldYieldNothingForFilesThatCannotBeRead();
    void shouldSayWhyThereIsNoStamp_data();
    void shouldSayWhyThereIsNoStamp();
    void shouldSayWhyAFileCannotBeRead();
    void shouldReadNoMoreThanItNeeds_data();
    void shouldReadNoMoreThanItNeeds();
};

void TestLogStamp::shouldRecognise_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<std::optional<LogStamp>>("expected");
    const auto christmas = stamp(2017, 12, 25, 14, 30, 5);
    const auto none = std::optional<LogStamp>();

    QTest::newRow("stamp on line 3") << logContent("25.12.2017 14.30.05") << christmas;
    QTest::newRow("2048 bytes are not read") << lines({kStampLine}, 2048) << none;
    QTest::newRow("2049 bytes are read") << lines({kStampLine}, 2049) << christmas;
    QTest::newRow("line 10 is read") << logContent("25.12.2017 14.30.05", 10) << christmas;
    QTest::newRow("line 11 is not") << logContent("25.12.2017 14.30.05", 11) << none;
    QTest::newRow("blanks around, words after") << lines({"   25.12.2017 14.30.05   Test start"}) << christmas;
    // Only spaces count as leading blanks; a tab or a no-break space before the digits rejects the
    // line.
    QTest::newRow("tab before") << lines({"\t25.12.2017 14.30.05"}) << none;
    // The literal is split so the hex escape \xA0 ends there; written together, "\xA025" would be
    // read as a single longer escape.
    QTest::newRow("no-break space before") << lines({"\xC2\xA0" "25.12.2017 14.30.05"}) << none;
    QTest::newRow("exactly 19 characters") << lines({"25.12.2017 14.30.05"}) << christmas;
    QTest::newRow("18 characters") << lines({"25.12.2017 14.30.0"}) << none;
    QTest::newRow("one-digit day") << lines({"5.12.2017 14.30.05 xx"}) << none;
    QTest::newRow("two-digit year") << lines({"25.12.17 14.30.05 xxxx"}) << none;
    QTest::newRow("slashes and colons") << lines({"25/12/2017 14:30:05"}) << none;
    QTest::newRow("two blanks inside") << lines({"25.12.2017  14.30.05"}) << none;
    QTest::newRow("letter O for zero") << lines({"25.12.2O17 14.30.05"}) << none;
    // Only ASCII digits make a stamp; other scripts' digits do not.
    QTest::newRow("arabic-indic digits") << lines({"٢٥.١٢.٢٠١٧ ١٤.٣٠.٠٥"}) << none;
    // The Gregorian leap rule: 2016 is divisible by 4, 1900 by 100 but not 400 (common), 2000 by
    // 400 (leap).
    QTest::newRow("29 February of a leap year") << lines({"29.02.2016 10.00.00"}) << stamp(2016, 2, 29, 10, 0, 0);
    QTest::newRow("29 February of a common year") << lines({"29.02.2017 10.00.00"}) << none;
    QTest::newRow("29 February 1900") << lines({"29.02.1900 10.00.00"}) << none;
    QTest::newRow("29 February 2000") << lines({"29.02.2000 10.00.00"}) << stamp(2000, 2, 29, 10, 0, 0);
    QTest::newRow("31 April") << lines({"31.04.2017 10.00.00"}) << none;
    QTest::newRow("month 13") << lines({"01.13.2017 10.00.00"}) << none;
    QTest::newRow("day 00") << lines({"00.12.2017 10.00.00"}) << none;
    QTest::newRow("24.00.00") << lines({"25.12.2017 24.00.00"}) << none;
    QTest::newRow("minute 60") << lines({"25.12.2017 23.60.00"}) << none;
    QTest::newRow("second 60") << lines({"25.12.2017 23.59.60"}) << none;
    QTest::newRow("last second of a day") << lines({"31.12.2017 23.59.59"}) << stamp(2017, 12, 31, 23, 59, 59);
    QTest::newRow("midnight") << lines({"01.01.2018 00.00.00"}) << stamp(2018, 1, 1, 0, 0, 0);
    // Years run from 0001 to 9999; 0000 is rejected.
    QTest::newRow("year 0000") << lines({"01.01.0000 00.00.00"}) << none;
    QTest::newRow("year 0001") << lines({"01.01.0001 00.00.00"}) << stamp(1, 1, 1, 0, 0, 0);
    QTest::newRow("year 9999") << lines({"31.12.9999 23.59.59"}) << stamp(9999, 12, 31, 23, 59, 59);
    // 31 April is skipped and "header" has no stamp, so the first valid one, 01.05, wins over
    // 02.05.
    QTest::newRow("first valid line wins") << lines({"31.04.2017 10.00.00", "header", "01.05.2017 10.00.00", "02.05.2017 10.00.00"})
                                           << stamp(2017, 5, 1, 10, 0, 0);
    QTest::newRow("three lines without stamp") << "a\r\nb\r\n" + QByteArray(3000, 'c') << none;
    QTest::newRow("LF endings") << lines({"h1", "h2", kStampLine}, 3000, "\n") << christmas;
    QTest::newRow("CR endings") << lines({"h1", "h2", kStampLine}, 3000, "\r") << christmas;
    QTest::newRow("CR endings, stamp on line 11") << lines({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", kStampLine}, 3000, "\r")
                                                  << none;
    QTest::newRow("CR LF is one line end") << lines({"1", "2", "3", "4", "5", "6", "7", "8", "9", kStampLine}) << christmas;
    // Empty lines count toward the ten.
    QTest::newRow("blank lines count") << lines({"", "", "", "", "", "", "", "", "", "", kStampLine}, 3000, "\n") << none;
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + lines({kStampLine}) << christmas;
    QTest::newRow("stamp on the last line, no line end") << lines({"h"}, 0) + QByteArray(3000, 'y') + "\n" + kStampLine
                                                        << christmas;
    QTest::newRow("3 MB without line breaks") << QByteArray(3 * 1024 * 1024, 'x') << none;
    // A long line counts as one line, however many bytes it takes.
    QTest::newRow("stamp after a first line of 70,000 bytes") << lines({QByteArray(70000, 'x'), kStampLine}) << christmas;
    QTest::newRow("stamp on line 10 after nine lines of 100,000 bytes")
        << lines({QByteArray(100000, 'a'), QByteArray(100000, 'b'), QByteArray(100000, 'c'), QByteArray(100000, 'd'),
                  QByteArray(100000, 'e'), QByteArray(100000, 'f'), QByteArray(100000, 'g'), QByteArray(100000, 'h'),
                  QByteArray(100000, 'i'), kStampLine})
        << christmas;
    QTest::newRow("stamp after 100,000 blanks") << lines({QByteArray(100000, ' ') + kStampLine}) << christmas;
    // The stamp's 19 characters lie within the bound, so the rest of the line, twice the bound in
    // length, need not be read.
    QTest::newRow("stamp line running past the bound") << lines({"h", kStampLine + QByteArray(2 * kStampMaxHeadBytes, 'z')})
                                                       << christmas;
    QTest::newRow("stamp beyond the bound") << lines({QByteArray(kStampMaxHeadBytes, 'x'), kStampLine}) << none;
    // The x's end at bound-13, then CR and LF, so the stamp starts at bound-10: "25.12.2017" ends
    // exactly at the bound and the time is cut off.
    QTest::newRow("stamp cut by the bound") << lines({QByteArray(kStampMaxHeadBytes - 12, 'x'), kStampLine}) << none;
    // The CR is byte 4095, the last of a 4096-byte read, and the LF the first of the next; the
    // pair must still count as one line end.
    QTest::newRow("CR LF split between reads") << lines({QByteArray(4095, 'x'), kStampLine}) << christmas;
    QTest::newRow("CR LF split, stamp on line 10")
        << lines({QByteArray(4095, 'x'), "2", "3", "4", "5", "6", "7", "8", "9", kStampLine}) << christmas;
    QTest::newRow("CR LF split, stamp on line 11")
        << lines({QByteArray(4095, 'x'), "2", "3", "4", "5", "6", "7", "8", "9", "10", kStampLine}) << none;
    // 4085 x's plus CR LF put the stamp at byte 4087, so "25.12.201" falls in the first read and
    // the rest in the second.
    QTest::newRow("stamp split between reads") << lines({QByteArray(4085, 'x'), kStampLine}) << christmas;
}

void TestLogStamp::shouldRecognise()
{
    QFETCH(QByteArray, content);
    QFETCH(std::optional<LogStamp>, expected);
    const auto found = searchFile(content).stamp;
    QCOMPARE(found.has_value(), expected.has_value());
    // Values are compared only when a stamp is expected; whether one exists was already checked
    // above.
    if (expected)
        QVERIFY(*found == *expected);
}

void TestLogStamp::shouldNotDependOnTimeZoneOrLocale()
{
    // 02:30 on 26 March 2017 does not exist in Central European local time.
    const QByteArray oldTz = qgetenv("TZ");
    // tzset makes the C library take up the changed TZ at once.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    const QLocale oldLocale;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    // 02.30 on 26.03.2017 falls in Berlin's daylight-saving gap, so a search that went through
    // local time or the locale could shift or reject it.
    const auto found = searchFile(lines({"26.03.2017 02.30.00"})).stamp;
    // Restored before any check, because a failing QVERIFY returns from the slot and would leave
    // TZ and the locale changed for later tests.
    QLocale::setDefault(oldLocale);
    qputenv("TZ", oldTz);
    tzset();
    QVERIFY(found.has_value());
    QVERIFY(*found == *stamp(2017, 3, 26, 2, 30, 0));
}

void TestLogStamp::shouldYieldNothingForFilesThatCannotBeRead()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    QVERIFY(!search(dir.path(), "missing.log").stamp);
    // A directory of that name gives no stamp either.
    QVERIFY(!search(dir.path(), "sub").stamp);
#ifndef Q_OS_WIN
    // Nobody writes to the pipe: the search must not wait for a writer.
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("a.pipe")).constData(), 0600) == 0);
    // With no writer, a blocking open of a FIFO would wait for ever.
    QVERIFY(!search(dir.path(), "a.pipe").stamp);
    const QString locked = writeFile(dir.path(), "locked.log", lines({kStampLine}));
    // Only the owner's write bit is left, so the file cannot be opened for reading.
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    // Root ignores permission bits and could still read the file, so the check is skipped there.
    if (::geteuid() != 0)
        QVERIFY(!search(dir.path(), "locked.log").stamp);
#endif
}

void TestLogStamp::shouldSayWhyThereIsNoStamp_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<StampMiss>("miss");
    QTest::addColumn<QString>("detail");

    QTest::newRow("found") << logContent("25.12.2017 14.30.05") << StampMiss::None << "";
    // Exactly 2048 bytes is TooSmall, while zero bytes is the separate Empty case.
    QTest::newRow("2048 bytes") << lines({kStampLine}, 2048) << StampMiss::TooSmall << "";
    QTest::newRow("empty") << QByteArray() << StampMiss::Empty << "";
    QTest::newRow("stamp on line 11") << logContent("25.12.2017 14.30.05", 11) << StampMiss::NoStamp << "";
    // A stamp counts only at the start of a line, after optional spaces.
    QTest::newRow("stamp in mid-line") << lines({"Test start 25.12.2017 14.30.05"}) << StampMiss::NoStamp << "";
    QTest::newRow("31 February") << lines({"31.02.2023 10.00.00"}) << StampMiss::NotADate << "31.02.2023";
    QTest::newRow("hour 24") << lines({"25.12.2017 24.00.00"}) << StampMiss::NotATime << "24.00.00";
    // When both parts are impossible, the date is reported, so it is checked before the time.
    QTest::newRow("impossible date and time: the date") << lines({"00.13.0000 99.99.99"}) << StampMiss::NotADate
                                                        << "00.13.0000";
    QTest::newRow("first impossible date is named") << lines({"31.04.2017 10.00.00", "30.02.2017 10.00.00"})
                                                    << StampMiss::NotADate << "31.04.2017";
    QTest::newRow("first impossible time is named") << lines({"25.12.2017 10.60.00", "31.04.2017 10.00.00"})
                                                    << StampMiss::NotATime << "10.60.00";
    QTest::newRow("a later valid stamp wins") << lines({"31.04.2017 10.00.00", kStampLine}) << StampMiss::None << "";
}

void TestLogStamp::shouldSayWhyThereIsNoStamp()
{
    QFETCH(QByteArray, content);
    QFETCH(StampMiss, miss);
    QFETCH(QString, detail);
    QTemporaryDir dir;
    const QString path = writeFile(dir.path(), "a.log", content);
    const StampSearch found = search(dir.path(), "a.log");
    QCOMPARE(found.miss, miss);
    QCOMPARE(found.detail, detail);
    // A stamp is present exactly when miss is None.
    QCOMPARE(found.stamp.has_value(), miss == StampMiss::None);
    // The rename run reads an open file again and must come to the same stamp.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The reader returns QFile::read's count, 0 at the end and -1 on error.
    const auto again = findLogStampIn([&file](char *buffer, qint64 max) { return file.read(buffer, max); });
    QCOMPARE(again, found.stamp);
}

void TestLogStamp::shouldSayWhyAFileCannotBeRead()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    const StampSearch missing = search(dir.path(), "missing.log");
    QCOMPARE(missing.miss, StampMiss::Unreadable);
    // A missing file carries the system error ENOENT in systemCode.
    QCOMPARE(missing.systemCode, std::optional<long>(ENOENT));
    const StampSearch folder = search(dir.path(), "sub");
    QCOMPARE(folder.miss, StampMiss::Unreadable);
    // A reader that fails part-way.
    int calls = 0;
    // The first call fills the whole buffer with 'x' and every later call fails, so a read error
    // after good data gives Unreadable rather than NoStamp.
    const StampSearch failing = searchLogStampIn([&calls](char *buffer, qint64 max) -> qint64 {
        if (calls++ > 0)
            return -1;
        std::fill_n(buffer, max, 'x');
        return max;
    });
    QCOMPARE(failing.miss, StampMiss::Unreadable);
}

void TestLogStamp::shouldReadNoMoreThanItNeeds_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("most");
    QTest::addColumn<bool>("found");
    // The 1 MiB tail must not be read, because the stamp lies within the first 4096 bytes.
    QTest::newRow("a log: its first 4 KiB") << logContent("25.12.2017 14.30.05") + QByteArray(1 << 20, 'x') << qint64(4096)
                                           << true;
    // With no line end the search reads exactly up to the bound and gives up.
    QTest::newRow("no line breaks: the bound") << QByteArray(3 * kStampMaxHeadBytes, 'x') << kStampMaxHeadBytes << false;
    QTest::newRow("a stamp after a long line: up to it")
        << lines({QByteArray(70000, 'x'), kStampLine}, 3 * kStampMaxHeadBytes) << qint64(70000 + 4096) << true;
}

void TestLogStamp::shouldReadNoMoreThanItNeeds()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, most);
    QFETCH(bool, found);
    // A reader that hands out the content in pieces smaller than asked for,
    // and keeps count, with the largest buffer it was given.
    qint64 at = 0;
    qint64 largestAsk = 0;
    const StampSearch result = searchLogStampIn([&](char *buffer, qint64 max) -> qint64 {
        largestAsk = qMax(largestAsk, max);
        // Each piece is at most 3000 bytes and never more than is left, e.g. a 4096-byte ask at
        // offset 0 gets 3000; returning 0 marks the end of the content.
        const qint64 n = qMin<qint64>(qMin<qint64>(max, 3000), content.size() - at);
        std::memcpy(buffer, content.constData() + at, size_t(n));
        at += n;
        return n;
    });
    QVERIFY2(at <= most, qPrintable(QString("%1 bytes read").arg(at)));
    // The search never hands the reader a buffer over 4096 bytes.
    QVERIFY(largestAsk <= 4096);
    QCOMPARE(result.stamp.has_value(), found);
}

QTEST_GUILESS_MAIN(TestLogStamp)
#include "tst_logstamp.moc"
