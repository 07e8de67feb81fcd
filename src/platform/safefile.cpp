/*
 * Moves a file by copy then delete, so that no existing name is replaced. FileRenamer::copy writes
 * the source into a randomly named temporary file in the target folder, checks its size, carries
 * the times over and flushes it, then gives it the target name only while that name is free, and
 * records the pair as pending. deleteOriginals later deletes each recorded source unless it
 * changed since the copy; otherwise it withdraws the copy, removing it only while the name still
 * leads to the file made, and reports why. The destructor settles anything still pending, and
 * copyThenDelete does one file with a renamer of its own.
 */
#include "safefile.h"

#include <QRandomGenerator>

// Used in deleteOriginals when a delete fails and the copy is withdrawn, wrapping the system's
// reason.
QString originalNotDeletedReason(const QString &reason)
{
    return QStringLiteral("the original could not be deleted (%1)").arg(reason);
}

namespace {

FileOpResult success()
{
    return {true, {}};
}

FileOpResult failure(const QString &reason)
{
    return {false, reason};
}

// A name no one else uses, dot-led so that listings on Unix skip it for the
// moment it exists.
QString newTemporaryName()
{
    // 64 random bits written as 16 zero-padded hex digits, so every name has the same length; on a
    // clash the callers draw again.
    return QStringLiteral(".qlp-%1.tmp").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
}

// Bounds how many fresh names are tried while creation keeps failing because the name is taken.
constexpr int kTemporaryNameAttempts = 100;
// Bytes per read and per write while copying.
constexpr int kCopyBufferSize = 64 * 1024;

} // namespace

#ifdef Q_OS_WIN
#include <windows.h>

namespace {

// Maps the Windows errors that have a shared wording to those reasons; any other code gets the
// system's own message, or "system error N" when the system has none.
QString reasonFor(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return kReasonSourceGone;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return kReasonTargetExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return kReasonDiskFull;
    case ERROR_WRITE_PROTECT:
        return kReasonReadOnly;
    case ERROR_ACCESS_DENIED:
        return kReasonAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return kReasonInUse;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
        return kReasonDiskError;
    }
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which LocalFree releases
    // below; trimmed() drops the line break that system messages end with.
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    QString reason = length ? QString::fromWCharArray(text, int(length)).trimmed()
                            : QStringLiteral("system error %1").arg(error);
    LocalFree(text);
    return reason;
}

// Reads the thread's last error, so it must run right after the failing call and before any other
// call that can reset it.
FileOpResult lastFailure()
{
    return failure(reasonFor(GetLastError()));
}

// QString's UTF-16 is the wide string Windows takes; the pointer is valid only while the QString
// passed in lives.
LPCWSTR wide(const QString &path)
{
    return reinterpret_cast<LPCWSTR>(path.utf16());
}

// Owns one Windows handle and closes it on destruction; close() reports whether CloseHandle
// succeeded, which copy checks for the temporary file.
class Handle
{
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~Handle() { close(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h)
    {
        close();
        m_h = h;
    }
    bool close()
    {
        // An invalid handle counts as closed, so a second close returns true without a system
        // call.
        const bool ok = !valid() || CloseHandle(m_h);
        m_h = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_h;
};

// Volume serial number plus file index name the same file whatever its path, which tells the copy
// made here from a file that took its name meanwhile.
struct Identity
{
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const Identity &) const = default;
};

// Fills id from the open handle; when info is given it also receives the full record, so copy
// reads size, times and attributes from the same call.
bool identityOf(HANDLE h, Identity &id, BY_HANDLE_FILE_INFORMATION *info = nullptr)
{
    BY_HANDLE_FILE_INFORMATION local;
    BY_HANDLE_FILE_INFORMATION &i = info ? *info : local;
    if (!GetFileInformationByHandle(h, &i))
        return false;
    id = {i.dwVolumeSerialNumber, i.nFileIndexHigh, i.nFileIndexLow};
    return true;
}

// Deletes the file at path only if it is still the one we made.
void removeIfOurs(const QString &path, const Identity &ours)
{
    // Opened without following a reparse point and with full sharing, so the check and the delete
    // act on the name's own file even while others hold it open.
    Handle h(CreateFileW(wide(path), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    Identity found;
    if (!h.valid() || !identityOf(h.get(), found) || !(found == ours))
        return;
    // The delete goes through the handle whose identity was just checked, not through the path, so
    // a file that took the name after the check is not the one marked.
    FILE_DISPOSITION_INFO dispose{TRUE};
    SetFileInformationByHandle(h.get(), FileDispositionInfo, &dispose, sizeof dispose);
}

// Keeps the trailing separator so a new name can be appended: "D:\out\a.log" gives "D:\out\".
QString folderOf(const QString &path)
{
    const qsizetype cut = qMax(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    return cut < 0 ? QStringLiteral(".") : path.left(cut + 1);
}

} // namespace

// One record per copy awaiting deleteOriginals: the copy's identity, and the source's write time
// and size as they were when it was copied, to notice later writes.
struct FileRenamer::Private
{
    struct Pending
    {
        QString source;
        QString target;
        Identity copy;
        FILETIME sourceWritten;
        qint64 sourceSize;
    };
    std::vector<Pending> pending;
};

FileRenamer::FileRenamer() : d(std::make_unique<Private>()) {}

FileOpResult FileRenamer::copy(const QString &sourcePath, const QString &targetPath)
{
    // No sharing for writers: nobody changes the file while it is copied.
    Handle source(CreateFileW(wide(sourcePath), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
    if (!source.valid())
        return lastFailure();
    BY_HANDLE_FILE_INFORMATION info;
    Identity sourceId;
    // Only a plain disk file is copied; a pipe, device, folder or reparse point such as a link is
    // reported as kReasonNotOrdinary.
    if (GetFileType(source.get()) != FILE_TYPE_DISK || !identityOf(source.get(), sourceId, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return failure(kReasonNotOrdinary);
    // The two 32-bit halves make the 64-bit size that the bytes copied are checked against below.
    const qint64 size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Only a shortcut past a needless copy; the move checks again.
    if (GetFileAttributesW(wide(targetPath)) != INVALID_FILE_ATTRIBUTES)
        return failure(kReasonTargetExists);

    const QString folder = folderOf(targetPath);
    QString temporaryPath;
    Handle temporary;
    // CREATE_NEW with no sharing fails on an existing name; only that error tries a fresh random
    // name, and any other error ends the copy.
    for (int attempt = 0; attempt < kTemporaryNameAttempts && !temporary.valid(); ++attempt) {
        temporaryPath = folder + newTemporaryName();
        temporary.reset(CreateFileW(wide(temporaryPath), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!temporary.valid() && GetLastError() != ERROR_FILE_EXISTS)
            return lastFailure();
    }
    if (!temporary.valid())
        return lastFailure();
    Identity copyId;
    // The identity is needed before any data goes in, because every later cleanup deletes only the
    // file that carries it; when it cannot be read, the file just created is deleted by name.
    if (!identityOf(temporary.get(), copyId)) {
        const FileOpResult result = lastFailure();
        temporary.close();
        DeleteFileW(wide(temporaryPath));
        return result;
    }
    // From here on each failure closes the temporary and removes it only while its name still
    // leads to this copy.
    const auto discard = [&](const FileOpResult &result) {
        temporary.close();
        removeIfOurs(temporaryPath, copyId);
        return result;
    };

    static char buffer[kCopyBufferSize];
    qint64 copied = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source.get(), buffer, sizeof buffer, &got, nullptr))
            return discard(lastFailure());
        if (got == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(temporary.get(), buffer, got, &written, nullptr))
            return discard(lastFailure());
        // A write that succeeds but puts fewer bytes is taken as a full disk.
        if (written != got)
            return discard(failure(kReasonDiskFull));
        copied += got;
    }
    LARGE_INTEGER copySize;
    // Both the bytes read and the copy's size on disk must equal the size the source had when
    // opened; otherwise the copy fails as kReasonIncomplete.
    if (copied != size || !GetFileSizeEx(temporary.get(), &copySize) || copySize.QuadPart != size)
        return discard(failure(kReasonIncomplete));
    // The copy takes the source's last access and last write times, and FlushFileBuffers puts its
    // data on disk before it gets the target name.
    if (!SetFileTime(temporary.get(), nullptr, &info.ftLastAccessTime, &info.ftLastWriteTime)
        || !FlushFileBuffers(temporary.get()))
        return discard(lastFailure());
    // A close that fails can mean data never reached the disk, so it fails the copy as well.
    if (!temporary.close()) {
        const FileOpResult result = lastFailure();
        removeIfOurs(temporaryPath, copyId);
        return result;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails if the name is taken;
    // write-through puts the new name on disk before it returns.
    if (!MoveFileExW(wide(temporaryPath), wide(targetPath), MOVEFILE_WRITE_THROUGH)) {
        const FileOpResult result = lastFailure();
        removeIfOurs(temporaryPath, copyId);
        return result;
    }
    // Deleting the source waits for deleteOriginals, which compares its size and write time again
    // first.
    d->pending.push_back({sourcePath, targetPath, copyId, info.ftLastWriteTime, size});
    return success();
}

std::vector<FileOpResult> FileRenamer::deleteOriginals()
{
    std::vector<FileOpResult> results;
    for (const Private::Pending &p : d->pending) {
        WIN32_FILE_ATTRIBUTE_DATA now;
        // When the source's size or write time differs from the one recorded at copy time, the
        // copy is withdrawn and the source kept; when its attributes cannot be read, the delete is
        // tried anyway.
        if (GetFileAttributesExW(wide(p.source), GetFileExInfoStandard, &now)
            && ((qint64(now.nFileSizeHigh) << 32 | now.nFileSizeLow) != p.sourceSize
                || CompareFileTime(&now.ftLastWriteTime, &p.sourceWritten) != 0)) {
            // Written to since the copy: the original holds more.
            removeIfOurs(p.target, p.copy);
            results.push_back(failure(kReasonChanged));
            continue;
        }
        if (DeleteFileW(wide(p.source)) || GetLastError() == ERROR_FILE_NOT_FOUND) {
            // Removed by someone else meanwhile: the copy now holds the only data.
            results.push_back(success());
            continue;
        }
        // Saved before removeIfOurs, whose system calls can change the last error.
        const DWORD error = GetLastError();
        removeIfOurs(p.target, p.copy);
        results.push_back(failure(originalNotDeletedReason(reasonFor(error))));
    }
    // Each pending record yields exactly one result, in the order of the copies, and the list is
    // emptied, so a second call returns nothing.
    d->pending.clear();
    return results;
}
#else
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Maps POSIX errno values to the same shared reasons; ELOOP is what O_NOFOLLOW gives for a
// symbolic link, so it reads as not ordinary, and other codes take strerror's text.
QString reasonFor(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return kReasonSourceGone;
    case EEXIST:
        return kReasonTargetExists;
    case ENOSPC:
#if defined(EDQUOT) && EDQUOT != ENOSPC
    // Left out where EDQUOT equals ENOSPC, as the case label would repeat.
    case EDQUOT:
#endif
        return kReasonDiskFull;
    case EROFS:
        return kReasonReadOnly;
    case EACCES:
    case EPERM:
        return kReasonAccessDenied;
    case EBUSY:
    case ETXTBSY:
        return kReasonInUse;
    case ELOOP:
        return kReasonNotOrdinary;
    case EIO:
        return kReasonDiskError;
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

// Reads errno, so it must come before any other call that can set it.
FileOpResult lastFailure()
{
    return failure(reasonFor(errno));
}

// Owns one file descriptor and closes it on destruction; a second close returns true without a
// system call.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { close(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd)
    {
        close();
        m_fd = fd;
    }
    // Checked: some file systems report a failed write only here.
    bool close()
    {
        const bool ok = m_fd < 0 || ::close(m_fd) == 0;
        m_fd = -1;
        return ok;
    }

private:
    int m_fd;
};

struct PathParts
{
    QByteArray folder;
    QByteArray name;
};

// Splits at the last '/' into folder and name as bytes in Qt's file-name encoding: "/var/log/a"
// gives "/var/log" and "a", "/a" gives "/" and "a", and "a" gives "." and "a".
PathParts split(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    const qsizetype slash = bytes.lastIndexOf('/');
    if (slash < 0)
        return {QByteArrayLiteral("."), bytes};
    return {slash == 0 ? QByteArrayLiteral("/") : bytes.left(slash), bytes.mid(slash + 1)};
}

// The same device and inode mean the same file, whatever name leads to it.
bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Deletes a name only while it still leads to the file we made.
void removeIfOurs(int folder, const QByteArray &name, const struct stat &ours)
{
    struct stat found;
    // AT_SYMLINK_NOFOLLOW examines the name itself, so a symbolic link put in its place does not
    // match.
    if (::fstatat(folder, name.constData(), &found, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(found, ours))
        ::unlinkat(folder, name.constData(), 0);
}

// Retries only on EINTR; returns 0 at end of file, and -1 with errno set for any other error.
ssize_t readSome(int fd, char *buffer, size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Loops because write may take fewer bytes than given; a write of zero bytes sets ENOSPC, so the
// caller's reason reads as a full disk.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return false;
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        data += put;
        size -= size_t(put);
    }
    return true;
}

// Gives the copy its name only if the name is free. Where the file system
// lacks RENAME_NOREPLACE a hard link does the same; a plain rename never
// will, as it would replace a file that appeared meanwhile.
bool publish(int folder, const QByteArray &temporary, const QByteArray &target, QString &reason)
{
#ifdef RENAME_NOREPLACE
    // renameat2 with RENAME_NOREPLACE fails with EEXIST on a taken name; EINVAL, ENOSYS and
    // EOPNOTSUPP mean the flag or the call is not supported, and the hard link is tried instead.
    if (::renameat2(folder, temporary.constData(), folder, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        reason = reasonFor(errno);
        return false;
    }
#endif
    // linkat fails too when the target name exists; after it succeeds both names lead to the copy
    // until the temporary name is removed.
    if (::linkat(folder, temporary.constData(), folder, target.constData(), 0) != 0) {
        const int error = errno;
        // A file system that cannot make the hard link offers no way to take the name without
        // replacing a file, reported as kReasonNoSafeRename.
        reason = error == EPERM || error == EOPNOTSUPP || error == EMLINK ? kReasonNoSafeRename : reasonFor(error);
        return false;
    }
    ::unlinkat(folder, temporary.constData(), 0);
    return true;
}

// Size and modification time to the nanosecond; any difference in either counts as the content
// having changed.
bool sameContentState(const struct stat &before, const struct stat &after)
{
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec
        && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

} // namespace

// Per pending copy: the folder descriptors and names, the source's stat at copy time for the
// checks before deleting, and the copy's stat for removeIfOurs.
struct FileRenamer::Private
{
    struct Pending
    {
        int sourceFolder;
        QByteArray sourceName;
        struct stat source;
        int targetFolder;
        QByteArray targetName;
        struct stat copy;
    };
    std::vector<Pending> pending;
    std::map<QByteArray, int> folders; // open for the renamer's life

    ~Private()
    {
        for (const auto &folder : folders)
            ::close(folder.second);
    }

    // Opens each folder once and reuses the descriptor, so later *at calls resolve names in the
    // same folder even if its path is renamed; O_DIRECTORY refuses anything but a folder, and a
    // failed open is not cached and leaves errno for the caller.
    int folder(const QByteArray &path)
    {
        const auto found = folders.find(path);
        if (found != folders.end())
            return found->second;
        const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            folders.emplace(path, fd);
        return fd;
    }
};

FileRenamer::FileRenamer() : d(std::make_unique<Private>()) {}

FileOpResult FileRenamer::copy(const QString &sourcePath, const QString &targetPath)
{
    // Every later call works by name relative to these folder descriptors, not through the full
    // paths.
    const PathParts from = split(sourcePath);
    const PathParts to = split(targetPath);
    const int sourceFolder = d->folder(from.folder);
    if (sourceFolder < 0)
        return lastFailure();
    const int targetFolder = d->folder(to.folder);
    if (targetFolder < 0)
        return lastFailure();

    // O_NOFOLLOW: a link is not renamed through to the file it points at.
    const Fd source(::openat(sourceFolder, from.name.constData(),
                             O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (!source.valid())
        return lastFailure();
    struct stat sourceStat;
    if (::fstat(source.get(), &sourceStat) != 0)
        return lastFailure();
    // O_NONBLOCK lets a FIFO open without waiting for a writer, and here it is refused along with
    // anything that is not a regular file.
    if (!S_ISREG(sourceStat.st_mode))
        return failure(kReasonNotOrdinary);
    // Only a shortcut past a needless copy; publishing checks again.
    struct stat existing;
    if (::fstatat(targetFolder, to.name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return failure(kReasonTargetExists);

    QByteArray temporaryFile;
    Fd temporary;
    // O_CREAT with O_EXCL fails with EEXIST on a taken name, the only error that tries another
    // name; mode 0600 keeps the copy to its owner until fchmod below.
    for (int attempt = 0; attempt < kTemporaryNameAttempts && !temporary.valid(); ++attempt) {
        temporaryFile = QFile::encodeName(newTemporaryName());
        temporary.reset(::openat(targetFolder, temporaryFile.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!temporary.valid() && errno != EEXIST)
            return lastFailure();
    }
    if (!temporary.valid())
        return lastFailure();
    struct stat copyStat;
    // When the stat fails there is no identity to check, so the name just created is unlinked
    // directly.
    if (::fstat(temporary.get(), &copyStat) != 0) {
        const FileOpResult result = lastFailure();
        ::unlinkat(targetFolder, temporaryFile.constData(), 0);
        return result;
    }
    const auto discard = [&](const FileOpResult &result) {
        temporary.close();
        removeIfOurs(targetFolder, temporaryFile, copyStat);
        return result;
    };

    static char buffer[kCopyBufferSize];
    qint64 copied = 0;
    for (;;) {
        const ssize_t got = readSome(source.get(), buffer, sizeof buffer);
        if (got < 0)
            return discard(lastFailure());
        if (got == 0)
            break;
        if (!writeAll(temporary.get(), buffer, size_t(got)))
            return discard(lastFailure());
        copied += got;
    }
    struct stat sourceAfter, copyAfter;
    // The source is examined again through the same descriptor: a change of size or time while it
    // was read means the copy may mix old and new data.
    if (::fstat(source.get(), &sourceAfter) != 0 || ::fstat(temporary.get(), &copyAfter) != 0)
        return discard(lastFailure());
    if (!sameContentState(sourceStat, sourceAfter))
        return discard(failure(kReasonChanged));
    if (copied != sourceStat.st_size || copyAfter.st_size != sourceStat.st_size)
        return discard(failure(kReasonIncomplete));

    // The permissions are a courtesy some file systems cannot keep; the
    // modification time is part of the log and must come along.
    (void)::fchmod(temporary.get(), sourceStat.st_mode & 0777);
    // futimens takes access time first, then modification time; fdatasync puts the data on disk
    // before the copy gets its name.
    const struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    if (::futimens(temporary.get(), times) != 0 || ::fdatasync(temporary.get()) != 0)
        return discard(lastFailure());
    if (!temporary.close()) {
        const FileOpResult result = lastFailure();
        removeIfOurs(targetFolder, temporaryFile, copyStat);
        return result;
    }

    QString reason;
    // On failure the copy is still under its temporary name, and is removed only while that name
    // still leads to it.
    if (!publish(targetFolder, temporaryFile, to.name, reason)) {
        removeIfOurs(targetFolder, temporaryFile, copyStat);
        return failure(reason);
    }
    // Both folder descriptors stay open in folders for later use; only the record of the pair is
    // added here.
    d->pending.push_back({sourceFolder, from.name, sourceStat, targetFolder, to.name, copyStat});
    return success();
}

std::vector<FileOpResult> FileRenamer::deleteOriginals()
{
    // The new names must be on disk before any old one may go.
    std::map<int, int> syncError;
    // Each target folder is synced once, however many copies it holds, and its error is kept for
    // every copy in it.
    for (const Private::Pending &p : d->pending) {
        if (!syncError.count(p.targetFolder))
            syncError[p.targetFolder] = ::fsync(p.targetFolder) == 0 ? 0 : errno;
    }
    std::vector<FileOpResult> results;
    std::set<int> withdrawnFrom;
    for (const Private::Pending &p : d->pending) {
        const auto withdraw = [&](const QString &why) {
            removeIfOurs(p.targetFolder, p.targetName, p.copy);
            withdrawnFrom.insert(p.targetFolder);
            results.push_back(failure(why));
        };
        // When a folder's new names may not be on disk, its originals stay and each copy in it is
        // withdrawn.
        if (const int error = syncError[p.targetFolder]) {
            withdraw(reasonFor(error));
            continue;
        }
        struct stat sourceNow;
        // A source name that is gone counts as success; one that cannot be examined for another
        // reason withdraws the copy.
        if (::fstatat(p.sourceFolder, p.sourceName.constData(), &sourceNow, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                results.push_back(success()); // removed by someone else: the copy now holds the only data
            else
                withdraw(originalNotDeletedReason(reasonFor(errno)));
        } else if (!sameFile(sourceNow, p.source)) {
            results.push_back(failure(kReasonReplaced)); // the copy keeps the data the old name held
        } else if (!sameContentState(sourceNow, p.source)) {
            withdraw(kReasonChanged); // written to since the copy: the original holds more
        } else if (::unlinkat(p.sourceFolder, p.sourceName.constData(), 0) == 0 || errno == ENOENT) {
            results.push_back(success());
        } else {
            withdraw(originalNotDeletedReason(reasonFor(errno)));
        }
    }
    // Folders that lost a copy are synced again so that the removals reach the disk as well.
    for (const int folder : withdrawnFrom)
        ::fsync(folder);
    d->pending.clear();
    return results;
}
#endif

// Copies still pending are settled on destruction: originals that still match are deleted, and the
// results are dropped.
FileRenamer::~FileRenamer()
{
    deleteOriginals();
}

bool FileRenamer::hasPending() const
{
    return !d->pending.empty();
}

// One file at a time: a failed copy returns its own result, and after a successful one the renamer
// holds exactly one pending record, whose result front() returns.
FileOpResult copyThenDelete(const QString &sourcePath, const QString &targetPath)
{
    FileRenamer renamer;
    const FileOpResult copied = renamer.copy(sourcePath, targetPath);
    if (!copied.ok)
        return copied;
    return renamer.deleteOriginals().front();
}
