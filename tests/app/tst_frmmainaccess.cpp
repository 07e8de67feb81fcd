#include "platform/statusline.h"

#include "announcements.h"
#include "fixtures.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <cmath>

namespace {

void openActive(WindowFixture &f, const QPalette *palette = nullptr)
{
    f.open();
    if (palette)
        f.window->setPalette(*palette);
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
}

QTreeView *list(const WindowFixture &f)
{
    return f.child<QTreeView>("lvFiles");
}

StatusLine *statusLine(const WindowFixture &f)
{
    return dynamic_cast<StatusLine *>(f.child<QLabel>("lblStatus"));
}

// What a screen reader reads of each row: its cells' names, then the
// description, which every cell of the row carries alike.
QStringList spokenRows(QTreeView *view)
{
    QAccessibleTableInterface *table = QAccessible::queryAccessibleInterface(view)->tableInterface();
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        QStringList descriptions;
        for (int c = 0; c < table->columnCount(); ++c) {
            QAccessibleInterface *cell = table->cellAt(r, c);
            cells << cell->text(QAccessible::Name);
            descriptions << cell->text(QAccessible::Description);
        }
        descriptions.removeDuplicates();
        rows << cells.join(" | ") + " || " + descriptions.join(" / ");
    }
    return rows;
}

// The relative luminance and contrast ratio of WCAG 2.
double luminance(QRgb colour)
{
    const auto channel = [](int value) {
        const double s = value / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 45));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 45));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(55, 55, 55));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(38, 79, 120));
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    return p;
}

} // namespace

// The window worked from the keyboard and read by a screen reader.
class TestFrmMainAccess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void shouldDescribeEveryRowToScreenReaders();
    void shouldLetTheKeyboardReadEachRowsReason();
    void shouldPressTheFocusedButtonOnEnterAndSpace_data();
    void shouldPressTheFocusedButtonOnEnterAndSpace();
    void shouldNotScanOnEnterInTheFolderBox();
    void shouldAnnounceAScanAndARename();
    void shouldMarkTheFocusPlainly_data();
    void shouldMarkTheFocusPlainly();
};

void TestFrmMainAccess::initTestCase()
{
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestFrmMainAccess::cleanup()
{
    QToolTip::hideText();
    QTRY_VERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestFrmMainAccess::shouldDescribeEveryRowToScreenReaders()
{
    QTemporaryDir logs;
    writeFile(logs.path(), "a.log", logContent("25.12.2017 14.30.05"));
    writeFile(logs.path(), "b.log", logContent("25.12.2017 14.30.05"));
    writeFile(logs.path(), "c.log", logContent("no stamp here"));
    writeFile(logs.path(), "d.log", logContent("01.01.2018 00.00.00"));
    writeFile(logs.path(), "TESTLog 2018.01.01_00-00-00.txt", "x");
    WindowFixture f;
    openActive(f);
    f.listFolder(logs.path());

    QCOMPARE(spokenRows(list(f)), QStringList({
        "TESTLog 2018.01.01_00-00-00.txt | ??? | <ALREADY RENAMED, SKIP> || already has the new form",
        "c.log | ??? | <NO RENAME, UNKNOWN> || no stamp at the start of the first 10 lines",
        "a.log | 2017.12.25 14:30:05 | TESTLog 2017.12.25_14-30-05.txt || ",
        "b.log | 2017.12.25 14:30:05 | Warning: TESTLog 2017.12.25_14-30-05.txt"
        " || the new name is taken: \"a.log\" above gets it first",
        "d.log | 2018.01.01 00:00:00 | Warning: TESTLog 2018.01.01_00-00-00.txt"
        " || the new name is taken: \"TESTLog 2018.01.01_00-00-00.txt\" in this folder already has it",
    }));
    QVERIFY(f.window->close());
}

void TestFrmMainAccess::shouldLetTheKeyboardReadEachRowsReason()
{
    QTemporaryDir logs;
    writeThreeLogs(logs.path());
    WindowFixture f;
    openActive(f);
    f.listFolder(logs.path());
    QTreeView *view = list(f);
    // The cell a screen reader is told has the focus.
    const auto focused = [view] {
        QAccessibleInterface *cell = QAccessible::queryAccessibleInterface(view)->focusChild();
        return cell ? cell->text(QAccessible::Name) : QString("<none>");
    };
    QStringList heard;

    // Tab from the picker button into the list: the first row is in hand
    // and shows what its tooltip says.
    auto *picker = f.child<QPushButton>("cmdSelFolder");
    picker->setFocus(Qt::TabFocusReason);
    QTest::keyClick(picker, Qt::Key_Tab);
    QVERIFY(view->hasFocus());
    QCOMPARE(view->currentIndex().row(), 0);
    QTRY_COMPARE(QToolTip::text(), QString("c.log\nno stamp at the start of the first 10 lines"));
    heard << focused();

    QTest::keyClick(view, Qt::Key_Down);
    QTRY_COMPARE(QToolTip::text(), QString("b.log"));
    heard << focused();
    QTest::keyClick(view, Qt::Key_Up);
    QTRY_COMPARE(QToolTip::text(), QString("c.log\nno stamp at the start of the first 10 lines"));
    heard << focused();

    // Left and Right go from cell to cell of the row, and no further.
    const QList<int> keys = {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left};
    QList<int> columns;
    for (const int key : keys) {
        QTest::keyClick(view, Qt::Key(key));
        columns << view->currentIndex().column();
        heard << focused();
        QCOMPARE(view->currentIndex().row(), 0);
    }
    QCOMPARE(columns, QList<int>({1, 2, 2, 1}));
    // A screen reader hears each cell the focus goes to, and reads its row's reason.
    QCOMPARE(heard, QStringList({"c.log", "b.log", "c.log", "???", "<NO RENAME, UNKNOWN>", "<NO RENAME, UNKNOWN>", "???"}));
    QCOMPARE(QAccessible::queryAccessibleInterface(view)->focusChild()->text(QAccessible::Description),
             QString("no stamp at the start of the first 10 lines"));
    QVERIFY(f.window->close());
}

void TestFrmMainAccess::shouldPressTheFocusedButtonOnEnterAndSpace_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    for (const char *button : {"cmdSelFolder", "cmdReload", "cmdRename"}) {
        QTest::newRow(qPrintable(QString("%1, Return").arg(button))) << button << int(Qt::Key_Return);
        QTest::newRow(qPrintable(QString("%1, Enter").arg(button))) << button << int(Qt::Key_Enter);
        QTest::newRow(qPrintable(QString("%1, Space").arg(button))) << button << int(Qt::Key_Space);
    }
}

void TestFrmMainAccess::shouldPressTheFocusedButtonOnEnterAndSpace()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QTemporaryDir logs;
    writeThreeLogs(logs.path());
    WindowFixture f;
    openActive(f);
    f.folderBox()->setEditText(logs.path());
    auto *pressed = f.child<QPushButton>(qPrintable(button));
    pressed->setFocus(Qt::TabFocusReason);
    QVERIFY(pressed->hasFocus());
    QTest::keyClick(pressed, Qt::Key(key));

    // Each button's click, and only that.
    const QString status = f.child<QLabel>("lblStatus")->text();
    if (button == "cmdSelFolder") {
        QCOMPARE(f.picker.prompts.size(), 1);
        QCOMPARE(status, QString("Ready."));
    } else if (button == "cmdReload") {
        QVERIFY(f.picker.prompts.isEmpty());
        QCOMPARE(status, QString("Ready. 3 files found."));
    } else {
        QVERIFY(f.picker.prompts.isEmpty());
        QCOMPARE(f.messages.shown.size(), 1);
        QCOMPARE(f.messages.shown[0].text, QString("The file list is empty! Nothing to process!"));
    }
    if (button != "cmdRename")
        QVERIFY(f.messages.shown.isEmpty());
    QVERIFY(f.window->close());
}

void TestFrmMainAccess::shouldNotScanOnEnterInTheFolderBox()
{
    QTemporaryDir logs;
    writeThreeLogs(logs.path());
    WindowFixture f;
    openActive(f);
    QLineEdit *edit = f.folderBox()->lineEdit();
    edit->setFocus(Qt::TabFocusReason);
    edit->clear();
    QTest::keyClicks(edit, logs.path());
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
        QTest::keyClick(edit, key);
    QCOMPARE(f.child<QLabel>("lblStatus")->text(), QString("Ready."));
    QCOMPARE(list(f)->model()->rowCount(), 0);
    QVERIFY(f.messages.shown.isEmpty());
    QCOMPARE(f.folderBox()->currentText(), logs.path());
    QVERIFY(f.window->close());
}

void TestFrmMainAccess::shouldAnnounceAScanAndARename()
{
    QTemporaryDir logs;
    writeThreeLogs(logs.path());
    WindowFixture f;
    openActive(f);
    StatusLine *line = statusLine(f);
    QVERIFY(line);
    // The clock moves a tenth of a second a frame (more frames come while a
    // read is slow: the test holds however many there are).
    qint64 now = 1000000;
    line->setClock([&now] { return now; });
    Announcements heard(*line);
    QList<qint64> toldAt;
    const auto told = [&] {
        const QStringList inserted = heard.inserted();
        while (toldAt.size() < inserted.size())
            toldAt << now;
    };
    f.pump.probe = [&] {
        now += 100;
        told();
    };

    f.listFolder(logs.path());
    told();
    now += StatusLine::kAnnounceIntervalMs;
    line->announcePending();
    told();
    // The first text of the scan is told at once, its last once its time has come.
    QCOMPARE(heard.inserted().first(), QString("Parsing: \"a.log\"..."));
    QCOMPARE(heard.inserted().last(), QString("Ready. 3 files found."));

    f.messages.answers = {true};
    QTest::mouseClick(f.child<QPushButton>("cmdRename"), Qt::LeftButton);
    told();
    now += StatusLine::kAnnounceIntervalMs;
    line->announcePending();
    told();
    const QStringList inserted = heard.inserted();
    QCOMPARE(inserted.first(), QString("Parsing: \"a.log\"..."));
    QCOMPARE(inserted.last(), QString("Done. 3 files (of 3) processed (2 renamed, 1 skipped)."));
    for (qsizetype k = 1; k < toldAt.size(); ++k)
        QVERIFY2(toldAt[k] - toldAt[k - 1] >= StatusLine::kAnnounceIntervalMs,
                 qPrintable(QString("\"%1\" told %2 ms after the one before")
                                .arg(inserted[k]).arg(toldAt[k] - toldAt[k - 1])));
    // Each announcement replaces the text told before it.
    QStringList replaced;
    for (const QString &event : heard.told) {
        if (event.startsWith("remove: "))
            replaced << event.mid(8);
    }
    // (the first replaces the start-up text)
    QCOMPARE(replaced, QStringList({"Ready."}) + inserted.mid(0, inserted.size() - 1));
    QVERIFY(f.window->close());
}

void TestFrmMainAccess::shouldMarkTheFocusPlainly_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("dark");
    for (const bool dark : {false, true}) {
        for (const char *control : {"cboFolder", "cmdSelFolder", "lvFiles", "row", "cmdReload", "cmdRename"})
            QTest::newRow(qPrintable(QString("%1, %2").arg(control, dark ? "dark" : "light"))) << control << dark;
    }
}

void TestFrmMainAccess::shouldMarkTheFocusPlainly()
{
    // The mark must show as plainly as a line two pixels wide around the
    // control (or the cell in hand): that many pixels differ from the
    // unfocused look at a contrast of 3:1 at least, but for the few where a
    // letter's own pixels touch the line.
    QFETCH(QString, control);
    QFETCH(bool, dark);
    QTemporaryDir logs;
    writeThreeLogs(logs.path());
    WindowFixture f;
    const QPalette palette = dark ? darkPalette() : QPalette();
    openActive(f, dark ? &palette : nullptr);
    QTreeView *view = list(f);
    QWidget *target = nullptr;
    QRect area; // in the target's coordinates
    if (control == "row") {
        f.listFolder(logs.path());
        view->setFocus(Qt::TabFocusReason);
        QTest::keyClick(view, Qt::Key_Down); // the second row, selected
        target = view->viewport();
        area = view->visualRect(view->currentIndex());
    } else if (control == "lvFiles") {
        target = view->viewport(); // empty: the whole list shows the focus
        area = target->rect();
    } else {
        target = f.child<QWidget>(qPrintable(control));
        area = target->rect();
    }
    QWidget *focusTarget = control == "row" ? static_cast<QWidget *>(view) : control == "lvFiles" ? view : target;
    QWidget *elsewhere = control == "cmdRename" ? f.child<QWidget>("cmdReload") : f.child<QWidget>("cmdRename");

    elsewhere->setFocus(Qt::TabFocusReason);
    QVERIFY(!focusTarget->hasFocus());
    const QImage without = target->grab().toImage();
    focusTarget->setFocus(Qt::TabFocusReason);
    QVERIFY(focusTarget->hasFocus());
    const QImage with = target->grab().toImage();
    QToolTip::hideText();

    const qreal ratio = with.devicePixelRatio();
    const QRect pixels(QPointF(area.topLeft()).toPoint() * ratio, area.size() * ratio);
    int plain = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            if (contrast(with.pixel(x, y), without.pixel(x, y)) >= 3.0)
                ++plain;
        }
    }
    const int lineWidth = qRound(2 * ratio);
    const int needed = (2 * lineWidth * (pixels.width() + pixels.height()) - 4 * lineWidth * lineWidth) * 95 / 100;
    QVERIFY2(plain >= needed, qPrintable(QString("%1 of %2 pixels").arg(plain).arg(needed)));
    QVERIFY(f.window->close());
}

QTEST_MAIN(TestFrmMainAccess)
#include "tst_frmmainaccess.moc"
