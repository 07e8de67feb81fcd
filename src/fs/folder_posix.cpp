#include "folder.h"
#include "folder_p.h"
#include "medium.h"
#include "posixcalls.h"
#include "posixfd.h"
#include "runrecord.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace qlp::fs {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// A run's record lists each name it reserved or linked; more than this is no
// record of ours.
constexpr std::size_t kRecordLimit = 64 * 1024 * 1024;
// A record whose folder has not been seen again for this long goes: its
// placeholders say in words what they are, and its second names are names
// of logs.
constexpr std::int64_t kRecordKeptSeconds = 180LL * 24 * 3600;
// How far a placeholder's time may lie outside its run: FAT keeps times in
// steps of two seconds.
constexpr std::int64_t kTimeSlackNs = 3'000'000'000LL;

using posix::Fd;
using posix::retry;
using detail::patiently;

posix::Calls &sys()
{
    return posix::calls();
}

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

class PosixOpenFile : public OpenFile
{
public:
    explicit PosixOpenFile(int fd) : m_fd(fd) {}

    std::int64_t read(char *buffer, std::int64_t maxBytes) override
    {
        return retry([&] { return sys().read(m_fd.get(), buffer, std::size_t(maxBytes)); });
    }

    bool rewind() override { return sys().lseek(m_fd.get(), 0, SEEK_SET) == 0; }

    std::optional<FileState> state() const override
    {
        // Asked without the access time: a FUSE client (a share, NTFS)
        // forgets that time after every read and would ask the server for
        // it again, a round trip per file.
        constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME;
        struct statx sx;
        if (sys().statx(m_fd.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kWanted, &sx) == 0
            && (sx.stx_mask & kWanted) == kWanted) {
            return FileState{{std::uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)), std::uint64_t(sx.stx_ino)},
                             std::int64_t(sx.stx_size),
                             std::int64_t(sx.stx_mtime.tv_sec) * 1'000'000'000 + sx.stx_mtime.tv_nsec,
                             S_ISREG(sx.stx_mode)};
        }
        struct stat st;
        if (sys().fstat(m_fd.get(), &st) != 0)
            return std::nullopt;
        return toState(st);
    }

    int fd() const { return m_fd.get(); }

private:
    Fd m_fd;
};

// How many names the held file has; 0 where it does not tell.
nlink_t namesOf(const OpenFile *file)
{
    struct stat st;
    const auto *held = dynamic_cast<const PosixOpenFile *>(file);
    return held && sys().fstat(held->fd(), &st) == 0 ? st.st_nlink : 0;
}

enum class Outcome { Done, Unsupported, Failed };

// A placeholder a run made: what it was when made and, for a file, the file
// held open. While it is open no other file can be given its number (nor can
// FAT give it a new one), so a name that shows that number, size and kind
// still holds it.
struct Placeholder
{
    FileState state;
    Fd pin;
};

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

// The type of the mounted file system that holds device `dev`, as the
// kernel lists it ("ext4", "fuse.rclone", ...); empty when not found.
std::string mountTypeOf(dev_t dev)
{
    const std::string device = std::to_string(major(dev)) + ':' + std::to_string(minor(dev));
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers) || numbers != device)
            continue;
        const auto dash = line.find(" - ");
        if (dash == std::string::npos)
            return {};
        std::istringstream rest(line.substr(dash + 3));
        std::string type;
        rest >> type;
        return type;
    }
    return {};
}

bool hasLetter(std::string_view name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

class PosixFolder : public Folder
{
public:
    PosixFolder(int fd, FileId id, std::string path) : m_fd(fd), m_id(id), m_path(std::move(path)) {}
    ~PosixFolder() override;

    FileId id() const override { return m_id; }

    Failure list(Listing &listing) const override;
    std::unique_ptr<OpenFile> openFile(const Name &name, Failure *why, bool followLinks) const override;
    std::optional<FileState> stateOf(const Name &name, Failure *why) const override;
    Failure rename(const Name &from, const Name &to, const OpenFile &file, RenameMethod *used,
                   FileState *renamed) override;
    Failure renameClosed(const Name &from, const Name &to, RenameMethod *used, FileState *renamed) override;
    bool ignoresCase() const override { return m_ignoresCase; }
    Failure flush() override;
    int healLeftovers() override;
    void endRenames() override;
    std::vector<Displaced> takeDisplaced() override;

private:
    // The ways of renaming, best first, on the file `expected` under `from`;
    // `file` is that file held open, if it is.
    Failure renameAs(const Name &from, const Name &to, const FileState &expected, const OpenFile *file,
                     RenameMethod *used, FileState *renamed);
    Failure listOnce(Listing &listing) const;
    // Asks the file system whether a listed name spelt in the other case
    // names a file too.
    void probeCase(const Listing &listing) const;

    // The state of what `name` holds now (links not followed); nothing when
    // it holds nothing.
    std::optional<FileState> stateAt(const Name &name, int *error = nullptr) const;
    bool holds(const Name &name, const FileId &id) const;
    // Whether `name` holds the file `made` as it was: the same number, size
    // and kind. A number alone may be given anew to a file made once the one
    // that had it is gone.
    bool holdsAsMade(const Name &name, const FileState &made) const;
    bool isFree(const Name &name) const;
    // Whether `name` holds the file `file` holds open: the same number, size
    // and time.
    bool holdsHeld(const Name &name, const OpenFile &file) const;
    // Whether the move from `from` to `to` took place though the call said
    // otherwise, as some network file systems report.
    bool movedAnyway(const FileId &expected, const Name &from, const Name &to) const;
    // Removes `name` if it still holds `id` (or `made`), checked right before.
    bool removeIfStill(const Name &name, const FileId &id);
    bool removeIfStill(const Name &name, const FileState &made);
    // Removes a placeholder this run holds open: checked while it is open,
    // let go of (a share will not remove a file still open), then removed.
    bool removeHeld(const Name &name, Placeholder &placeholder);
    // Whether `name` holds, exactly, a placeholder of the run with `token`;
    // a file found so stays open in `placeholder`. `unsure` is set where the
    // name could not be looked at or read (a share gone for a moment).
    bool isProven(const Name &name, std::string_view token, Placeholder &placeholder, bool *unsure = nullptr) const;
    bool removeProven(const Name &name, std::string_view token);
    // Takes away this run's placeholder under `name`, if there is one: true
    // when nothing of ours is left there.
    bool clearOurs(const Name &name);

    // Each fills `seen` with the state of the file under `to` as its last
    // look found it.
    Outcome move(const FileId &expected, const Name &from, const Name &to, Failure &result, FileState &seen);
    Outcome linkThenUnlink(const FileId &expected, const OpenFile *file, const Name &from, const Name &to,
                           Failure &result, FileState &seen);
    // linkat of the held file itself to `to`: 0, or -1 with errno; nullopt
    // where it cannot be linked that way (no /proc) and the caller links by
    // name.
    std::optional<int> linkHeld(const OpenFile *file, const Name &to) const;
    // Removes `from`, a second name of the file `expected` now also under `to`.
    Failure setAside(const FileId &expected, const OpenFile *file, const Name &from, const Name &to);
    Failure placeholderThenMove(const FileId &expected, const Name &from, const Name &to, FileState &seen);
    Failure placeholderThenMoveClaimed(const FileId &expected, const Name &from, const Name &to, FileState &seen);
    // Takes `to` for this run unless a name of the folder spells it in any
    // case; gives a name up again.
    Failure claimCaseless(const Name &to);
    void releaseCaseless(const Name &name);
    Failure reserve(const Name &to, Placeholder &placeholder);
    Failure settle(const FileId &expected, const Name &from, const Name &to, FileState &seen);
    bool moveBack(const Name &from, const Name &to);

    // This run's record, made when first needed.
    Failure holdRecord();
    Failure record(const std::string &entry);
    // Marks `name` as holding nothing of ours any more.
    void closeEntry(const Name &name);
    int healRecord(const std::filesystem::path &path);
    bool healEntry(const runrecord::Made &made, const runrecord::Record &record, std::int64_t lastWrittenNs);
    // Moves the file under `hidden`, one of this program's names, to the
    // visible name `old`, or `old` with a number where that is taken, never
    // replacing a file; the name it ends under is noted for the summary.
    bool giveVisibleName(const Name &hidden, const Name &old);
    // The folder's identity on its medium, learnt when first needed.
    const std::string &mediumIdentity();
    // Placeholders and second names (and only those) are not made where a
    // client cannot be trusted with them.
    bool placeholdersUnsafe();
    // Whether a refused create means the folder has no room for another
    // name: a FAT root folder holds a fixed number of entries, full while the
    // medium still has space.
    bool folderIsFull();

    Fd m_fd;
    FileId m_id;
    std::string m_path;
    mutable std::atomic<bool> m_ignoresCase{false};
    // Cleared once a move of a file this program holds open was answered
    // "busy": on such a share the file is let go before each move.
    std::atomic<bool> m_movesOpenFiles{true};
    // Set when a move of a held file failed with a read or write error and
    // nothing moved: the move by name that follows tells why.
    std::atomic<bool> m_heldMoveFailed{false};
    // The best way of renaming that this folder's file system has taken so
    // far: a refusal is not asked again for every file.
    std::atomic<RenameMethod> m_method{RenameMethod::Move};
    // How many names this run has set aside.
    std::atomic<unsigned> m_asides{0};
    // The record of this run's placeholders and second names, held locked
    // while the run goes on, so that a run cut short can be cleared and a
    // running one is left alone.
    std::mutex m_recordMutex;
    Fd m_record;
    std::filesystem::path m_recordPath;
    FileId m_recordId;
    std::string m_token;
    // The names that may still hold something of this run's.
    std::set<Name> m_open;
    // The folder's names as a file system that ignores case sees them:
    // listed once when a placeholder is first needed.
    std::mutex m_caselessMutex;
    detail::CaselessNames m_caseless;
    // The type of the mounted file system, learnt when first needed.
    std::once_flag m_mountTypeOnce;
    std::string m_mountType;
    std::once_flag m_mediumOnce;
    std::string m_medium;
    std::mutex m_displacedMutex;
    std::vector<Displaced> m_displaced;
};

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
    // few dozen bytes an entry where it tells): growing step by step copied
    // everything again and again. Room not used is never touched.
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

std::optional<FileState> PosixFolder::stateOf(const Name &name, Failure *why) const
{
    int error = 0;
    auto state = stateAt(name, &error);
    if (why)
        *why = failureFor(state ? 0 : error);
    return state;
}

PosixFolder::~PosixFolder()
{
    endRenames();
}

Failure PosixFolder::rename(const Name &from, const Name &to, const OpenFile &file, RenameMethod *used,
                            FileState *renamed)
{
    if (used)
        *used = RenameMethod::None;
    // Names in this folder only: a path would move the file elsewhere.
    if (to.native().find('/') != std::string::npos || from.native().find('/') != std::string::npos)
        return {Error::Other, EINVAL};
    const auto opened = file.state();
    if (!opened)
        return lastFailure();
    if (!opened->regular)
        return {Error::NotRegular, 0};
    if (!m_movesOpenFiles)
        return {Error::InUse, EBUSY};
    FileState seen;
    RenameMethod method = RenameMethod::None;
    Failure result = renameAs(from, to, *opened, &file, &method, &seen);
    if (used)
        *used = method;
    if (result.error == Error::InUse && result.code == EBUSY)
        m_movesOpenFiles = false;
    // Some clients answer a move of a file held open with a read or write
    // error (rclone does). Where nothing moved, the caller is told "in use",
    // lets the file go and moves it by name; if that works, files are let go
    // from then on.
    if (result.error == Error::IoError && holds(from, opened->id)) {
        m_heldMoveFailed = true;
        return {Error::InUse, result.code};
    }
    // Some file systems give a file made anew the number of one just
    // removed, even while that one is held open (ntfs-3g reuses its records):
    // a logger that removes and remakes its log during the move leaves the
    // new log under the new name with the number that was checked. The file
    // under the new name must also have the held file's size and time. A
    // no-replace rename is the kernel's own: there a file held open keeps
    // its number to itself.
    if (result.ok() && method != RenameMethod::Move && !holdsHeld(to, file)) {
        if (used)
            *used = RenameMethod::None;
        result = moveBack(to, from) ? Failure{Error::Changed, 0} : Failure{Error::Misplaced, 0};
        if (const auto now = stateAt(to); now && result.error == Error::Misplaced)
            seen = *now;
    }
    if (renamed && (result.ok() || result.error == Error::Misplaced))
        *renamed = seen;
    return result;
}

bool PosixFolder::holdsHeld(const Name &name, const OpenFile &file) const
{
    // Asked around the look at the name, the held file must not change
    // meanwhile: a writer appending to it is waited out, a few times.
    // Known gap (ntfs-3g, where the held file was linked by name): a file
    // made anew under the held one's record number with the same size and
    // time passes; the caller reads the stamp again through the new name,
    // which names such a file by its own stamp.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto before = file.state();
        const auto named = stateAt(name);
        const auto after = file.state();
        if (!before || !after)
            return true; // the held file tells nothing: the number alone was checked
        if (*before != *after)
            continue;
        return named && detail::isSameFile(*before, *named);
    }
    return true;
}

Failure PosixFolder::renameClosed(const Name &from, const Name &to, RenameMethod *used, FileState *renamed)
{
    if (used)
        *used = RenameMethod::None;
    if (to.native().find('/') != std::string::npos || from.native().find('/') != std::string::npos)
        return {Error::Other, EINVAL};
    int error = 0;
    const auto found = stateAt(from, &error);
    if (!found)
        return failureFor(error);
    if (!found->regular)
        return {Error::NotRegular, 0};
    const Failure result = renameAs(from, to, *found, nullptr, used, renamed);
    if (result.ok() && m_heldMoveFailed.exchange(false))
        m_movesOpenFiles = false;
    return result;
}

// How a file gets its new name: the ladder of methods.
//
// Identity. A file is known by its inode: the pair (st_dev, st_ino) that
// fstat gives for the descriptor the caller holds open from its check to
// after the move. While it is open the kernel keeps that inode for it; FAT
// and exFAT number a closed file anew, and ntfs-3g gives a file made anew
// the record number of one just removed even while that one is held open,
// so wherever the kernel's own no-replace rename was not the method, the
// file under the new name must also show the held file's size and
// modification time (holdsHeld, detail::isSameFile).
//
// Before each method: `from` must still hold that inode (fstatat, links
// not followed); otherwise nothing is done and the result is Changed. No
// method ever replaces a file: a taken name is EEXIST, Exists to the
// caller. The best method this folder has taken is remembered (m_method):
// a refusal is not asked again for every file.
//
// 1. Move: renameat2(RENAME_NOREPLACE), one atomic step. EINVAL, ENOSYS,
//    EOPNOTSUPP (and EPERM, EIO from some FUSE clients, EMLINK) mean "not
//    here" and send the run to step 2; any other error ends the rename.
// 2. LinkUnlink: linkat gives the inode a second hard link under `to`
//    (the held file itself, through its descriptor's /proc link); then
//    `from` goes: renameat moves it aside to a random name of this run's,
//    where it is checked before unlinkat removes it (a name cannot be
//    removed on condition of what it holds, and a logger may remake its log
//    under `from` at that instant; such a log goes back). The second name
//    and the name set aside are each recorded in this run's record before
//    they are made, so a run killed between the calls leaves a record the
//    next run heals from (a recorded name goes only while it and the name
//    beside it still lead to the recorded inode). Before the old
//    name goes, both names must hold the checked file; a link that reached
//    another file (put under `from` meanwhile) is removed again. The same
//    "not here" errors send the run to step 3 (exFAT, FAT and SMB have no
//    hard links).
// 3. Placeholder: the new name is reserved by a symbolic link of ours
//    (symlinkat; its text carries this run's 128-bit token) or, where there
//    are none, by a small file made with O_CREAT|O_EXCL holding that token;
//    then renameat, which replaces, moves the file over it. Each name is
//    recorded before it is reserved, and the placeholder is checked right
//    before the move (still ours as made: inode, size, kind) and the old
//    name checked to hold the file. Through a client that tells case apart
//    over a server that does not (rclone), a name spelt in another case by
//    any file of the folder is taken as taken (CaselessNames). On a
//    fuse.rclone mount no placeholder is made at all: its delayed upload
//    of the placeholder landed on the log moved onto its name.
//
// After every method: the inode under `to` must be the one expected
// (detail::settleMove); another file moved by mistake goes back with a
// no-replace move, or stays and is reported Misplaced. A client that moves
// a held file only by name (EBUSY; EIO with nothing moved) is told "in
// use": the caller lets go and calls renameClosed, which checks the name
// instead of a descriptor. The names reach the disk when the caller asks
// flush(): fsync on the folder's descriptor.
//
// Known gaps, each marked where it is:
// - the placeholder file's descriptor is closed before renameat (shares
//   refuse to replace an open file), so between the close and the move
//   the placeholder is known only by what it holds (placeholderThenMoveClaimed);
// - a kill, or a share gone, between the placeholder's exclusive create
//   and the write of its token leaves an empty file under the new name that
//   no run can prove its own (reserve);
// - ntfs-3g without /proc (the held file then linked by name): a logger
//   that removes and remakes its log at the instant of a link+unlink move
//   can still see its new log named by the old one's stamp when size and
//   time match too (holdsHeld).
Failure PosixFolder::renameAs(const Name &from, const Name &to, const FileState &expectedState, const OpenFile *file,
                              RenameMethod *used, FileState *renamed)
{
    const FileId expected = expectedState.id;
    const FileState *opened = &expectedState;
    int error = 0;
    const auto found = stateAt(from, &error);
    if (!found)
        return failureFor(error);
    if (const Failure changed = detail::expectFile(*found, expected); !changed.ok())
        return changed;
    Failure result;
    FileState seen = *opened;
    const auto done = [&](RenameMethod method) {
        // A client may number a file anew when it moves it (rclone does):
        // moved by name, a file under the new name with the old name free
        // and the size and time the file had is taken for it. The caller
        // reads its stamp again.
        if (!file && result.error == Error::Misplaced && seen.regular && seen.size == expectedState.size
            && seen.modifiedNs == expectedState.modifiedNs && isFree(from))
            result = {};
        if (used && result.ok())
            *used = method;
        // The look after the move tells how the file under `to` is.
        if (renamed && (result.ok() || result.error == Error::Misplaced))
            *renamed = seen;
        return result;
    };
    if (m_method == RenameMethod::Move) {
        if (move(expected, from, to, result, seen) != Outcome::Unsupported)
            return done(RenameMethod::Move);
        m_method = RenameMethod::LinkUnlink;
    }
    if (m_method == RenameMethod::LinkUnlink) {
        if (linkThenUnlink(expected, file, from, to, result, seen) != Outcome::Unsupported)
            return done(RenameMethod::LinkUnlink);
        m_method = RenameMethod::Placeholder;
    }
    result = placeholderThenMove(expected, from, to, seen);
    return done(RenameMethod::Placeholder);
}

Outcome PosixFolder::move(const FileId &expected, const Name &from, const Name &to, Failure &result, FileState &seen)
{
    const int rc = retry([&] {
        return sys().renameat2(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), RENAME_NOREPLACE);
    });
    if (rc != 0) {
        const int error = errno;
        // A taken name, a file gone (another copy of the program renamed
        // it) or a call refused: it did nothing, whatever the folder shows
        // now.
        if (refused(error) || !movedAnyway(expected, from, to)) {
            if (error != EEXIST && error != ENOENT && unsupported(error))
                return Outcome::Unsupported;
            result = failureFor(error);
            return Outcome::Failed;
        }
    }
    result = settle(expected, from, to, seen);
    return result.ok() ? Outcome::Done : Outcome::Failed;
}

Outcome PosixFolder::linkThenUnlink(const FileId &expected, const OpenFile *file, const Name &from, const Name &to,
                                    Failure &result, FileState &seen)
{
    // The file expected under a name: its number, and where it is held
    // open its size and time as well (ntfs-3g numbers a file made anew like
    // one just removed, even while that one is held open).
    const auto isExpected = [&](const Name &name) {
        return holds(name, expected) && (!file || holdsHeld(name, *file));
    };
    // A name taken already, even by the file itself (a second name the user
    // gave it), is not ours to take; and a link the call reports failed but
    // made must be told from one that was there before.
    int error = 0;
    if (stateAt(to, &error) || error != ENOENT) {
        result = error ? failureFor(error) : Failure{Error::Exists, EEXIST};
        return Outcome::Failed;
    }
    // The second name is recorded first: a run cut short before the old
    // name goes is cleared by the next.
    if ((result = holdRecord()).ok())
        result = record(runrecord::linkedEntry(to, from, expected));
    if (!result.ok())
        return Outcome::Failed;
    const std::optional<int> linkedHeld = linkHeld(file, to);
    if (linkedHeld && *linkedHeld != 0 && errno == ENOENT) {
        // The held file lost its every name (its writer removed it): it is
        // not this file's to rename any more, whatever now has its name.
        closeEntry(to);
        result = {Error::Changed, 0};
        return Outcome::Failed;
    }
    const int rc = linkedHeld ? *linkedHeld : retry([&] {
        return sys().linkat(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), 0);
    });
    if (rc != 0) {
        error = errno;
        if (refused(error) || !holds(to, expected)) {
            closeEntry(to);
            if (error != EEXIST && error != ENOENT && unsupported(error))
                return Outcome::Unsupported;
            result = failureFor(error);
            return Outcome::Failed;
        }
    }
    const auto linked = stateAt(to);
    if (linked)
        seen = *linked;
    if (linked && (linked->id != expected || (file && !holdsHeld(to, *file)))) {
        // The link went to a file put under the old name meanwhile; that
        // file keeps its own name, and the second one, which this run made,
        // goes.
        if (holds(from, linked->id))
            removeIfStill(to, linked->id);
        if (!holds(to, linked->id))
            closeEntry(to);
        result = {Error::Changed, 0};
        return Outcome::Failed;
    }
    if (linkedHeld && !holds(from, expected) && namesOf(file) > 1) {
        // Linked through the held file, which has left its old name for
        // another meanwhile (the user moved it): the name this run added
        // goes again, as a link by name would not have been made.
        removeIfStill(to, expected);
        if (!holds(to, expected))
            closeEntry(to);
        result = isFree(from) ? failureFor(ENOENT) : Failure{Error::Changed, 0};
        return Outcome::Failed;
    }
    if (isExpected(from)) {
        if (const Failure failure = setAside(expected, file, from, to); !failure.ok()) {
            // Both names lead to the file: taking the new one, ours, away
            // again leaves the folder as it was.
            if (holds(from, expected))
                removeIfStill(to, expected);
            if (!holds(to, expected))
                closeEntry(to);
            result = failure;
            return Outcome::Failed;
        }
    }
    closeEntry(to);
    result = {};
    return Outcome::Done;
}

// A link by name takes whatever the name holds at that instant: a logger
// that removes and remakes its log there, on a file system that numbers the
// new file like the old one (ntfs-3g), would have its new log linked and
// taken for the checked one. Through the held descriptor (its /proc link,
// which any user may link from) the link goes to the held file or nowhere.
std::optional<int> PosixFolder::linkHeld(const OpenFile *file, const Name &to) const
{
    const auto *held = dynamic_cast<const PosixOpenFile *>(file);
    if (!held)
        return std::nullopt;
    const std::string path = "/proc/self/fd/" + std::to_string(held->fd());
    const int rc = retry([&] {
        return sys().linkat(AT_FDCWD, path.c_str(), m_fd.get(), to.c_str(), AT_SYMLINK_FOLLOW);
    });
    if (rc == 0)
        return 0;
    const int error = errno;
    // Refused as gone: with /proc there, the held file has no name left
    // (its writer removed it; the kernel links no such file). Without
    // /proc, by name as before. Any other answer is the link's own.
    struct stat st;
    if (error == ENOENT && sys().lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    errno = error;
    return -1;
}

// The old name of a file that has its new one as well goes. unlinkat takes
// whatever a name holds at that instant: a logger that removes and remakes
// its log between the look at the name and the call would lose its new log.
// So the name is first moved to one of this run's own (random, recorded as a
// second name of the file, so that a run cut short is healed), looked at
// there, where no other program acts, and removed only if it holds the file;
// anything else moved there by that instant goes back.
Failure PosixFolder::setAside(const FileId &expected, const OpenFile *file, const Name &from, const Name &to)
{
    const Name aside(".qlp-aside-" + m_token + '-' + std::to_string(++m_asides));
    if (!isFree(aside))
        return {Error::Other, EEXIST};
    if (const Failure failure = record(runrecord::asideEntry(aside, from, to, expected)); !failure.ok())
        return failure;
    if (retry([&] { return sys().renameat(m_fd.get(), from.c_str(), m_fd.get(), aside.c_str()); }) != 0) {
        const int error = errno;
        if (holds(aside, expected)) {
            // Moved after all, as some clients report.
        } else {
            closeEntry(aside);
            // Gone meanwhile: the file has only its new name now.
            if (error == ENOENT || isFree(from))
                return {};
            return failureFor(error);
        }
    }
    const auto isExpected = [&](const Name &name) {
        return holds(name, expected) && (!file || holdsHeld(name, *file));
    };
    if (isExpected(aside)) {
        if (retry([&] { return sys().unlinkat(m_fd.get(), aside.c_str(), 0); }) == 0 || isFree(aside))
            closeEntry(aside);
        // Otherwise the record keeps it: it is a second name of the file,
        // which the next run removes.
        return {};
    }
    // Another file was under the old name by then (a logger that removed
    // and remade its log): it goes back, never replacing one made there
    // since; where one was, it gets a visible name beside it, and the
    // summary says where. It never stays under a name of ours.
    if (giveVisibleName(aside, from) || isFree(aside))
        closeEntry(aside);
    return {};
}

bool PosixFolder::giveVisibleName(const Name &hidden, const Name &old)
{
    const auto moved = stateAt(hidden);
    if (!moved)
        return false;
    // Only into a free name: moveBack never replaces a file.
    const auto moveTo = [&](const Name &name) { return moveBack(hidden, name); };
    if (moveTo(old))
        return true;
    const Name stem = old.stem();
    const Name extension = old.extension();
    for (int n = 2; n <= 99; ++n) {
        const Name numbered(stem.native() + " (" + std::to_string(n) + ")" + extension.native());
        if (!isFree(numbered))
            continue;
        if (moveTo(numbered)) {
            std::lock_guard guard(m_displacedMutex);
            m_displaced.push_back({old, numbered});
            return true;
        }
    }
    // No free name took it: it stays where it is, and the summary names it.
    std::lock_guard guard(m_displacedMutex);
    m_displaced.push_back({old, hidden});
    return false;
}

std::vector<Folder::Displaced> PosixFolder::takeDisplaced()
{
    std::lock_guard guard(m_displacedMutex);
    return std::exchange(m_displaced, {});
}

// Where neither a no-replace rename nor a second name is to be had, the
// client in between may not tell case as the medium under it does: rclone
// shows a share that ignores case as a file system that does not, and an
// exclusive create under a name that differs from a file's only in case then
// lands on that file. So a name that any file of the folder spells in some
// case is taken as taken. Files made by others after the listing are not
// seen; the exclusive create still catches an exact name.
Failure PosixFolder::placeholderThenMove(const FileId &expected, const Name &from, const Name &to, FileState &seen)
{
    if (placeholdersUnsafe())
        return {Error::NoSafeRename, 0};
    if (const Failure failure = claimCaseless(to); !failure.ok())
        return failure;
    const Failure result = placeholderThenMoveClaimed(expected, from, to, seen);
    // Moved, the file leaves its old name; not moved, the new name holds
    // nothing of this run's that the exclusive create would not find.
    if (result.ok())
        releaseCaseless(from);
    else if (result.error != Error::Misplaced)
        releaseCaseless(to);
    return result;
}

// Two share clients cannot be trusted with a placeholder:
// - rclone answers an exclusive create from its cache of the folder, and its
//   upload replaces a file another client made there meanwhile; with a file
//   cache it sends a file some seconds after it is closed, and a placeholder
//   not yet sent when the log is moved onto its name lands on the log there.
// - smbnetfs does not make an exclusive create exclusive between two
//   computers: with another computer renaming in the same folder, its create
//   took seconds and then handed back the other computer's log, just moved
//   onto that name, as a file of its own. A file just made cannot be told
//   from one handed back so while it is still empty.
// On both no name is added, and no log renamed, by this way.
bool PosixFolder::placeholdersUnsafe()
{
    std::call_once(m_mountTypeOnce, [this] {
        struct stat st;
        if (sys().fstat(m_fd.get(), &st) == 0)
            m_mountType = mountTypeOf(st.st_dev);
    });
    return m_mountType == "fuse.rclone" || m_mountType == "fuse.smbnetfs";
}

bool PosixFolder::folderIsFull()
{
    placeholdersUnsafe(); // learns the mount type
    static const std::set<std::string> kFat = {"vfat", "msdos", "fuse.fusefat"};
    struct statvfs space;
    return kFat.count(m_mountType) && sys().fstatvfs(m_fd.get(), &space) == 0 && space.f_bavail > 0
        && sys().faccessat(m_fd.get(), ".", W_OK, AT_EACCESS) == 0;
}

const std::string &PosixFolder::mediumIdentity()
{
    std::call_once(m_mediumOnce, [this] { m_medium = medium::identityOf(m_fd.get(), m_path); });
    return m_medium;
}

Failure PosixFolder::claimCaseless(const Name &to)
{
    std::lock_guard lock(m_caselessMutex);
    if (!m_caseless.isListed()) {
        Listing listing;
        if (const Failure failure = patiently([&] { return listOnce(listing); }); !failure.ok())
            return failure;
        m_caseless.fill(listing);
    }
    if (!m_caseless.claim(to))
        return {Error::Exists, EEXIST};
    return {};
}

void PosixFolder::releaseCaseless(const Name &name)
{
    std::lock_guard lock(m_caselessMutex);
    m_caseless.release(name);
}

Failure PosixFolder::placeholderThenMoveClaimed(const FileId &expected, const Name &from, const Name &to,
                                                FileState &seen)
{
    Placeholder placeholder;
    if (const Failure failure = reserve(to, placeholder); !failure.ok())
        return failure;
    // Takes away the placeholder when the move does not happen.
    const auto giveUp = [&](Failure failure) {
        if ((placeholder.pin.valid() && removeHeld(to, placeholder)) || clearOurs(to))
            closeEntry(to);
        return failure;
    };
    // Right before the move: the new name still holds our placeholder (not
    // another file made there after someone removed it), and the old one
    // the file expected.
    if (!holdsAsMade(to, placeholder.state)) {
        closeEntry(to);
        return {Error::Exists, EEXIST};
    }
    if (!holds(from, expected))
        return giveUp({Error::Changed, 0});
    // Shares refuse, or put off, replacing a file that is open: it is let go
    // before the move. Known gap: from here to the move the placeholder is
    // not held; a file another program swaps in under `to` at this instant
    // would be replaced by the move.
    placeholder.pin.close();
    if (retry([&] { return sys().renameat(m_fd.get(), from.c_str(), m_fd.get(), to.c_str()); }) != 0) {
        const Failure failure = lastFailure();
        if (!movedAnyway(expected, from, to)) {
            // Closed, a placeholder file may show another number (FAT): it
            // is known by what it holds.
            if (clearOurs(to))
                closeEntry(to);
            return failure;
        }
    }
    closeEntry(to);
    return settle(expected, from, to, seen);
}

// Takes the name `to` with a placeholder of ours: a link whose text carries
// this run's token where links exist, else a small file holding it, left
// open. The name is recorded first, so that a run cut short at any point is
// known by the next to have reserved it.
Failure PosixFolder::reserve(const Name &to, Placeholder &placeholder)
{
    if (const Failure failure = holdRecord(); !failure.ok())
        return failure;
    if (const Failure failure = record(runrecord::reservedEntry(to)); !failure.ok())
        return failure;
    const auto failed = [&](Failure failure) {
        if (clearOurs(to))
            closeEntry(to);
        return failure;
    };
    const std::string link = runrecord::placeholderLink(m_token);
    if (retry([&] { return sys().symlinkat(link.c_str(), m_fd.get(), to.c_str()); }) == 0) {
        struct stat st;
        if (retry([&] { return sys().fstatat(m_fd.get(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0)
            return failed(lastFailure());
        // Another program may have put a file of its own there at once.
        if (!S_ISLNK(st.st_mode))
            return failed({Error::Exists, EEXIST});
        placeholder.state = toState(st);
        return {};
    }
    const int linkError = errno;
    if (linkError == EEXIST || !unsupported(linkError))
        return failed(failureFor(linkError));
    // The link may have been made after all: only ours is taken away.
    if (linkError == EIO && !clearOurs(to))
        return failureFor(linkError);
    // A kill, or a share gone, between this create and the write of the
    // token below leaves an empty file. How many such windows are open at
    // once makes no measurable difference (a random kill left one after
    // about one in ten runs on exFAT, nine in ten on fusefat, with 4 or 32
    // open): the next run removes such a file by the proof its record gives
    // (healEntry), and otherwise the list says what it probably is.
    Fd file(retry([&] {
        return sys().openat(m_fd.get(), to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }));
    if (!file.valid()) {
        const int error = errno;
        // fusefat refuses a create in a FAT root folder that has no entry
        // left with EPERM, though the folder may be written.
        if ((error == EPERM || error == ENOSPC) && folderIsFull())
            return failed({Error::FolderFull, error});
        return failed(failureFor(error));
    }
    struct stat st;
    if (sys().fstat(file.get(), &st) != 0)
        return failed(lastFailure());
    // Only a file that is provably new takes the mark: empty, ordinary and
    // with this one name. Anything else was handed back by a create that was
    // not exclusive after all (another program's file, made or moved there
    // meanwhile): it is neither written to nor removed.
    if (!S_ISREG(st.st_mode) || st.st_size != 0 || st.st_nlink > 1) {
        file.close();
        closeEntry(to);
        return {Error::Exists, EEXIST};
    }
    placeholder.state = toState(st);
    placeholder.pin = std::move(file);
    const std::string text = runrecord::placeholderText(m_token);
    errno = 0;
    if (retry([&] { return sys().write(placeholder.pin.get(), text.data(), text.size()); })
            != static_cast<ssize_t>(text.size())
        || sys().fstat(placeholder.pin.get(), &st) != 0) {
        const Failure failure = errno ? lastFailure() : Failure{Error::DiskFull, ENOSPC};
        if (removeHeld(to, placeholder) || clearOurs(to))
            closeEntry(to);
        return failure;
    }
    placeholder.state = toState(st);
    return {};
}

// After a move: the file under the new name must be the one expected. Any
// other was moved by mistake and goes back; where its old name was taken
// meanwhile it stays, reported as misplaced.
Failure PosixFolder::settle(const FileId &expected, const Name &from, const Name &to, FileState &seen)
{
    return detail::settleMove(stateAt(to), expected, [&] { return moveBack(to, from); }, seen);
}

bool PosixFolder::moveBack(const Name &from, const Name &to)
{
    // Only into a free name: putting things back must not replace anything.
    if (retry([&] { return sys().renameat2(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), RENAME_NOREPLACE); }) == 0)
        return true;
    if (errno == EEXIST || !unsupported(errno))
        return false;
    if (retry([&] { return sys().linkat(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), 0); }) == 0) {
        const auto state = stateAt(to);
        if (state)
            removeIfStill(from, state->id);
        return true;
    }
    // Without either, a move back could only replace: a logger that makes
    // its file anew under that name at that moment would lose it. The file
    // stays where it is, and the caller names it.
    return false;
}

bool PosixFolder::removeIfStill(const Name &name, const FileId &id)
{
    if (!holds(name, id))
        return false;
    return retry([&] { return sys().unlinkat(m_fd.get(), name.c_str(), 0); }) == 0;
}

bool PosixFolder::removeIfStill(const Name &name, const FileState &made)
{
    if (!holdsAsMade(name, made))
        return false;
    return retry([&] { return sys().unlinkat(m_fd.get(), name.c_str(), 0); }) == 0;
}

bool PosixFolder::removeHeld(const Name &name, Placeholder &placeholder)
{
    struct stat st;
    if (sys().fstat(placeholder.pin.get(), &st) != 0)
        return false;
    const FileState now = toState(st);
    if (!holdsAsMade(name, now))
        return false;
    placeholder.pin.close();
    // A share may refuse for a moment to remove a file just let go: a FUSE
    // client passes the close on after close() returns, and a program killed
    // while holding the file is still being cleared on the server. It is
    // asked again a few times, the name looked at again each time.
    for (const unsigned pause : {0u, 50u, 100u, 200u, 400u, 800u}) {
        if (pause != 0) {
            sys().pause(pause);
            if (!holdsAsMade(name, now))
                return false;
        }
        if (retry([&] { return sys().unlinkat(m_fd.get(), name.c_str(), 0); }) == 0)
            return true;
        const int error = errno;
        if (error != EBUSY && error != ETXTBSY && error != EACCES && error != EPERM && error != EIO)
            return false;
    }
    return false;
}

bool PosixFolder::isProven(const Name &name, std::string_view token, Placeholder &placeholder, bool *unsure) const
{
    const auto cannotTell = [unsure] {
        if (unsure && errno != ENOENT)
            *unsure = true;
        return false;
    };
    int error = 0;
    const auto state = stateAt(name, &error);
    if (!state) {
        errno = error;
        return cannotTell();
    }
    placeholder.state = *state;
    if (!state->regular) {
        const std::string link = runrecord::placeholderLink(token);
        std::string text(link.size() + 1, '\0');
        const auto length = sys().readlinkat(m_fd.get(), name.c_str(), text.data(), text.size());
        if (length < 0)
            return cannotTell();
        return length == ssize_t(link.size()) && text.compare(0, link.size(), link) == 0;
    }
    const std::string expected = runrecord::placeholderText(token);
    if (state->size != std::int64_t(expected.size()))
        return false;
    Fd pin(retry([&] {
        return sys().openat(m_fd.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0);
    }));
    struct stat st;
    if (!pin.valid() || sys().fstat(pin.get(), &st) != 0)
        return cannotTell();
    if (!S_ISREG(st.st_mode))
        return false;
    std::string held(expected.size() + 1, '\0');
    const auto length = retry([&] { return sys().read(pin.get(), held.data(), held.size()); });
    if (length < 0)
        return cannotTell();
    if (length != ssize_t(expected.size()) || held.compare(0, expected.size(), expected) != 0)
        return false;
    placeholder.pin = std::move(pin);
    return true;
}

bool PosixFolder::removeProven(const Name &name, std::string_view token)
{
    Placeholder placeholder;
    if (!isProven(name, token, placeholder))
        return false;
    return placeholder.pin.valid() ? removeHeld(name, placeholder) : removeIfStill(name, placeholder.state);
}

bool PosixFolder::clearOurs(const Name &name)
{
    // A name that cannot be looked at now may still hold ours: it stays in
    // the record, for this run's end or the next run.
    Placeholder placeholder;
    bool unsure = false;
    if (!isProven(name, m_token, placeholder, &unsure))
        return !unsure;
    return placeholder.pin.valid() ? removeHeld(name, placeholder) : removeIfStill(name, placeholder.state);
}

Failure PosixFolder::holdRecord()
{
    std::lock_guard guard(m_recordMutex);
    if (m_record.valid())
        return {};
    const std::filesystem::path records = runrecord::folder();
    std::string token = runrecord::newToken();
    if (records.empty() || token.empty())
        return {Error::NoSafeRename, 0};
    std::error_code ec;
    std::filesystem::create_directories(records, ec);
    sys().chmod(records.c_str(), 0700);
    const std::filesystem::path path = records / (token + std::string(runrecord::kSuffix));
    Fd made(retry([&] {
        return sys().openat(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                            0600);
    }));
    if (!made.valid())
        return {Error::NoSafeRename, errno};
    struct stat st;
    // Where there are no locks, a running copy is told by nothing else; the
    // records live on the user's own disk, which has them.
    if (sys().fstat(made.get(), &st) != 0 || retry([&] { return sys().flock(made.get(), LOCK_EX | LOCK_NB); }) != 0) {
        sys().unlink(path.c_str());
        return {Error::NoSafeRename, errno};
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::string header = runrecord::header(m_path, m_id, token, mediumIdentity(),
                                                 std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
    if (retry([&] { return sys().write(made.get(), header.data(), header.size()); }) != ssize_t(header.size())) {
        sys().unlink(path.c_str());
        return {Error::NoSafeRename, errno};
    }
    m_token = std::move(token);
    m_recordPath = path;
    m_recordId = toState(st).id;
    m_record = std::move(made);
    return {};
}

// Appends an entry to this run's record; renames on several threads record
// one whole entry at a time.
Failure PosixFolder::record(const std::string &entry)
{
    std::lock_guard guard(m_recordMutex);
    errno = 0;
    if (retry([&] { return sys().write(m_record.get(), entry.data(), entry.size()); })
        != static_cast<ssize_t>(entry.size()))
        return {Error::NoSafeRename, errno};
    // A name whose entry is not closed may hold something of ours.
    m_open.insert(Name(entry.substr(1, entry.find('\0', 1) - 1)));
    return {};
}

void PosixFolder::closeEntry(const Name &name)
{
    const std::string entry = runrecord::closedEntry(name);
    std::lock_guard guard(m_recordMutex);
    if (m_open.erase(name) == 0)
        return;
    retry([&] { return sys().write(m_record.get(), entry.data(), entry.size()); });
}

void PosixFolder::endRenames()
{
    std::set<Name> left;
    {
        std::lock_guard guard(m_recordMutex);
        if (!m_record.valid())
            return;
        left = m_open;
    }
    // A placeholder a share would not remove at once gets one more try.
    for (const Name &name : left) {
        if (clearOurs(name))
            closeEntry(name);
    }
    std::lock_guard guard(m_recordMutex);
    // Anything still open is left to the next run, with the record.
    struct stat st;
    if (m_open.empty() && sys().stat(m_recordPath.c_str(), &st) == 0 && toState(st).id == m_recordId)
        sys().unlink(m_recordPath.c_str());
    m_record.close();
    m_open.clear();
}

Failure PosixFolder::flush()
{
    if (retry([&] { return sys().fsync(m_fd.get()); }) == 0 || errno == EINVAL || errno == EROFS)
        return {};
    return lastFailure();
}

// One entry of a dead run's record: what it made under its name, if it is
// still there and still provably ours, goes; a file of another program
// found under a name of ours gets a visible one.
bool PosixFolder::healEntry(const runrecord::Made &made, const runrecord::Record &record, std::int64_t lastWrittenNs)
{
    const Name name(made.name);
    const Name from(made.from);
    if (name.native().find('/') != std::string::npos || from.native().find('/') != std::string::npos
        || made.to.find('/') != std::string::npos)
        return false;
    if (made.kind == 'P') {
        if (removeProven(name, record.token))
            return true;
        // Made but not marked: the run was cut short between the create and
        // the write of its mark. The record named this very name before the
        // create, and the file is empty and was made while the run went on:
        // that is ours.
        const auto left = stateAt(name);
        return left && left->regular && left->size == 0 && record.startedNs > 0
            && left->modifiedNs >= record.startedNs - kTimeSlackNs && left->modifiedNs <= lastWrittenNs + kTimeSlackNs
            && removeIfStill(name, *left);
    }
    // A second name: it goes only while it and the name beside it still
    // lead to the one file the record names, so the file keeps its name.
    const Name other = made.kind == 'A' ? Name(made.to) : from;
    const auto held = stateAt(name);
    if (!held)
        return made.kind == 'A' && isFree(name);
    const auto kept = stateAt(other);
    struct stat st;
    if (kept && held->regular && held->id == kept->id && name != other && runrecord::idText(held->id) == made.id
        && retry([&] { return sys().fstatat(m_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) == 0
        && st.st_nlink >= 2)
        return removeIfStill(name, *held);
    // A name set aside that holds anything else (another program's file,
    // moved there at that instant, or the log whose other name is gone) is
    // a user's file under a name of ours: it gets a visible one.
    return made.kind == 'A' && giveVisibleName(name, from);
}

// Whether a dead run's record is about this folder, wherever its medium is
// mounted now: the same folder on the same medium. A record without the
// medium (or a folder whose medium cannot be told) is matched by its path
// and its folder's number together.
bool isThisFolder(const runrecord::Record &record, const std::string &medium, const std::string &path,
                  const std::string &id)
{
    if (!record.medium.empty() && !medium.empty())
        return record.medium == medium;
    return record.folderPath == path && record.folderId == id;
}

// A record of a run that no longer runs: its leftovers here, then the
// record, if it is about this folder. A record that may be about another
// medium mounted at this path, or this folder seen elsewhere, is kept.
int PosixFolder::healRecord(const std::filesystem::path &path)
{
    Fd fd(retry([&] { return sys().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0); }));
    struct stat st;
    if (!fd.valid() || sys().fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return 0;
    // A run still going holds its record locked.
    if (retry([&] { return sys().flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0)
        return 0;
    std::string text;
    static thread_local char buffer[kBufferSize];
    for (ssize_t got; text.size() < kRecordLimit && (got = retry([&] { return sys().read(fd.get(), buffer, sizeof buffer); })) > 0;)
        text.append(buffer, std::size_t(got));
    // A run cut short before it wrote its header made nothing yet.
    if (text.empty()) {
        sys().unlink(path.c_str());
        return 0;
    }
    const auto found = runrecord::parse(text);
    if (!found)
        return 0;
    const bool here = isThisFolder(*found, mediumIdentity(), m_path, runrecord::idText(m_id));
    if (!here) {
        // Another folder's, or one not seen for long: it goes once it is old.
        struct timespec now;
        if (::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec - st.st_mtim.tv_sec > kRecordKeptSeconds)
            sys().unlink(path.c_str());
        if (found->folderPath != m_path)
            return 0;
        // Perhaps another medium at this path: only what its token proves
        // ours is cleared, and the record stays for its own folder.
    }
    const std::int64_t lastWrittenNs = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    int healed = 0;
    bool left = false;
    for (const runrecord::Made &made : found->open) {
        if (here ? healEntry(made, *found, lastWrittenNs)
                 : made.kind == 'P' && removeProven(Name(made.name), found->token)) {
            ++healed;
            continue;
        }
        // What may still be ours keeps the record for a later run: a name
        // that cannot be looked at now, a placeholder a share would not
        // remove, an empty file not proven ours, a name set aside.
        const Name name(made.name);
        int error = 0;
        const auto state = stateAt(name, &error);
        Placeholder placeholder;
        bool unsure = false;
        if (!state ? error != ENOENT
                   : made.kind == 'A'
                || (made.kind == 'P'
                    && ((state->regular && state->size == 0) || isProven(name, found->token, placeholder, &unsure)
                        || unsure)))
            left = true;
    }
    if (here && !left)
        sys().unlink(path.c_str());
    return healed;
}

int PosixFolder::healLeftovers()
{
    const std::filesystem::path records = runrecord::folder();
    if (records.empty())
        return 0;
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(records, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == 32 + runrecord::kSuffix.size() && name.ends_with(runrecord::kSuffix)
            && runrecord::isToken(std::string_view(name).substr(0, 32)))
            found.push_back(it->path());
    }
    int healed = 0;
    for (const auto &path : found) {
        if (path != m_recordPath)
            healed += healRecord(path);
    }
    return healed;
}

} // namespace

void detail::pause_sys(unsigned milliseconds)
{
    sys().pause(milliseconds);
}

std::unique_ptr<Folder> Folder::open(const std::filesystem::path &path, Failure *why)
{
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
