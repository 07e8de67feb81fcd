#include "folder.h"
#include "posixcalls.h"
#include "posixfd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <string_view>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace qlp::fs {

namespace {

constexpr int kPrivateNameAttempts = 100;
constexpr std::size_t kBufferSize = 64 * 1024;
// A lock records each placeholder's name; more than this is no record of
// ours.
constexpr std::size_t kLockRecordLimit = 64 * 1024 * 1024;
// How a lock's record marks a name: reserved by a placeholder, then closed
// (renamed over, removed, or never taken).
constexpr char kRecordReserved = '+';
constexpr char kRecordClosed = '-';

using posix::Fd;
using posix::retry;

posix::Calls &sys()
{
    return posix::calls();
}

Failure failureFor(int error)
{
    switch (error) {
    case 0:
        return {};
    case ENOENT:
    case ENOTDIR:
        return {Error::NotFound, error};
    case EEXIST:
    case ENOTEMPTY:
        return {Error::Exists, error};
    case EACCES:
    case EPERM:
        return {Error::AccessDenied, error};
    case EROFS:
        return {Error::ReadOnly, error};
    case ENOSPC:
    case EDQUOT:
        return {Error::DiskFull, error};
    case EIO:
        return {Error::IoError, error};
    case ENAMETOOLONG:
        return {Error::NameTooLong, error};
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
        return {Error::InUse, error};
    case ELOOP:
    case EISDIR:
        return {Error::NotRegular, error};
    }
    return {Error::Other, error};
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
        return retry([&] { return ::read(m_fd.get(), buffer, std::size_t(maxBytes)); });
    }

    bool rewind() override { return ::lseek(m_fd.get(), 0, SEEK_SET) == 0; }

    std::optional<FileState> state() const override
    {
        struct stat st;
        if (::fstat(m_fd.get(), &st) != 0)
            return std::nullopt;
        return toState(st);
    }

    int fd() const { return m_fd.get(); }

private:
    Fd m_fd;
};

enum class Outcome { Done, Unsupported, Failed };

// A placeholder a run made: what it was when made and, for a file, the file
// held open. While it is open no other file can be given its number, so a
// name that shows that number, size and kind still holds it.
struct Placeholder
{
    FileState state;
    Fd pin;
};

bool refusesFlags(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP;
}

bool refusesLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EMLINK || error == ENOSYS;
}

class PosixFolder : public Folder
{
public:
    PosixFolder(int fd, FileId id) : m_fd(fd), m_id(id) {}
    ~PosixFolder() override;

    FileId id() const override { return m_id; }

    Failure list(std::vector<Entry> &entries) const override;
    std::unique_ptr<OpenFile> openFile(const Name &name, Failure *why, bool followLinks) const override;
    std::optional<FileState> stateOf(const Name &name, Failure *why) const override;
    Failure rename(const Name &from, const Name &to, const FileId &expected, RenameMethod *used,
                   FileState *renamed) override;
    Failure removeSecondName(const Name &name, const Name &kept) override;
    Failure flush() override;
    int healLeftovers() override;
    void endRenames() override;

private:
    // The state of what `name` holds now (links not followed); nothing when
    // it holds nothing.
    std::optional<FileState> stateAt(const Name &name, int *error = nullptr) const;
    bool holds(const Name &name, const FileId &id) const;
    // Whether `name` holds the file `made` as it was: the same number, size
    // and kind. A number alone may be given anew to a file made once the one
    // that had it is gone.
    bool holdsAsMade(const Name &name, const FileState &made) const;
    bool isFree(const Name &name) const;
    // Removes `name` if it still holds `id` (or `made`), checked right before.
    bool removeIfStill(const Name &name, const FileId &id);
    bool removeIfStill(const Name &name, const FileState &made);

    Outcome move(const FileId &expected, const Name &from, const Name &to, Failure &result, FileState &renamed);
    Outcome linkThenUnlink(const FileId &expected, const Name &from, const Name &to, Failure &result,
                           FileState &renamed);
    Failure placeholderThenMove(const FileId &expected, const Name &from, const Name &to, FileState &renamed);
    Failure reserve(const Name &to, Placeholder &placeholder);
    Failure record(char mark, const Name &name);
    Failure settle(const FileId &expected, const Name &from, const Name &to, FileState &renamed);
    bool moveBack(const Name &from, const Name &to);

    Failure holdLock();
    bool isHeld(int fd) const;
    int healRun(const Name &lock);
    bool isPlaceholder(const Name &name, const FileState &state, const Name &lock, const std::string &signature,
                       Fd &pin) const;

    Fd m_fd;
    FileId m_id;
    // The best way of renaming that this folder's file system has taken so
    // far: a refusal is not asked again for every file.
    std::atomic<RenameMethod> m_method{RenameMethod::Move};
    // Where placeholders are made: a private file that this run holds locked
    // while it is open and that records every name a placeholder took, so
    // that a run cut short can be cleared and a running one is left alone.
    std::mutex m_lockMutex;
    Fd m_lock;
    Name m_lockName;
    FileId m_lockId;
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

Failure PosixFolder::list(std::vector<Entry> &entries) const
{
    entries.clear();
    // A descriptor of its own: the directory stream takes it over and reads
    // from the start.
    const int fd = retry([&] { return ::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return lastFailure();
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const Failure failure = lastFailure();
        ::close(fd);
        return failure;
    }
    // The names one after another in one buffer, each with a sort key of
    // its first 16 bytes: a folder of 100,000 files is sorted on small keys,
    // and each entry is built once, in order.
    struct Listed
    {
        std::uint64_t head = 0;
        std::uint64_t rest = 0;
        std::uint32_t offset = 0;
        std::uint16_t length = 0;
        bool regular = true;
    };
    std::vector<Listed> listed;
    std::string names;
    // Room for every entry at once, judged by the folder's size on disk (a
    // few dozen bytes an entry where it tells): growing step by step copied
    // everything again and again. Room not used is never touched.
    struct stat folderState;
    if (::fstat(fd, &folderState) == 0 && folderState.st_size > 0) {
        const auto guess = std::size_t(std::min<off_t>(folderState.st_size, off_t(1) << 28));
        listed.reserve(guess / 16);
        names.reserve(guess);
    }
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(dir);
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
            if (::fstatat(fd, entry->d_name, &st, 0) != 0) {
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
        Listed item;
        item.offset = std::uint32_t(names.size());
        item.length = std::uint16_t(std::strlen(entry->d_name));
        item.regular = regular;
        unsigned char key[16] = {};
        std::memcpy(key, entry->d_name, std::min<std::size_t>(item.length, sizeof key));
        for (int i = 0; i < 8; ++i) {
            item.head = item.head << 8 | key[i];
            item.rest = item.rest << 8 | key[8 + i];
        }
        names.append(entry->d_name, item.length);
        listed.push_back(item);
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        return failureFor(error);
    // Byte order of the names.
    const auto nameOf = [&names](const Listed &item) { return std::string_view(names).substr(item.offset, item.length); };
    std::sort(listed.begin(), listed.end(), [&nameOf](const Listed &a, const Listed &b) {
        if (a.head != b.head)
            return a.head < b.head;
        if (a.rest != b.rest)
            return a.rest < b.rest;
        return nameOf(a) < nameOf(b);
    });
    entries.reserve(listed.size());
    for (const Listed &item : listed)
        entries.push_back({std::string(nameOf(item)), item.regular});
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

void PosixFolder::endRenames()
{
    std::lock_guard guard(m_lockMutex);
    if (!m_lock.valid())
        return;
    removeIfStill(m_lockName, m_lockId);
    m_lock.close();
}

Failure PosixFolder::rename(const Name &from, const Name &to, const FileId &expected, RenameMethod *used,
                            FileState *renamed)
{
    if (used)
        *used = RenameMethod::None;
    // Names in this folder only: a path would move the file elsewhere.
    if (to.native().find('/') != std::string::npos || from.native().find('/') != std::string::npos)
        return {Error::Other, EINVAL};
    int error = 0;
    const auto found = stateAt(from, &error);
    if (!found)
        return failureFor(error);
    if (found->id != expected)
        return {Error::Changed, 0};
    FileState moved;
    Failure result;
    const auto done = [&](RenameMethod method) {
        if (used && !result)
            *used = method;
        if (renamed && (!result || result.error == Error::Misplaced))
            *renamed = moved;
        return result;
    };
    if (m_method == RenameMethod::Move) {
        if (move(expected, from, to, result, moved) != Outcome::Unsupported)
            return done(RenameMethod::Move);
        m_method = RenameMethod::LinkUnlink;
    }
    if (m_method == RenameMethod::LinkUnlink) {
        if (linkThenUnlink(expected, from, to, result, moved) != Outcome::Unsupported)
            return done(RenameMethod::LinkUnlink);
        m_method = RenameMethod::Placeholder;
    }
    result = placeholderThenMove(expected, from, to, moved);
    return done(RenameMethod::Placeholder);
}

Outcome PosixFolder::move(const FileId &expected, const Name &from, const Name &to, Failure &result,
                          FileState &renamed)
{
    const int rc = retry([&] {
        return sys().renameat2(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), RENAME_NOREPLACE);
    });
    if (rc != 0) {
        const int error = errno;
        if (refusesFlags(error))
            return Outcome::Unsupported;
        // Some file systems report an error for a rename they carried out.
        if (!(holds(to, expected) && isFree(from))) {
            result = failureFor(error);
            return Outcome::Failed;
        }
    }
    result = settle(expected, from, to, renamed);
    return result ? Outcome::Failed : Outcome::Done;
}

Outcome PosixFolder::linkThenUnlink(const FileId &expected, const Name &from, const Name &to, Failure &result,
                                    FileState &renamed)
{
    const int rc = retry([&] { return sys().linkat(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), 0); });
    if (rc != 0) {
        const int error = errno;
        if (refusesLinks(error))
            return Outcome::Unsupported;
        if (!holds(to, expected)) {
            result = failureFor(error);
            return Outcome::Failed;
        }
    }
    const auto linked = stateAt(to);
    renamed = linked ? *linked : FileState{expected, 0, 0, true};
    if (linked && linked->id != expected) {
        // The link went to a file put under the old name meanwhile; that
        // file keeps its own name, and the second one, ours, goes.
        if (holds(from, linked->id))
            removeIfStill(to, linked->id);
        result = {Error::Changed, 0};
        return Outcome::Failed;
    }
    if (holds(from, expected) && retry([&] { return sys().unlinkat(m_fd.get(), from.c_str(), 0); }) != 0
        && !isFree(from)) {
        const int error = errno;
        // Both names lead to the file: taking the new one away again leaves
        // the folder as it was.
        if (holds(from, expected))
            removeIfStill(to, expected);
        result = failureFor(error);
        return Outcome::Failed;
    }
    result = {};
    return Outcome::Done;
}

Failure PosixFolder::placeholderThenMove(const FileId &expected, const Name &from, const Name &to,
                                         FileState &renamed)
{
    Placeholder placeholder;
    if (const Failure failure = reserve(to, placeholder))
        return failure;
    // However it ends, the name holds no placeholder of ours any more.
    const auto closed = [&](Failure failure) {
        record(kRecordClosed, to);
        return failure;
    };
    // Right before the move: the new name still holds our placeholder (not
    // another file made there after someone removed it), and the old one
    // the file expected.
    if (!holdsAsMade(to, placeholder.state))
        return closed({Error::Exists, EEXIST});
    if (!holds(from, expected)) {
        removeIfStill(to, placeholder.state);
        return closed({Error::Changed, 0});
    }
    // Shares refuse, or put off, replacing a file that is open: it is let go
    // before the move.
    placeholder.pin.close();
    if (retry([&] { return sys().renameat(m_fd.get(), from.c_str(), m_fd.get(), to.c_str()); }) != 0) {
        const Failure failure = lastFailure();
        if (!(holds(to, expected) && isFree(from))) {
            removeIfStill(to, placeholder.state);
            return closed(failure);
        }
    }
    return closed(settle(expected, from, to, renamed));
}

// Appends `mark` and `name` to this run's record.
Failure PosixFolder::record(char mark, const Name &name)
{
    std::string entry(1, mark);
    entry += name.native();
    entry += '\0';
    // Renames on several threads record one whole entry at a time.
    std::lock_guard guard(m_lockMutex);
    errno = 0;
    if (retry([&] { return sys().write(m_lock.get(), entry.data(), entry.size()); })
        != static_cast<ssize_t>(entry.size()))
        return errno ? lastFailure() : Failure{Error::DiskFull, ENOSPC};
    return {};
}

// Takes the name `to` with a placeholder of ours: a link to this run's lock
// where links exist, else a small file holding our signature, left open. The
// name is recorded first, so that a run cut short at any point is known by
// the next to have reserved it.
Failure PosixFolder::reserve(const Name &to, Placeholder &placeholder)
{
    if (const Failure failure = holdLock())
        return failure;
    if (const Failure failure = record(kRecordReserved, to))
        return failure;
    const auto failed = [&](Failure failure) {
        record(kRecordClosed, to);
        return failure;
    };
    if (retry([&] { return sys().symlinkat(m_lockName.c_str(), m_fd.get(), to.c_str()); }) == 0) {
        struct stat st;
        if (retry([&] { return sys().fstatat(m_fd.get(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0)
            return failed(lastFailure());
        // Another program may have put a file of its own there at once.
        if (!S_ISLNK(st.st_mode))
            return failed({Error::Exists, EEXIST});
        placeholder.state = toState(st);
        return {};
    }
    if (errno == EEXIST || !refusesLinks(errno))
        return failed(lastFailure());
    Fd file(retry([&] {
        return sys().openat(m_fd.get(), to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }));
    if (!file.valid())
        return failed(lastFailure());
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        return failed(lastFailure());
    const FileId made = toState(st).id;
    const std::string signature = placeholderSignature(m_lockName);
    errno = 0;
    if (retry([&] { return sys().write(file.get(), signature.data(), signature.size()); })
            != static_cast<ssize_t>(signature.size())
        || ::fstat(file.get(), &st) != 0) {
        const Failure failure = errno ? lastFailure() : Failure{Error::DiskFull, ENOSPC};
        removeIfStill(to, made);
        return failed(failure);
    }
    placeholder.state = toState(st);
    placeholder.pin = std::move(file);
    return {};
}

// After a move: the file under the new name must be the one expected. Any
// other was moved by mistake and goes back; where its old name was taken
// meanwhile it stays, reported as misplaced.
Failure PosixFolder::settle(const FileId &expected, const Name &from, const Name &to, FileState &renamed)
{
    const auto moved = stateAt(to);
    renamed = moved ? *moved : FileState{expected, 0, 0, true};
    if (!moved || moved->id == expected)
        return {};
    if (moveBack(to, from))
        return {Error::Changed, 0};
    return {Error::Misplaced, 0};
}

bool PosixFolder::moveBack(const Name &from, const Name &to)
{
    // Only into a free name: putting things back must not replace anything.
    if (retry([&] { return sys().renameat2(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), RENAME_NOREPLACE); }) == 0)
        return true;
    if (!refusesFlags(errno))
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

Failure PosixFolder::holdLock()
{
    std::lock_guard guard(m_lockMutex);
    if (m_lock.valid())
        return {};
    for (int attempt = 0; attempt < kPrivateNameAttempts; ++attempt) {
        const Name name = newPrivateName();
        Fd lock(retry([&] {
            return sys().openat(m_fd.get(), name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        }));
        if (!lock.valid()) {
            if (errno == EEXIST)
                continue;
            return lastFailure();
        }
        struct stat st;
        if (::fstat(lock.get(), &st) != 0)
            return lastFailure();
        // Where the file system has no locks, the record still serves.
        if (retry([&] { return ::flock(lock.get(), LOCK_EX | LOCK_NB); }) != 0 && errno != ENOLCK
            && errno != EOPNOTSUPP && errno != ENOSYS) {
            const Failure failure = lastFailure();
            removeIfStill(name, toState(st).id);
            return failure;
        }
        const std::string header = lockHeader();
        errno = 0;
        if (retry([&] { return sys().write(lock.get(), header.data(), header.size()); })
            != static_cast<ssize_t>(header.size())) {
            const Failure failure = errno ? lastFailure() : Failure{Error::DiskFull, ENOSPC};
            removeIfStill(name, toState(st).id);
            return failure;
        }
        m_lockName = name;
        m_lockId = toState(st).id;
        m_lock.reset(lock.release());
        return {};
    }
    return {Error::Exists, EEXIST};
}

// Whether a running copy of the program holds the lock open as `fd`.
bool PosixFolder::isHeld(int fd) const
{
    if (retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0)
        return false;
    return errno == EWOULDBLOCK;
}

Failure PosixFolder::removeSecondName(const Name &name, const Name &kept)
{
    int error = 0;
    const auto removed = stateAt(name, &error);
    if (!removed)
        return failureFor(error);
    const auto staying = stateAt(kept, &error);
    if (!staying)
        return failureFor(error);
    if (!removed->regular || removed->id != staying->id)
        return {Error::Changed, 0};
    // One name given twice (or spelt twice, where case does not count) is
    // the file's only name.
    struct stat st;
    if (retry([&] { return sys().fstatat(m_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0
        || st.st_nlink < 2)
        return {Error::Changed, 0};
    if (!removeIfStill(name, removed->id))
        return isFree(name) ? Failure{} : (holds(name, removed->id) ? lastFailure() : Failure{Error::Changed, 0});
    return {};
}

Failure PosixFolder::flush()
{
    if (retry([&] { return sys().fsync(m_fd.get()); }) == 0 || errno == EINVAL || errno == EROFS)
        return {};
    return lastFailure();
}

// What a run cut short left: each name its lock recorded as reserved that
// still holds one of its placeholders (a link to the lock, a file holding
// exactly its signature, or an empty one cut short before it), then the
// lock. Only a lock that starts as ours does and that no running program
// holds.
int PosixFolder::healRun(const Name &lock)
{
    PosixOpenFile file(retry([&] {
        return ::openat(m_fd.get(), lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    }));
    const auto state = file.fd() >= 0 ? file.state() : std::nullopt;
    if (!state || !state->regular || isHeld(file.fd()))
        return 0;
    std::string record;
    static thread_local char buffer[kBufferSize];
    for (std::int64_t got; record.size() < kLockRecordLimit && (got = file.read(buffer, sizeof buffer)) > 0;)
        record.append(buffer, std::size_t(got));
    // Empty, it is a lock whose run was cut short before it wrote a word.
    if (record.empty())
        return removeIfStill(lock, state->id) ? 1 : 0;
    const std::string header = lockHeader();
    if (record.compare(0, header.size(), header) != 0)
        return 0;
    // The names whose last word is "reserved": a placeholder may still be
    // there.
    std::map<std::string, bool> reservedNow;
    for (std::size_t start = header.size(), end; (end = record.find('\0', start)) != std::string::npos;
         start = end + 1) {
        if (end - start >= 2)
            reservedNow[record.substr(start + 1, end - start - 1)] = record[start] == kRecordReserved;
    }
    const std::string signature = placeholderSignature(lock);
    int healed = 0;
    for (const auto &[text, reserved] : reservedNow) {
        const Name name(text);
        if (!reserved || name.native().find('/') != std::string::npos || isPrivateName(name))
            continue;
        const auto placeholder = stateAt(name);
        Fd pin;
        if (placeholder && isPlaceholder(name, *placeholder, lock, signature, pin) && removeIfStill(name, *placeholder))
            ++healed;
    }
    if (removeIfStill(lock, state->id))
        ++healed;
    return healed;
}

// A file found to be a placeholder stays open in `pin` (see Placeholder).
bool PosixFolder::isPlaceholder(const Name &name, const FileState &state, const Name &lock,
                                const std::string &signature, Fd &pin) const
{
    if (!state.regular) {
        char text[256];
        const auto length = ::readlinkat(m_fd.get(), name.c_str(), text, sizeof text);
        return length > 0 && std::string_view(text, std::size_t(length)) == lock.native();
    }
    // Empty, it is a placeholder cut short before its signature.
    if (state.size != 0 && state.size != std::int64_t(signature.size()))
        return false;
    Fd opened(retry([&] {
        return ::openat(m_fd.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    }));
    struct stat st;
    if (!opened.valid() || ::fstat(opened.get(), &st) != 0)
        return false;
    const FileState now = toState(st);
    if (now.id != state.id || now.size != state.size || !now.regular)
        return false;
    std::string held(signature.size() + 1, '\0');
    if (state.size != 0
        && (retry([&] { return ::read(opened.get(), held.data(), held.size()); }) != ssize_t(signature.size())
            || held.compare(0, signature.size(), signature) != 0))
        return false;
    pin = std::move(opened);
    return true;
}

int PosixFolder::healLeftovers()
{
    const int fd = retry([&] { return ::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return 0;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    std::vector<Name> locks;
    while (const dirent *entry = ::readdir(dir)) {
        if (isPrivateName(entry->d_name))
            locks.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    int healed = 0;
    for (const Name &lock : locks)
        healed += healRun(lock);
    return healed;
}

} // namespace

std::unique_ptr<Folder> Folder::open(const std::filesystem::path &path, Failure *why)
{
    if (path.empty()) {
        if (why)
            *why = {Error::NotFound, ENOENT};
        return nullptr;
    }
    const int fd = retry([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (why)
            *why = lastFailure();
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    if (why)
        *why = {};
    return std::make_unique<PosixFolder>(fd, toState(st).id);
}

} // namespace qlp::fs
