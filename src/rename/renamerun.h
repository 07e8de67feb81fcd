#pragma once

#include <QString>
#include <QStringList>

struct Controls;

inline const QString kListEmptyText = QStringLiteral("The file list is empty! Nothing to process!");
inline const QString kConfirmRenameText = QStringLiteral(
    "ALL files in this folder (with detected date) will be renamed to new format. Are you sure?");
inline const QString kFolderChangedText = QStringLiteral(
    "The folder box no longer names the folder the list was loaded from. "
    "Please reload the list before renaming.");
inline const QString kNotRenamedHeading = QStringLiteral("These files were not renamed:");
// More lines than this would make the box taller than the screen.
inline constexpr int kNotRenamedListed = 20;

QString renamingStatusText(const QString &rowText, const QString &newName);
QString doneText(int processed, int rows, int renamed, int skipped);
// "These files were not renamed:" and one line per file with its reason;
// `lines` holds "\"{file}\": {reason}" entries.
QString notRenamedText(const QStringList &lines);

// Whether the folder box text names the folder the rows were listed from:
// the same path once separators and "." / ".." are cleaned up (and letter
// case ignored on Windows), so "C:\Logs\" still names "C:\Logs".
bool namesSameFolder(const QString &folderText, const QString &scannedFolder);

// The "Rename!" click: confirm, rename every flagged row's file, rescan, report.
void runRename(Controls &c);
