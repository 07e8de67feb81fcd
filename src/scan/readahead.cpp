#include "readahead.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Reads that answer slower than this come from a share, not a local disk
// or its cache: more of them are then kept in flight.
constexpr auto kSlowRead = std::chrono::microseconds(300);
// Enough to keep both the reading and the window busy on a local disk;
// more threads there only compete for the same cores.
constexpr int kFirstWorkers = 2;

} // namespace

struct ReadAhead::Shared
{
    std::shared_ptr<const qlp::fs::Folder> folder;
    std::vector<HeadJob> jobs;
    std::size_t width = 1;
    std::vector<HeadResult> slots;
    std::unique_ptr<std::atomic<bool>[]> ready;

    std::atomic<std::size_t> next{0};     // the next job to start
    std::atomic<std::size_t> consumed{0}; // results taken
    std::atomic<bool> stopped{false};
    std::atomic<int> workers{0};

    // Either side sleeps only when it has nothing to do; the other wakes it.
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> consumerSleeping{false};
    std::atomic<int> workersSleeping{0};

    void startWorker(const std::shared_ptr<Shared> &self)
    {
        if (workers.fetch_add(1) >= int(std::min(width, jobs.size()))) {
            workers.fetch_sub(1);
            return;
        }
        // Each worker keeps what it works on alive: none is waited for when
        // the read-ahead goes, so a read stuck on a share holds up nothing.
        std::thread([self] { self->work(self); }).detach();
    }

    bool hasSpace(std::size_t index) const { return index < consumed.load() + width; }

    void wakeAll()
    {
        std::lock_guard lock(mutex);
        wake.notify_all();
    }

    void work(const std::shared_ptr<Shared> &self)
    {
        for (;;) {
            std::size_t index = next.load();
            if (stopped.load() || index >= jobs.size())
                return;
            if (!hasSpace(index)) {
                std::unique_lock lock(mutex);
                workersSleeping.fetch_add(1);
                wake.wait(lock, [&] { return stopped.load() || hasSpace(next.load()); });
                workersSleeping.fetch_sub(1);
                continue;
            }
            if (!next.compare_exchange_weak(index, index + 1))
                continue;
            const auto started = std::chrono::steady_clock::now();
            HeadResult result;
            const HeadJob &job = jobs[index];
            if (job.read)
                result.stamp = findLogStampAt(*folder, job.name, job.wantState ? &result.state : nullptr);
            slots[index % width] = std::move(result);
            ready[index % width].store(true);
            if (consumerSleeping.load())
                wakeAll();
            if (std::chrono::steady_clock::now() - started > kSlowRead)
                startWorker(self);
        }
    }
};

ReadAhead::ReadAhead(std::shared_ptr<const qlp::fs::Folder> folder, std::vector<HeadJob> jobs, int width)
    : m_shared(std::make_shared<Shared>())
{
    Shared &s = *m_shared;
    s.folder = std::move(folder);
    s.jobs = std::move(jobs);
    s.width = std::size_t(std::max(1, width));
    s.slots.resize(s.width);
    s.ready = std::make_unique<std::atomic<bool>[]>(s.width);
    for (int i = 0; i < kFirstWorkers; ++i)
        s.startWorker(m_shared);
}

ReadAhead::~ReadAhead()
{
    stop();
}

void ReadAhead::stop()
{
    m_shared->stopped.store(true);
    m_shared->wakeAll();
}

bool ReadAhead::waitNext(std::chrono::milliseconds timeout)
{
    Shared &s = *m_shared;
    const std::size_t index = s.consumed.load();
    if (index >= s.jobs.size())
        return false;
    std::atomic<bool> &ready = s.ready[index % s.width];
    if (ready.load())
        return true;
    std::unique_lock lock(s.mutex);
    s.consumerSleeping.store(true);
    const bool got = s.wake.wait_for(lock, timeout, [&] { return ready.load(); });
    s.consumerSleeping.store(false);
    return got;
}

HeadResult ReadAhead::takeNext()
{
    Shared &s = *m_shared;
    const std::size_t index = s.consumed.load();
    HeadResult result = std::move(s.slots[index % s.width]);
    s.ready[index % s.width].store(false);
    s.consumed.store(index + 1);
    if (s.workersSleeping.load() > 0)
        s.wakeAll();
    return result;
}

std::size_t ReadAhead::taken() const
{
    return m_shared->consumed.load();
}

std::size_t ReadAhead::held() const
{
    return m_shared->next.load() - m_shared->consumed.load();
}
