#pragma once

#include "platform/dirlister.h"
#include "platform/statusline.h"
#include "platform/controls.h"
#include "scan/filelistmodel.h"
#include "scan/folderscan.h"
#include "platform/statusline.h"

#include "scriptedservices.h"

#include <QComboBox>
#include <QProgressBar>
#include <QStringList>
#include <QTreeView>

// The controls an operation works on, as real widgets that are never shown,
// with scripted message boxes and a pump that is always due.
struct ControlsFixture
{
    QComboBox folder;
    QTreeView view;
    FileListModel files;
    StatusLine status;
    QProgressBar progress;
    DirectoryLister lister;
    ScriptedMessages messages;
    ProbePump pump;
    OperationState state;
    Controls c;

    ControlsFixture()
    {
        folder.setEditable(true);
        view.setModel(&files);
        c = {&folder, &view, &files, &status, &progress, &lister, &messages, &pump, &state};
    }

    // Types the folder and scans it.
    bool load(const QString &path)
    {
        folder.setEditText(path);
        return scanFolder(c);
    }

    QStringList column(int col) const
    {
        QStringList out;
        for (int r = 0; r < files.rowCount(); ++r)
            out << files.index(r, col).data().toString();
        return out;
    }

    QStringList shownTexts() const
    {
        QStringList out;
        for (const auto &box : messages.shown)
            out << box.text;
        return out;
    }
};
