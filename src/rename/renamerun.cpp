#include "renamerun.h"

#include "platform/eventpump.h"
#include "platform/joinpath.h"
#include "platform/messageservice.h"
#include "platform/safefile.h"
#include "platform/statusline.h"
#include "scan/controls.h"
#include "scan/filelistmodel.h"
#include "scan/filerow.h"
#include "scan/folderscan.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>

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

bool namesSameFolder(const QString &folderText, const QString &scannedFolder)
{
    if (folderText.isEmpty() || scannedFolder.isEmpty())
        return false;
    const auto clean = [](const QString &path) { return QDir::cleanPath(QDir::fromNativeSeparators(path)); };
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    return clean(folderText).compare(clean(scannedFolder), cs) == 0;
}

namespace {

struct Tally
{
    int processed = 0;
    int renamed = 0;
    int skipped = 0;
    QStringList notRenamed;
};

// The files copied under their new names whose originals are yet to go:
// deleting them together lets one flush of the folder serve them all.
struct PendingRenames
{
    FileRenamer renamer;
    QStringList names;
};

bool stopRequested(const Controls &c)
{
    return c.state && c.state->stopRequested;
}

void countFailure(Tally &tally, const QString &name, const QString &reason)
{
    ++tally.skipped;
    tally.notRenamed << QStringLiteral("\"%1\": %2").arg(visibleName(name), reason);
}

// Deletes the originals of the copies made so far; a file counts as renamed
// only once its original is gone.
void settle(PendingRenames &pending, Tally &tally)
{
    const std::vector<FileOpResult> results = pending.renamer.deleteOriginals();
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].ok)
            ++tally.renamed;
        else
            countFailure(tally, pending.names[qsizetype(i)], results[i].reason);
    }
    pending.names.clear();
}

// Lets the window repaint, with every file copied so far settled first, so
// that no copy waits beside its original while the user is in control.
void pumpSettled(Controls &c, PendingRenames &pending, Tally &tally)
{
    settle(pending, tally);
    c.pump->pump();
}

// Copies the file of one flagged row to its new name.
void renameRow(Controls &c, const QString &folder, int i, PendingRenames &pending, Tally &tally)
{
    const FileRow &row = c.files->at(i);
    const QString name = row.text;
    const QString newName = rowCell2(row);
    // Cleared first: a row is acted on once, whatever happens to its file.
    c.files->setTag(i, false);
    const QString source = joinPath(folder, name);
    const QString target = joinPath(folder, newName);
    if (source == target) {
        ++tally.renamed;
        return;
    }
    const FileOpResult copied = pending.renamer.copy(source, target);
    if (copied.ok)
        pending.names << name;
    else
        countFailure(tally, name, copied.reason);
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
    const QString folder = c.files->folder();
    if (!namesSameFolder(c.cboFolder->currentText(), folder)) {
        c.messages->show(MessageStyle::Warning, kFolderChangedText);
        return;
    }
    if (!c.messages->show(MessageStyle::Question, kConfirmRenameText))
        return;

    const int rows = c.files->rowCount();
    c.pbStatus->setRange(0, rows);
    c.pbStatus->setValue(0);
    Tally tally;
    PendingRenames pending;
    for (int i = 0; i < rows; ++i) {
        ++tally.processed;
        // Shown once per frame, at one point per row: right before the row is
        // acted on, so a frame always shows the row in hand, however long
        // each copy takes.
        if (c.pump->due()) {
            c.pbStatus->setValue(tally.processed);
            c.lvFiles->scrollTo(c.files->index(i, 0));
            const FileRow &row = c.files->at(i);
            showStatus(c.lblStatus, renamingStatusText(row.text, rowCell2(row)),
                       {visibleName(row.text), visibleName(rowCell2(row))});
            pumpSettled(c, pending, tally);
        }
        if (c.files->at(i).tag)
            renameRow(c, folder, i, pending, tally);
        else
            ++tally.skipped;
        if (stopRequested(c))
            break;
    }
    settle(pending, tally);
    c.pbStatus->setValue(tally.processed);
    if (stopRequested(c)) {
        // Asked to stop (the window is closing): no rescan and no summary.
        // The rows left keep their flags and still describe their files; the
        // ones done are cleared. The files not renamed so far are still told.
        c.lblStatus->setText(doneText(tally.processed, c.files->rowCount(), tally.renamed, tally.skipped));
        if (!tally.notRenamed.isEmpty())
            c.messages->show(MessageStyle::Warning, notRenamedText(tally.notRenamed));
        return;
    }

    scanFolder(c, folder);
    const QString summary = doneText(tally.processed, c.files->rowCount(), tally.renamed, tally.skipped);
    c.lblStatus->setText(summary);
    c.messages->show(MessageStyle::Information, summary);
    if (!tally.notRenamed.isEmpty())
        c.messages->show(MessageStyle::Warning, notRenamedText(tally.notRenamed));
}
