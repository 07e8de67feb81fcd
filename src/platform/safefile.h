#pragma once

#include <QString>

// Why a file could not be given its new name, in words a user understands.
inline const QString kReasonTargetExists = QStringLiteral("a file with the new name already exists");
inline const QString kReasonSourceGone = QStringLiteral("the file no longer exists");
inline const QString kReasonDiskFull = QStringLiteral("the disk is full");
inline const QString kReasonReadOnly = QStringLiteral("the folder is read-only");
inline const QString kReasonAccessDenied = QStringLiteral("access denied");
inline const QString kReasonInUse = QStringLiteral("the file is in use by another program");
inline const QString kReasonNotOrdinary = QStringLiteral("it is not an ordinary file");
inline const QString kReasonChanged = QStringLiteral("the file changed while it was being copied");
inline const QString kReasonIncomplete = QStringLiteral("the copy came out shorter or longer than the file");
inline const QString kReasonReplaced = QStringLiteral("the file was replaced while it was being renamed");
inline const QString kReasonNoSafeRename =
    QStringLiteral("the file system cannot add a name without risking another file");
inline const QString kReasonDiskError = QStringLiteral("the disk reported a read or write error");

// "the original could not be deleted ({reason})"
QString originalNotDeletedReason(const QString &reason);

struct FileOpResult
{
    bool ok = false;
    QString reason; // empty when ok
};

// Gives a file a new name in the same folder by copying it and then deleting
// the original, without ever replacing or losing a file:
// - the copy goes to a new, exclusively created temporary file in the target's
//   folder; every read and write is checked, the data flushed to disk and the
//   size compared with the original's;
// - it then takes the new name only if no file has that name, and the folder
//   is flushed; the original's modification time is kept;
// - only then is the original deleted. If that fails, the copy is removed
//   again, so the folder is as before.
// On any failure no temporary file is left and the original is untouched.
FileOpResult copyThenDelete(const QString &sourcePath, const QString &targetPath);
