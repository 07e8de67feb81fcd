#include "folderscan.h"

#include "filelistmodel.h"
#include "filerow.h"
#include "logstamp.h"
#include "readahead.h"
#include "platform/controls.h"
#include "platform/dirlister.h"
#include "platform/eventpump.h"
#include "platform/foldertext.h"
#include "platform/messageservice.h"
#include "platform/statusline.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QProgressBar>

namespace {

// Shows the rows added so far and keeps the newest in view.
void showNewRows(Controls &c)
{
    const int last = c.files->publish();
    if (last >= 0 && c.lvFiles)
        c.lvFiles->scrollTo(c.files->index(last, 0));
}

bool stopRequested(const Controls &c)
{
    return c.state && c.state->stopRequested;
}

} // namespace

bool scanFolder(Controls &c)
{
    // A drive letter alone is its root, listed and then shown as such, as
    // Explorer's address bar does.
    const QString text = c.cboFolder->currentText();
    const QString folder = folderNamed(text);
    const bool listed = scanFolder(c, folder);
    if (listed && folder != text && c.cboFolder->currentText() == text)
        c.cboFolder->setEditText(folder);
    return listed;
}

bool scanFolder(Controls &c, const QString &folder)
{
    if (folder.isEmpty()) {
        c.messages->show(MessageStyle::Warning, kFolderEmptyText);
        return false;
    }
    // The folder is opened and listed on a worker thread: the window goes
    // on meanwhile, and a close stops the wait.
    const WindowWait wait{*c.pump, [&c] { return stopRequested(c); }};
    switch (c.lstFiles->load(folder, wait)) {
    case DirectoryLister::Load::Missing:
        c.messages->show(MessageStyle::Warning, kFolderMissingText);
        return false;
    case DirectoryLister::Load::Stopped:
        return true;
    case DirectoryLister::Load::Listed:
        break;
    }
    c.files->clear();
    c.files->setFolder(folder, c.lstFiles->folder());
    const int total = c.lstFiles->count();
    if (total == 0) {
        c.lblStatus->setText(kNoFilesText);
        return true;
    }
    c.pbStatus->setRange(0, total);
    c.files->reserve(total);

    int done = 0;
    {
        // The heads are read ahead on worker threads and come back in the
        // lister's order.
        ReadAhead reads(c.lstFiles->folder(), c.lstFiles->listing());

        c.pump->restart();

        // The status line, the progress bar and the list are brought up to date
        // once per frame, at one point per file: right before the file's result
        // is taken, so a frame always shows the file in hand, however long each
        // one takes.
        for (int i = 0; i < total && !stopRequested(c); ++i) {
            const QString name = c.lstFiles->name(i);
            c.files->addRow(name, c.lstFiles->nativeName(i));
            const auto showFile = [&] {
                c.pbStatus->setValue(i + 1);
                showStatus(c.lblStatus, parsingStatusText(name), {visibleName(name)});
                showNewRows(c);
                c.pump->pump();
            };
            if (c.pump->due())
                showFile();
            // A slow share keeps the window going while the file is read. Asked
            // to stop, the file in hand is finished if its result is there; a
            // read that hangs is not waited for.
            if (!wait.until([&reads](std::chrono::milliseconds w) { return reads.waitNext(w); }, showFile))
                break;
            const HeadResult result = reads.takeNext();
            FillFileRow(*c.files, name, result.search, result.state);
            done = i + 1;
        }
    }
    c.lstFiles->dropNames();
    c.pbStatus->setValue(done);
    showNewRows(c);
    // The last rows on screen before the whole list is looked over.
    if (c.pump->due())
        c.pump->pump();
    c.files->markTakenNames();
    c.lblStatus->setText(filesFoundText(c.files->count()));
    return true;
}
