#pragma once

#include <QString>
#include <QStringList>

#include "platform/joinpath.h"

struct Controls;

namespace qlp::fs {
struct Failure;
}

inline const QString kListEmptyText = QStringLiteral("The file list is empty! Nothing to process!");
inline const QString kConfirmRenameText = QStringLiteral(
    "ALL files in this folder (with detected date) will be renamed to new format. Are you sure?");
inline const QString kFolderChangedText = QStringLiteral(
    "The folder box no longer names the folder the list was loaded from. "
    "Please reload the list before renaming.");
inline const QString kNotRenamedHeading = QStringLiteral("These files were not renamed:");
// More lines than this would make the box taller than the screen.
inline constexpr int kNotRenamedListed = 20;

// Why a file could not be given its new name, in words a user understands.
inline const QString kReasonTargetExists = QStringLiteral("a file with the new name already exists");
inline const QString kReasonChangedSinceLoad = QStringLiteral("the file changed after the list was loaded");
inline const QString kReasonDiskFull = QStringLiteral("the disk is full");
inline const QString kReasonReadOnly = QStringLiteral("the folder is read-only");
inline const QString kReasonAccessDenied = QStringLiteral("access denied");
inline const QString kReasonInUse = QStringLiteral("the file is in use by another program");
inline const QString kReasonNotOrdinary = QStringLiteral("it is not an ordinary file");
inline const QString kReasonNoSafeRename =
    QStringLiteral("the file system cannot add a name without risking another file");
inline const QString kReasonDiskError = QStringLiteral("the disk reported a read or write error");
inline const QString kReasonNameTooLong = QStringLiteral("the new name is too long for this folder");
inline const QString kReasonReplacedDuringRename =
    QStringLiteral("another file took its place during the rename");

QString reasonText(const qlp::fs::Failure &failure);

QString renamingStatusText(const QString &rowText, const QString &newName);
QString doneText(int processed, int rows, int renamed, int skipped);
// "These files were not renamed:" and one line per file with its reason;
// `lines` holds "\"{file}\": {reason}" entries.
QString notRenamedText(const QStringList &lines);
// Lines of that box for another file that slipped under a row's name at the
// last moment and was moved: given the name its own stamp gives, or kept
// under the row's new name.
QString misplacedRenamedText(const QString &oldName, const QString &ownName);
QString misplacedKeptText(const QString &oldName, const QString &newName);
// A warning of its own when the new names could not be put on disk.
QString notFlushedText(const QString &reason);


// The "Rename!" click: confirm, rename every flagged row's file, rescan, report.
void runRename(Controls &c);
