/*
 * Tests drive FileListModel the way a scan does: each row is added, then filled with a stamp
 * search under the same name, then published. The tests check the three cells, the tag, the row
 * order and the signals the model sends. Until a row to be renamed is filled, rows keep the order
 * they were added in. After that, the list stays stably sorted by new-name text: an empty cell
 * first, then "<ALREADY RENAMED, SKIP>", then "<NO RENAME, UNKNOWN>", then the stamped names,
 * which sort by date because the year comes first. publish() returns the row of the row added
 * last, and QAbstractItemModelTester checks each model's signals as rows move.
 */
#include "platform/nativename.h"
#include "scan/filelistmodel.h"
#include "scan/filerow.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <numeric>
#include <system_error>

// Lets the data tables and QFETCH carry an optional stamp, including an empty one.
Q_DECLARE_METATYPE(std::optional<LogStamp>)

namespace {

// Narrows each field to its width with no range check, so any year, such as year 1, passes through
// as given; the result is always engaged.
std::optional<LogStamp> stamp(int y, int mo, int d, int h, int mi, int s)
{
    return LogStamp{qint16(y), quint8(mo), quint8(d), quint8(h), quint8(mi), quint8(s)};
}

// A search that found the stamp, or found none without saying why.
StampSearch searched(const std::optional<LogStamp> &st)
{
    // The third member is the text found and the fourth the error number, as
    // shouldSayWhatEachFileHasToSay fills them; both are left empty here.
    return {st, StampMiss::None, {}, {}};
}

// The row is added first and then filled under the same name, the order every test here keeps.
void addFilled(FileListModel &list, const QString &name, const std::optional<LogStamp> &st)
{
    list.addRow(name);
    FillFileRow(list, name, searched(st));
}

// Whether the list keeps its sorted order: a row not yet examined, added
// now, then goes first. (The row stays in the list.)
bool keepsSortedOrder(FileListModel &list)
{
    list.addRow(QStringLiteral("pending.log"));
    // 0 means the empty new-name cell of the pending row sorted to the top, which happens only
    // once sorting is on.
    return list.publish() == 0;
}

// Collects the display text of one column from top row to bottom.
QStringList column(const FileListModel &list, int col)
{
    QStringList out;
    for (int r = 0; r < list.rowCount(); ++r)
        out << list.index(r, col).data().toString();
    return out;
}

} // namespace

class TestFileRow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldClassifyAndFillRow_data();
    void shouldClassifyAndFillRow();
    void shouldReadTheStampANewNameSpells_data();
    void shouldReadTheStampANewNameSpells();
    void shouldKeepListerOrderUntilFirstRecognisedFile();
    void shouldInsertLaterRowsAtTheirSortedPlace();
    void shouldMoveAShownRowToItsPlaceWhenFilled();
    void shouldRedrawOnlyRowsWhoseNameBecameTakenOrFree();
    void shouldSayWhatEachFileHasToSay();
    void shouldMergeEveryFrameInStableOrder_data();
    void shouldMergeEveryFrameInStableOrder();
};

void TestFileRow::shouldClassifyAndFillRow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<LogStamp>>("stamp");
    QTest::addColumn<QString>("cell1");
    QTest::addColumn<QString>("cell2");
    QTest::addColumn<bool>("tag");
    const auto christmas = stamp(2017, 12, 25, 14, 30, 5);

    QTest::newRow("recognised") << "log_001.dat" << christmas << "2017.12.25 14:30:05"
                                << "TESTLog 2017.12.25_14-30-05.txt" << true;
    QTest::newRow("midnight") << "a.log" << stamp(2018, 1, 1, 0, 0, 0) << "2018.01.01 00:00:00"
                              << "TESTLog 2018.01.01_00-00-00.txt" << true;
    // Year 1 comes out as 0001 in both cells, so new names keep a fixed width.
    QTest::newRow("year 1 is zero-padded") << "a.log" << stamp(1, 2, 3, 4, 5, 6) << "0001.02.03 04:05:06"
                                           << "TESTLog 0001.02.03_04-05-06.txt" << true;
    // A name with the prefix counts as renamed in any letter case, whatever stamp its content
    // holds, and its tag is off.
    QTest::newRow("already renamed, case ignored") << "testlog 2017.12.25_14-30-05.txt" << christmas
                                                   << "2017.12.25 14:30:05" << "<ALREADY RENAMED, SKIP>" << false;
    QTest::newRow("already renamed, other stamp inside") << "TESTLog 2001.01.01_00-00-00.txt" << christmas
                                                         << "2017.12.25 14:30:05" << "<ALREADY RENAMED, SKIP>" << false;
    QTest::newRow("already renamed, no stamp") << "TESTLog old.txt" << std::optional<LogStamp>() << "???"
                                               << "<ALREADY RENAMED, SKIP>" << false;
    // The eighth character must be a blank for the name to count as renamed, so "TESTLogs.txt"
    // gets a new name.
    QTest::newRow("eighth character not a blank") << "TESTLogs.txt" << christmas << "2017.12.25 14:30:05"
                                                  << "TESTLog 2017.12.25_14-30-05.txt" << true;
    // The seven letters alone, with no blank after them, also get a new name.
    QTest::newRow("seven characters") << "TESTLog" << christmas << "2017.12.25 14:30:05"
                                      << "TESTLog 2017.12.25_14-30-05.txt" << true;
    QTest::newRow("unrecognised") << "notes.txt" << std::optional<LogStamp>() << "???" << "<NO RENAME, UNKNOWN>"
                                  << false;
    QTest::newRow("unrecognised, short name") << "TESTLo" << std::optional<LogStamp>() << "???"
                                              << "<NO RENAME, UNKNOWN>" << false;
}

void TestFileRow::shouldClassifyAndFillRow()
{
    QFETCH(QString, name);
    QFETCH(std::optional<LogStamp>, stamp);
    QFETCH(QString, cell1);
    QFETCH(QString, cell2);
    QFETCH(bool, tag);
    FileListModel list;
    addFilled(list, name, stamp);
    list.publish();
    QCOMPARE(list.rowCount(), 1);
    QCOMPARE(list.index(0, 0).data().toString(), name);
    QCOMPARE(list.index(0, 1).data().toString(), cell1);
    QCOMPARE(list.index(0, 2).data().toString(), cell2);
    QCOMPARE(list.at(0).tag, tag);
    // The scan tells renamed files by their names as the system knows them.
    QCOMPARE(hasRenamePrefix(qlp::fs::Name(name.toStdString())), cell2 == kAlreadyRenamedMarker);
    // Only a row tagged for renaming switches the list to sorting; an already renamed row leaves
    // the order as it was added.
    QCOMPARE(keepsSortedOrder(list), tag);
    // A rename gives the file, as the file system spells it, the name shown.
    if (stamp && tag)
        QCOMPARE(newNativeName(*stamp), toNativeName(cell2));
}

// Neither row has a stamp, so sorting stays off and the added order shows.
void TestFileRow::shouldKeepListerOrderUntilFirstRecognisedFile()
{
    FileListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    addFilled(list, "z.txt", std::nullopt);
    addFilled(list, "TESTLog x.txt", std::nullopt);
    list.publish();
    // In the lister's order: sorted, the renamed file would come first.
    QCOMPARE(column(list, 0), QStringList({"z.txt", "TESTLog x.txt"}));

    addFilled(list, "b.log", stamp(2017, 1, 2, 0, 0, 0));
    addFilled(list, "a.log", stamp(2017, 1, 1, 0, 0, 0));
    list.publish();
    // b.log turns sorting on: "<ALREADY RENAMED, SKIP>" sorts before "<NO RENAME, UNKNOWN>", and
    // both sort before the dated names, so a.log moves ahead of b.log.
    QCOMPARE(column(list, 0), QStringList({"TESTLog x.txt", "z.txt", "a.log", "b.log"}));
    QCOMPARE(list.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QString("New File Name"));
}

void TestFileRow::shouldInsertLaterRowsAtTheirSortedPlace()
{
    FileListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    addFilled(list, "m.log", stamp(2017, 6, 1, 0, 0, 0));
    list.publish();
    // The persistent index must follow m.log as the new rows are inserted around it.
    QPersistentModelIndex m = list.index(0, 0);
    // Several rows shown in one step, equal names keeping the order they came in.
    addFilled(list, "late.log", stamp(2020, 1, 1, 0, 0, 0));
    addFilled(list, "u1.txt", std::nullopt);
    addFilled(list, "early.log", stamp(2001, 1, 1, 0, 0, 0));
    addFilled(list, "u2.txt", std::nullopt);
    addFilled(list, "testlog done.txt", std::nullopt);
    addFilled(list, "same.log", stamp(2017, 6, 1, 0, 0, 0));
    QCOMPARE(list.count(), 7);
    // same.log has the same stamp as m.log but was added later, so the stable order puts it right
    // after m.log, at row 5.
    QCOMPARE(list.publish(), 5); // same.log, the row added last
    QCOMPARE(column(list, 0), QStringList({"testlog done.txt", "u1.txt", "u2.txt", "early.log", "m.log",
                                           "same.log", "late.log"}));
    // Three rows with no stamp and early.log sort above m.log, which moves to row 4.
    QCOMPARE(m.row(), 4);

    // Cleared, the list stays sorted: a renamed file goes first at once.
    list.clear();
    QCOMPARE(list.rowCount(), 0);
    addFilled(list, "u.txt", std::nullopt);
    addFilled(list, "TESTLog a.txt", stamp(2017, 6, 1, 0, 0, 0));
    list.publish();
    QCOMPARE(column(list, 0), QStringList({"TESTLog a.txt", "u.txt"}));
}

void TestFileRow::shouldMoveAShownRowToItsPlaceWhenFilled()
{
    FileListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    addFilled(list, "a.log", stamp(2017, 1, 1, 0, 0, 0));
    addFilled(list, "c.log", stamp(2017, 1, 3, 0, 0, 0));
    list.publish();
    // Shown with empty cells while it is being read, so first in a sorted list.
    list.addRow("b.log");
    // Filled rows all have a new name, so b.log's empty cell puts it at row 0.
    QCOMPARE(list.publish(), 0);
    QCOMPARE(list.index(0, 2).data().toString(), QString());
    FillFileRow(list, "b.log", searched(stamp(2017, 1, 2, 0, 0, 0)));
    // FillFileRow moves the row at once, before any publish.
    QCOMPARE(column(list, 0), QStringList({"a.log", "b.log", "c.log"}));
    // publish now reports b.log, the row added last, at row 1.
    QCOMPARE(list.publish(), 1);

    list.addRow("d.log");
    list.publish();
    // d.log was shown at the top with an empty cell; filling it moves it to the end, row 3.
    FillFileRow(list, "d.log", searched(stamp(2018, 1, 1, 0, 0, 0)));
    QCOMPARE(column(list, 0), QStringList({"a.log", "b.log", "c.log", "d.log"}));
    QCOMPARE(list.publish(), 3);
}

void TestFileRow::shouldReadTheStampANewNameSpells_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Qt::CaseSensitivity>("cs");
    QTest::addColumn<bool>("spellsIt");
    // Every row runs under both case rules; only the two rows of other case change their answer.
    for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        const char *where = cs == Qt::CaseSensitive ? "case counts" : "case does not count";
        QTest::addRow("the new name, %s", where) << "TESTLog 2017.12.25_14-30-05.txt" << cs << true;
        QTest::addRow("other extension, %s", where) << "TESTLog 2017.12.25_14-30-05.log" << cs << false;
        QTest::addRow("one character more, %s", where) << "TESTLog 2017.12.25_14-30-05.txt~" << cs << false;
        // The new form writes the time with dashes, so colons do not match.
        QTest::addRow("colons, %s", where) << "TESTLog 2017.12.25_14:30:05.txt" << cs << false;
        // The year holds a letter O, not a zero, so the name is not read as a stamp.
        QTest::addRow("letter in the year, %s", where) << "TESTLog 2O17.12.25_14-30-05.txt" << cs << false;
        // The same file where case does not count; another where it does.
        QTest::addRow("other case, %s", where)
            << "testlog 2017.12.25_14-30-05.TXT" << cs << (cs == Qt::CaseInsensitive);
        QTest::addRow("all capitals, %s", where)
            << "TESTLOG 2017.12.25_14-30-05.TXT" << cs << (cs == Qt::CaseInsensitive);
    }
}

void TestFileRow::shouldReadTheStampANewNameSpells()
{
    QFETCH(QString, name);
    QFETCH(Qt::CaseSensitivity, cs);
    QFETCH(bool, spellsIt);
    const LogStamp christmas{2017, 12, 25, 14, 30, 5};
    // newNameKey gives a key only for a name that spells a new name exactly.
    QCOMPARE(newNameKey(name, cs).has_value(), spellsIt);
    if (spellsIt)
        QCOMPARE(*newNameKey(name, cs), stampKey(christmas));
    // Keys order and compare as the stamps do.
    for (const LogStamp &other : {LogStamp{2017, 12, 25, 14, 30, 6}, LogStamp{9999, 1, 1, 0, 0, 0},
                                  LogStamp{2017, 12, 24, 23, 59, 59}, LogStamp{1, 1, 1, 0, 0, 0}}) {
        QCOMPARE(stampKey(other) < stampKey(christmas), other < christmas);
        // Each stamp's new name reads back to that stamp's key, under either case rule.
        QCOMPARE(*newNameKey(newFileName(other), cs), stampKey(other));
    }
}

void TestFileRow::shouldRedrawOnlyRowsWhoseNameBecameTakenOrFree()
{
    FileListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto christmas = stamp(2017, 12, 25, 14, 30, 5);
    addFilled(list, "a.log", christmas);
    addFilled(list, "b.log", stamp(2018, 1, 1, 0, 0, 0));
    // a.log and c.log get the same stamp, so they share one new name; b.log's is its own.
    addFilled(list, "c.log", christmas);
    list.publish();
    QSignalSpy redrawn(&list, &QAbstractItemModel::dataChanged);
    // Turns each dataChanged signal's row span into single rows, then clears the spy so the next
    // call sees only new signals.
    const auto redrawnRows = [&redrawn] {
        QList<int> rows;
        for (const QList<QVariant> &signal : redrawn)
            for (int r = signal[0].toModelIndex().row(); r <= signal[1].toModelIndex().row(); ++r)
                rows << r;
        redrawn.clear();
        return rows;
    };

    list.markTakenNames();
    QCOMPARE(column(list, 0), QStringList({"a.log", "c.log", "b.log"}));
    // Only the later of the two rows that share a name loses it, so a.log's row is not redrawn.
    QCOMPARE(redrawnRows(), QList<int>({1})); // c.log: a.log gets the name first
    QVERIFY(list.index(1, 2).data(Qt::ToolTipRole).toString().contains("\"a.log\" above gets it first"));
    list.markTakenNames();
    // Marking again with nothing changed must send no signal at all.
    QCOMPARE(redrawnRows(), QList<int>()); // nothing changed

    // With a.log untagged, its name is free; c.log is redrawn and its tooltip no longer gives a
    // reason.
    list.setTag(0, false); // a.log is not renamed after all: c.log gets the name
    list.markTakenNames();
    QCOMPARE(redrawnRows(), QList<int>({1}));
    QCOMPARE(list.index(1, 2).data(Qt::ToolTipRole).toString(), QString("c.log")); // no reason left
}

void TestFileRow::shouldSayWhatEachFileHasToSay()
{
    FileListModel list;
    // Keys the row by both the display text and the native bytes, so two names that read alike
    // stay two rows.
    const auto add = [&list](const qlp::fs::Name &name, const StampSearch &search) {
        const QString text = fromNativeName(name);
        list.addRow(text, name.native());
        FillFileRow(list, text, search);
    };
    // Publishes first, since a row's reason is put into words only when it is shown.
    const auto reasonAt = [&list](int row) {
        list.publish();
        return list.index(row, 0).data(Qt::AccessibleDescriptionRole).toString();
    };
    // The system's error is put in its words when the row is shown; a read
    // that failed has no error number.
    add("missing.log", {std::nullopt, StampMiss::Unreadable, {}, ENOENT});
    // With no error number, the reason falls back to the generic read-error words.
    add("failing.log", {std::nullopt, StampMiss::Unreadable, {}, {}});
    QCOMPARE(reasonAt(0), "could not be read: " + QString::fromStdString(std::system_category().message(ENOENT)));
    QCOMPARE(reasonAt(1), QString("could not be read: a read error"));
#ifndef Q_OS_WIN
    // Two names that are no UTF-8 read alike, yet each row says its own.
    add(std::string("a\xff.log"), {std::nullopt, StampMiss::NotADate, "31.02.2023", {}});
    add(std::string("a\xfe.log"), {std::nullopt, StampMiss::NotATime, "24.00.00", {}});
    list.publish();
    // The two names' texts are equal, yet each row keeps its own reason.
    QCOMPARE(list.at(2).text, list.at(3).text);
    QCOMPARE(reasonAt(2), QString("31.02.2023 is not a date"));
    QCOMPARE(reasonAt(3), QString("24.00.00 is not a time"));
#endif
}

// Each run adds rows over 40 frames and after every publish compares the whole list with a stable
// sort of all rows added so far.
void TestFileRow::shouldMergeEveryFrameInStableOrder_data()
{
    QTest::addColumn<int>("stamps"); // distinct stamps to draw from: few make many equal names
    QTest::addColumn<int>("ascending"); // in percent: logs named in the order they were written
    // 100000 possible keys make ties rare; 5 makes most names equal; 90 makes nine in ten keys the
    // next of an increasing count.
    QTest::newRow("random stamps") << 100000 << 0;
    QTest::newRow("many equal stamps") << 5 << 0;
    QTest::newRow("mostly in order") << 100000 << 90;
}

void TestFileRow::shouldMergeEveryFrameInStableOrder()
{
    QFETCH(int, stamps);
    QFETCH(int, ascending);
    FileListModel list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
    struct Added
    {
        QString name;
        std::optional<LogStamp> stamp;
    };
    std::vector<Added> added;
    std::vector<QPersistentModelIndex> held;
    std::vector<QString> heldNames;
    quint32 seed = 7;
    const auto next = [&seed](int bound) {
        // A fixed seed and a linear congruential step make every run draw the same rows; bits
        // below the eighth are dropped.
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % quint32(bound));
    };
    int inOrder = 0;
    for (int frame = 0; frame < 40; ++frame) {
        // Every seventh frame, starting with the first, adds 1 to 200 rows; the others add 1 to
        // 12, so frames both small and large are merged.
        const int rows = 1 + next(frame % 7 == 0 ? 200 : 12);
        for (int r = 0; r < rows; ++r) {
            const QString name = QString("f%1.log").arg(added.size());
            std::optional<LogStamp> st;
            // One row in ten on average gets no stamp and sorts with the unknown rows.
            if (next(10) > 0) {
                const int key = next(100) < ascending ? ++inOrder : next(stamps);
                // Splits the key into digit groups and caps each field, with the day at most 28,
                // so the date is always valid. For example, key 123456 gives year 2001, month 1,
                // day 12, time 10:45:36.
                st = stamp(2000 + key / 100000 % 50, 1 + key / 10000 % 12, 1 + key / 1000 % 28, key / 100 % 24,
                           key / 10 % 60, key % 60);
            }
            added.push_back({name, st});
            addFilled(list, name, st);
        }
        const int last = list.publish();
        // The expected list: a stable sort of everything added, by new name.
        std::vector<int> order(added.size());
        std::iota(order.begin(), order.end(), 0);
        const auto key = [&](int i) {
            // Rows with no stamp sort first, matching "<NO RENAME, UNKNOWN>" sorting before every
            // dated new name.
            return std::pair(added[size_t(i)].stamp ? 1 : 0, added[size_t(i)].stamp ? stampKey(*added[size_t(i)].stamp) : 0);
        };
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) < key(b); });
        QStringList expected;
        for (int i : order)
            expected << added[size_t(i)].name;
        QCOMPARE(column(list, 0), expected);
        // publish must return the row where the row added last landed, even when it lands among
        // equal names.
        QCOMPARE(last, int(expected.indexOf(added.back().name)));
        // Indexes held from earlier frames must still point at the same names after every merge.
        for (size_t h = 0; h < held.size(); ++h)
            QCOMPARE(held[h].data().toString(), heldNames[h]);
        // The view holds on to a few rows (its current one, a selection).
        held.emplace_back(list.index(next(list.rowCount()), 0));
        heldNames.push_back(held.back().data().toString());
    }
}

QTEST_GUILESS_MAIN(TestFileRow)
#include "tst_filerow.moc"
