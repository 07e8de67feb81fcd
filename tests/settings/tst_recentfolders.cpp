/*
 * Tests the recent-folders list kept in an editable folder combo box and its round trip through a
 * SettingsStore, which is an INI file or, on Windows, a registry key. AddRecentFolder puts a
 * folder on top and keeps at most 20. recentFolderKey names keys RecentPath-01 to -20.
 * restoreFolders fills the box with the last path on top, and saveFolders writes the list and the
 * box text back. The Window helper plays one program window from restore to save, so tests can
 * open several windows on one store and close them one after another, or as eight separate
 * processes at once, and check that no window's folders are lost. main also runs as one of those
 * processes when started with programsatonce::kMode and two more arguments.
 */
#include "platform/foldertext.h"
#include "platform/settingsstore.h"
#include "platform/statusline.h"
#include "settings/recentfolders.h"

#include "fixtures.h"
#include "programsatonce.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// The entries' texts in list order, which is how every expected list below is compared.
QStringList items(const QComboBox &box)
{
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemText(i);
    return out;
}

// Numbered from 1, e.g. numbered("F", 3) is F1, F2, F3.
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
        // NoInsert keeps Enter from adding typed text to the list, so only AddRecentFolder and
        // restoreFolders add entries.
        box.setInsertPolicy(QComboBox::NoInsert);
        box.addItems(list);
        // Set after addItems, which on an empty editable box would make the first item the text.
        box.setEditText(text);
    }
};

// Writes key=value pairs to a fresh store file and saves it.
void fillStore(SettingsStore &store, const QList<QPair<QString, QString>> &recent, const QString *lastPath)
{
    for (const auto &[key, value] : recent)
        store.setValue(kRecentSection, key, value);
    // A null lastPath leaves LastPath unwritten, unlike an empty one.
    if (lastPath)
        store.setValue(kSettingsSection, kLastPathKey, *lastPath);
    // A failed save is recorded as a test failure; QVERIFY returns from this helper only, so the
    // caller carries on.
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

// A store where `where` says: an INI file, or on Windows a registry key.
std::unique_ptr<SettingsStore> openStore(const QString &where)
{
#ifdef Q_OS_WIN
    // Only names starting with HKEY_ go to the registry; everything else is taken as an INI file
    // path.
    if (where.startsWith("HKEY_"))
        return std::make_unique<SettingsStore>(SettingsStore::RegistryKey{where});
#endif
    return std::make_unique<SettingsStore>(where);
}

// A window of the program from its opening to its closing: it restores the
// folders, the user picks some and types a folder, and it saves them.
struct Window
{
    std::unique_ptr<SettingsStore> store;
    FolderBox folder;
    StatusLine status;

    explicit Window(const QString &where)
        : store(openStore(where))
    {
        // The folders are restored as the window opens, so two Windows on one store each start
        // from what was saved before either closes.
        restoreFolders(folder.box, status, *store);
    }
    void use(const QStringList &picked, const QString &typed)
    {
        // Folders are picked one by one, so the last one ends on top; typed text only sets the box
        // text and does not enter the list.
        for (const QString &path : picked)
            AddRecentFolder(folder.box, path);
        if (!typed.isEmpty())
            folder.box.setEditText(typed);
    }
    // Returns whether the save succeeded.
    bool close() { return saveFolders(folder.box, *store); }
};

QString pickedBy(int window, int round)
{
    // The window and round make each folder unique, so a lost one can be named in the failure
    // message.
    return QStringLiteral("/picked in window %1, round %2").arg(window).arg(round);
}

QString typedIn(int window, int round)
{
    return QStringLiteral("/typed in window %1, round %2").arg(window).arg(round);
}

// Copy `window` of the program, for the test that closes windows at once.
int runAsAnotherWindow(int argc, char **argv)
{
    QApplication app(argc, argv);
    // argv[1] is the mode main already checked; argv[2] is this window's number and argv[3] the
    // store.
    const int window = QString::fromLocal8Bit(argv[2]).toInt();
    const QString where = QString::fromLocal8Bit(argv[3]);
    std::unique_ptr<Window> open;
    // The first callback opens a fresh Window each round and uses it; the second saves it, and the
    // result is the Window kept in `open` between them.
    return programsatonce::serve(
        [&](int round) {
            open = std::make_unique<Window>(where);
            open->use({pickedBy(window, round)}, typedIn(window, round));
        },
        [&] { return open->close(); });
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
    void shouldEmptyKeysBeyondTheListButNotOthers();
    void shouldSurviveARestart();
    void shouldSaveADriveLetterAloneAsItsRoot();
    void shouldKeepWhatOtherWindowsSavedMeanwhile_data();
    void shouldKeepWhatOtherWindowsSavedMeanwhile();
    void shouldKeepEveryWindowsFoldersWhenTheyCloseAtOnce();
};

void TestRecentFolders::shouldNumberKeysWithTwoDigits()
{
    // Zero-based index to a one-based, two-digit key: 0 gives 01, 9 gives 10, 19 gives 20.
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
    // The comparison is case-sensitive: "c:\logs" is a new entry beside "C:\Logs".
    QTest::newRow("case makes another folder")
        << QStringList({"C:\\Logs"}) << "c:\\logs" << QStringList({"c:\\logs", "C:\\Logs"});
    QTest::newRow("blanks are not trimmed") << QStringList({"A"}) << "A " << QStringList({"A ", "A"});
    // Only the first matching entry moves; the later duplicate stays where it was.
    QTest::newRow("only the first equal entry goes")
        << QStringList({"B", "A", "C", "A"}) << "A" << QStringList({"A", "B", "C", "A"});
    // A 21st folder drops the bottom entry, F20.
    QTest::newRow("21st folder drops the bottom")
        << numbered("F", 20) << "new" << QStringList({"new"}) + numbered("F", 19);
    // Moving F20 from the bottom of a full list drops nothing.
    QTest::newRow("the bottom one moves up in a full list")
        << numbered("F", 20) << "F20" << QStringList({"F20"}) + numbered("F", 19);
}

void TestRecentFolders::shouldPutFolderOnTop()
{
    QFETCH(QStringList, before);
    QFETCH(QString, folder);
    QFETCH(QStringList, after);
    // "typed" stays as the box text whatever the list does.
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
    // Adding to an empty box does not make the new entry the text.
    QCOMPARE(empty.box.currentText(), QString());

    // The current entry falls off the bottom.
    FolderBox full(numbered("F", 20));
    full.box.setCurrentIndex(19);
    AddRecentFolder(full.box, "new");
    // F20 leaves the list, yet the text stays F20.
    QCOMPARE(full.box.currentText(), QString("F20"));
}

void TestRecentFolders::shouldRestoreListAndLastFolderAtStartUp_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("lastPath");
    QTest::addColumn<QStringList>("list");

    QTest::newRow("first start, empty store") << QStringList() << QStringList() << QString() << QStringList();
    // Keys 01 and 03 close up to A, C, and the last path C, already listed, moves to the top.
    QTest::newRow("gap at 02 closes up, last folder on top")
        << QStringList({"RecentPath-01", "RecentPath-03"}) << QStringList({"A", "C"}) << "C"
        << QStringList({"C", "A"});
    QTest::newRow("empty value leaves no gap")
        << QStringList({"RecentPath-01", "RecentPath-02", "RecentPath-03"}) << QStringList({"A", "", "C"})
        << "" << QStringList({"A", "C"});
    QTest::newRow("new last folder on top") << QStringList({"RecentPath-01"}) << QStringList({"A"}) << "B"
                                            << QStringList({"B", "A"});
    // RecentPath-20 is still read; RecentPath-21 is not.
    QTest::newRow("keys past 20 are not read")
        << QStringList({"RecentPath-20", "RecentPath-21"}) << QStringList({"T", "X"}) << ""
        << QStringList({"T"});
    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty << recentFolderKey(i);
    QTest::newRow("20 entries and a new last folder: the bottom drops")
        << twenty << numbered("F", 20) << "new" << QStringList({"new"}) + numbered("F", 19);
    // A key needs exactly two digits and this exact case.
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
    // The stale entry and text must be replaced, not added to.
    FolderBox f({"stale"}, "stale text");
    StatusLine status;
    restoreFolders(f.box, status, store);
    QCOMPARE(items(f.box), list);
    QCOMPARE(f.box.currentText(), lastPath);
    // Restoring leaves the status line at "Ready.".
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
    // An empty box text is written as an empty LastPath.
    QVERIFY(readText(file).endsWith("[Settings]\nLastPath=\n"));
}

void TestRecentFolders::shouldEmptyKeysBeyondTheListButNotOthers()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    {
        SettingsStore store(file);
        // Keys 03 and 04 are missing and 21 lies beyond the list, so the restored list closes up
        // to old1, old2, old5.
        fillStore(store, {{"RecentPath-01", "old1"}, {"RecentPath-02", "old2"}, {"RecentPath-05", "old5"},
                     {"RecentPath-21", "old21"}},
             nullptr);
    }
    {
        Window window(file);
        window.use({"new1"}, "x");
        QVERIFY(window.close());
    }
    SettingsStore store(file);
    const QStringList keys = {"RecentPath-01", "RecentPath-02", "RecentPath-03", "RecentPath-04", "RecentPath-05"};
    // new1 goes on top of the four restored folders, and RecentPath-05, left past the saved list,
    // is emptied. The typed "x" goes only to LastPath.
    const QStringList values = {"new1", "old1", "old2", "old5", ""};
    for (int i = 0; i < keys.size(); ++i)
        QCOMPARE(store.value(kRecentSection, keys[i]), values[i]);
    // Not one of the 20: not ours to change.
    QCOMPARE(store.value(kRecentSection, "RecentPath-21"), QString("old21"));
    Window again(file);
    QCOMPARE(items(again.folder.box), QStringList({"x", "new1", "old1", "old2", "old5"}));
}

void TestRecentFolders::shouldSurviveARestart()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    // Non-ASCII letters, a trailing backslash and blanks at both ends must survive the INI round
    // trip unchanged.
    FolderBox first({"/data/Журналы", "C:\\Logs\\", " lead and trail "}, "typed");
    {
        SettingsStore store(file);
        QVERIFY(saveFolders(first.box, store));
    }
    SettingsStore store(file);
    FolderBox second;
    StatusLine status;
    restoreFolders(second.box, status, store);
    // The saved box text comes back as the top entry and as the text.
    QCOMPARE(items(second.box), QStringList({"typed", "/data/Журналы", "C:\\Logs\\", " lead and trail "}));
    QCOMPARE(second.box.currentText(), QString("typed"));
}

void TestRecentFolders::shouldSaveADriveLetterAloneAsItsRoot()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    {
        Window window(file);
        window.use({}, "c:");
        QVERIFY(window.close());
    }
    // On Windows the root, as Explorer takes "c:"; elsewhere a relative name like any other.
    const QString saved = kDriveLetters ? "C:\\" : "c:";
    QCOMPARE(SettingsStore(file).value(kSettingsSection, kLastPathKey), saved);
    Window next(file);
    QCOMPARE(next.folder.box.currentText(), saved);
    QCOMPARE(items(next.folder.box), QStringList({saved}));
}

void TestRecentFolders::shouldKeepWhatOtherWindowsSavedMeanwhile_data()
{
    // Two windows are open on the same store; the first closes, then the
    // second. What the next start-up shows.
    QTest::addColumn<QStringList>("stored");
    // lastPath is written even when empty.
    QTest::addColumn<QString>("lastPath");
    QTest::addColumn<QStringList>("pickedInFirst");
    QTest::addColumn<QString>("typedInFirst");
    QTest::addColumn<QStringList>("pickedInSecond");
    QTest::addColumn<QString>("typedInSecond");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("text");

    // Row 1: both windows restore A, B. The first saves X, T1 on top. The second then saves Y and
    // T2 above what the first saved rather than overwriting it, and its typed T2 becomes the text.
    QTest::newRow("each window's folders, the first's typed one too")
        << QStringList({"A", "B"}) << "A" << QStringList({"X"}) << "T1" << QStringList({"Y"}) << "T2"
        << QStringList({"T2", "Y", "T1", "X", "A", "B"}) << "T2";
    QTest::newRow("full lists: both new folders stay, the oldest go")
        << numbered("F", 20) << "F1" << QStringList({"X"}) << "" << QStringList({"Y"}) << ""
        << QStringList({"F1", "Y", "X"}) + numbered("F", 18).mid(1) << "F1";
    // The first moves C up and saves C, A, B with text A. The second used nothing and must not
    // undo that, so the next start shows A on top of C, B.
    QTest::newRow("a folder the first moved up stays up")
        << QStringList({"A", "B", "C"}) << "A" << QStringList({"C"}) << "" << QStringList() << ""
        << QStringList({"A", "C", "B"}) << "A";
    // X and Y are in both windows, yet each is listed only once.
    QTest::newRow("the same folder in both is listed once")
        << QStringList({"A"}) << "" << QStringList({"X", "Y"}) << "Y" << QStringList({"Y"}) << "X"
        << QStringList({"X", "Y", "A"}) << "X";
    QTest::newRow("case makes another folder")
        << QStringList() << "" << QStringList({"C:\\Logs"}) << "" << QStringList({"c:\\logs"}) << ""
        << QStringList({"c:\\logs", "C:\\Logs"}) << "";
    QTest::newRow("nothing used in either")
        << QStringList({"A", "B", "C"}) << "B" << QStringList() << "" << QStringList() << ""
        << QStringList({"B", "A", "C"}) << "B";
}

void TestRecentFolders::shouldKeepWhatOtherWindowsSavedMeanwhile()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, lastPath);
    QFETCH(QStringList, pickedInFirst);
    QFETCH(QString, typedInFirst);
    QFETCH(QStringList, pickedInSecond);
    QFETCH(QString, typedInSecond);
    QFETCH(QStringList, list);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString file = dir.filePath("store.ini");
    {
        SettingsStore store(file);
        QList<QPair<QString, QString>> recent;
        for (int i = 0; i < stored.size(); ++i)
            recent.append({recentFolderKey(i), stored[i]});
        fillStore(store, recent, &lastPath);
    }
    // Both windows restore before either saves, so each starts from the same stored list.
    Window first(file);
    Window second(file);
    first.use(pickedInFirst, typedInFirst);
    second.use(pickedInSecond, typedInSecond);
    // The first window saves first; the second's save must keep what the first wrote meanwhile.
    QVERIFY(first.close());
    QVERIFY(second.close());

    Window next(file);
    QCOMPARE(items(next.folder.box), list);
    QCOMPARE(next.folder.box.currentText(), text);
}

// Eight windows, each a process of its own, closed together, round after
// round: each picked a folder and typed another. The last to save gives the
// last folder; every other folder of the round is in the recent list, once.
void TestRecentFolders::shouldKeepEveryWindowsFoldersWhenTheyCloseAtOnce()
{
    // Eight processes save to one store in each round.
    constexpr int kWindows = 8;
#ifdef Q_OS_WIN
    // The program's own store: a registry key, a scratch one for the test.
    const QString where = QStringLiteral("HKEY_CURRENT_USER\\Software\\QuorbelLogParser test %1")
                              .arg(QCoreApplication::applicationPid());
    // The subkey path under HKEY_CURRENT_USER, for deleting the scratch key when the test ends.
    const std::wstring subkey = where.mid(QStringLiteral("HKEY_CURRENT_USER\\").size()).toStdWString();
    const auto removeKey = qScopeGuard([&] { RegDeleteTreeW(HKEY_CURRENT_USER, subkey.c_str()); });
    constexpr int kRounds = 10;
    const QString temporary;
#else
    // In memory, as saves on a fast disk: see tst_settingsstore.
    const QFileInfo memory("/dev/shm");
    // /dev/shm is used only when it exists and is writable; otherwise the system temp folder is
    // used.
    QTemporaryDir memoryDir(memory.isDir() && memory.isWritable() ? "/dev/shm/qlp-windows-XXXXXX"
                                                                  : QDir::tempPath() + "/qlp-windows-XXXXXX");
    const QString where = memoryDir.filePath("store.ini");
    QVERIFY(QDir(memoryDir.path()).mkdir("temporary"));
    const QString temporary = memoryDir.filePath("temporary");
    constexpr int kRounds = 40;
#endif
    QStringList lost;
    {
        // Starts the eight processes on `where`; they stay up across all rounds.
        programsatonce::Programs windows(kWindows, {where}, temporary);
        for (int round = 1; round <= kRounds; ++round) {
            // Each window must report "saved" for its close in this round.
            QCOMPARE(windows.round(round), QStringList(QList<QString>(kWindows, "saved")));
            const Window next(where);
            const QStringList list = items(next.folder.box);
            const QString text = next.folder.box.currentText();
            QStringList lostNow;
            QStringList typed;
            for (int window = 1; window <= kWindows; ++window)
                typed << typedIn(window, round);
            // The last folder must be the typed text of one of this round's windows.
            if (!typed.contains(text))
                lostNow << "the last folder: " + text;
            for (int window = 1; window <= kWindows; ++window) {
                if (!list.contains(pickedBy(window, round)))
                    lostNow << pickedBy(window, round);
                // Every typed text except the one that became the last folder must be in the list.
                if (typed[window - 1] != text && !list.contains(typed[window - 1]))
                    lostNow << typed[window - 1];
            }
            // removeDuplicates works on a copy and returns how many were removed, so any nonzero
            // count means a folder was listed twice.
            if (QStringList(list).removeDuplicates() != 0)
                lostNow << "a folder listed twice";
            if (!lostNow.isEmpty())
                lost << QStringLiteral("round %1: %2").arg(round).arg(lostNow.join(", "));
        }
    }
    // Reports how many rounds lost a folder and details the first three.
    QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("%1 of %2 rounds lost a folder; %3")
                                            .arg(lost.size()).arg(kRounds).arg(lost.mid(0, 3).join("; "))));
#ifndef Q_OS_WIN
    // The saves must leave only store.ini behind, and nothing in the temporary folder.
    QCOMPARE(everyName(memoryDir.path()), QStringList{"store.ini"});
    QCOMPARE(everyName(temporary), QStringList());
#endif
}

int main(int argc, char **argv)
{
    // With exactly four arguments and the mode flag, this process is one of the extra windows and
    // does not run the tests.
    if (argc == 4 && qstrcmp(argv[1], programsatonce::kMode) == 0)
        return runAsAnotherWindow(argc, argv);
    // A QApplication, since the tests create QComboBox widgets.
    QApplication app(argc, argv);
    TestRecentFolders test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_recentfolders.moc"
