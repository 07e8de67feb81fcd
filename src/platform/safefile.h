#pragma once

#include <QString>

#include <memory>
#include <vector>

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

// Gives files new names in their own folder by copying each and then
// deleting the original, without ever replacing or losing a file. In two
// steps, so that one flush of the folder serves many files:
// - copy(): the file is copied to a new, exclusively created temporary file
//   in the target's folder; every read and write is checked, the data flushed
//   to disk and the size compared with the original's; the copy keeps the
//   original's modification time and takes the new name only if no file has
//   that name. The original stays.
// - deleteOriginals(): the folders are flushed, so the new names are on disk,
//   and only then are the originals deleted. A copy whose original cannot be
//   deleted is removed again, so its folder is as before.
// On any failure no temporary file is left and the original is untouched.
class FileRenamer
{
public:
    FileRenamer();
    // Deletes the originals still pending: a copy is never left beside them.
    ~FileRenamer();
    FileRenamer(const FileRenamer &) = delete;
    FileRenamer &operator=(const FileRenamer &) = delete;

    FileOpResult copy(const QString &sourcePath, const QString &targetPath);
    // One result per successful copy() since the last call, in that order.
    std::vector<FileOpResult> deleteOriginals();
    bool hasPending() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Both steps for one file.
FileOpResult copyThenDelete(const QString &sourcePath, const QString &targetPath);
