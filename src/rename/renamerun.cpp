#include "renamerun.h"

#include "renameengine.h"

#include "platform/eventpump.h"
#include "platform/foldertext.h"
#include "platform/messageservice.h"
#include "platform/nativename.h"
#include "platform/statusline.h"
#include "platform/visibletext.h"
#include "platform/windowwait.h"
#include "platform/controls.h"
#include "scan/filelistmodel.h"
#include "scan/filerow.h"
#include "scan/folderscan.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QProgressBar>

namespace {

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

// The window's frames as the engine gets them: a close only marks the
// window's state, and the engine hears of it as soon as the frame is over.
class RunPump final : public EventPump
{
public:
    RunPump(Controls &c) : m_c(c) {}
    void setEngine(RenameEngine *engine) { m_engine = engine; }

    bool due() const override { return m_c.pump->due(); }
    void pump() override
    {
        m_c.pump->pump();
        if (m_engine && stopRequested(m_c))
            m_engine->stop();
    }

private:
    Controls &m_c;
    RenameEngine *m_engine = nullptr;
};

// The work for each flagged row, in display order. A long list takes a
// while: the window gets its frames meanwhile.
std::vector<RenameJob> jobsFor(Controls &c)
{
    const FileListModel &files = *c.files;
    std::vector<RenameJob> jobs;
    jobs.reserve(std::size_t(files.rowCount()));
    for (int i = 0; i < files.rowCount(); ++i) {
        if (i % 256 == 0 && c.pump->due()) {
            c.pump->pump();
            if (stopRequested(c))
                break;
        }
        const FileRow &row = files.at(i);
        if (!row.tag)
            continue;
        jobs.push_back(RenameJob::of(i, files.nativeName(row), row.stamp, files.scanned(row)));
    }
    return jobs;
}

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
    const QString newName = rowCell2(row);
    c.pbStatus->setValue(i + 1);
    c.lvFiles->scrollTo(c.files->index(i, 0));
    showStatus(c.lblStatus, renamingStatusText(row.text, newName), {visibleName(row.text), visibleName(newName)});
}

struct Report
{
    RenameTally tally;
    QStringList notRenamed;
    QStringList warnings; // about the run as a whole
};

// The engine over the list's flagged rows, its progress shown at frame
// rate; each row done loses its flag: a row is acted on once, whatever
// happened.
Report renameRows(Controls &c, const std::shared_ptr<qlp::fs::Folder> &folder)
{
    c.pbStatus->setRange(0, c.files->rowCount());
    c.pbStatus->setValue(0);
    Report report;
    RunPump pump(c);
    RenameEngine engine(folder, c.files->rowCount(), jobsFor(c), pump);
    pump.setEngine(&engine);
    QObject::connect(&engine, &RenameEngine::rowInHand, &engine, [&c](int row) { showRowInHand(c, row); });
    QObject::connect(&engine, &RenameEngine::rowDone, &engine,
                     [&](int row, const RenameOutcome &outcome, const RenameJob *job) {
                         if (!job)
                             return;
                         c.files->setTag(row, false);
                         report.notRenamed << notRenamedLines(c.files->at(row).text, *job, outcome);
                     });
    QObject::connect(&engine, &RenameEngine::finished, &engine, [&](const RenameTally &tally) {
        report.tally = tally;
        for (const auto &displaced : tally.displaced)
            report.warnings << displacedText(fromNativeName(displaced.was), fromNativeName(displaced.now));
        if (tally.notFlushed)
            report.warnings << notFlushedText(reasonText(*tally.notFlushed));
    });
    // Asked to stop while the box asked to go on (the window is closing).
    if (stopRequested(c))
        engine.stop();
    engine.start();
    return report;
}

void tellWarnings(Controls &c, const Report &report)
{
    if (!report.notRenamed.isEmpty())
        c.messages->show(MessageStyle::Warning, notRenamedText(report.notRenamed));
    for (const QString &warning : report.warnings)
        c.messages->show(MessageStyle::Warning, warning);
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

    const Report report = renameRows(c, folder);
    const RenameTally &tally = report.tally;
    c.pbStatus->setValue(tally.processed);
    if (stopRequested(c)) {
        // Asked to stop (the window is closing): no rescan and no summary.
        // The rows left keep their flags and still describe their files; the
        // ones done are cleared. The files not renamed so far are still told.
        c.lblStatus->setText(doneText(tally.processed, c.files->rowCount(), tally.renamed, tally.skipped));
        tellWarnings(c, report);
        return;
    }

    scanFolder(c, folderText);
    const QString summary = doneText(tally.processed, c.files->rowCount(), tally.renamed, tally.skipped);
    c.lblStatus->setText(summary);
    c.messages->show(MessageStyle::Information, summary);
    tellWarnings(c, report);
}
