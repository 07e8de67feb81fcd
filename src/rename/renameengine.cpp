#include "renameengine.h"

#include "platform/eventpump.h"
#include "platform/nativename.h"
#include "platform/orderedwork.h"
#include "platform/windowwait.h"
#include "scan/filerow.h"
#include "scan/logstamp.h"

#include <algorithm>
#include <unordered_map>

RenameProblem RenameProblem::of(const qlp::fs::Failure &failure)
{
    using qlp::fs::Error;
    switch (failure.error) {
    case Error::NotFound:
        return {Kind::Gone, 0};
    case Error::Changed:
        return {Kind::Changed, 0};
    case Error::Misplaced:
        return {Kind::ReplacedDuringRename, 0};
    case Error::Exists:
        return {Kind::TargetExists, 0};
    case Error::NotRegular:
        return {Kind::NotOrdinary, 0};
    case Error::AccessDenied:
        return {Kind::AccessDenied, 0};
    case Error::ReadOnly:
        return {Kind::ReadOnly, 0};
    case Error::InUse:
        return {Kind::InUse, 0};
    case Error::DiskFull:
        return {Kind::DiskFull, 0};
    case Error::FolderFull:
        return {Kind::FolderFull, 0};
    case Error::NoSafeRename:
        return {Kind::NoSafeRename, 0};
    case Error::IoError:
        return {Kind::DiskError, 0};
    case Error::NameTooLong:
        return {Kind::NameTooLong, 0};
    case Error::None:
    case Error::Other:
        break;
    }
    return {Kind::System, failure.code};
}

RenameJob RenameJob::of(int row, qlp::fs::Name from, const LogStamp &stamp,
                        std::optional<qlp::fs::FileState> scanned)
{
    return {row, std::move(from), stamp, std::move(scanned)};
}

qlp::fs::Name RenameJob::to() const
{
    return newNativeName(stamp);
}

QString RenameJob::newName() const
{
    return newFileName(stamp);
}

namespace {

using Result = RenameOutcome::Result;
using Other = RenameOutcome::Other;

// The stamp in an open file, read as the scan reads it (from the start: a
// file just opened is there already).
std::optional<LogStamp> stampIn(qlp::fs::OpenFile &file, bool rewind = false)
{
    if (rewind && !file.rewind())
        return std::nullopt;
    return findLogStampIn([&file](char *buffer, qint64 maxBytes) { return file.read(buffer, maxBytes); });
}

// Whether a file may have been written since it looked like `before`: its
// size or time moved, or its file system keeps times too coarse to tell
// (FAT's two seconds, exFAT's and SMB's steps of milliseconds or more).
bool mayHaveChanged(const qlp::fs::FileState &now, const std::optional<qlp::fs::FileState> &before)
{
    return !before || now.size != before->size || now.modifiedNs != before->modifiedNs
        || now.modifiedNs % 1'000'000 == 0;
}

// Another file slipped under the old name at the last moment, was moved to
// `to` and could not go back: it gets the name its own stamp gives, or
// stays where it is.
RenameOutcome placeMisplaced(qlp::fs::Folder &folder, const RenameJob &job)
{
    RenameOutcome outcome = RenameOutcome::skipped(RenameProblem::Kind::ReplacedDuringRename);
    auto file = folder.openFile(job.to(), nullptr, false);
    const auto ownStamp = file ? stampIn(*file) : std::nullopt;
    if (ownStamp == job.stamp) {
        outcome.other = Other::HasItsOwnName;
        return outcome;
    }
    outcome.other = Other::KeptUnderNewName;
    if (ownStamp) {
        if (folder.rename(job.to(), newNativeName(*ownStamp), file).ok()) {
            outcome.other = Other::GivenItsOwnName;
            outcome.otherStamp = ownStamp;
        }
    }
    return outcome;
}

} // namespace

RenameOutcome renameFile(qlp::fs::Folder &folder, const RenameJob &job)
{
    const RenameOutcome renamed{Result::Renamed, {}, Other::None, {}};
    // Open from the check through the move and the look after it: an open
    // file keeps its identity on every file system, where a closed one on
    // FAT or exFAT is numbered anew.
    qlp::fs::Failure failure;
    auto file = folder.openFile(job.from, &failure, false);
    if (!file)
        return RenameOutcome::skipped(RenameProblem::of(failure));
    // The stamp is read again, from this very file, right before the move:
    // its size and time say nothing of a rewrite in the same second, or of
    // one that kept the old time.
    if (stampIn(*file) != job.stamp)
        return RenameOutcome::skipped(RenameProblem::Kind::StampChanged);
    // Some shares will not move a file while it is open, even for the
    // program that holds it: the folder lets it go and moves it by name, and
    // what is under the new name then is judged by the stamp it holds.
    const qlp::fs::Renamed moved = folder.rename(job.from, job.to(), file);
    if (moved.failure.error == qlp::fs::Error::Misplaced)
        return placeMisplaced(folder, job);
    if (!moved.ok())
        return RenameOutcome::skipped(RenameProblem::of(moved.failure));
    // Where the move was not the kernel's own no-replace rename, what is
    // under the new name is judged by the stamp it holds, read through the
    // name: ntfs-3g gives a log made anew the number of one just removed,
    // even while that one is held open, and its size and time may match.
    const bool byName = moved.letGo || moved.method != qlp::fs::RenameMethod::Move;
    if (byName && !(file = folder.openFile(job.to(), nullptr, false)))
        return renamed; // it cannot be read again
    // Rewritten between that reading and the move, it goes back to its own
    // name, or, where that was taken meanwhile, takes the one its stamp
    // gives. Where size and time tell nothing, the stamp is read again.
    const bool mayBeRewritten = !moved.now || mayHaveChanged(*moved.now, job.scanned);
    if (!(byName || mayBeRewritten) || stampIn(*file, !byName) == job.stamp)
        return renamed;
    // Judged by name, the file goes back by name too.
    if (byName)
        file.reset();
    const qlp::fs::Failure back = folder.rename(job.to(), job.from, file).failure;
    if (back.ok())
        return RenameOutcome::skipped(RenameProblem::Kind::StampChanged);
    if (back.error == qlp::fs::Error::NotFound || back.error == qlp::fs::Error::Changed)
        return RenameOutcome::skipped(RenameProblem::of(back));
    return placeMisplaced(folder, job);
}

namespace {

// Puts the names given so far on disk, on a worker thread, at most one
// flush at a time: the window never waits for one.
class Flusher
{
public:
    explicit Flusher(std::shared_ptr<qlp::fs::Folder> folder) : m_folder(std::move(folder)) {}

    void start()
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_flush && (now - m_started < kEvery || !m_flush->waitNext(std::chrono::milliseconds(0))))
            return; // the one before is still at it, or started a moment ago
        m_started = now;
        m_flush = std::make_unique<OrderedWork<int, qlp::fs::Failure>>(
            std::vector<int>{0}, [folder = m_folder](int) { return folder->flush(); }, 1);
    }

    // Waits for the flush under way, if any, unless the wait is stopped:
    // the run leaves no work of its own behind.
    void finish(const WindowWait &wait)
    {
        if (m_flush)
            wait.until([this](std::chrono::milliseconds w) { return m_flush->waitNext(w); });
    }

private:
    // How often the names so far go to disk during a run; the run's last
    // flush puts them all there at its end. Back to back, the flushes slowed
    // the renames (100,000 logs written afresh: median 1.55 times the floor;
    // once a second 1.34, only at the end 1.31).
    static constexpr auto kEvery = std::chrono::milliseconds(1000);
    std::shared_ptr<qlp::fs::Folder> m_folder;
    std::unique_ptr<OrderedWork<int, qlp::fs::Failure>> m_flush;
    std::chrono::steady_clock::time_point m_started;
};

} // namespace

RenameEngine::RenameEngine(std::shared_ptr<qlp::fs::Folder> folder, int rows, std::vector<RenameJob> jobs,
                           EventPump &pump, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_rows(rows), m_jobs(std::make_shared<const std::vector<RenameJob>>(std::move(jobs))), m_pump(pump)
{
}

RenameEngine::~RenameEngine() = default;

void RenameEngine::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (!m_work)
        return;
    // The row in hand is finished: its rename still starts if it had not.
    m_work->stopAfter(m_inHand);
    m_lastJob = std::max(m_inHand, m_work->started());
    m_giveUp = std::chrono::steady_clock::now() + kStopGrace;
}

std::chrono::milliseconds RenameEngine::graceLeft() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(m_giveUp - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
}

void RenameEngine::start()
{
    RenameTally tally;
    const WindowWait wait{m_pump, [this] { return m_stopped; }};
    // What a run cut short left behind is cleared before anything else.
    if (!m_stopped && wait.run<int>([folder = m_folder] { return folder->healLeftovers(); }))
        renameRows(tally);
    putOnDisk(tally);
    tally.displaced = m_folder->takeDisplaced();
    Q_EMIT finished(tally);
}

// The renames, in row order, on worker threads. A row whose new name an
// earlier row also gets waits for that one: the first row in the list wins
// the name.
std::unique_ptr<RenameEngine::Work> RenameEngine::startWork() const
{
    std::vector<std::uint32_t> order;
    std::vector<int> after;
    order.reserve(m_jobs->size());
    after.reserve(m_jobs->size());
    // Two jobs get one name exactly when they have one stamp.
    std::unordered_map<quint64, int> lastTo;
    lastTo.reserve(m_jobs->size());
    for (std::uint32_t k = 0; k < m_jobs->size(); ++k) {
        // A long list takes a while: the window gets its frames meanwhile.
        if (k % 1024 == 0 && m_pump.due())
            m_pump.pump();
        const RenameJob &job = (*m_jobs)[k];
        const auto [earlier, isFirst] = lastTo.try_emplace(stampKey(job.stamp), int(order.size()));
        after.push_back(isFirst ? -1 : earlier->second);
        earlier->second = int(order.size());
        order.push_back(k);
    }
    // One worker at first: the kernel lets one rename at a time into a
    // folder, so on a local disk a second worker mostly spins on the
    // folder's lock while the first renames. Renames slow one after another,
    // as on a share, bring more; on a local disk a rename now and then waits
    // for a flush or for busy cores, and more workers there would only
    // queue for the lock.
    return std::make_unique<Work>(
        std::move(order),
        [folder = m_folder, jobs = m_jobs](std::uint32_t k) { return renameFile(*folder, (*jobs)[k]); }, kWidth,
        std::move(after), kAhead, 1, kSlowInARow);
}

// Every row in order: the flagged ones renamed (on worker threads, running
// ahead), the others counted as skipped.
void RenameEngine::renameRows(RenameTally &tally)
{
    m_work = startWork();
    Flusher flusher(m_folder);
    std::size_t taken = 0;
    auto nextJob = m_jobs->cbegin();
    const WindowWait renameWait{m_pump, [this] { return m_stopped && graceLeft().count() == 0; }};
    for (int i = 0; i < m_rows; ++i) {
        if (m_stopped && taken >= m_lastJob)
            break;
        const RenameJob *job = nextJob != m_jobs->cend() && nextJob->row == i ? &*nextJob++ : nullptr;
        m_inHand = taken + (job ? 1 : 0);
        ++tally.processed;
        // A frame, at one point per row: right before the row is taken up,
        // so a frame always shows the row in hand, however long each rename
        // takes.
        const auto frame = [&] {
            Q_EMIT rowInHand(i);
            flusher.start();
            m_pump.pump();
        };
        if (!m_stopped && m_pump.due())
            frame();
        if (!job) {
            ++tally.skipped;
            Q_EMIT rowDone(i, {Result::NotFlagged, {}, Other::None, {}}, nullptr);
            continue;
        }
        // The rename runs ahead on a worker; a slow share keeps the window
        // going meanwhile.
        const bool there = renameWait.until(
            [&](std::chrono::milliseconds w) { return m_work->waitNext(m_stopped ? std::min(w, graceLeft()) : w); },
            [&] {
                if (!m_stopped)
                    frame();
            });
        if (!there) {
            --tally.processed; // not known to be done
            break;
        }
        const RenameOutcome outcome = m_work->takeNext();
        m_inHand = ++taken;
        if (outcome.result == Result::Renamed)
            ++tally.renamed;
        else
            ++tally.skipped;
        Q_EMIT rowDone(i, outcome, job);
    }
    m_work->stop();
    // Frames from here on, the wait for the last flush among them, show
    // where the run ended, not a row it passed.
    if (tally.processed > 0)
        Q_EMIT rowInHand(tally.processed - 1);
    flusher.finish(WindowWait{m_pump, [this] { return m_stopped; }});
    // Renames still under way after a stop keep their record until they end.
    if (!m_stopped)
        m_folder->endRenames();
}

// The new names survive a power cut from here on; a folder that will not
// say so is told.
void RenameEngine::putOnDisk(RenameTally &tally)
{
    if (tally.renamed == 0)
        return;
    const WindowWait wait{m_pump, [this] { return m_stopped; }};
    const auto flushed = wait.run<qlp::fs::Failure>([folder = m_folder] { return folder->flush(); });
    if (flushed && !flushed->ok())
        tally.notFlushed = RenameProblem::of(*flushed);
}
