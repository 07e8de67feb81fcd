/*
 * Qt Test cases that drive the main window through a WindowFixture and check what each button, the
 * close and the start-up do to the file list, the status label, the recorded message boxes and the
 * settings written to disk. Each test builds a temporary log folder, opens the fixture and clicks
 * buttons, then compares model columns and fixture records. The fixture's pump probe runs while a
 * scan or rename pumps events, so a test can click, close or check mid-operation. FirstRowPump
 * holds the real window-system events back until the scan has listed a row. cleanup waits for
 * every top-level widget to be gone before the next test runs.
 */
#include "platform/dirlister.h"
#include "scan/filelistmodel.h"

#include "fixtures.h"
#include "modalanswer.h"
#include "gatedfolder.h"
#include "windowfixture.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>

namespace {

// Reads one column of the "lvFiles" model as display text, row by row; a model with no rows gives
// an empty list.
QStringList column(const WindowFixture &f, int col)
{
    QStringList out;
    const QAbstractItemModel *model = f.child<QTreeView>("lvFiles")->model();
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, col).data().toString();
    return out;
}

void click(const WindowFixture &f, const char *button)
{
    QTest::mouseClick(f.child<QPushButton>(button), Qt::LeftButton);
}

// The real pump, due only once the scan has added a row: whatever the window
// system sends reaches the window at a known point of the scan.
class FirstRowPump : public EventPump
{
public:
    // Never due while files is null or the model has no row. Before the scan lists anything,
    // count() is 0, so queued window-system events wait.
    bool due() const override { return files && files->count() > 0 && EventPump::due(); }
    // Checks due() itself, so a call from the scan loop before the first row delivers nothing.
    void pump() override
    {
        if (due())
            EventPump::pump();
    }

    // Set only after open(), because the model exists once the window is built.
    const FileListModel *files = nullptr;
};

} // namespace

// The window's five events, each running its operation end to end.
class TestFrmMainEvents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void shouldRestoreFoldersAtStartUpWithoutScanning();
    void shouldSaveFoldersWhenClosed();
    void shouldScanTheFolderOnReload();
    void shouldWarnInARealModalBoxOverTheWindow();
    void shouldScanOnlyTheFolderTyped();
    void shouldRenameOnRename();
    void shouldTakePickedFolderWithoutScanning();
    void shouldChangeNothingWhenPickerIsCancelled();
    void shouldStartNothingWhileAnOperationRuns();
    void shouldStopScanAndSaveWhenClosedDuringScan();
    void shouldCloseAtOnceWhileReadsHang();
    void shouldListFilesNotRenamedBeforeClosingDuringRename();
    void shouldWarnWhenSettingsCannotBeSaved();
};

void TestFrmMainEvents::initTestCase()
{
    // Keeps the application alive after a test's window closes, so the tests that follow can open
    // theirs.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestFrmMainEvents::cleanup()
{
    // Polls until no top-level widget is left, so a window or box left open by one test fails here
    // instead of reaching the next.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestFrmMainEvents::shouldRestoreFoldersAtStartUpWithoutScanning()
{
    QTemporaryDir logs;
    writeThreeLogs(logs.path());
    WindowFixture f;
    // The keys leave a gap (01, then 03), and the 03 value equals LastPath. The comparison below
    // expects that folder once, first, then "A".
    f.store.setValue("Recent Patchs", "RecentPath-01", "A");
    f.store.setValue("Recent Patchs", "RecentPath-03", logs.path());
    f.store.setValue("Settings", "LastPath", logs.path());
    f.open();
    QCOMPARE(f.recentList(), QStringList({logs.path(), "A"}));
    QCOMPARE(f.folderBox()->currentText(), logs.path());
    // Start-up scans nothing: the status says Ready and the list is empty.
    QCOMPARE(f.child<QLabel>("lblStatus")->text(), QString("Ready."));
    QCOMPARE(column(f, 0), QStringList());
    QVERIFY(f.messages.shown.isEmpty());
}

void TestFrmMainEvents::shouldSaveFoldersWhenClosed()
{
    WindowFixture f;
    f.store.setValue("Recent Patchs", "RecentPath-01", "A");
    f.store.setValue("Recent Patchs", "RecentPath-02", "B");
    // A key numbered past the list's range; the saved map below keeps it unchanged, while
    // RecentPath-03 is not written at all.
    f.store.setValue("Recent Patchs", "RecentPath-21", "beyond the list");
    f.open();
    f.folderBox()->setEditText("typed");
    QVERIFY(f.window->close());
    QVERIFY(!f.window->isVisible());
    // Reads back what the close wrote to the settings file.
    const QSettings::SettingsMap saved = f.savedOnDisk();
    QCOMPARE(saved.value("Settings/LastPath").toString(), QString("typed"));
    QCOMPARE(saved.value("Recent Patchs/RecentPath-01").toString(), QString("A"));
    QCOMPARE(saved.value("Recent Patchs/RecentPath-02").toString(), QString("B"));
    QCOMPARE(saved.value("Recent Patchs/RecentPath-21").toString(), QString("beyond the list"));
    QVERIFY(!saved.contains("Recent Patchs/RecentPath-03"));
    QVERIFY(f.messages.shown.isEmpty());
}

void TestFrmMainEvents::shouldScanTheFolderOnReload()
{
    QTemporaryDir logs;
    writeThreeLogs(logs.path());
    WindowFixture f;
    f.open();
    f.listFolder(logs.path());
    QCOMPARE(column(f, 0), QStringList({"c.log", "b.log", "a.log"}));
    QCOMPARE(column(f, 2), QStringList({"<NO RENAME, UNKNOWN>", "TESTLog 2017.12.25_14-30-05.txt",
                                        "TESTLog 2018.01.01_00-00-00.txt"}));
    QCOMPARE(f.child<QLabel>("lblStatus")->text(), filesFoundText(3));
    // The maximum and the value are both 3: one step per file, and all three are done.
    QCOMPARE(f.child<QProgressBar>("pbStatus")->maximum(), 3);
    QCOMPARE(f.child<QProgressBar>("pbStatus")->value(), 3);
    // A scanned folder does not enter the recent list during the run.
    QCOMPARE(f.recentList(), QStringList());
    QVERIFY(f.messages.shown.isEmpty());
    QVERIFY(f.window->close());
}

void TestFrmMainEvents::shouldWarnInARealModalBoxOverTheWindow()
{
    WindowFixture f;
    // true leaves the message boxes to the window, so a real QMessageBox appears.
    f.open(true);
    f.folderBox()->setEditText(QString());
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget *owner = nullptr;
    // The handler runs when the box comes up, records its title, text, icon and parent, then
    // presses OK. The flag returned is checked afterwards to prove it ran.
    auto answered = answerNextModal([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        owner = box->parentWidget();
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        box->button(QMessageBox::Ok)->click();
    });
    click(f, "cmdReload");
    QVERIFY(*answered);
    QCOMPARE(title, QString("QuorbelLogParser"));
    QCOMPARE(text, QString("Source folder cannot be empty!"));
    QCOMPARE(icon, QMessageBox::Warning);
    // The box's parent is the window itself.
    QCOMPARE(owner, f.window.get());
    QVERIFY(f.window->close());
}

void TestFrmMainEvents::shouldScanOnlyTheFolderTyped()
{
    // A prefix of an existing folder stays what was typed: no completion
    // turns it into that folder.
    QTemporaryDir logs;
    QVERIFY(QDir(logs.path()).mkdir("Quorbel Logs"));
    writeThreeLogs(logs.filePath("Quorbel Logs"));
    WindowFixture f;
    // The recent list already holds the folder that "Q" is a prefix of, so a completer would have
    // something to offer.
    f.store.setValue("Recent Patchs", "RecentPath-01", logs.filePath("Quorbel Logs"));
    f.open();
    QComboBox *box = f.folderBox();
    box->lineEdit()->clear();
    box->lineEdit()->setFocus();
    const QString typed = logs.path() + "/Q";
    QTest::keyClicks(box->lineEdit(), typed);
    QCOMPARE(box->currentText(), typed);
    // No selected text means nothing was completed inline after the typed "Q".
    QCOMPARE(box->lineEdit()->selectedText(), QString());
    click(f, "cmdReload");
    QCOMPARE(box->currentText(), typed);
    QCOMPARE(f.messages.shown.size(), 1);
    QCOMPARE(f.messages.shown[0].style, MessageStyle::Warning);
    QCOMPARE(f.messages.shown[0].text, kFolderMissingText);
    QCOMPARE(column(f, 0), QStringList());
    // A failed scan leaves the recent list as it was.
    QCOMPARE(f.recentList(), QStringList({logs.filePath("Quorbel Logs")}));
    QVERIFY(f.window->close());
}

void TestFrmMainEvents::shouldRenameOnRename()
{
    QTemporaryDir logs;
    writeThreeLogs(logs.path());
    WindowFixture f;
    f.open();
    f.listFolder(logs.path());
    // Answers the confirmation question with yes.
    f.messages.answers = {true};
    click(f, "cmdRename");
    QVERIFY(!f.messages.shown.isEmpty());
    QCOMPARE(f.messages.shown.first().style, MessageStyle::Question);
    QCOMPARE(QDir(logs.path()).entryList(QDir::Files, QDir::Name),
             QStringList({"TESTLog 2017.12.25_14-30-05.txt", "TESTLog 2018.01.01_00-00-00.txt", "c.log"}));
    // doneText(3, 3, 2, 1) is the status text "Done. 3 files (of 3) processed (2 renamed, 1
    // skipped).", which also appears as the last information box.
    const QString done = doneText(3, 3, 2, 1);
    QCOMPARE(f.child<QLabel>("lblStatus")->text(), done);
    QCOMPARE(f.messages.shown.last().style, MessageStyle::Information);
    QCOMPARE(f.messages.shown.last().text, done);
    QVERIFY(f.window->close());
}

void TestFrmMainEvents::shouldTakePickedFolderWithoutScanning()
{
    QTemporaryDir logs, other;
    writeThreeLogs(logs.path());
    WindowFixture f;
    f.store.setValue("Recent Patchs", "RecentPath-01", "A");
    f.store.setValue("Recent Patchs", "RecentPath-02", QDir::toNativeSeparators(other.path()));
    f.open();
    f.listFolder(logs.path());
    const QStringList rows = column(f, 0);
    // The folder the fixture's picker hands back when asked.
    f.picker.folders = {QDir::toNativeSeparators(other.path())};
    click(f, "cmdSelFolder");
    QCOMPARE(f.picker.prompts, QStringList({"Select folder with Quorbel Logs"}));
    QCOMPARE(f.picker.owners, QList<QWidget *>({f.window.get()}));
    // The picker starts at the folder in the box (it opens there when it exists).
    QCOMPARE(f.picker.startFolders, QStringList({logs.path()}));
    QCOMPARE(f.folderBox()->currentText(), QDir::toNativeSeparators(other.path()));
    // The picked folder goes to the front of the recent list. It was already stored as
    // RecentPath-02 and appears once, giving [other, "A"].
    QCOMPARE(f.recentList(), QStringList({QDir::toNativeSeparators(other.path()), "A"}));
    // Picking does not rescan: the rows and the status are unchanged.
    QCOMPARE(column(f, 0), rows);
    QCOMPARE(f.child<QLabel>("lblStatus")->text(), filesFoundText(3));
    QVERIFY(f.window->close());
}

void TestFrmMainEvents::shouldChangeNothingWhenPickerIsCancelled()
{
    WindowFixture f;
    f.store.setValue("Recent Patchs", "RecentPath-01", "A");
    f.open();
    f.folderBox()->setEditText("typed");
    click(f, "cmdSelFolder");
    QCOMPARE(f.picker.prompts.size(), 1);
    QCOMPARE(f.folderBox()->currentText(), QString("typed"));
    QCOMPARE(f.recentList(), QStringList({"A"}));
    QVERIFY(f.window->close());
}

void TestFrmMainEvents::shouldStartNothingWhileAnOperationRuns()
{
    QTemporaryDir logs;
    writeThreeLogs(logs.path());
    WindowFixture f;
    f.open();
    bool clicked = false;
    // Runs at each pumped frame of the scan. The clicked flag limits the three clicks to the first
    // frame, or every frame would click again.
    f.pump.probe = [&] {
        if (clicked)
            return;
        clicked = true;
        // The click reaches an enabled button, so any refusal comes from the window while the scan
        // runs, not from a disabled button.
        QVERIFY(f.child<QPushButton>("cmdReload")->isEnabled());
        for (const char *button : {"cmdReload", "cmdRename", "cmdSelFolder"})
            click(f, button);
    };
    f.listFolder(logs.path());
    QVERIFY(clicked);
    QVERIFY(f.picker.prompts.isEmpty());
    QVERIFY(f.messages.shown.isEmpty());
    // The first scan ran to its end undisturbed: three rows and its usual status.
    QCOMPARE(column(f, 0).size(), 3);
    QCOMPARE(f.child<QLabel>("lblStatus")->text(), filesFoundText(3));

    // Once the scan is over the buttons work again.
    f.pump.probe = nullptr;
    click(f, "cmdSelFolder");
    QCOMPARE(f.picker.prompts.size(), 1);
    QVERIFY(f.window->close());
}

void TestFrmMainEvents::shouldCloseAtOnceWhileReadsHang()
{
    // A share that stops answering: no read of the scan returns. The close
    // still ends the scan and the window, and the settings are saved.
    QTemporaryDir logs;
    for (const char *name : {"a.log", "b.log", "c.log"})
        writeFile(logs.path(), name, logContent("25.12.2017 14.30.05"));
    // Shared, so the opener lambda and the test hold the same folder. close() holds every read
    // until open() releases them.
    auto share = std::make_shared<GatedFolder>(qlp::fs::Folder::open(QFile::encodeName(logs.path()).toStdString()));
    share->close();
    WindowFixture f;
    EventPump realPump;
    f.open(realPump);
    // Replaces the lister's folder source, so the scan reads through the gated share.
    f.child<DirectoryLister>("lstFiles")->setOpener([share](const QString &) { return share; });
    // Posted before the scan starts; the real pump delivers it while the scan is waiting on reads.
    QCoreApplication::postEvent(f.window->windowHandle(), new QCloseEvent);
    f.listFolder(logs.path());

    QVERIFY(!f.window->isVisible());
    // At least one read was begun before the close ended the scan.
    QVERIFY(share->started() >= 1);
    QCOMPARE(f.savedOnDisk().value("Settings/LastPath").toString(), logs.path());
    // The window goes first; open() then lets the stalled reads finish. The count returning to 1
    // within ten seconds shows nothing else still holds the share.
    f.window.reset();
    share->open(); // the reads end, with no one waiting for them
    QTRY_COMPARE_WITH_TIMEOUT(share.use_count(), long(1), 10000);
}

void TestFrmMainEvents::shouldStopScanAndSaveWhenClosedDuringScan()
{
    // The close comes from the window system while the scan pumps events;
    // the real pump delivers it, at the first frame after the first row is
    // listed (however long the listing and the reads take).
    QTemporaryDir logs;
    for (const char *name : {"a.log", "b.log", "c.log", "d.log", "e.log"})
        writeFile(logs.path(), name, logContent("25.12.2017 14.30.05"));
    WindowFixture f;
    f.store.setValue("Recent Patchs", "RecentPath-01", "A");
    FirstRowPump realPump;
    f.open(realPump);
    // Hooked up after open(), when the list's model exists. The pump stays silent until then.
    realPump.files = dynamic_cast<const FileListModel *>(f.child<QTreeView>("lvFiles")->model());
    QVERIFY(realPump.files);
    QCoreApplication::postEvent(f.window->windowHandle(), new QCloseEvent);
    f.listFolder(logs.path());

    QVERIFY(!f.window->isVisible());
    // The close arrives at the first frame after one row, so only one of the five files is listed.
    QCOMPARE(column(f, 0).size(), 1);
    QCOMPARE(f.child<QLabel>("lblStatus")->text(), filesFoundText(1));
    const QSettings::SettingsMap saved = f.savedOnDisk();
    QCOMPARE(saved.value("Settings/LastPath").toString(), logs.path());
    QCOMPARE(saved.value("Recent Patchs/RecentPath-01").toString(), QString("A"));
    QVERIFY(f.messages.shown.isEmpty());

    // A closed window starts nothing more.
    click(f, "cmdSelFolder");
    QVERIFY(f.picker.prompts.isEmpty());
}

void TestFrmMainEvents::shouldListFilesNotRenamedBeforeClosingDuringRename()
{
    QTemporaryDir logs;
    writeLogsWithATakenName(logs.path());
    WindowFixture f;
    f.open();
    f.listFolder(logs.path());
    auto *status = f.child<QLabel>("lblStatus");
    bool visibleAtWarning = false;
    // Closes the window from inside the rename, once the status names "c.log".
    f.pump.probe = [&] {
        if (status->text().contains("\"c.log\""))
            f.window->close();
    };
    f.messages.answers = {true};
    f.messages.onShow = [&] { visibleAtWarning = f.window->isVisible(); };
    click(f, "cmdRename");

    QVERIFY(!f.window->isVisible());
    // Two boxes: the confirmation, then a warning naming "b.log".
    QCOMPARE(f.messages.shown.size(), 2);
    QCOMPARE(f.messages.shown.last().style, MessageStyle::Warning);
    QVERIFY(f.messages.shown.last().text.contains("\"b.log\""));
    QVERIFY(visibleAtWarning); // told before the window went
    // The folder still holds four files after the interrupted rename.
    QCOMPARE(QDir(logs.path()).entryList(QDir::Files).size(), 4);
}

void TestFrmMainEvents::shouldWarnWhenSettingsCannotBeSaved()
{
    WindowFixture f;
    f.open();
    // A folder where the settings file should be: it cannot be replaced.
    QVERIFY(QDir().mkpath(f.dir.filePath("settings.ini/blocked")));
    f.folderBox()->setEditText("typed");
    QVERIFY(f.window->close());
    // The close reports the failure with a single warning box.
    QCOMPARE(f.messages.shown.size(), 1);
    QCOMPARE(f.messages.shown[0].style, MessageStyle::Warning);
    QCOMPARE(f.messages.shown[0].text, kSettingsNotSavedText);
}

QTEST_MAIN(TestFrmMainEvents)
#include "tst_frmmainevents.moc"
