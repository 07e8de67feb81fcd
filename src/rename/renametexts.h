#pragma once

#include "renameoutcome.h"

#include <QString>
#include <QStringList>

// The words a rename run tells the user about its files, all made here from
// what the engine reports.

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
inline const QString kReasonFolderFull =
    QStringLiteral("the folder is full: it has no room for another name, though the disk has space");
inline const QString kReasonNoSafeRename =
    QStringLiteral("the file system cannot add a name without risking another file");
inline const QString kReasonDiskError = QStringLiteral("the disk reported a read or write error");
inline const QString kReasonNameTooLong = QStringLiteral("the new name is too long for this folder");
inline const QString kReasonReplacedDuringRename =
    QStringLiteral("another file took its place during the rename");

QString reasonText(const RenameProblem &problem);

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
// A file another program put under a name while it was being renamed, that
// could not keep it: where it is now.
QString displacedText(const QString &oldName, const QString &nowName);

// The lines a row adds to the box of files not renamed: none when it was
// renamed; its reason, and what became of another file its rename moved.
QStringList notRenamedLines(const QString &rowText, const RenameJob &job, const RenameOutcome &outcome);
