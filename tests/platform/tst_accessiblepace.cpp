#include "platform/accessiblepace.h"

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace {

// What reached the sink: the object's name, and the value for a value change.
struct Told
{
    QString what;
    int value = -1;
    qint64 at = 0;
};

} // namespace

// Long work moves the progress bar and the list's scroll bar on every frame;
// a screen reader hears a value of each every few seconds at most, always
// the last one, and everything else at once.
class TestAccessiblePace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void shouldTellAProgressBarAFewTimesASecondAndItsLastValue_data();
    void shouldTellAProgressBarAFewTimesASecondAndItsLastValue();
    void shouldTellAScrollBarAFewTimesASecondAndItsLastValue();
    void shouldPassEverythingElseAtOnce();

private:
    void take(QObject *object, int value);

    qint64 m_now = 0;
    QList<Told> m_told;
    std::unique_ptr<AccessiblePace> m_pace;
};

void TestAccessiblePace::init()
{
    m_now = 1000000;
    m_told.clear();
    m_pace = std::make_unique<AccessiblePace>(
        [this](QAccessibleEvent *event) {
            Told told{event->object()->objectName(), -1, m_now};
            if (event->type() == QAccessible::ValueChanged)
                told.value = static_cast<QAccessibleValueChangeEvent *>(event)->value().toInt();
            else
                told.what += QStringLiteral(" event %1").arg(int(event->type()));
            m_told << told;
        },
        [this] { return m_now; });
}

void TestAccessiblePace::take(QObject *object, int value)
{
    QAccessibleValueChangeEvent event(object, value);
    m_pace->take(&event);
}

void TestAccessiblePace::shouldTellAProgressBarAFewTimesASecondAndItsLastValue_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("msPerFile");
    QTest::newRow("30000 files on a slow share") << 30000 << 1;
    QTest::newRow("300 slow files") << 300 << 40;
    QTest::newRow("50 files, 5 s each") << 50 << 5000;
}

void TestAccessiblePace::shouldTellAProgressBarAFewTimesASecondAndItsLastValue()
{
    QFETCH(int, files);
    QFETCH(int, msPerFile);
    QProgressBar bar;
    bar.setObjectName("bar");
    bar.setRange(0, files);
    // The window shows the bar once a frame at most.
    qint64 shownAt = m_now - 16;
    for (int i = 1; i <= files; ++i) {
        m_now += msPerFile;
        if (m_now - shownAt < 16 && i < files)
            continue;
        shownAt = m_now;
        bar.setValue(i);
        take(&bar, i);
        m_pace->tellDue();
    }
    // Once the interval is over, the last value is told.
    m_now += AccessiblePace::kIntervalMs;
    m_pace->tellDue();

    QVERIFY(!m_told.isEmpty());
    QCOMPARE(m_told.last().value, files);
    int lastPercent = -1;
    for (qsizetype k = 0; k < m_told.size(); ++k) {
        const Told &told = m_told[k];
        QCOMPARE(told.what, QString("bar"));
        const int percent = told.value * 100 / files;
        QVERIFY2(percent != lastPercent, qPrintable(QString("%1 told twice at %2 %").arg(told.value).arg(percent)));
        lastPercent = percent;
        if (k > 0)
            QVERIFY2(told.at - m_told[k - 1].at >= AccessiblePace::kIntervalMs,
                     qPrintable(QString("%1 told %2 ms after the one before").arg(told.value).arg(told.at - m_told[k - 1].at)));
    }
    // One each few seconds, and no more than a hundred in all.
    const qint64 ms = qint64(files) * msPerFile;
    QVERIFY2(m_told.size() <= std::min<qint64>(101, ms / AccessiblePace::kIntervalMs + 2),
             qPrintable(QString::number(m_told.size())));
}

void TestAccessiblePace::shouldTellAScrollBarAFewTimesASecondAndItsLastValue()
{
    QScrollBar bar(Qt::Vertical);
    bar.setObjectName("scroll");
    bar.setRange(0, 100000);
    for (int frame = 1; frame <= 600; ++frame) {
        m_now += 16;
        bar.setValue(frame * 10);
        take(&bar, frame * 10);
    }
    // 9.6 s of frames: the first value, then one each interval at most.
    QVERIFY2(m_told.size() >= 2 && m_told.size() <= 4, qPrintable(QString::number(m_told.size())));
    for (qsizetype k = 1; k < m_told.size(); ++k)
        QVERIFY(m_told[k].at - m_told[k - 1].at >= AccessiblePace::kIntervalMs);
    QVERIFY(m_told.last().value != 6000);
    const qsizetype before = m_told.size();
    m_now += AccessiblePace::kIntervalMs;
    m_pace->tellDue();
    QCOMPARE(m_told.size(), before + 1);
    QCOMPARE(m_told.last().value, 6000);
}

void TestAccessiblePace::shouldPassEverythingElseAtOnce()
{
    QProgressBar bar;
    bar.setObjectName("bar");
    bar.setRange(0, 1000);
    QLabel label;
    label.setObjectName("label");
    bar.setValue(10);
    take(&bar, 10);
    m_now += 16;
    bar.setValue(20);
    take(&bar, 20); // held back
    QAccessibleEvent named(&label, QAccessible::NameChanged);
    m_pace->take(&named);
    QAccessibleEvent shown(&label, QAccessible::ObjectShow);
    m_pace->take(&shown);
    QCOMPARE(m_told.size(), 3);
    QCOMPARE(m_told[1].what, QString("label event %1").arg(int(QAccessible::NameChanged)));
    QCOMPARE(m_told[2].what, QString("label event %1").arg(int(QAccessible::ObjectShow)));
    QCOMPARE(m_told[1].at, m_now);
}

QTEST_MAIN(TestAccessiblePace)
#include "tst_accessiblepace.moc"
