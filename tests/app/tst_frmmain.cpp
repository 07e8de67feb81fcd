#include "platform/dirlister.h"

#include "windowfixture.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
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
    void shouldUseTahomaOrTheSystemSansSerif();
    void shouldCarryTheProgramIcon();
    void shouldNameControlsForScreenReaders_data();
    void shouldNameControlsForScreenReaders();
    void shouldNeverListTypedText();
};

void TestFrmMain::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestFrmMain::cleanup()
{
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestFrmMain::shouldPlaceEveryControl_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("tooltip");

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
    QCOMPARE(w->parentWidget(), f.window.get());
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
    QCOMPARE(w.maximumSize(), QSize(599, 278));
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    const QPoint screenCentre = w.screen()->availableGeometry().center();
    QVERIFY2((w.geometry().center() - screenCentre).manhattanLength() <= 2,
             qPrintable(QString("window at %1,%2").arg(w.geometry().x()).arg(w.geometry().y())));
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
    QVERIFY(dynamic_cast<DirectoryLister *>(lister));
    QVERIFY(!lister->isWidgetType());
}

void TestFrmMain::shouldUseTahomaOrTheSystemSansSerif()
{
    WindowFixture f;
    f.open();
    const QString expected = QFontDatabase::families().contains("Tahoma")
                                 ? QString("Tahoma")
                                 : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    for (QWidget *w : {static_cast<QWidget *>(f.window.get()), f.child<QWidget>("cmdReload"),
                       f.child<QWidget>("lvFiles"), f.child<QWidget>("lblStatus")}) {
        QCOMPARE(w->font().family(), expected);
        QCOMPARE(w->font().pointSizeF(), 8.25);
    }
}

void TestFrmMain::shouldCarryTheProgramIcon()
{
    WindowFixture f;
    f.open();
    const QIcon icon = f.window->windowIcon();
    QVERIFY(!icon.isNull());
    QVERIFY(!icon.pixmap(32, 32).isNull());
}

void TestFrmMain::shouldNameControlsForScreenReaders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("spoken");

    QTest::newRow("folder box by its label") << "cboFolder" << "Source folder:";
    QTest::newRow("picker button by its tooltip") << "cmdSelFolder" << "Select folder";
    QTest::newRow("file list by its tooltip") << "lvFiles" << "List of files in source folder";
    QTest::newRow("reload button") << "cmdReload" << "Reload List";
    QTest::newRow("rename button") << "cmdRename" << "Rename!";
    QTest::newRow("progress bar") << "pbStatus" << "Progress";
    QTest::newRow("status line") << "lblStatus" << "Status";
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

void TestFrmMain::shouldNeverListTypedText()
{
    WindowFixture f;
    f.store.setValue("Recent Patchs", "RecentPath-01", "C:\\Logs");
    f.open();
    QComboBox *box = f.folderBox();
    box->setFocus();
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), "/typed/folder");
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QCOMPARE(f.recentList(), QStringList({"C:\\Logs"}));
    QCOMPARE(box->currentText(), QString("/typed/folder"));

    // A folder that differs from a listed one only in case stays as typed.
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), "c:\\logs");
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QCOMPARE(box->currentText(), QString("c:\\logs"));
    QCOMPARE(f.recentList(), QStringList({"C:\\Logs"}));
}

QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"
