#pragma once

#include "platform/folderpicker.h"

#include <QList>
#include <QString>

#include <functional>

// A folder picker answered by the test: each call records its owner, prompt
// and start folder and returns the next scripted folder ("" for cancel when none is left).
class ScriptedPicker : public FolderPicker
{
public:
    QString fBrowseForFolder(QWidget *hWndOwner, const QString &sPrompt, const QString &sStartFolder) override
    {
        owners.append(hWndOwner);
        prompts.append(sPrompt);
        startFolders.append(sStartFolder);
        if (whileOpen)
            whileOpen();
        return folders.isEmpty() ? QString() : folders.takeFirst();
    }

    QList<QString> folders;
    QList<QWidget *> owners;
    QList<QString> prompts;
    QList<QString> startFolders;
    std::function<void()> whileOpen;
};
