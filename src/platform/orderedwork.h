#pragma once

#include "detachedthread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

// Jobs done on worker threads, a bounded number ahead of the one who takes
// the results, which come in the jobs' order. Made for file work on shares,
// where every call is a round trip: many in flight hide it. The one who
// takes the results never waits for a job, only for a result, and no longer
// than it chooses. Destroying it stops the workers after the job in hand; a
// job that hangs on a stalled share is left to end on its own, with nothing
// waiting for it: each worker keeps what it works on alive.
//
// Two workers start (or as many as asked); a job slower than a local disk
// answers brings another, up to the width. On a local disk more threads would
// only compete for the same cores.
template <typename Job, typename Result>
class OrderedWork
{
public:
    using Work = std::function<Result(const Job &)>;
    static constexpr auto kSlowJob = std::chrono::microseconds(300);
    static constexpr int kFirstWorkers = 2;
    // Two slow jobs in a row: a share, not a moment's load.
    static constexpr int kSlowInARow = 2;
    static constexpr auto kLookAgain = std::chrono::milliseconds(2);

    // `after[i]`, if given and not -1, is a job that must be done before job
    // i starts (always an earlier one).
    // At most `width` jobs run at once, and at most `ahead` results are
    // held (done or under way, not yet taken): running further ahead lets
    // the workers hand over in batches, and each hand-over between threads
    // costs a system call or two. `first` workers start at once; a worker
    // brings another after `slowInARow` slow jobs in a row.
    OrderedWork(std::vector<Job> jobs, Work work, int width, std::vector<int> after = {}, int ahead = 0,
                int first = kFirstWorkers, int slowInARow = kSlowInARow)
        : m_shared(std::make_shared<Shared>())
    {
        Shared &s = *m_shared;
        s.jobs = std::move(jobs);
        s.work = std::move(work);
        s.after = std::move(after);
        s.width = std::size_t(std::max(1, width));
        s.slowToGrow = std::max(1, slowInARow);
        s.ahead = std::max(s.width, std::size_t(std::max(0, ahead)));
        s.results.resize(s.ahead);
        s.ready = std::make_unique<std::atomic<bool>[]>(s.ahead);
        s.done = std::make_unique<std::atomic<bool>[]>(s.jobs.size());
        for (int i = 0; i < std::max(1, first); ++i)
            s.startWorker(m_shared);
        if (s.workers.load() == 0 && !s.jobs.empty())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "no worker thread");
    }
    ~OrderedWork() { stop(); }
    OrderedWork(const OrderedWork &) = delete;
    OrderedWork &operator=(const OrderedWork &) = delete;

    // Waits at most `timeout` for the next result in order; true when it is
    // there to take.
    bool waitNext(std::chrono::milliseconds timeout)
    {
        Shared &s = *m_shared;
        const std::size_t index = s.consumed.load();
        if (index >= s.jobs.size())
            return false;
        std::atomic<bool> &ready = s.ready[index % s.ahead];
        if (ready.load())
            return true;
        // Woken for a batch, or for a slow result; in between it looks again
        // now and then, should the rest of a batch be slow to come.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(s.mutex);
        s.consumerSleeping.store(true);
        bool got = ready.load();
        for (auto now = std::chrono::steady_clock::now(); !got && now < deadline;
             now = std::chrono::steady_clock::now())
            got = s.wake.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kLookAgain),
                                  [&] { return ready.load(); });
        s.consumerSleeping.store(false);
        return got;
    }

    // The next result in order; only after waitNext() said it is there.
    Result takeNext()
    {
        Shared &s = *m_shared;
        const std::size_t index = s.consumed.load();
        Result result = std::move(*s.results[index % s.ahead]);
        s.results[index % s.ahead].reset();
        s.ready[index % s.ahead].store(false);
        s.consumed.store(index + 1);
        // Workers waiting for room are woken when a batch of it is free.
        if (s.workersSleeping.load() > 0 && ((index + 1) % s.batch() == 0 || index + 1 == s.jobs.size()))
            s.wakeAll();
        return result;
    }

    std::size_t taken() const { return m_shared->consumed.load(); }
    // Jobs started and not yet taken: at most `ahead`.
    std::size_t held() const { return m_shared->next.load() - m_shared->consumed.load(); }
    // Jobs started, taken or not.
    std::size_t started() const { return m_shared->next.load(); }

    // Starts no more jobs: once it returns, no job begins beyond started().
    void stop()
    {
        m_shared->stopped.store(true);
        m_shared->wakeAll();
    }

    // Starts no job from the `count`th on, while those before it still start:
    // once it returns, no job begins beyond the greater of count and started().
    void stopAfter(std::size_t count)
    {
        m_shared->limit.store(count);
        m_shared->wakeAll();
    }

private:
    struct Shared
    {
        std::vector<Job> jobs;
        Work work;
        std::vector<int> after;
        std::size_t width = 1;
        std::size_t ahead = 1;
        int slowToGrow = kSlowInARow;
        std::vector<std::optional<Result>> results;
        std::unique_ptr<std::atomic<bool>[]> ready;
        std::unique_ptr<std::atomic<bool>[]> done;

        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> consumed{0};
        std::atomic<std::size_t> finished{0}; // jobs done, by any worker
        std::atomic<bool> stopped{false};
        std::atomic<std::size_t> limit{std::size_t(-1)};
        std::atomic<int> workers{0};

        // Either side sleeps only when it has nothing to do; the other wakes it.
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<bool> consumerSleeping{false};
        std::atomic<int> workersSleeping{0};

        void startWorker(const std::shared_ptr<Shared> &self)
        {
            if (workers.fetch_add(1) >= int(std::min(width, jobs.size())))
                workers.fetch_sub(1);
            else if (!startDetachedThread([self] { self->run(self); }))
                workers.fetch_sub(1);
        }

        void wakeAll()
        {
            std::lock_guard lock(mutex);
            wake.notify_all();
        }

        // Waking the one who takes the results costs a system call or two:
        // it is woken when the result it waits for comes, or a batch of
        // them, not for each.
        std::size_t batch() const { return std::max<std::size_t>(1, ahead / 4); }
        bool batchReady() const
        {
            const std::size_t first = consumed.load();
            const std::size_t last = std::min(first + batch(), jobs.size()) - 1;
            return first < jobs.size() && ready[first % ahead].load() && ready[last % ahead].load();
        }

        bool mayStart(std::size_t index) const
        {
            if (index >= consumed.load() + ahead)
                return false;
            const int first = index < after.size() ? after[index] : -1;
            return first < 0 || done[std::size_t(first)].load();
        }

        void sleepUntil(const std::function<bool()> &ready)
        {
            std::unique_lock lock(mutex);
            workersSleeping.fetch_add(1);
            wake.wait(lock, [&] { return stopped.load() || next.load() >= limit.load() || ready(); });
            workersSleeping.fetch_sub(1);
        }

        void run(const std::shared_ptr<Shared> &self)
        {
            int slowInARow = 0;
            for (;;) {
                std::size_t index = next.load();
                if (stopped.load() || index >= jobs.size() || index >= limit.load())
                    return;
                if (!mayStart(index)) {
                    sleepUntil([&] { return next.load() != index || mayStart(index); });
                    continue;
                }
                if (!next.compare_exchange_weak(index, index + 1))
                    continue;
                // A job taken as stop() came is not begun: whoever stopped
                // may count on every job it can see (started()) as the last.
                if (stopped.load() || index >= limit.load())
                    return;
                const std::size_t finishedBefore = finished.load();
                const auto began = std::chrono::steady_clock::now();
                results[index % ahead].emplace(work(jobs[index]));
                const bool slow = std::chrono::steady_clock::now() - began > kSlowJob;
                // Slow while the other workers got many jobs done: it waited
                // for them (for the cores, or for a lock they held, as renames
                // in one folder take turns), not for the file system, and one
                // more worker would only wait as well.
                const bool waitedForOthers = finished.fetch_add(1) - finishedBefore > 2 * std::size_t(workers.load());
                ready[index % ahead].store(true);
                done[index].store(true);
                // A slow job is not followed by the rest of its batch soon:
                // the result waited for is handed over at once.
                if ((consumerSleeping.load() && ((slow && index == consumed.load()) || batchReady()))
                    || (workersSleeping.load() > 0 && !after.empty()))
                    wakeAll();
                slowInARow = slow && !waitedForOthers ? slowInARow + 1 : 0;
                if (slowInARow >= slowToGrow)
                    startWorker(self);
            }
        }
    };

    std::shared_ptr<Shared> m_shared;
};
