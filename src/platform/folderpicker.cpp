#include "folderpicker.h"

#include "orderedwork.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

// Whether the folder exists, asked on a worker thread: a share that hangs
// costs the window a bounded wait, after which the picker opens where it
// would without a start folder.
bool folderExists(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    OrderedWork<QString, bool> check({folder}, [](const QString &path) { return QFileInfo(path).isDir(); }, 1);
    return check.waitNext(std::chrono::milliseconds(QtFolderPicker::kStartFolderWaitMs)) && check.takeNext();
}

} // namespace

QString QtFolderPicker::fBrowseForFolder(QWidget *hWndOwner, const QString &sPrompt, const QString &sStartFolder)
{
    const QString start = folderExists(sStartFolder) ? sStartFolder : QString();
    const QString folder = QFileDialog::getExistingDirectory(hWndOwner, sPrompt, start, QFileDialog::ShowDirsOnly);
    return QDir::toNativeSeparators(folder);
}
