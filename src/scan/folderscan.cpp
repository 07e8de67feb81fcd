#include "folderscan.h"

#include "controls.h"
#include "filelistmodel.h"
#include "filerow.h"
#include "logstamp.h"
#include "platform/dirlister.h"
#include "platform/eventpump.h"
#include "platform/messageservice.h"
#include "platform/statusline.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>

QString parsingStatusText(const QString &fileName)
{
    return QStringLiteral("Parsing: \"%1\"...").arg(visibleName(fileName));
}

QString filesFoundText(int count)
{
    return QStringLiteral("Ready. %1 files found.").arg(count);
}

namespace {

// Shows the rows added so far and keeps the newest in view.
void showNewRows(Controls &c)
{
    const int last = c.files->publish();
    if (last >= 0 && c.lvFiles)
        c.lvFiles->scrollTo(c.files->index(last, 0));
}

} // namespace

bool scanFolder(Controls &c)
{
    return scanFolder(c, c.cboFolder->currentText());
}

bool scanFolder(Controls &c, const QString &folder)
{
    if (folder.isEmpty()) {
        c.messages->show(MessageStyle::Warning, kFolderEmptyText);
        return false;
    }
    if (!c.lstFiles->setPath(folder)) {
        c.messages->show(MessageStyle::Warning, kFolderMissingText);
        return false;
    }
    c.files->clear();
    c.files->setFolder(folder, c.lstFiles->folder());
    c.lstFiles->refresh(c.pump);
    const int total = c.lstFiles->count();
    if (total == 0) {
        c.lblStatus->setText(kNoFilesText);
        return true;
    }
    c.pbStatus->setRange(0, total);

    // The status line, the progress bar and the list are brought up to date
    // once per frame, at one point per file: right before the file is read,
    // so a frame always shows the file in hand, however long each one takes.
    int done = 0;
    for (int i = 0; i < total; ++i) {
        const QString name = c.lstFiles->name(i);
        c.files->addRow(name, c.lstFiles->nativeName(i));
        if (c.pump->due()) {
            c.pbStatus->setValue(i + 1);
            showStatus(c.lblStatus, parsingStatusText(name), {visibleName(name)});
            showNewRows(c);
            c.pump->pump();
        }
        std::optional<qlp::fs::FileState> state;
        // Only a file that may be renamed needs its look noted.
        const StampSearch found = c.lstFiles->isRegularFile(i)
            ? searchLogStampAt(*c.lstFiles->folder(), c.lstFiles->nativeName(i), hasRenamePrefix(name) ? nullptr : &state)
            : StampSearch{{}, StampMiss::NotRegular, {}};
        // The state goes with the row before it may move to its sorted place.
        if (state)
            c.files->setLastScanned(*state);
        FillFileRow(*c.files, name, found);
        done = i + 1;
        if (c.state && c.state->stopRequested)
            break;
    }
    c.pbStatus->setValue(done);
    showNewRows(c);
    c.files->markTakenNames();
    c.lblStatus->setText(filesFoundText(c.files->count()));
    return true;
}
