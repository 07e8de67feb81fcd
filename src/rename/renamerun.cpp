#include "renamerun.h"

#include "platform/eventpump.h"
#include "platform/joinpath.h"
#include "platform/messageservice.h"
#include "platform/nativename.h"
#include "platform/orderedwork.h"
#include "platform/statusline.h"
#include "platform/windowwait.h"
#include "scan/controls.h"
#include "scan/filelistmodel.h"
#include "scan/filerow.h"
#include "scan/folderscan.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>

#include <map>
#include <system_error>

QString renamingStatusText(const QString &rowText, const QString &newName)
{
    return QStringLiteral("Renaming \"%1\" to \"%2\"...").arg(visibleName(rowText), visibleName(newName));
}

QString doneText(int processed, int rows, int renamed, int skipped)
{
    return QStringLiteral("Done. %1 files (of %2) processed (%3 renamed, %4 skipped).")
        .arg(processed).arg(rows).arg(renamed).arg(skipped);
}

QString notRenamedText(const QStringList &lines)
{
    QStringList text{kNotRenamedHeading};
    text += lines.mid(0, kNotRenamedListed);
    if (lines.size() > kNotRenamedListed)
        text += QStringLiteral("... and %1 more.").arg(lines.size() - kNotRenamedListed);
    return text.join(u'\n');
}

QString misplacedRenamedText(const QString &oldName, const QString &ownName)
{
    return QStringLiteral("\"%1\": another file took its place during the rename; it was given the name its own "
                          "date gives, \"%2\"")
        .arg(visibleName(oldName), visibleName(ownName));
}

QString misplacedKeptText(const QString &oldName, const QString &newName)
{
    return QStringLiteral("\"%1\": another file took its place during the rename; it now has the name \"%2\"")
        .arg(visibleName(oldName), visibleName(newName));
}

QString notFlushedText(const QString &reason)
{
    return QStringLiteral("The new names may not be safely on disk yet (%1). "
                          "Please check the folder before you remove the medium or switch off.")
        .arg(reason);
}

QString reasonText(const qlp::fs::Failure &failure)
{
    using qlp::fs::Error;
    switch (failure.error) {
    case Error::None:
        return {};
    case Error::NotFound:
    case Error::Changed:
        return kReasonChangedSinceLoad;
    case Error::Misplaced:
        return kReasonReplacedDuringRename;
    case Error::Exists:
        return kReasonTargetExists;
    case Error::NotRegular:
        return kReasonNotOrdinary;
    case Error::AccessDenied:
        return kReasonAccessDenied;
    case Error::ReadOnly:
        return kReasonReadOnly;
    case Error::InUse:
        return kReasonInUse;
    case Error::DiskFull:
        return kReasonDiskFull;
    case Error::NoSafeRename:
        return kReasonNoSafeRename;
    case Error::IoError:
        return kReasonDiskError;
    case Error::NameTooLong:
        return kReasonNameTooLong;
    case Error::Other:
        break;
    }
    return QString::fromStdString(std::system_category().message(int(failure.code)));
}

namespace {

struct RenameJob
{
    qlp::fs::Name from;
    qlp::fs::Name to;
    QString newName;
    // How the file looked when the scan read its stamp, if it did.
    std::optional<qlp::fs::FileState> scanned;
};

struct RenameOutcome
{
    bool renamed = false;
    QString reason;
    // Another file this row's rename touched, told in the warning too.
    QString otherFile;
};

// As many renames in flight as reads in the scan: enough to hide a
// share's round trips.
constexpr int kRenameWidth = 32;
constexpr int kRenameWindow = 256;
// How long a close waits for the renames under way to say what they did.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

struct Tally
{
    int processed = 0;
    int renamed = 0;
    int skipped = 0;
    QStringList notRenamed;
    QStringList warnings; // about the run as a whole
};

void tellWarnings(Controls &c, const Tally &tally)
{
    if (!tally.notRenamed.isEmpty())
        c.messages->show(MessageStyle::Warning, notRenamedText(tally.notRenamed));
    for (const QString &warning : tally.warnings)
        c.messages->show(MessageStyle::Warning, warning);
}

bool stopRequested(const Controls &c)
{
    return c.state && c.state->stopRequested;
}

// How the run waits for one piece of file work: the window goes on, and a
// close stops the wait (the work is then left to end on its own).
WindowWait offThread(Controls &c)
{
    return {*c.pump, [&c] { return stopRequested(c); }};
}

void countFailure(Tally &tally, const QString &name, const QString &reason)
{
    ++tally.skipped;
    tally.notRenamed << QStringLiteral("\"%1\": %2").arg(visibleName(name), reason);
}

// The new name the stamp in an open file gives it, read as the scan reads
// it (from the start: a file just opened is there already).
std::optional<QString> newNameIn(qlp::fs::OpenFile &file, bool rewind = false)
{
    if (rewind && !file.rewind())
        return std::nullopt;
    const auto stamp = findLogStampIn([&file](char *buffer, qint64 maxBytes) { return file.read(buffer, maxBytes); });
    if (!stamp)
        return std::nullopt;
    return newFileName(*stamp);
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
// `to` and could not go back: it gets the name its own stamp gives, or is
// told where it is.
QString placeMisplaced(qlp::fs::Folder &folder, const RenameJob &job)
{
    auto file = folder.openFile(job.to, nullptr, false);
    const auto ownName = file ? newNameIn(*file) : std::nullopt;
    if (ownName && toNativeName(*ownName) == job.to)
        return {}; // the name is its own
    if (ownName) {
        qlp::fs::Failure placed = folder.rename(job.to, toNativeName(*ownName), *file);
        if (placed.error == qlp::fs::Error::InUse) {
            file.reset();
            placed = folder.renameClosed(job.to, toNativeName(*ownName));
        }
        if (!placed)
            return misplacedRenamedText(fromNativeName(job.from), *ownName);
    }
    return misplacedKeptText(fromNativeName(job.from), job.newName);
}

// Gives a file its new name, in place, if the stamp it holds now gives that
// name. Only file work: it may run on any thread.
RenameOutcome renameFile(qlp::fs::Folder &folder, const RenameJob &job)
{
    const auto failed = [](const QString &reason) { return RenameOutcome{false, reason, {}}; };
    // Open from the check through the move and the look after it: an open
    // file keeps its identity on every file system, where a closed one on
    // FAT or exFAT is numbered anew.
    qlp::fs::Failure failure;
    auto file = folder.openFile(job.from, &failure, false);
    if (!file)
        return failed(reasonText(failure));
    // The stamp is read again, from this very file, right before the move:
    // its size and time say nothing of a rewrite in the same second, or of
    // one that kept the old time.
    if (newNameIn(*file) != job.newName)
        return failed(kReasonChangedSinceLoad);
    qlp::fs::FileState renamed;
    failure = folder.rename(job.from, job.to, *file, nullptr, &renamed);
    // Some shares will not move a file while it is open, even for the
    // program that holds it: it is let go and moved by name, and what is
    // under the new name then is judged by the stamp it holds.
    const bool letGo = failure.error == qlp::fs::Error::InUse;
    if (letGo) {
        file.reset();
        failure = folder.renameClosed(job.from, job.to);
    }
    if (failure.error == qlp::fs::Error::Misplaced)
        return {false, reasonText(failure), placeMisplaced(folder, job)};
    if (failure)
        return failed(reasonText(failure));
    if (letGo && !(file = folder.openFile(job.to, nullptr, false)))
        return {true, {}, {}}; // renamed; it cannot be read again
    // Rewritten between that reading and the move, it goes back to its own
    // name, or, where that was taken meanwhile, takes the one its stamp
    // gives. Where size and time tell nothing, the stamp is read again.
    if (!(letGo || mayHaveChanged(renamed, job.scanned)) || newNameIn(*file, !letGo) == job.newName)
        return {true, {}, {}};
    qlp::fs::Failure back = letGo ? qlp::fs::Failure{qlp::fs::Error::InUse, 0} : folder.rename(job.to, job.from, *file);
    if (back.error == qlp::fs::Error::InUse) {
        file.reset();
        back = folder.renameClosed(job.to, job.from);
    }
    if (!back || back.error == qlp::fs::Error::NotFound || back.error == qlp::fs::Error::Changed)
        return failed(back ? reasonText(back) : kReasonChangedSinceLoad);
    return {false, kReasonReplacedDuringRename, placeMisplaced(folder, job)};
}

// The file work for one flagged row.
RenameJob jobFor(const FileListModel &files, const FileRow &row)
{
    const FileFacts &facts = files.facts(row);
    RenameJob job;
    job.newName = rowCell2(row);
    job.from = facts.native.empty() ? toNativeName(row.text) : facts.native;
    job.to = toNativeName(job.newName);
    if (facts.hasScanned)
        job.scanned = facts.scanned;
    return job;
}

// Puts the names given so far on disk, on a worker thread, at most one
// flush at a time: the window never waits for one.
class Flusher
{
public:
    explicit Flusher(std::shared_ptr<qlp::fs::Folder> folder) : m_folder(std::move(folder)) {}

    void start()
    {
        if (m_flush && !m_flush->waitNext(std::chrono::milliseconds(0)))
            return; // the one before is still at it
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
    std::shared_ptr<qlp::fs::Folder> m_folder;
    std::unique_ptr<OrderedWork<int, qlp::fs::Failure>> m_flush;
};

// The renames of the flagged rows, in display order, on worker threads.
// A row whose new name an earlier row also gets waits for that one: the
// first row in display order wins the name.
struct RenameWork
{
    std::vector<int> rowOf; // the row of each job
    std::unique_ptr<OrderedWork<RenameJob, RenameOutcome>> work;

    // With `start` false there is nothing to do: a stop came first.
    RenameWork(const FileListModel &files, const std::shared_ptr<qlp::fs::Folder> &folder, bool start)
    {
        std::vector<RenameJob> jobs;
        std::vector<int> after;
        std::map<qlp::fs::Name, int> lastTo;
        for (int i = 0; start && i < files.rowCount(); ++i) {
            const FileRow &row = files.at(i);
            if (!row.tag || row.text == rowCell2(row))
                continue;
            RenameJob job = jobFor(files, row);
            const auto earlier = lastTo.find(job.to);
            after.push_back(earlier == lastTo.end() ? -1 : earlier->second);
            lastTo[job.to] = int(jobs.size());
            rowOf.push_back(i);
            jobs.push_back(std::move(job));
        }
        work = std::make_unique<OrderedWork<RenameJob, RenameOutcome>>(
            std::move(jobs), [folder](const RenameJob &job) { return renameFile(*folder, job); }, kRenameWidth,
            std::move(after), kRenameWindow);
    }
};

// The folder the rows came from, provided the folder box still names it.
// The path is opened again on a worker: it may lead to another folder by
// now (a share mounted anew), and a stalled share must not hold up the
// window. Nothing when it does not name that folder or a stop came first.
std::shared_ptr<qlp::fs::Folder> scannedFolder(Controls &c, bool &stopped)
{
    const QString folderText = c.cboFolder->currentText();
    stopped = false;
    if (!namesSameFolder(folderText, c.files->folder()))
        return nullptr;
    const auto opened = offThread(c).run<std::shared_ptr<qlp::fs::Folder>>(
        [path = toNativeName(folderText)] { return std::shared_ptr(qlp::fs::Folder::open(path)); });
    stopped = !opened;
    const std::shared_ptr<qlp::fs::Folder> named = opened.value_or(nullptr);
    std::shared_ptr<qlp::fs::Folder> scanned = c.files->folderHandle();
    if (!named || !scanned)
        return named;
    return named->id() == scanned->id() ? scanned : nullptr;
}

// Shows the row `i` as the one in hand.
void showRowInHand(Controls &c, int i)
{
    const FileRow &row = c.files->at(i);
    c.pbStatus->setValue(i + 1);
    c.lvFiles->scrollTo(c.files->index(i, 0));
    showStatus(c.lblStatus, renamingStatusText(row.text, rowCell2(row)),
               {visibleName(row.text), visibleName(rowCell2(row))});
}

// Every row in display order: the flagged ones renamed (on worker threads,
// running ahead), the others counted as skipped. With `start` false no
// rename starts: a stop came first.
Tally renameRows(Controls &c, const std::shared_ptr<qlp::fs::Folder> &folder, bool start)
{
    const int rows = c.files->rowCount();
    c.pbStatus->setRange(0, rows);
    c.pbStatus->setValue(0);
    Tally tally;
    RenameWork renames(*c.files, folder, start);
    Flusher flusher(folder);
    std::size_t job = 0;
    // Asked to stop (the window is closing), no more renames start; those
    // under way are waited for a moment, so that what they did is told.
    bool stopping = false;
    std::size_t lastJob = 0;
    std::chrono::steady_clock::time_point giveUp;
    const auto noticeStop = [&] {
        if (stopping || !stopRequested(c))
            return;
        stopping = true;
        renames.work->stop();
        lastJob = renames.work->started();
        giveUp = std::chrono::steady_clock::now() + kStopGrace;
    };
    const auto graceLeft = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(giveUp - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    };
    const WindowWait renameWait{*c.pump, [&] {
                                    noticeStop();
                                    return stopping && graceLeft().count() == 0;
                                }};
    for (int i = 0; i < rows; ++i) {
        noticeStop();
        if (stopping && job >= lastJob)
            break;
        ++tally.processed;
        const FileRow &row = c.files->at(i);
        // Shown once per frame, at one point per row: right before the row is
        // taken up, so a frame always shows the row in hand, however long
        // each rename takes.
        const auto showRow = [&] {
            showRowInHand(c, i);
            flusher.start();
            c.pump->pump();
        };
        if (!stopping && c.pump->due())
            showRow();
        if (!row.tag) {
            ++tally.skipped;
            continue;
        }
        const QString name = row.text;
        if (job >= renames.rowOf.size() || renames.rowOf[job] != i) {
            c.files->setTag(i, false);
            ++tally.renamed; // it has its new name already
            continue;
        }
        // The rename runs ahead on a worker; a slow share keeps the window
        // going meanwhile.
        const bool there = renameWait.until(
            [&](std::chrono::milliseconds wait) {
                return renames.work->waitNext(stopping ? std::min(wait, graceLeft()) : wait);
            },
            [&] {
                if (!stopping)
                    showRow();
            });
        if (!there) {
            --tally.processed; // not known to be done: the row keeps its flag
            break;
        }
        // Cleared once acted on: a row is acted on once, whatever happened.
        c.files->setTag(i, false);
        const RenameOutcome outcome = renames.work->takeNext();
        ++job;
        if (outcome.renamed)
            ++tally.renamed;
        else
            countFailure(tally, name, outcome.reason);
        if (!outcome.otherFile.isEmpty())
            tally.notRenamed << outcome.otherFile;
    }
    renames.work->stop();
    // Frames from here on, the wait for the last flush among them, show
    // where the run ended, not a row it passed.
    if (tally.processed > 0)
        showRowInHand(c, tally.processed - 1);
    flusher.finish(offThread(c));
    // Renames still under way after a stop keep their record until they end.
    if (!stopRequested(c))
        folder->endRenames();
    return tally;
}

// The new names survive a power cut from here on; a folder that will not
// say so is told.
void putOnDisk(Controls &c, const std::shared_ptr<qlp::fs::Folder> &folder, Tally &tally)
{
    if (tally.renamed == 0)
        return;
    const auto flushed = offThread(c).run<qlp::fs::Failure>([folder] { return folder->flush(); });
    if (flushed && *flushed)
        tally.warnings << notFlushedText(reasonText(*flushed));
}

} // namespace

void runRename(Controls &c)
{
    if (c.files->rowCount() == 0) {
        c.messages->show(MessageStyle::Warning, kListEmptyText);
        return;
    }
    // The rows describe the folder they were listed from and are applied
    // only there; that folder is kept, whatever is typed meanwhile.
    const QString folderText = c.files->folder();
    bool stopped = false;
    const std::shared_ptr<qlp::fs::Folder> folder = scannedFolder(c, stopped);
    if (stopped)
        return;
    if (!folder) {
        c.messages->show(MessageStyle::Warning, kFolderChangedText);
        return;
    }
    if (!c.messages->show(MessageStyle::Question, kConfirmRenameText))
        return;

    // What a run cut short left behind is cleared before anything else.
    const bool healed = offThread(c).run<int>([folder] { return folder->healLeftovers(); }).has_value();
    Tally tally = renameRows(c, folder, healed);
    putOnDisk(c, folder, tally);
    c.pbStatus->setValue(tally.processed);
    if (stopRequested(c)) {
        // Asked to stop (the window is closing): no rescan and no summary.
        // The rows left keep their flags and still describe their files; the
        // ones done are cleared. The files not renamed so far are still told.
        c.lblStatus->setText(doneText(tally.processed, c.files->rowCount(), tally.renamed, tally.skipped));
        tellWarnings(c, tally);
        return;
    }

    scanFolder(c, folderText);
    const QString summary = doneText(tally.processed, c.files->rowCount(), tally.renamed, tally.skipped);
    c.lblStatus->setText(summary);
    c.messages->show(MessageStyle::Information, summary);
    tellWarnings(c, tally);
}
