#pragma once

#include <QString>
#include <QStringList>

#include "renametexts.h"

struct Controls;

inline const QString kListEmptyText = QStringLiteral("The file list is empty! Nothing to process!");
inline const QString kConfirmRenameText = QStringLiteral(
    "ALL files in this folder (with detected date) will be renamed to new format. Are you sure?");
inline const QString kFolderChangedText = QStringLiteral(
    "The folder box no longer names the folder the list was loaded from. "
    "Please reload the list before renaming.");

QString renamingStatusText(const QString &rowText, const QString &newName);
QString doneText(int processed, int rows, int renamed, int skipped);

// The "Rename!" click: confirm, rename every flagged row's file, rescan, report.
void runRename(Controls &c);
