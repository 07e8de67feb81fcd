#pragma once

#include "renameoutcome.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class EventPump;

// Gives one file its new name in place, as a run does for each flagged row,
// if the stamp it holds now gives that name: opened and checked, its stamp
// read again, moved, looked at after the move and moved back where that
// look finds another file or another stamp. Never replaces a file. Only
// file work: it may run on any thread.
RenameOutcome renameFile(qlp::fs::Folder &folder, const RenameJob &job);

template <typename Job, typename Result>
class OrderedWork;

// Renames the files of a list's flagged rows in one folder, in the list's
// order, never replacing a file. The file work runs on worker threads, many
// renames in flight, so that a share's round trips do not add up; the
// results are taken, counted and reported in the list's order.
//
// start() runs the whole batch on the calling thread and returns when it is
// over. Meanwhile that thread gets a frame through `pump` whenever one is
// due, right after rowInHand(): the window stays live, and what it does in
// a frame may call stop().
//
// Why a frame pump and not a job that reports from the event loop: a run is
// one step of a procedure the window carries out in order (confirm, rename,
// put the names on disk, rescan, summary), as its scan is, and both share
// the pump. With the pump that procedure reads top to bottom, a stop has
// one place where it can arrive (the end of a frame, never inside a
// rename's bookkeeping), and the window answers within a frame (the worst
// wait measured over a 100,000-file run is under 50 ms). What a nested loop
// risks is closed where the window starts operations: one at a time (a
// click during a run starts nothing), and a close asks the run to stop and
// closes once it has.
//
// stop() is called on the thread that runs start(): before it, or from
// what start() calls out to (a slot of its signals, an event handled in a
// frame). Once it returns:
// - no rename starts but that of the row in hand, if it had not yet: the
//   run stops after the file in hand;
// - the renames under way are waited for, at most kStopGrace from the stop,
//   in the list's order: each that ends in time is reported by rowDone() as
//   usual; the first that does not, and every row after it, is not reported
//   (such a rename ends on its own on its worker thread, and may or may not
//   have renamed its file);
// - no row after the last rename started is reported, the last flush is
//   waited for no longer than a frame, and finished() follows with the
//   tally of what was reported. The run's record of what it is doing stays
//   for the renames still under way; the next run clears what they leave.
// A stop before start() starts nothing: finished() comes with an empty tally.
class RenameEngine : public QObject
{
    Q_OBJECT

public:
    // `jobs` in row order, one for each flagged row of the `rows` rows.
    RenameEngine(std::shared_ptr<qlp::fs::Folder> folder, int rows, std::vector<RenameJob> jobs, EventPump &pump,
                 QObject *parent = nullptr);
    ~RenameEngine() override;

    void start();
    void stop();

    // As many renames in flight as reads in the scan: enough to hide a
    // share's round trips.
    static constexpr int kWidth = 32;
    static constexpr int kAhead = 256;
    // Slow renames in a row that bring one more worker.
    static constexpr int kSlowInARow = 8;
    // How long a stop waits for the renames under way to say what they did.
    static constexpr auto kStopGrace = std::chrono::milliseconds(500);

Q_SIGNALS:
    // The row the run is at, when a frame is due (and once more at the end:
    // where the run ended).
    void rowInHand(int row);
    // Every row reached, in order, flagged or not; `job` is the row's job,
    // none for a row not flagged.
    void rowDone(int row, const RenameOutcome &outcome, const RenameJob *job);
    void finished(const RenameTally &tally);

private:
    // Each worker's job is an index into the jobs, which the workers share:
    // a rename that outlives a stop still has its job.
    using Work = OrderedWork<std::uint32_t, RenameOutcome>;
    void renameRows(RenameTally &tally);
    void putOnDisk(RenameTally &tally);
    std::unique_ptr<Work> startWork() const;
    std::chrono::milliseconds graceLeft() const;

    std::shared_ptr<qlp::fs::Folder> m_folder;
    int m_rows = 0;
    std::shared_ptr<const std::vector<RenameJob>> m_jobs;
    EventPump &m_pump;
    std::unique_ptr<Work> m_work;
    bool m_stopped = false;
    // How many renames the rows up to the one in hand take.
    std::size_t m_inHand = 0;
    // Once stopped: how many renames may have started, and until when they are waited for.
    std::size_t m_lastJob = 0;
    std::chrono::steady_clock::time_point m_giveUp;
};
