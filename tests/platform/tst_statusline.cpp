#include "platform/statusline.h"

#include "announcements.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <cmath>

// The status line shortens long texts in the middle of their file names and
// keeps the whole text for screen readers and the tooltip; names shown in a
// message never carry control characters.
class TestStatusLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldMakeControlCharactersVisible_data();
    void shouldMakeControlCharactersVisible();
    void shouldShortenFileNamesInTheirMiddle_data();
    void shouldShortenFileNamesInTheirMiddle();
    void shouldSetLettersCloserBeforeCuttingAnything_data();
    void shouldSetLettersCloserBeforeCuttingAnything();
    void shouldOfferTheFullTextWhenShortened();
    void shouldShowMarkupInNamesAsWritten();
    void shouldBeAStatusBarThatReadsItsWholeText();
    void shouldAnnounceResultsAtOnceAndStepsNowAndThen();
    void shouldLeaveAResultToTheBoxThatShowsIt();
    void shouldAnnounceTheLastTextOnceItsTimeHasCome();
};

void TestStatusLine::shouldMakeControlCharactersVisible_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("visible");
    QTest::newRow("plain") << "a \"b\".log" << "a \"b\".log";
    QTest::newRow("line feed and quote") << "a\"\nb.log" << QString("a\"") + QChar(0x240A) + "b.log";
    QTest::newRow("carriage return, tab, escape")
        << "a\r\t\x1b" << QString("a") + QChar(0x240D) + QChar(0x2409) + QChar(0x241B);
    QTest::newRow("delete") << "a\x7f" << QString("a") + QChar(0x2421);
    QTest::newRow("next line and line separator")
        << QString("a") + QChar(0x85) + QChar(0x2028) << "a<U+0085><U+2028>";
    QTest::newRow("unicode letters stay") << "Журнал ü.log" << "Журнал ü.log";
}

void TestStatusLine::shouldMakeControlCharactersVisible()
{
    QFETCH(QString, name);
    QFETCH(QString, visible);
    QCOMPARE(visibleName(name), visible);
}

void TestStatusLine::shouldShortenFileNamesInTheirMiddle_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("wholeWords"); // must be shown in full
    QTest::addColumn<int>("width");

    const QString longName = QString("measurement_") + QString(60, 'x') + "_end.log";
    QTest::newRow("one long name")
        << QString("Parsing: \"%1\"...").arg(longName) << QStringList{longName}
        << QStringList{"Parsing:", "...", "\"measurement_", "_end.log\""} << 300;
    QTest::newRow("long source, short target")
        << QString("Renaming \"%1\" to \"TESTLog 2017.12.25_14-30-05.txt\"...").arg(longName)
        << QStringList{longName, "TESTLog 2017.12.25_14-30-05.txt"}
        << QStringList{"Renaming", " to ", "\"TESTLog 2017.12.25_14-30-05.txt\"...", "\"measurement_"} << 480;
    QTest::newRow("two long names")
        << QString("Renaming \"%1\" to \"%1\"...").arg(longName) << QStringList{longName, longName}
        << QStringList{"Renaming \"measurement_", "_end.log\" to \"measurement_", "_end.log\"..."} << 420;
    QTest::newRow("no names: cut after a word")
        << QString("Done. 123456789 files (of 123456789) processed (123456789 renamed, 0 skipped). ")
               .repeated(3)
        << QStringList{} << QStringList{"Done. 123456789 files"} << 300;
}

void TestStatusLine::shouldShortenFileNamesInTheirMiddle()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(QStringList, wholeWords);
    QFETCH(int, width);
    const QFontMetrics metrics(QFont("Liberation Sans", 8));
    QVERIFY(metrics.horizontalAdvance(text) > width);

    const QString shown = elideStatus(text, names, metrics, width);
    QVERIFY2(metrics.horizontalAdvance(shown) <= width, qPrintable(shown));
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    for (const QString &words : wholeWords)
        QVERIFY2(shown.contains(words), qPrintable(shown + " lacks " + words));
    // Without names the text is cut only where a word ends.
    if (names.isEmpty())
        QVERIFY(text.startsWith(shown.chopped(1) + ' '));
}

void TestStatusLine::shouldSetLettersCloserBeforeCuttingAnything_data()
{
    QTest::addColumn<qreal>("overPerLetter"); // how far the text is too long, in pixels a letter
    QTest::addColumn<bool>("whole");
    QTest::newRow("fits") << 0.0 << true;
    QTest::newRow("a pixel too long") << 1.0 / 72 << true;
    QTest::newRow("a third of a pixel a letter too long") << 0.33 << true;
    QTest::newRow("nearly as close as letters go") << StatusLine::kTightestSpacing - 0.05 << true;
    QTest::newRow("too long even then") << StatusLine::kTightestSpacing + 0.1 << false;
    QTest::newRow("far too long") << 3.0 << false;
}

void TestStatusLine::shouldSetLettersCloserBeforeCuttingAnything()
{
    QFETCH(qreal, overPerLetter);
    QFETCH(bool, whole);
    const QString text = "Done. 100000 files (of 100000) processed (50000 renamed, 50000 skipped).";
    StatusLine line;
    const QFont face("Liberation Sans", 8);
    line.setFont(face);
    const qreal needed = QFontMetricsF(face).horizontalAdvance(text);
    line.resize(int(std::floor(needed - overPerLetter * text.size())), 20);
    showStatus(&line, text);
    const qreal width = line.contentsRect().width();

    const QFont shownFont = line.shownFont();
    QVERIFY2(QFontMetricsF(shownFont).horizontalAdvance(line.shownText()) <= width, qPrintable(line.shownText()));
    if (!whole) {
        QVERIFY(line.shownText().endsWith(QChar(0x2026)));
        QCOMPARE(shownFont, face);
        return;
    }
    QCOMPARE(line.shownText(), text);
    QVERIFY(shownFont.letterSpacing() >= -StatusLine::kTightestSpacing);
    QCOMPARE(shownFont.letterSpacing() < 0, needed > width);
    // It is drawn in that font: as a plain label in it draws the text.
    QLabel plain(text);
    plain.setFont(shownFont);
    plain.resize(line.size());
    QCOMPARE(line.grab().toImage(), plain.grab().toImage());
    // Drawn whole: no tooltip is needed.
    line.show();
    QVERIFY(QTest::qWaitForWindowExposed(&line));
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), line.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&line, &help);
    QVERIFY(!QToolTip::isVisible());
}

void TestStatusLine::shouldOfferTheFullTextWhenShortened()
{
    StatusLine line;
    line.setFont(QFont("Liberation Sans", 8));
    line.resize(200, 20);
    const QString name = QString(80, 'n') + ".log";
    const QString text = QString("Parsing: \"%1\"...").arg(name);
    showStatus(&line, text, {name});
    line.show();
    QVERIFY(QTest::qWaitForWindowExposed(&line));
    QCOMPARE(line.text(), text);
    QVERIFY(line.shownText() != text);

    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), line.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&line, &help);
    QTRY_COMPARE(QToolTip::text(), text);

    showStatus(&line, "Ready.");
    QCOMPARE(line.shownText(), QString("Ready."));
    QApplication::sendEvent(&line, &help);
    QTRY_VERIFY(!QToolTip::isVisible());
}

void TestStatusLine::shouldShowMarkupInNamesAsWritten()
{
    QCOMPARE(plainToolTip("a.log\nno stamp"), QString("a.log\nno stamp"));
    const QString tip = plainToolTip("<b>bold</b>.log\nno stamp");
    QTextDocument shown;
    shown.setHtml(tip);
    QCOMPARE(shown.toPlainText(), QString("<b>bold</b>.log\nno stamp"));

    StatusLine line;
    QCOMPARE(line.textFormat(), Qt::PlainText);
}

void TestStatusLine::shouldBeAStatusBarThatReadsItsWholeText()
{
    StatusLine line;
    line.resize(60, 20);
    const QString text = "Parsing: \"a rather long file name.log\"...";
    showStatus(&line, text, {"a rather long file name.log"});
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&line);
    QVERIFY(face);
    QCOMPARE(face->role(), QAccessible::StatusBar);
    QCOMPARE(face->text(QAccessible::Name), text);
    QVERIFY(face->state().readOnly);
    QAccessibleTextInterface *shown = face->textInterface();
    QVERIFY(shown);
    QCOMPARE(shown->characterCount(), int(text.size()));
    QCOMPARE(shown->text(0, shown->characterCount()), text);
    QVERIFY(line.shownText() != text); // drawn shortened, read whole
    // The notification a screen reader speaks of the status bar's news.
    QCOMPARE(face->childCount(), 1);
    QCOMPARE(face->child(0)->role(), QAccessible::Notification);
    QCOMPARE(face->child(0)->parent()->role(), QAccessible::StatusBar);
}

void TestStatusLine::shouldAnnounceResultsAtOnceAndStepsNowAndThen()
{
    StatusLine line;
    Announcements heard(line);
    qint64 now = 1000000;
    line.setClock([&now] { return now; });
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&line);
    const auto turn = [] { QCoreApplication::processEvents(); };

    // The text the window opens with is read with the window.
    line.setText("Ready.");
    turn();
    QCOMPARE(heard.told, QStringList());
    QCOMPARE(line.accessibleName(), QString("Ready."));

    // Steps of a short piece of work are not told; those of a long one once
    // it has gone on for the interval, the latest then.
    now += 100;
    const qint64 workStart = now;
    showStatus(&line, "Parsing: \"a.log\"...", {"a.log"});
    now += 100;
    showStatus(&line, "Parsing: \"b.log\"...", {"b.log"});
    turn();
    QCOMPARE(face->text(QAccessible::Name), QString("Parsing: \"b.log\"...")); // what is read is current
    QCOMPARE(heard.told, QStringList());
    now = workStart + StatusLine::kProgressIntervalMs - 1;
    line.announcePending();
    QCOMPARE(heard.told, QStringList());
    now += 1;
    line.announcePending();
    // A step is told by the notification alone: a screen reader busy with
    // long work falls behind on every other event.
    QCOMPARE(heard.told, QStringList({"notice: Parsing: \"b.log\"..."}));
    // The notification reads as the step it spoke.
    QCOMPARE(QAccessible::queryAccessibleInterface(line.notice())->text(QAccessible::Name),
             QString("Parsing: \"b.log\"..."));
    // The name changes with each result only: while it is set, the label
    // raises no name change of its own on every text.
    QCOMPARE(line.accessibleName(), QString("Ready."));

    // The next step waits for the interval again.
    now += 10;
    showStatus(&line, "Parsing: \"c.log\"...", {"c.log"});
    now += StatusLine::kProgressIntervalMs - 11;
    line.announcePending();
    QCOMPARE(heard.spoken(), QStringList({"Parsing: \"b.log\"..."}));
    now += 1;
    showStatus(&line, "Parsing: \"d.log\"...", {"d.log"});
    QCOMPARE(heard.spoken(), QStringList({"Parsing: \"b.log\"...", "Parsing: \"d.log\"..."}));

    // The result, however soon it comes, is told on the next turn, in place
    // of a step held back.
    now += 10;
    showStatus(&line, "Parsing: \"e.log\"...", {"e.log"});
    line.setText("Ready. 5 files found.");
    QCOMPARE(heard.spoken().size(), 2);
    turn();
    QCOMPARE(heard.spoken(), QStringList({"Parsing: \"b.log\"...", "Parsing: \"d.log\"...", "Ready. 5 files found."}));
    // A result is also told as the status bar's text and name replaced.
    QCOMPARE(heard.told.mid(heard.told.size() - 3),
             QStringList({"remove: Ready.", "insert: Ready. 5 files found.", "notice: Ready. 5 files found."}));
    QCOMPARE(line.accessibleName(), QString("Ready. 5 files found."));
    now += StatusLine::kProgressIntervalMs;
    line.announcePending();
    turn();
    QCOMPARE(heard.spoken().size(), 3);

    // A step back to the text last told is not news.
    now += 10;
    showStatus(&line, "Ready. 5 files found.");
    now += StatusLine::kProgressIntervalMs;
    line.announcePending();
    turn();
    QCOMPARE(heard.spoken().size(), 3);

    // A result is, even one that reads as the last: the work was done again
    // (a second "Reload List"). Set twice before its turn, it is told once.
    now += 10;
    line.setText("Parsing: \"c.log\"...");
    line.setText("Ready. 5 files found.");
    turn();
    QCOMPARE(heard.spoken(), QStringList({"Parsing: \"b.log\"...", "Parsing: \"d.log\"...", "Ready. 5 files found.",
                                          "Ready. 5 files found."}));
    QCOMPARE(heard.inserted().last(), QString("Ready. 5 files found."));
}

void TestStatusLine::shouldLeaveAResultToTheBoxThatShowsIt()
{
    StatusLine line;
    Announcements heard(line);
    line.setText("Ready.");
    QTRY_COMPARE(line.accessibleName(), QString("Ready."));
    QMessageBox box(QMessageBox::Information, "QuorbelLogParser", "Done. 2 files (of 2) processed (2 renamed, 0 skipped).");
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    QTRY_COMPARE(QApplication::activeModalWidget(), &box);

    line.setText("Another text.");
    QTRY_COMPARE(heard.spoken(), QStringList({"Another text."}));
    // Told as the box's own: the status bar is named by it, unspoken.
    line.setText(box.text());
    QTRY_COMPARE(line.accessibleName(), box.text());
    QCOMPARE(heard.spoken(), QStringList({"Another text."}));
    // The notification still names its own news: a screen reader that comes
    // to an earlier appearance of it late does not speak the box's text.
    QCOMPARE(QAccessible::queryAccessibleInterface(line.notice())->text(QAccessible::Name), QString("Another text."));
    box.close();
}

void TestStatusLine::shouldAnnounceTheLastTextOnceItsTimeHasCome()
{
    // Nothing more is set: the line tells the held-back step on its own.
    StatusLine line;
    Announcements heard(line);
    line.setText("Ready.");
    QTRY_COMPARE(line.accessibleName(), QString("Ready."));
    showStatus(&line, "Renaming \"a.log\"...", {"a.log"});
    showStatus(&line, "Renaming \"b.log\"...", {"b.log"});
    QTRY_COMPARE_WITH_TIMEOUT(heard.spoken(), QStringList({"Renaming \"b.log\"..."}), 30000);
    line.setText("Done.");
    QTRY_COMPARE_WITH_TIMEOUT(heard.spoken(), QStringList({"Renaming \"b.log\"...", "Done."}), 30000);
}

QTEST_MAIN(TestStatusLine)
#include "tst_statusline.moc"
