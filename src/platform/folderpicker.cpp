#include "folderpicker.h"

#include <QDir>
#include <QFileDialog>

QString QtFolderPicker::fBrowseForFolder(QWidget *hWndOwner, const QString &sPrompt)
{
    const QString folder = QFileDialog::getExistingDirectory(hWndOwner, sPrompt, QString(),
                                                             QFileDialog::ShowDirsOnly);
    return QDir::toNativeSeparators(folder);
}
