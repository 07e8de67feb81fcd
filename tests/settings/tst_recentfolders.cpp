#include "platform/settingsstore.h"
#include "platform/statusline.h"
#include "settings/recentfolders.h"

#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList items(const QComboBox &box)
{
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemText(i);
    return out;
}

QStringList numbered(const QString &prefix, int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << prefix + QString::number(i);
    return out;
}

// The folder box as the window has it: editable, typed text never listed.
struct FolderBox
{
    QComboBox box;
    FolderBox(const QStringList &list = {}, const QString &text = {})
    {
        box.setEditable(true);
        box.setInsertPolicy(QComboBox::NoInsert);
        box.addItems(list);
        box.setEditText(text);
    }
};

// Writes key=value pairs to a fresh store file and saves it.
void fillStore(SettingsStore &store, const QList<QPair<QString, QString>> &recent, const QString *lastPath)
{
    for (const auto &[key, value] : recent)
        store.setValue(kRecentSection, key, value);
    if (lastPath)
        store.setValue(kSettingsSection, kLastPathKey, *lastPath);
    QVERIFY(store.save());
}

// The file's text, with Windows line ends (QSettings writes them there) read
// as plain ones.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<cannot read %1>").arg(path);
    return QString::fromUtf8(file.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

class TestRecentFolders : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldNumberKeysWithTwoDigits();
    void shouldPutFolderOnTop_data();
    void shouldPutFolderOnTop();
    void shouldKeepFolderBoxTextWhileReorderingList();
    void shouldRestoreListAndLastFolderAtStartUp_data();
    void shouldRestoreListAndLastFolderAtStartUp();
    void shouldSaveTextAndListAtShutDown();
    void shouldLeaveKeysBeyondTheListAlone();
    void shouldSurviveARestart();
};

void TestRecentFolders::shouldNumberKeysWithTwoDigits()
{
    QCOMPARE(recentFolderKey(0), QString("RecentPath-01"));
    QCOMPARE(recentFolderKey(8), QString("RecentPath-09"));
    QCOMPARE(recentFolderKey(9), QString("RecentPath-10"));
    QCOMPARE(recentFolderKey(19), QString("RecentPath-20"));
}

void TestRecentFolders::shouldPutFolderOnTop_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("after");

    const QStringList six = {"A", "B", "C", "D", "E", "F"};
    QTest::newRow("empty text is ignored") << six << "" << six;
    QTest::newRow("new folder into empty list") << QStringList() << "C:\\Logs" << QStringList({"C:\\Logs"});
    QTest::newRow("new folder on top") << QStringList({"A", "B"}) << "C" << QStringList({"C", "A", "B"});
    QTest::newRow("position 5 moves to 0, length kept")
        << six << "F" << QStringList({"F", "A", "B", "C", "D", "E"});
    QTest::newRow("already on top") << six << "A" << six;
    QTest::newRow("case makes another folder")
        << QStringList({"C:\\Logs"}) << "c:\\logs" << QStringList({"c:\\logs", "C:\\Logs"});
    QTest::newRow("blanks are not trimmed") << QStringList({"A"}) << "A " << QStringList({"A ", "A"});
    QTest::newRow("only the first equal entry goes")
        << QStringList({"B", "A", "C", "A"}) << "A" << QStringList({"A", "B", "C", "A"});
    QTest::newRow("21st folder drops the bottom")
        << numbered("F", 20) << "new" << QStringList({"new"}) + numbered("F", 19);
    QTest::newRow("the bottom one moves up in a full list")
        << numbered("F", 20) << "F20" << QStringList({"F20"}) + numbered("F", 19);
}

void TestRecentFolders::shouldPutFolderOnTop()
{
    QFETCH(QStringList, before);
    QFETCH(QString, folder);
    QFETCH(QStringList, after);
    FolderBox f(before, "typed");
    AddRecentFolder(f.box, folder);
    QCOMPARE(items(f.box), after);
    QCOMPARE(f.box.currentText(), QString("typed"));
}

void TestRecentFolders::shouldKeepFolderBoxTextWhileReorderingList()
{
    // The text is the entry that is moved, and the entry is the current one.
    FolderBox f({"A", "B", "C"});
    f.box.setCurrentIndex(2);
    QCOMPARE(f.box.currentText(), QString("C"));
    AddRecentFolder(f.box, "C");
    QCOMPARE(items(f.box), QStringList({"C", "A", "B"}));
    QCOMPARE(f.box.currentText(), QString("C"));

    // An empty box takes the first entry as its text unless told otherwise.
    FolderBox empty;
    AddRecentFolder(empty.box, "A");
    QCOMPARE(empty.box.currentText(), QString());

    // The current entry falls off the bottom.
    FolderBox full(numbered("F", 20));
    full.box.setCurrentIndex(19);
    AddRecentFolder(full.box, "new");
    QCOMPARE(full.box.currentText(), QString("F20"));
}

void TestRecentFolders::shouldRestoreListAndLastFolderAtStartUp_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("lastPath");
    QTest::addColumn<QStringList>("list");

    QTest::newRow("first start, empty store") << QStringList() << QStringList() << QString() << QStringList();
    QTest::newRow("gap at 02 closes up, last folder on top")
        << QStringList({"RecentPath-01", "RecentPath-03"}) << QStringList({"A", "C"}) << "C"
        << QStringList({"C", "A"});
    QTest::newRow("empty value leaves no gap")
        << QStringList({"RecentPath-01", "RecentPath-02", "RecentPath-03"}) << QStringList({"A", "", "C"})
        << "" << QStringList({"A", "C"});
    QTest::newRow("new last folder on top") << QStringList({"RecentPath-01"}) << QStringList({"A"}) << "B"
                                            << QStringList({"B", "A"});
    QTest::newRow("keys past 20 are not read")
        << QStringList({"RecentPath-20", "RecentPath-21"}) << QStringList({"T", "X"}) << ""
        << QStringList({"T"});
    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty << recentFolderKey(i);
    QTest::newRow("20 entries and a new last folder: the bottom drops")
        << twenty << numbered("F", 20) << "new" << QStringList({"new"}) + numbered("F", 19);
    QTest::newRow("unnumbered and one-digit keys are not ours")
        << QStringList({"RecentPath-1", "RecentPath-", "recentpath-01"}) << QStringList({"X", "Y", "Z"})
        << "" << QStringList();
}

void TestRecentFolders::shouldRestoreListAndLastFolderAtStartUp()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, values);
    QFETCH(QString, lastPath);
    QFETCH(QStringList, list);
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    {
        SettingsStore store(file);
        QList<QPair<QString, QString>> recent;
        for (int i = 0; i < keys.size(); ++i)
            recent.append({keys[i], values[i]});
        fillStore(store, recent, lastPath.isEmpty() ? nullptr : &lastPath);
    }
    SettingsStore store(file);
    FolderBox f({"stale"}, "stale text");
    StatusLine status;
    restoreFolders(f.box, status, store);
    QCOMPARE(items(f.box), list);
    QCOMPARE(f.box.currentText(), lastPath);
    QCOMPARE(status.text(), QString("Ready."));
}

void TestRecentFolders::shouldSaveTextAndListAtShutDown()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    FolderBox f({"A", "B", "C"}, "typed, not listed");
    {
        SettingsStore store(file);
        QVERIFY(saveFolders(f.box, store));
    }
    // As QSettings writes them: a blank in a section name as "%20", a text
    // with a comma in quotes.
    QCOMPARE(readText(file), QString("[Recent%20Patchs]\n"
                                     "RecentPath-01=A\n"
                                     "RecentPath-02=B\n"
                                     "RecentPath-03=C\n"
                                     "\n"
                                     "[Settings]\n"
                                     "LastPath=\"typed, not listed\"\n"));

    // An empty folder box text is written too.
    FolderBox empty({"A"}, "");
    SettingsStore store(file);
    QVERIFY(saveFolders(empty.box, store));
    QVERIFY(readText(file).endsWith("[Settings]\nLastPath=\n"));
}

void TestRecentFolders::shouldLeaveKeysBeyondTheListAlone()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    {
        SettingsStore store(file);
        fillStore(store, {{"RecentPath-01", "old1"}, {"RecentPath-02", "old2"}, {"RecentPath-05", "old5"},
                     {"RecentPath-21", "old21"}},
             nullptr);
    }
    FolderBox f({"new1"}, "x");
    {
        SettingsStore store(file);
        QVERIFY(saveFolders(f.box, store));
    }
    SettingsStore store(file);
    QCOMPARE(store.value(kRecentSection, "RecentPath-01"), QString("new1"));
    QCOMPARE(store.value(kRecentSection, "RecentPath-02"), QString("old2"));
    QCOMPARE(store.value(kRecentSection, "RecentPath-05"), QString("old5"));
    QCOMPARE(store.value(kRecentSection, "RecentPath-21"), QString("old21"));
}

void TestRecentFolders::shouldSurviveARestart()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    FolderBox first({"/data/Журналы", "C:\\Logs\\", " lead and trail "}, "typed");
    {
        SettingsStore store(file);
        QVERIFY(saveFolders(first.box, store));
    }
    SettingsStore store(file);
    FolderBox second;
    StatusLine status;
    restoreFolders(second.box, status, store);
    QCOMPARE(items(second.box), QStringList({"typed", "/data/Журналы", "C:\\Logs\\", " lead and trail "}));
    QCOMPARE(second.box.currentText(), QString("typed"));
}

QTEST_MAIN(TestRecentFolders)
#include "tst_recentfolders.moc"
