#include "platform/orderedwork.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A job that hangs stays until the test lets it go; a broken pool that waits
// for it would hang the test for good, so every wait gives up after this and
// counts as a failure.
constexpr auto kHangGuard = 30s;

// A count the jobs raise and the test waits on: the test moves on when what
// it waits for has happened, never after a guessed time.
class Counter
{
public:
    void add()
    {
        std::lock_guard lock(m_mutex);
        ++m_value;
        m_changed.notify_all();
    }
    bool waitFor(int value)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kHangGuard, [&] { return m_value >= value; });
    }
    int value()
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_value = 0;
};

// A latch the test opens; jobs wait at it.
class Gate
{
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool pass()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kHangGuard, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What the jobs see and record, shared with the workers: it outlives the
// pool when a job is still running.
struct Probe
{
    explicit Probe(int jobs, int ahead, std::vector<int> after = {})
        : ahead(ahead), after(std::move(after)), finished(std::make_unique<std::atomic<bool>[]>(jobs))
    {
    }
    ~Probe()
    {
        if (ended) {
            ended->begun.store(begun.value());
            ended->released.add();
        }
    }

    const int ahead;
    const std::vector<int> after;
    std::unique_ptr<std::atomic<bool>[]> finished;
    std::atomic<int> takenByTest{0}; // raised before each takeNext()
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<bool> tooFarAhead{false};
    std::atomic<bool> beforeItsDependency{false};
    std::atomic<bool> gateGaveUp{false};
    Counter begun;
    Gate gates[2]; // held: jobs 0 and 1 wait at theirs when asked to
    std::atomic<int> gatedJobs{0}; // how many of jobs 0, 1 wait at their gate
    // Told when the last worker has let go of this.
    struct Ending
    {
        Counter released;
        std::atomic<int> begun{-1}; // jobs begun in all
    };
    std::shared_ptr<Ending> ended;
};

// Job i gives "result i", checking the rules it must start under.
std::string work(Probe &p, int job)
{
    if (job >= p.takenByTest.load() + p.ahead)
        p.tooFarAhead.store(true);
    const int dependency = std::size_t(job) < p.after.size() ? p.after[std::size_t(job)] : -1;
    if (dependency >= 0 && !p.finished[std::size_t(dependency)].load())
        p.beforeItsDependency.store(true);
    const int now = p.running.fetch_add(1) + 1;
    for (int most = p.mostAtOnce.load(); now > most && !p.mostAtOnce.compare_exchange_weak(most, now);) {
    }
    p.begun.add();
    if (job < p.gatedJobs.load() && !p.gates[job].pass())
        p.gateGaveUp.store(true);
    p.running.fetch_sub(1);
    p.finished[std::size_t(job)].store(true);
    return "result " + std::to_string(job);
}

using Pool = OrderedWork<int, std::string>;

std::vector<int> jobNumbers(int count)
{
    std::vector<int> jobs(std::size_t(count), 0);
    for (int i = 0; i < count; ++i)
        jobs[std::size_t(i)] = i;
    return jobs;
}

std::unique_ptr<Pool> makePool(const std::shared_ptr<Probe> &probe, int jobs, int width, int ahead,
                               int first = Pool::kFirstWorkers, int slowInARow = Pool::kSlowInARow)
{
    return std::make_unique<Pool>(
        jobNumbers(jobs), [probe](const int &job) { return work(*probe, job); }, width, probe->after, ahead, first,
        slowInARow);
}

// Takes every result in turn; "" when one did not come.
QStringList takeAll(Pool &pool, Probe &probe, int jobs)
{
    QStringList out;
    for (int i = 0; i < jobs; ++i) {
        if (!pool.waitNext(std::chrono::duration_cast<std::chrono::milliseconds>(kHangGuard)))
            return out << QString();
        probe.takenByTest.store(i + 1);
        out << QString::fromStdString(pool.takeNext());
    }
    return out;
}

QStringList expectedResults(int jobs)
{
    QStringList out;
    for (int i = 0; i < jobs; ++i)
        out << QStringLiteral("result %1").arg(i);
    return out;
}

} // namespace

class TestOrderedWork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldGiveResultsInTheJobsOrder_data();
    void shouldGiveResultsInTheJobsOrder();
    void shouldGiveResultsInTheJobsOrderFromOneWorker_data();
    void shouldGiveResultsInTheJobsOrderFromOneWorker();
    void shouldRunNoFurtherAheadWhileAJobHangs_data();
    void shouldRunNoFurtherAheadWhileAJobHangs();
    void shouldStartAJobOnlyAfterTheOneItWaitsFor_data();
    void shouldStartAJobOnlyAfterTheOneItWaitsFor();
    void shouldRunTwoJobsAtOnceFromTheStart();
    void shouldStartNoJobAfterAStop();
    void shouldStartOnlyTheJobsBeforeALimit();
    void shouldLetGoWhenDestroyed_data();
    void shouldLetGoWhenDestroyed();
    void shouldRunTheJobOfEveryShortLivedPool();
};

void TestOrderedWork::shouldGiveResultsInTheJobsOrder_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("ahead");

    QTest::newRow("no jobs") << 0 << 4 << 16;
    QTest::newRow("one job") << 1 << 4 << 16;
    QTest::newRow("one worker, one held") << 50 << 1 << 1;
    QTest::newRow("ahead fewer than the width") << 200 << 8 << 2;
    QTest::newRow("as the folder lister") << 300 << 4 << 0;
    QTest::newRow("as the read-ahead") << 2000 << 32 << 256;
    QTest::newRow("ahead by one batch") << 500 << 2 << 4;
    QTest::newRow("ahead by no multiple of its batch") << 777 << 3 << 37;
    QTest::newRow("fewer jobs than workers") << 3 << 32 << 256;
}

void TestOrderedWork::shouldGiveResultsInTheJobsOrder()
{
    QFETCH(int, jobs);
    QFETCH(int, width);
    QFETCH(int, ahead);
    const int held = std::max(std::max(1, width), ahead);
    auto probe = std::make_shared<Probe>(jobs, held);
    auto pool = makePool(probe, jobs, width, ahead);

    QCOMPARE(takeAll(*pool, *probe, jobs), expectedResults(jobs));
    QVERIFY(!pool->waitNext(0ms)); // nothing after the last
    QCOMPARE(pool->taken(), std::size_t(jobs));
    QVERIFY(!probe->tooFarAhead.load());
    QVERIFY(probe->mostAtOnce.load() <= std::max(1, width));
}

void TestOrderedWork::shouldGiveResultsInTheJobsOrderFromOneWorker_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<std::vector<int>>("after");
    QTest::addColumn<int>("slowInARow");

    QTest::newRow("as the renames") << 2000 << std::vector<int>{} << 8;
    QTest::newRow("a job that waits for an earlier one") << 6 << std::vector<int>{-1, -1, 0, -1, 2, 4} << 8;
}

void TestOrderedWork::shouldGiveResultsInTheJobsOrderFromOneWorker()
{
    QFETCH(int, jobs);
    QFETCH(std::vector<int>, after);
    QFETCH(int, slowInARow);
    const int width = 32;
    const int ahead = 256;
    auto probe = std::make_shared<Probe>(jobs, ahead, after);
    auto pool = makePool(probe, jobs, width, ahead, 1, slowInARow);

    QCOMPARE(takeAll(*pool, *probe, jobs), expectedResults(jobs));
    QVERIFY(!pool->waitNext(0ms)); // nothing after the last
    QVERIFY(!probe->tooFarAhead.load());
    QVERIFY(!probe->beforeItsDependency.load());
    QVERIFY(probe->mostAtOnce.load() <= width);
}

void TestOrderedWork::shouldRunNoFurtherAheadWhileAJobHangs_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("ahead");

    QTest::newRow("ahead by the width") << 4 << 4;
    QTest::newRow("ahead by one") << 2 << 1;
    QTest::newRow("far ahead") << 3 << 64;
    QTest::newRow("as the read-ahead") << 32 << 256;
}

void TestOrderedWork::shouldRunNoFurtherAheadWhileAJobHangs()
{
    QFETCH(int, width);
    QFETCH(int, ahead);
    const int held = std::max(width, ahead);
    const int jobs = held * 3 + 1;
    auto probe = std::make_shared<Probe>(jobs, held);
    probe->gatedJobs = 1;
    auto pool = makePool(probe, jobs, width, ahead);

    // The first job hangs: the jobs after it start, as far ahead as
    // allowed, and then nothing more starts, however long it hangs.
    QVERIFY(probe->begun.waitFor(held));
    QCOMPARE(pool->started(), std::size_t(held));
    QCOMPARE(pool->held(), std::size_t(held));
    QVERIFY(!pool->waitNext(0ms)); // the taker does not wait for the job
    QVERIFY(!probe->tooFarAhead.load());

    probe->gates[0].open();
    QCOMPARE(takeAll(*pool, *probe, jobs), expectedResults(jobs));
    QVERIFY(!probe->tooFarAhead.load());
    QVERIFY(!probe->gateGaveUp.load());
}

void TestOrderedWork::shouldStartAJobOnlyAfterTheOneItWaitsFor_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<std::vector<int>>("after");

    // As a rename run: a row whose new name an earlier row also wants waits
    // for that row, so that the first one wins the name.
    QTest::newRow("a chain, on many workers") << 8 << std::vector<int>{-1, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    QTest::newRow("all after the first") << 4 << std::vector<int>{-1, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("some free, some waiting")
        << 3 << std::vector<int>{-1, -1, -1, 0, -1, 1, 3, -1, -1, 2, 6, -1};
    QTest::newRow("one worker") << 1 << std::vector<int>{-1, 0, -1, 2, 1};
    QTest::newRow("waits for a far earlier one")
        << 4 << std::vector<int>{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0};
}

void TestOrderedWork::shouldStartAJobOnlyAfterTheOneItWaitsFor()
{
    QFETCH(int, width);
    QFETCH(std::vector<int>, after);
    const int jobs = int(after.size());
    auto probe = std::make_shared<Probe>(jobs, width, after);
    // The first job hangs until the test has seen how far the others got.
    probe->gatedJobs = 1;
    auto pool = makePool(probe, jobs, width, 0);

    // Jobs start in order: the first one that waits for the hanging one
    // holds back all after it.
    int free = 1;
    while (free < jobs && after[std::size_t(free)] != 0 && free < width)
        ++free;
    QVERIFY(probe->begun.waitFor(free));
    QVERIFY(!probe->beforeItsDependency.load());
    probe->gates[0].open();

    QCOMPARE(takeAll(*pool, *probe, jobs), expectedResults(jobs));
    QVERIFY(!probe->beforeItsDependency.load());
    QVERIFY(!probe->gateGaveUp.load());
}

void TestOrderedWork::shouldRunTwoJobsAtOnceFromTheStart()
{
    // Job 0 hangs until a second job has begun: with one worker at first,
    // that would never happen.
    auto probe = std::make_shared<Probe>(4, 4);
    probe->gatedJobs = 1;
    auto pool = makePool(probe, 4, 4, 4);
    QVERIFY(probe->begun.waitFor(2));
    probe->gates[0].open();
    QCOMPARE(takeAll(*pool, *probe, 4), expectedResults(4));
    QVERIFY(!probe->gateGaveUp.load());
}

void TestOrderedWork::shouldStartNoJobAfterAStop()
{
    const int jobs = 100;
    const int ahead = 8;
    auto probe = std::make_shared<Probe>(jobs, ahead);
    const auto ended = probe->ended = std::make_shared<Probe::Ending>();
    probe->gatedJobs = 1;
    auto pool = makePool(probe, jobs, 2, ahead);
    QVERIFY(probe->begun.waitFor(ahead)); // as far ahead as allowed: the workers rest

    pool->stop();
    probe->gates[0].open();
    // The job in hand ends and gives its result; none starts after it.
    QVERIFY(pool->waitNext(std::chrono::duration_cast<std::chrono::milliseconds>(kHangGuard)));
    probe->takenByTest.store(1);
    QCOMPARE(pool->takeNext(), std::string("result 0"));
    pool.reset();
    probe.reset();
    QVERIFY(ended->released.waitFor(1)); // every worker has ended
    QCOMPARE(ended->begun.load(), ahead);
}

void TestOrderedWork::shouldStartOnlyTheJobsBeforeALimit()
{
    const int jobs = 100;
    const int ahead = 8;
    const int limit = ahead + 2;
    auto probe = std::make_shared<Probe>(jobs, ahead);
    const auto ended = probe->ended = std::make_shared<Probe::Ending>();
    probe->gatedJobs = 1;
    auto pool = makePool(probe, jobs, 2, ahead);
    QVERIFY(probe->begun.waitFor(ahead)); // as far ahead as allowed: the workers rest

    pool->stopAfter(limit);
    probe->gates[0].open();
    // The jobs before the limit still start, as room is made for them, and
    // give their results; none starts after them.
    QCOMPARE(takeAll(*pool, *probe, limit), expectedResults(limit));
    QVERIFY(!pool->waitNext(std::chrono::milliseconds(0)));
    pool.reset();
    probe.reset();
    QVERIFY(ended->released.waitFor(1)); // every worker has ended
    QCOMPARE(ended->begun.load(), limit);
}

void TestOrderedWork::shouldLetGoWhenDestroyed_data()
{
    QTest::addColumn<int>("hanging");
    QTest::addColumn<int>("width");

    QTest::newRow("one job hangs") << 1 << 4;
    QTest::newRow("two jobs hang") << 2 << 2;
    QTest::newRow("none hangs") << 0 << 3;
}

void TestOrderedWork::shouldLetGoWhenDestroyed()
{
    QFETCH(int, hanging);
    QFETCH(int, width);
    const int jobs = 1000;
    auto probe = std::make_shared<Probe>(jobs, 16);
    const auto ended = probe->ended = std::make_shared<Probe::Ending>();
    probe->gatedJobs = hanging;
    auto pool = makePool(probe, jobs, width, 16);
    QVERIFY(probe->begun.waitFor(std::max(1, hanging)));

    // Destroyed while jobs run or hang: it does not wait for them.
    pool.reset();

    // A hanging job that ends later writes its result into what the worker
    // kept alive; then every worker ends and lets go of it.
    for (int i = 0; i < hanging; ++i)
        probe->gates[i].open();
    const bool gaveUp = probe->gateGaveUp.load();
    probe.reset();
    QVERIFY(ended->released.waitFor(1));
    QVERIFY(!gaveUp);
    QVERIFY(ended->begun.load() <= 16); // nothing taken: no further than allowed ahead
}

// A folder opened, listed or flushed is one job of a pool of its own, many
// in a row: every such job must run. (Worker threads of mingw-w64's POSIX
// layer, detached at once, sometimes never ran under Wine: the window then
// waited for ever.)
void TestOrderedWork::shouldRunTheJobOfEveryShortLivedPool()
{
    for (int i = 0; i < 3000; ++i) {
        OrderedWork<int, int> pool({i}, [](const int &job) { return job + 1; }, 1);
        QVERIFY2(pool.waitNext(std::chrono::duration_cast<std::chrono::milliseconds>(kHangGuard)),
                 qPrintable(QString("pool %1 never ran its job").arg(i)));
        QCOMPARE(pool.takeNext(), i + 1);
    }
}

QTEST_GUILESS_MAIN(TestOrderedWork)
#include "tst_orderedwork.moc"
