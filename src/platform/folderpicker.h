#pragma once

#include <QString>

class QWidget;

// The system's folder picker, behind a seam so that tests can script it.
class FolderPicker
{
public:
    virtual ~FolderPicker() = default;
    // The full path of the chosen folder with native separators, or "" when
    // the user cancels. Only folders of the file system can be chosen. The
    // picker opens at `sStartFolder` when that folder exists.
    virtual QString fBrowseForFolder(QWidget *hWndOwner, const QString &sPrompt, const QString &sStartFolder) = 0;
};

// QFileDialog's folder picker: the native one where the platform has one.
class QtFolderPicker : public FolderPicker
{
public:
    QString fBrowseForFolder(QWidget *hWndOwner, const QString &sPrompt, const QString &sStartFolder) override;

    // How long the picker waits to learn whether the start folder exists: a
    // share that does not answer must not hold the window.
    static constexpr int kStartFolderWaitMs = 1000;
};
