#include "app/filelistview.h"
#include "platform/statusline.h"

#include "announcements.h"
#include "fixtures.h"
#include "focusmarks.h"
#include "modalanswer.h"
#include "stampedinput.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <cmath>

namespace {

// Opens the window and makes it the active one; `realBoxes` leaves the
// message boxes to the window.
void openActive(WindowFixture &f, const QPalette *palette = nullptr, bool realBoxes = false)
{
    f.open(realBoxes);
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
// description of its first cell; the other cells do not repeat it.
QStringList spokenRows(QTreeView *view)
{
    QAccessibleTableInterface *table = QAccessible::queryAccessibleInterface(view)->tableInterface();
    QStringList rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c) {
            QAccessibleInterface *cell = table->cellAt(r, c);
            cells << cell->text(QAccessible::Name);
            if (c > 0 && !cell->text(QAccessible::Description).isEmpty())
                cells << "(again: " + cell->text(QAccessible::Description) + ")";
        }
        rows << cells.join(" | ") + " || " + table->cellAt(r, 0)->text(QAccessible::Description);
    }
    return rows;
}

// The focus events the list sends of its own, by the name of what has the focus.
struct FocusEvents
{
    explicit FocusEvents(FileListView *view)
    {
        view->setTeller([this](QAccessibleEvent *event) {
            if (event->type() == QAccessible::Focus)
                told << event->accessibleInterface()->text(QAccessible::Name);
        });
    }
    QStringList told;
};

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
    void shouldLeaveTheFocusOnTheRowTabbedTo_data();
    void shouldLeaveTheFocusOnTheRowTabbedTo();
    void shouldSayTheListIsEmpty();
    void shouldPressTheFocusedButtonOnEnterAndSpace_data();
    void shouldPressTheFocusedButtonOnEnterAndSpace();
    void shouldNotScanOnEnterInTheFolderBox();
    void shouldSpeakTheResultAndStepsOfLongWork();
    void shouldLeaveTheRenamesEndToTheSummaryBox();
    void shouldStartNoRunOnAKeyPressedWhileTheLastBoxWasUp();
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
    // The cell a screen reader is told has the focus, and its description.
    const auto focused = [view] {
        QAccessibleInterface *cell = QAccessible::queryAccessibleInterface(view)->focusChild();
        if (!cell)
            return QString("<none>");
        const QString description = cell->text(QAccessible::Description);
        return cell->text(QAccessible::Name) + (description.isEmpty() ? QString() : " / " + description);
    };
    QStringList heard;

    // Tab from the picker button into the list: the first row is in hand
    // and shows what its tooltip says.
    auto *picker = f.child<QPushButton>("cmdSelFolder");
    picker->setFocus(Qt::TabFocusReason);
    QTest::keyClick(picker, Qt::Key_Tab);
    QVERIFY(view->hasFocus());
    QCOMPARE(view->currentIndex().row(), 0);
    // Shown, and still shown once every event of the focus change is through.
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QString("c.log\nno stamp at the start of the first 10 lines"));
    QCoreApplication::processEvents();
    QVERIFY(QToolTip::isVisible());
    heard << focused();

    QTest::keyClick(view, Qt::Key_Down);
    QTRY_COMPARE(QToolTip::text(), QString("b.log"));
    heard << focused();
    QTest::keyClick(view, Qt::Key_Up);
    QTRY_COMPARE(QToolTip::text(), QString("c.log\nno stamp at the start of the first 10 lines"));
    heard << focused();

    // Left and Right go from cell to cell of the row, and no further; the
    // row's reason is not read again on each cell.
    const QList<int> keys = {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left};
    QList<int> columns;
    for (const int key : keys) {
        QTest::keyClick(view, Qt::Key(key));
        columns << view->currentIndex().column();
        heard << focused();
        QCOMPARE(view->currentIndex().row(), 0);
    }
    QCOMPARE(columns, QList<int>({1, 2, 2, 1}));
    // A row reached from another one is read with its reason, whichever cell is in hand.
    QTest::keyClick(view, Qt::Key_Down);
    heard << focused();
    QTest::keyClick(view, Qt::Key_Up);
    heard << focused();
    QCOMPARE(heard, QStringList({"c.log / no stamp at the start of the first 10 lines", "b.log",
                                 "c.log / no stamp at the start of the first 10 lines", "???", "<NO RENAME, UNKNOWN>",
                                 "<NO RENAME, UNKNOWN>", "???", "2017.12.25 14:30:05",
                                 "??? / no stamp at the start of the first 10 lines"}));
    QVERIFY(f.window->close());
}

void TestFrmMainAccess::shouldLeaveTheFocusOnTheRowTabbedTo_data()
{
    QTest::addColumn<bool>("backwards");
    QTest::newRow("Tab") << false;
    QTest::newRow("Shift+Tab") << true;
}

void TestFrmMainAccess::shouldLeaveTheFocusOnTheRowTabbedTo()
{
    // The list as a whole tells of its focus after the row has: the row is
    // told again once that is done, so that a screen reader stays on the row
    // and reads it. (Only this last is seen here: the toolkit tells nothing
    // where no screen reader listens.)
    QFETCH(bool, backwards);
    QTemporaryDir logs;
    writeThreeLogs(logs.path());
    WindowFixture f;
    openActive(f);
    f.listFolder(logs.path());
    QTreeView *view = list(f);
    QWidget *from = f.child<QWidget>(backwards ? "cmdReload" : "cmdSelFolder");
    from->setFocus(Qt::TabFocusReason);
    FocusEvents events(dynamic_cast<FileListView *>(view));
    QTest::keyClick(from, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
    QVERIFY(view->hasFocus());
    QTRY_COMPARE(events.told, QStringList({"c.log"}));
    // The row's tooltip shows as it does for keys inside the list.
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QString("c.log\nno stamp at the start of the first 10 lines"));
    QToolTip::hideText();
    // Down from there goes to the second row.
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->currentIndex().row(), 1);
    QVERIFY(f.window->close());
}

void TestFrmMainAccess::shouldSayTheListIsEmpty()
{
    QTemporaryDir logs;
    writeThreeLogs(logs.path());
    QTemporaryDir none;
    WindowFixture f;
    openActive(f);
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(list(f));
    QCOMPARE(face->text(QAccessible::Description), QString("empty"));
    f.listFolder(logs.path());
    QCOMPARE(face->text(QAccessible::Description), QString());
    f.listFolder(none.path());
    QCOMPARE(face->text(QAccessible::Description), QString("empty"));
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
        QCOMPARE(status, kReadyText);
    } else if (button == "cmdReload") {
        QVERIFY(f.picker.prompts.isEmpty());
        QCOMPARE(status, filesFoundText(3));
    } else {
        QVERIFY(f.picker.prompts.isEmpty());
        QCOMPARE(f.messages.shown.size(), 1);
        QCOMPARE(f.messages.shown[0].text, kListEmptyText);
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
    QCOMPARE(f.child<QLabel>("lblStatus")->text(), kReadyText);
    QCOMPARE(list(f)->model()->rowCount(), 0);
    QVERIFY(f.messages.shown.isEmpty());
    QCOMPARE(f.folderBox()->currentText(), logs.path());
    QVERIFY(f.window->close());
}

void TestFrmMainAccess::shouldSpeakTheResultAndStepsOfLongWork()
{
    QTemporaryDir logs;
    for (int i = 0; i < 12; ++i)
        writeFile(logs.path(), QString("%1.log").arg(i, 2, 10, QChar('0')),
                  logContent(QString("%1.01.2018 00.00.00").arg(i + 1, 2, 10, QChar('0')).toLatin1()));
    WindowFixture f;
    openActive(f);
    StatusLine *line = statusLine(f);
    QVERIFY(line);
    QTRY_COMPARE(line->accessibleName(), QString("Ready."));
    // Every frame costs a second: the work is long, and steps are spoken.
    qint64 now = 1000000;
    line->setClock([&now] { return now; });
    Announcements heard(*line);
    QList<qint64> spokenAt;
    const auto record = [&] {
        while (spokenAt.size() < heard.spoken().size())
            spokenAt << now;
    };
    f.pump.probe = [&] {
        record();
        now += 1000;
    };

    f.listFolder(logs.path());
    QTRY_COMPARE(heard.spoken().value(heard.spoken().size() - 1), QString("Ready. 12 files found."));
    record();
    QStringList steps = heard.spoken().mid(0, heard.spoken().size() - 1);
    QVERIFY2(!steps.isEmpty(), "no step of a twelve-second scan was spoken");
    for (const QString &step : steps)
        QVERIFY2(step.startsWith("Parsing: \""), qPrintable(step));
    for (qsizetype k = 1; k < steps.size(); ++k)
        QVERIFY2(spokenAt[k] - spokenAt[k - 1] >= StatusLine::kProgressIntervalMs,
                 qPrintable(QString("\"%1\" spoken %2 ms after the one before").arg(steps[k]).arg(spokenAt[k] - spokenAt[k - 1])));
    QVERIFY(spokenAt.first() - 1000000 >= StatusLine::kProgressIntervalMs);

    // "Reload List" again, quickly: the same result, spoken again.
    heard.told.clear();
    f.pump.probe = [&] { now += 10; };
    QTest::mouseClick(f.child<QPushButton>("cmdReload"), Qt::LeftButton);
    QTRY_COMPARE(heard.spoken(), QStringList({"Ready. 12 files found."}));

    // A short rename: its end only, however soon after the steps.
    heard.told.clear();
    spokenAt.clear();
    f.pump.probe = [&] { now += 10; };
    f.messages.answers = {true};
    QTest::mouseClick(f.child<QPushButton>("cmdRename"), Qt::LeftButton);
    QTRY_COMPARE(heard.spoken(), QStringList({"Done. 12 files (of 12) processed (12 renamed, 0 skipped)."}));
    QVERIFY(f.window->close());
}

void TestFrmMainAccess::shouldLeaveTheRenamesEndToTheSummaryBox()
{
    QTemporaryDir logs;
    writeThreeLogs(logs.path());
    WindowFixture f;
    openActive(f, nullptr, /*realBoxes=*/true);
    StatusLine *line = statusLine(f);
    f.listFolder(logs.path());
    QTRY_COMPARE(line->accessibleName(), QString("Ready. 3 files found."));
    Announcements heard(*line);

    const QString summary = "Done. 3 files (of 3) processed (2 renamed, 1 skipped).";
    QString spokenWhileShown = "<no box>";
    answerNextModal([](QWidget *question) {
        QTest::keyClick(question, Qt::Key_Y, Qt::AltModifier);
        if (question->isVisible())
            static_cast<QMessageBox *>(question)->button(QMessageBox::Yes)->click();
    });
    // The summary box is answered once the line has let it say the end.
    keepTrying(
        [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->text() != summary || line->accessibleName() != summary)
                return false;
            spokenWhileShown = heard.spoken().join(" | ");
            box->button(QMessageBox::Ok)->click();
            return true;
        },
        60000);
    QTest::mouseClick(f.child<QPushButton>("cmdRename"), Qt::LeftButton);
    QCOMPARE(spokenWhileShown, QString());
    QCOMPARE(heard.spoken(), QStringList());
    QVERIFY(f.window->close());
}

void TestFrmMainAccess::shouldStartNoRunOnAKeyPressedWhileTheLastBoxWasUp()
{
    // After a long run the user pressed Enter on the summary's OK, then
    // Enter again; a screen reader behind with its work passes both on late.
    // The first closes the box; the second, pressed while the box was still
    // up, must not press "Rename!" (which has the focus again) and start a
    // run nobody asked for. A key pressed now does.
    QTemporaryDir logs;
    writeThreeLogs(logs.path());
    WindowFixture f;
    openActive(f, nullptr, /*realBoxes=*/true);
    f.listFolder(logs.path());
    auto *rename = f.child<QPushButton>("cmdRename");
    using namespace stampedinput;
    moveNow(f.window.get());
    const auto enterAt = [rename](quint32 pressedAt) { pressAt(rename, Qt::Key_Return, pressedAt); };

    quint32 whileUp = 0;
    answerNextModal([](QWidget *question) { static_cast<QMessageBox *>(question)->button(QMessageBox::Yes)->click(); });
    keepTrying(
        [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->text().startsWith("Done."))
                return false;
            // A millisecond back: the clocks count whole ones, and the box
            // closes within the same one.
            whileUp = systemNow() - 1;
            box->button(QMessageBox::Ok)->click();
            return true;
        },
        60000);
    QTest::mouseClick(rename, Qt::LeftButton);
    QVERIFY(whileUp != 0);
    rename->setFocus(Qt::TabFocusReason);

    bool asked = false;
    auto answered = answerNextModal([&](QWidget *question) {
        asked = true;
        static_cast<QMessageBox *>(question)->button(QMessageBox::No)->click();
    });
    enterAt(whileUp);
    QCoreApplication::processEvents();
    QVERIFY2(!asked, "a key pressed while the summary was up started a new run");
    enterAt(systemNow());
    QTRY_VERIFY(*answered);
    QVERIFY(asked);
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

    const QRect pixels = focusmarks::devicePixels(with, area);
    const int plain = focusmarks::changedPlainly(with, without, pixels);
    const int needed = focusmarks::lineAround(with, pixels);
    QVERIFY2(plain >= needed, qPrintable(QString("%1 of %2 pixels").arg(plain).arg(needed)));
    if (control == "row") {
        // The line also stands out against the unselected row above the
        // cell: a line that only differs from the highlight it is drawn on
        // reads as a faint frame.
        int apart = 0;
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            apart += focusmarks::contrast(with.pixel(x, pixels.top()), with.pixel(x, pixels.top() - 1)) >= 3.0 ? 1 : 0;
        QVERIFY2(apart >= pixels.width() * 95 / 100, qPrintable(QString("%1 of %2 pixels").arg(apart).arg(pixels.width())));
    }
    QVERIFY(f.window->close());
}

QTEST_MAIN(TestFrmMainAccess)
#include "tst_frmmainaccess.moc"
