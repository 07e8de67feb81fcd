// The POSIX folder's ground floor. In this file, in order:
// 1. what each answer of the system means (kMeanings), and the known quirks
//    of each file system, with where each is dealt with;
// 2. a file opened for reading, and looks at what a name holds;
// 3. listing, and whether the file system ignores case;
// 4. opening a file, the folder flush, opening the folder.
// It makes no change in the user's folder: the ladder, placeholders and the
// run's record do, in files of their own (folder_posix_p.h has the map).
#include "folder_posix_p.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace qlp::fs {
namespace posix {

using detail::patiently;

// ---------------------------------------------------------------- 1. meanings

// What each answer of the system means here, in one table:
// - `error`: what the caller is told;
// - `next`: the call is not had here, or not in this form: the ladder tries
//   its next method (renameAs);
// - `nothing`: the answer refuses the call as it stands, so the call changed
//   nothing, whatever the folder shows afterwards (another copy of the
//   program may have made the same move meanwhile, and it is that copy's).
//   Any other answer, a read or write error above all, may come from a
//   client that did the call and lost the answer: the folder is looked at.
// An answer not listed is Error::Other, neither `next` nor `nothing`.
struct Meaning
{
    int code;
    Error error;
    bool next;
    bool nothing;
};
constexpr Meaning kMeanings[] = {
    {ENOENT, Error::NotFound, false, true},
    {ENOTDIR, Error::NotFound, false, false},
    {EEXIST, Error::Exists, false, true},
    {ENOTEMPTY, Error::Exists, false, true},
    {EACCES, Error::AccessDenied, false, true},
    // FUSE servers without links or a no-replace rename (fusefat, the
    // link of smbnetfs) answer EPERM for them.
    {EPERM, Error::AccessDenied, true, true},
    {EROFS, Error::ReadOnly, false, true},
    {ENOSPC, Error::DiskFull, false, true},
    {EDQUOT, Error::DiskFull, false, true},
    // Some clients answer EIO for a call they do not pass on (linkat
    // through rclone or smbnetfs): the next method, once the folder shows
    // the call changed nothing. Gap: a client that did the call and lost
    // the answer is told apart only by that look.
    {EIO, Error::IoError, true, false},
    {ENAMETOOLONG, Error::NameTooLong, false, true},
    {EBUSY, Error::InUse, false, true},
    {ETXTBSY, Error::InUse, false, false},
    {EWOULDBLOCK, Error::InUse, false, false},
    {ELOOP, Error::NotRegular, false, false},
    {EISDIR, Error::NotRegular, false, false},
    // renameat2's flags on a file system without them (FUSE 2 servers,
    // exFAT, NTFS through ntfs-3g, SMB clients).
    {EINVAL, Error::Other, true, true},
    {ENOSYS, Error::Other, true, true},
    {EOPNOTSUPP, Error::Other, true, true},
    {ENOTSUP, Error::Other, true, true},
    // A file at the most links its file system allows.
    {EMLINK, Error::Other, true, true},
    {EXDEV, Error::Other, false, true},
};

// The known quirks of the file systems users keep logs on, and where each is
// dealt with. Each was seen on the real thing (Debian's drivers and clients).
// - ext4, XFS, Btrfs: none; the no-replace rename (Move) always works.
// - exFAT (kernel and exfat-fuse), FAT (vfat, fusefat):
//   - no renameat2 flags, no hard links (EINVAL, EPERM, EOPNOTSUPP above):
//     the ladder ends at Placeholder (renameAs);
//   - a file let go of may be numbered anew: the caller holds the file open
//     from its check to after the move, and a placeholder is known by what
//     it holds once closed (placeholderThenMoveClaimed);
//   - names differ only in case name one file (probeCase);
//   - times in steps of two seconds (kTimeSlackNs, the record's proof);
//   - a full FAT root folder refuses a create with EPERM or ENOSPC though
//     the disk has room (folderIsFull);
//   - fusefat names no device: its records are matched by path and folder
//     number (isThisFolder).
// - NTFS through ntfs-3g: no renameat2 flags; a file made anew may get the
//   record number of one just removed, even while that one is held open:
//   the file under a new name must also show the held file's size and time
//   (holdsHeld), and a link goes through the held descriptor (linkHeld).
// - SMB clients (smbnetfs, rclone, cifs):
//   - a move of a file held open answered EBUSY (or EIO by rclone, with
//     nothing moved): the file is let go and moved by name (rename,
//     renameClosed);
//   - a share reconnecting answers EIO for a few seconds (patiently);
//   - a file just let go may not be removable for a moment (removeHeld);
//   - linkat answered EIO (above: the next method).
// - rclone: numbers a file anew when it moves it (the look in renameAs);
//   tells case apart over a server that does not (CaselessNames); uploads a
//   placeholder seconds late, onto what was moved there since
//   (placeholdersUnsafe).
// - smbnetfs: an exclusive create is not exclusive between two computers
//   (placeholdersUnsafe).
// - fsync of a folder refused with EINVAL or EROFS by some FUSE file
//   systems: nothing to flush (flush).

const Meaning *meaningOf(int error)
{
    for (const Meaning &meaning : kMeanings) {
        if (meaning.code == error)
            return &meaning;
    }
    return nullptr;
}

Failure failureFor(int error)
{
    if (error == 0)
        return {};
    const Meaning *meaning = meaningOf(error);
    return {meaning ? meaning->error : Error::Other, error};
}

Failure lastFailure()
{
    return failureFor(errno);
}

FileState toState(const struct stat &st)
{
    return {{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)},
            std::int64_t(st.st_size),
            std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            S_ISREG(st.st_mode)};
}

// The next method is tried (the table above).
bool unsupported(int error)
{
    const Meaning *meaning = meaningOf(error);
    return meaning && meaning->next;
}

// The call changed nothing (the table above).
bool refused(int error)
{
    const Meaning *meaning = meaningOf(error);
    return meaning && meaning->nothing;
}

namespace {

// ASCII letters in the other case: how a name is spelt to ask a file system
// whether it tells case apart.
std::string otherCase(std::string_view name)
{
    std::string text(name);
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}


bool hasLetter(std::string_view name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

} // namespace

// ------------------------------------------------------- 2. looks at names

std::optional<FileState> PosixFolder::stateAt(const Name &name, int *error) const
{
    struct stat st;
    if (retry([&] { return sys().fstatat(m_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    return toState(st);
}

bool PosixFolder::holds(const Name &name, const FileId &id) const
{
    const auto state = stateAt(name);
    return state && state->id == id;
}

bool PosixFolder::holdsAsMade(const Name &name, const FileState &made) const
{
    const auto state = stateAt(name);
    return state && state->id == made.id && state->size == made.size && state->regular == made.regular;
}

bool PosixFolder::isFree(const Name &name) const
{
    int error = 0;
    return !stateAt(name, &error) && error == ENOENT;
}

bool PosixFolder::movedAnyway(const FileId &expected, const Name &from, const Name &to) const
{
    return holds(to, expected) && isFree(from);
}

// -------------------------------------------------------------- 3. listing

Failure PosixFolder::list(Listing &listing) const
{
    const Failure failure = patiently([&] { return listOnce(listing); });
    if (failure.ok())
        probeCase(listing);
    return failure;
}

void PosixFolder::probeCase(const Listing &listing) const
{
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::string name(listing.nativeName(i));
        if (!hasLetter(name))
            continue;
        const std::string other = otherCase(name);
        if (listing.contains(other))
            continue; // both spellings are files of their own: case counts
        int error = 0;
        if (stateAt(other, &error))
            m_ignoresCase = true;
        else if (error == ENOENT)
            m_ignoresCase = false;
        else
            continue;
        return;
    }
}

Failure PosixFolder::listOnce(Listing &listing) const
{
    listing.clear();
    // A descriptor of its own: the directory stream takes it over and reads
    // from the start.
    const int fd = retry([&] { return sys().openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (fd < 0)
        return lastFailure();
    DIR *dir = sys().fdopendir(fd);
    if (!dir) {
        const Failure failure = lastFailure();
        sys().close(fd);
        return failure;
    }
    // Room for every name at once, judged by the folder's size on disk (a
    // few dozen bytes an entry where it tells), so that the names are not
    // copied as the buffer grows. Room not used is never touched.
    struct stat folderState;
    if (sys().fstat(fd, &folderState) == 0 && folderState.st_size > 0) {
        const auto guess = std::size_t(std::min<off_t>(folderState.st_size, off_t(1) << 28));
        listing.reserve(guess / 16, guess);
    }
    for (;;) {
        errno = 0;
        const dirent *entry = sys().readdir(dir);
        if (!entry)
            break;
        if (entry->d_name[0] == '.')
            continue;
        bool regular = true;
        switch (entry->d_type) {
        case DT_DIR:
            continue;
        case DT_REG:
            break;
        case DT_LNK:
        case DT_UNKNOWN: {
            // A link counts as what it points at; a dangling one is a
            // special file.
            struct stat st;
            if (sys().fstatat(fd, entry->d_name, &st, 0) != 0) {
                regular = false;
            } else if (S_ISDIR(st.st_mode)) {
                continue;
            } else {
                regular = S_ISREG(st.st_mode);
            }
            break;
        }
        default:
            regular = false;
        }
        listing.add(entry->d_name, regular);
    }
    const int error = errno;
    sys().closedir(dir);
    if (error != 0)
        return failureFor(error);
    listing.sort();
    return {};
}

// ---------------------------------------------------- 4. opening, flushing

std::unique_ptr<OpenFile> PosixFolder::openFile(const Name &name, Failure *why, bool followLinks) const
{
    // O_NONBLOCK: a pipe put in a file's place must not make the open wait.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = retry([&] { return sys().openat(m_fd.get(), name.c_str(), flags, 0); });
    if (fd < 0) {
        if (why)
            *why = lastFailure();
        return nullptr;
    }
    auto file = std::make_unique<PosixOpenFile>(fd);
    if (!followLinks) {
        const auto state = file->state();
        if (!state || !state->regular) {
            if (why)
                *why = state ? Failure{Error::NotRegular, 0} : lastFailure();
            return nullptr;
        }
    }
    if (why)
        *why = {};
    return file;
}

PosixFolder::~PosixFolder()
{
    endRenames();
}

Failure PosixFolder::flush()
{
    if (retry([&] { return sys().fsync(m_fd.get()); }) == 0 || errno == EINVAL || errno == EROFS)
        return {};
    return lastFailure();
}

} // namespace posix

void detail::pause_sys(unsigned milliseconds)
{
    posix::sys().pause(milliseconds);
}

std::unique_ptr<Folder> Folder::open(const std::filesystem::path &path, Failure *why)
{
    using namespace posix;
    using detail::patiently;
    if (path.empty()) {
        if (why)
            *why = {Error::NotFound, ENOENT};
        return nullptr;
    }
    Fd fd;
    struct stat st;
    const Failure failure = patiently([&] {
        fd.reset(retry([&] { return sys().openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); }));
        if (!fd.valid() || sys().fstat(fd.get(), &st) != 0)
            return lastFailure();
        return Failure{};
    });
    // A folder that lists but whose files cannot be opened (no search
    // permission) is of no use: refused as the system would refuse its files.
    const Failure reach = failure.ok() && sys().faccessat(fd.get(), ".", R_OK | X_OK, AT_EACCESS) != 0
        ? Failure{Error::AccessDenied, EACCES}
        : failure;
    if (why)
        *why = reach;
    if (!reach.ok())
        return nullptr;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return std::make_unique<PosixFolder>(fd.release(), toState(st).id, (ec ? path : absolute).lexically_normal().native());
}

} // namespace qlp::fs
