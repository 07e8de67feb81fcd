/*
 * Checks the main window as the user and a screen reader meet it. Each test builds a fresh
 * WindowFixture, opens the window, finds controls by object name and compares geometry, captions,
 * tooltips, fonts, list columns, icons and accessibility names and roles. Several tests first fill
 * a temporary folder and list it through the fixture, so that the status line, row tooltips and
 * icons come from a real scan. initTestCase keeps the application alive when a window closes, and
 * cleanup waits until every top-level widget is gone, so each test starts with none.
 */
#include "platform/dirlister.h"
#include "platform/statusline.h"
#include "rename/renamerun.h"
#include "scan/folderscan.h"

#include "windowfixture.h"

#include <QAccessible>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QTreeView>

// The window as it looks: layout, captions, tooltips, list columns, font,
// icon, and the names a screen reader gives its controls.
class TestFrmMain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void shouldPlaceEveryControl_data();
    void shouldPlaceEveryControl();
    void shouldBeAFixedCentredWindowWithoutMaximize();
    void shouldShowThreeColumnsOfFiles();
    void shouldKeepTheDirectoryListerInvisible();
    void shouldUseTahomaOrANarrowerFace();
    void shouldShowEveryCaptionInFull_data();
    void shouldShowEveryCaptionInFull();
    void shouldShowEveryStatusInFullOrShortenItsFileName();
    void shouldCarryTheProgramIcon();
    void shouldNameControlsForScreenReaders_data();
    void shouldNameControlsForScreenReaders();
    void shouldExposeTheWindowAsAFrameNamedByItsCaption();
    void shouldLetScreenReadersReadTheStatusAsItChanges();
    void shouldShowEachRowsNameAndReasonOnHover();
    void shouldShowAWarningIconBesideATakenName();
    void shouldNeverListTypedText();
};

void TestFrmMain::initTestCase()
{
    // Without this, the first fixture's window closing would quit the application and end the
    // whole run.
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestFrmMain::cleanup()
{
    // QTRY_VERIFY keeps the event loop turning until deferred deletions finish; a window still
    // alive after a short while fails the test that left it.
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestFrmMain::shouldPlaceEveryControl_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tooltip");

    // Rectangles are given in twips and divided by 15 below; for example, lblFolder 60, 60, 1095,
    // 255 becomes 4, 4, 73, 17 pixels.
    QTest::newRow("lblFolder") << "lblFolder" << "QLabel" << QRect(60, 60, 1095, 255) << "Source folder:" << "";
    QTest::newRow("cboFolder") << "cboFolder" << "QComboBox" << QRect(1140, 0, 7455, 315) << ""
                               << "Folder to process files";
    QTest::newRow("cmdSelFolder") << "cmdSelFolder" << "QPushButton" << QRect(8640, 0, 315, 315) << "..."
                                  << "Select folder";
    QTest::newRow("lvFiles") << "lvFiles" << "QTreeView" << QRect(60, 360, 8895, 3375) << ""
                             << "List of files in source folder";
    QTest::newRow("pbStatus") << "pbStatus" << "QProgressBar" << QRect(60, 3780, 5655, 195) << "" << "";
    QTest::newRow("lblStatus") << "lblStatus" << "QLabel" << QRect(60, 3960, 5655, 195) << "Ready." << "";
    QTest::newRow("cmdReload") << "cmdReload" << "QPushButton" << QRect(5760, 3780, 1575, 375) << "Reload List"
                               << "Load (or reload) list of files in selected folder";
    QTest::newRow("cmdRename") << "cmdRename" << "QPushButton" << QRect(7380, 3780, 1575, 375) << "Rename!"
                               << "Start renaming of files in loaded list";
}

void TestFrmMain::shouldPlaceEveryControl()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, twips);
    QFETCH(QString, caption);
    QFETCH(QString, tooltip);
    WindowFixture f;
    f.open();
    auto *w = f.child<QWidget>(qPrintable(name));
    QVERIFY(w);
    QCOMPARE(QString(w->metaObject()->className()), kind);
    // Every control sits directly on the window, with no container widget in between.
    QCOMPARE(w->parentWidget(), f.window.get());
    // Integer division by 15, for example for cboFolder: 1140 gives 76, 7455 gives 497 and 315
    // gives 21.
    QCOMPARE(w->geometry(), QRect(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15));
    QVERIFY(w->isVisible());
    QCOMPARE(w->toolTip(), tooltip);
    if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), caption);
    if (auto *button = qobject_cast<QPushButton *>(w)) {
        QCOMPARE(button->text(), caption);
        QVERIFY(button->isEnabled());
    }
    if (auto *bar = qobject_cast<QProgressBar *>(w))
        QVERIFY(!bar->isTextVisible());
    if (auto *box = qobject_cast<QComboBox *>(w)) {
        QVERIFY(box->isEditable());
        // With NoInsert, pressing Return in the box never adds the typed text as an entry;
        // shouldNeverListTypedText relies on this.
        QCOMPARE(box->insertPolicy(), QComboBox::NoInsert);
    }
}

void TestFrmMain::shouldBeAFixedCentredWindowWithoutMaximize()
{
    WindowFixture f;
    f.open();
    FrmMain &w = *f.window;
    QCOMPARE(w.windowTitle(), QString("Quorbel KST-12-6-2 Logs Parser (Rename)"));
    QCOMPARE(w.size(), QSize(599, 278));
    QCOMPARE(w.minimumSize(), QSize(599, 278));
    // Equal minimum and maximum sizes keep the window from being resized.
    QCOMPARE(w.maximumSize(), QSize(599, 278));
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    const QPoint screenCentre = w.screen()->availableGeometry().center();
    // A tolerance of 2 pixels, counted in x plus y, absorbs rounding when the window is centred on
    // an odd-sized screen area.
    QVERIFY2((w.geometry().center() - screenCentre).manhattanLength() <= 2,
             qPrintable(QString("window at %1,%2").arg(w.geometry().x()).arg(w.geometry().y())));
    // At 15 twips per pixel, 8985 gives 599 and 4170 gives 278, the window size checked above.
    QCOMPARE(FrmMain::px(8985), 599);
    QCOMPARE(FrmMain::px(4170), 278);
}

void TestFrmMain::shouldShowThreeColumnsOfFiles()
{
    WindowFixture f;
    f.open();
    auto *view = f.child<QTreeView>("lvFiles");
    QVERIFY(view->model());
    QCOMPARE(view->model()->columnCount(), 3);
    const QStringList headers = {"Source File Name", "Date & Time", "New File Name"};
    // These widths are rounded to the nearest pixel rather than truncated: 2800 / 15 is 186.7 and
    // is expected as 187.
    const QList<int> widths = {133, 187, 247}; // 2000, 2800 and 3700 twips
    for (int column = 0; column < 3; ++column) {
        QCOMPARE(view->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
        QCOMPARE(view->columnWidth(column), widths[column]);
    }
    QVERIFY(!view->rootIsDecorated());
    QVERIFY(view->uniformRowHeights());
    QVERIFY(!view->header()->isHidden());
    QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void TestFrmMain::shouldKeepTheDirectoryListerInvisible()
{
    WindowFixture f;
    f.open();
    QObject *lister = f.window->findChild<QObject *>("lstFiles");
    QVERIFY(lister);
    // The lister must be a DirectoryLister that is not a widget, which also keeps it out of the
    // accessible child count of 8 below.
    QVERIFY(dynamic_cast<DirectoryLister *>(lister));
    QVERIFY(!lister->isWidgetType());
}

void TestFrmMain::shouldUseTahomaOrANarrowerFace()
{
    WindowFixture f;
    f.open();
    // The set-up installs the narrower face; Tahoma wins where it is present.
    const QString expected = QFontDatabase::families().contains("Tahoma") ? QString("Tahoma")
                                                                          : QString("Liberation Sans");
    // A run set up with one face on purpose names it, so that a missing
    // Tahoma cannot pass as the fallback.
    const QString installed = qEnvironmentVariable("QLP_TEST_FACE");
    // When the environment names a face, the expectation must match it exactly, so a run meant for
    // one face fails rather than passing on the other.
    if (!installed.isEmpty())
        QCOMPARE(expected, installed);
    for (QWidget *w : {static_cast<QWidget *>(f.window.get()), f.child<QWidget>("cmdReload"),
                       f.child<QWidget>("lvFiles"), f.child<QWidget>("lblStatus")}) {
        // QFontInfo reports the family actually resolved, not merely the family requested.
        QCOMPARE(QFontInfo(w->font()).family(), expected);
        QCOMPARE(w->font().pointSizeF(), 8.25);
    }
}

void TestFrmMain::shouldShowEveryCaptionInFull_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("column"); // a list column's header, or -1 for the control's own caption
    for (const char *name : {"lblFolder", "cmdSelFolder", "cmdReload", "cmdRename", "lblStatus"})
        QTest::newRow(name) << name << -1;
    QTest::newRow("Source File Name") << "lvFiles" << 0;
    QTest::newRow("Date & Time") << "lvFiles" << 1;
    QTest::newRow("New File Name") << "lvFiles" << 2;
}

void TestFrmMain::shouldShowEveryCaptionInFull()
{
    QFETCH(QString, name);
    QFETCH(int, column);
    WindowFixture f;
    f.open();
    auto *w = f.child<QWidget>(qPrintable(name));
    const QFontMetrics metrics(w->font());
    QString caption;
    int room = 0;
    if (column >= 0) {
        auto *view = static_cast<QTreeView *>(w);
        caption = view->model()->headerData(column, Qt::Horizontal).toString();
        // The room is the section width less the header margin on each side.
        room = view->header()->sectionSize(column) - 2 * w->style()->pixelMetric(QStyle::PM_HeaderMargin);
    } else if (auto *label = qobject_cast<QLabel *>(w)) {
        caption = label->text();
        room = label->contentsRect().width();
    } else {
        auto *button = static_cast<QPushButton *>(w);
        caption = button->text();
        // The room is the button width less the frame width on each side.
        room = button->width() - 2 * w->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    }
    QVERIFY(!caption.isEmpty());
    QVERIFY2(metrics.horizontalAdvance(caption) <= room,
             qPrintable(QString("%1 px for %2 px").arg(metrics.horizontalAdvance(caption)).arg(room)));
    // The text's line height must also fit inside the control's height.
    QVERIFY2(metrics.height() <= w->height(), qPrintable(QString("%1 px high").arg(metrics.height())));
}

void TestFrmMain::shouldShowEveryStatusInFullOrShortenItsFileName()
{
    WindowFixture f;
    f.open();
    auto *line = f.child<StatusLine>("lblStatus");
    QVERIFY(line);
    // The longest texts without a file name, for folders of 100,000 and 250,000 files, fit whole.
    for (const QString &text : {doneText(100000, 100000, 50000, 50000), doneText(250000, 250000, 125000, 125000),
                                filesFoundText(250000), kNoFilesText}) {
        showStatus(line, text);
        QVERIFY2(line->shownText() == text,
                 qPrintable(QString("%1 px for %2 px: %3").arg(QFontMetrics(line->font()).horizontalAdvance(text))
                                .arg(line->contentsRect().width()).arg(line->shownText())));
        // Measured in the font the line actually draws with, at sub-pixel precision, so a
        // fractional overrun still fails.
        QVERIFY(QFontMetricsF(line->shownFont()).horizontalAdvance(text) <= line->contentsRect().width());
    }
    const QString name = "KST-12-6-2 measurement of the left rear axle, long run, second attempt.log";
    const QString text = renamingStatusText(name, "TESTLog 2017.12.25_14-30-05.txt");
    // Naming the file names in the call lets the line shorten inside them instead of cutting the
    // end of the text.
    showStatus(line, text, {name, "TESTLog 2017.12.25_14-30-05.txt"});
    const QString shown = line->shownText();
    // The start of the long name survives, an ellipsis replaces the middle, and the tail from the
    // quote before "to" onward stays whole.
    QVERIFY2(shown.startsWith("Renaming \"KST-12-6-") && shown.endsWith("\" to \"TESTLog 2017.12.25_14-30-05.txt\"..."),
             qPrintable(shown));
    QVERIFY(shown.contains(QChar(0x2026)));
    QVERIFY(QFontMetrics(line->font()).horizontalAdvance(shown) <= line->contentsRect().width());
    // A screen reader still gets the full text even while the visible text is shortened.
    QCOMPARE(QAccessible::queryAccessibleInterface(line)->text(QAccessible::Name), text);
}

void TestFrmMain::shouldCarryTheProgramIcon()
{
    WindowFixture f;
    f.open();
    const QIcon icon = f.window->windowIcon();
    QVERIFY(!icon.isNull());
    // A non-null icon must also yield a 32×32 pixmap, which proves it holds an image at that size.
    QVERIFY(!icon.pixmap(32, 32).isNull());
}

void TestFrmMain::shouldNameControlsForScreenReaders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("spoken");

    // Each row pairs a control with the name a screen reader must say; the row titles tell where
    // that name comes from.
    QTest::newRow("folder box by its label") << "cboFolder" << "Source folder:";
    QTest::newRow("picker button by its tooltip") << "cmdSelFolder" << "Select folder";
    QTest::newRow("file list by its tooltip") << "lvFiles" << "List of files in source folder";
    QTest::newRow("reload button") << "cmdReload" << "Reload List";
    QTest::newRow("rename button") << "cmdRename" << "Rename!";
    QTest::newRow("progress bar") << "pbStatus" << "Progress";
    QTest::newRow("status line by its text") << "lblStatus" << "Ready.";
}

void TestFrmMain::shouldNameControlsForScreenReaders()
{
    QFETCH(QString, name);
    QFETCH(QString, spoken);
    WindowFixture f;
    f.open();
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(f.child<QWidget>(qPrintable(name)));
    QVERIFY(face);
    QCOMPARE(face->text(QAccessible::Name), spoken);
}

void TestFrmMain::shouldExposeTheWindowAsAFrameNamedByItsCaption()
{
    WindowFixture f;
    f.open();
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(f.window.get());
    QVERIFY(face);
    QCOMPARE(face->role(), QAccessible::Window);
    QCOMPARE(face->text(QAccessible::Name), QString("Quorbel KST-12-6-2 Logs Parser (Rename)"));
    // The count of 8 equals the eight rows of shouldPlaceEveryControl_data.
    QCOMPARE(face->childCount(), 8); // every control; the directory lister is no widget
}

void TestFrmMain::shouldLetScreenReadersReadTheStatusAsItChanges()
{
    // The two files are left empty, so neither is read for a stamp; only the status and progress
    // changes are observed.
    QTemporaryDir logs;
    for (const char *name : {"a.log", "b.log"}) {
        QFile file(logs.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    WindowFixture f;
    f.open();
    auto *status = f.child<QWidget>("lblStatus");
    auto *bar = f.child<QWidget>("pbStatus");
    // What is read at every frame; a frame that comes while the listing or a
    // read is still under way shows the same again: what is heard is each change.
    QStringList heard;
    // Records the status name and the bar's value together, appending only when they differ from
    // the last entry, so frames that repeat a state add nothing.
    const auto listen = [&] {
        const QString now = QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name)
                            + QString(" %1").arg(QAccessible::queryAccessibleInterface(bar)->valueInterface()
                                                     ->currentValue().toInt());
        if (heard.isEmpty() || heard.last() != now)
            heard << now;
    };
    listen();
    // From here on, listen runs at each frame the fixture's pump delivers while the folder is
    // listed.
    f.pump.probe = listen;
    f.listFolder(logs.path());
    // The final status is appended by hand, without a bar value, after listing ends.
    heard << QAccessible::queryAccessibleInterface(status)->text(QAccessible::Name);
    // The expected sequence is ready with the bar at 0, one parsing status per file with the bar
    // at 1 and then 2, and finally the count of files found.
    QCOMPARE(heard, QStringList({"Ready. 0", "Parsing: \"a.log\"... 1", "Parsing: \"b.log\"... 2", "Ready. 2 files found."}));
    // The bar's accessible name stays fixed while its value changes.
    QCOMPARE(QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Name), QString("Progress"));
}

void TestFrmMain::shouldShowEachRowsNameAndReasonOnHover()
{
    QTemporaryDir logs;
    const QString longName = "KST-12-6-2 measurement of the left rear axle, second attempt.log";
    for (const QString &name : {longName, QString("b.log")}) {
        QFile file(logs.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each file gets 3000 bytes of 'x', which is more than 2048 and so big enough to be read,
        // yet has no line that begins with a stamp; the row's reason is therefore the no-stamp
        // one.
        file.write(QByteArray(3000, 'x'));
    }
    WindowFixture f;
    f.open();
    f.listFolder(logs.path());
    auto *view = f.child<QTreeView>("lvFiles");
    const QModelIndex first = view->model()->index(0, 0);
    QCOMPARE(first.data().toString(), longName);

    const QPoint at = view->visualRect(first).center();
    QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &help);
    // A row's tooltip is its full name, a newline and its reason.
    QTRY_COMPARE(QToolTip::text(), longName + "\nno stamp at the start of the first 10 lines");
    QToolTip::hideText();

    // Below the rows, the list's own tooltip.
    const QPoint below(at.x(), view->visualRect(view->model()->index(1, 0)).bottom() + 20);
    // A point 20 pixels below the second row hits no row, so the hover must fall back to the
    // view's own tooltip.
    QVERIFY(!view->indexAt(below).isValid());
    QHelpEvent helpBelow(QEvent::ToolTip, below, view->viewport()->mapToGlobal(below));
    QApplication::sendEvent(view->viewport(), &helpBelow);
    QTRY_COMPARE(QToolTip::text(), QString("List of files in source folder"));
    QToolTip::hideText();
}

void TestFrmMain::shouldShowAWarningIconBesideATakenName()
{
    QTemporaryDir logs;
    for (const char *name : {"a.log", "b.log"}) {
        QFile file(logs.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Both files start with the same stamp, so both want the same new name. The row above gets
        // it, and the second row is marked as taken.
        file.write("25.12.2017 14.30.05\r\n" + QByteArray(3000, 'x'));
    }
    WindowFixture f;
    f.open();
    f.listFolder(logs.path());
    const QAbstractItemModel *model = f.child<QTreeView>("lvFiles")->model();
    // Only the losing row, row 1, carries the warning icon in the new-name column.
    QVERIFY(model->index(0, 2).data(Qt::DecorationRole).isNull());
    const QIcon icon = model->index(1, 2).data(Qt::DecorationRole).value<QIcon>();
    QVERIFY(!icon.isNull());
    QVERIFY(!icon.pixmap(16, 16).isNull());
}

void TestFrmMain::shouldNeverListTypedText()
{
    WindowFixture f;
    // The store is seeded with one recent folder before the window opens and restores it.
    f.store.setValue("Recent Patchs", "RecentPath-01", "C:\\Logs");
    f.open();
    QComboBox *box = f.folderBox();
    box->setFocus();
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), "/typed/folder");
    // Return commits the typed text, yet the recent list must stay exactly as restored.
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QCOMPARE(f.recentList(), QStringList({"C:\\Logs"}));
    QCOMPARE(box->currentText(), QString("/typed/folder"));

    // A folder that differs from a listed one only in case stays as typed.
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), "c:\\logs");
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    // A typed name that matches a listed entry except for case is kept as typed, not swapped for
    // the listed entry.
    QCOMPARE(box->currentText(), QString("c:\\logs"));
    QCOMPARE(f.recentList(), QStringList({"C:\\Logs"}));
}

// Creates the QApplication and runs every private slot of TestFrmMain in declaration order, each
// data-driven test once per row.
QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
