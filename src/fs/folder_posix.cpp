#include "folder.h"
#include "posixcalls.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace qlp::fs {

namespace {

constexpr int kTemporaryNameAttempts = 100;
constexpr std::size_t kCopyBufferSize = 64 * 1024;
// Room for the private prefix within the usual 255-byte limit of a name.
constexpr std::size_t kSetAsideNameRoom = 200;

posix::Calls &sys()
{
    return posix::calls();
}

// Runs a system call again for as long as a signal interrupts it.
template <typename Call>
auto retry(Call call)
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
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
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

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

class PosixFolder : public Folder
{
public:
    PosixFolder(int fd, FileId id) : m_fd(fd), m_id(id) {}

    FileId id() const override { return m_id; }

    Failure list(std::vector<Entry> &entries) const override;
    std::unique_ptr<OpenFile> openFile(const Name &name, Failure *why, bool followLinks) const override;
    std::optional<FileState> stateOf(const Name &name, Failure *why) const override;
    Failure rename(const Name &from, const Name &to, const FileId &expected, RenameMethod *used,
                   FileState *renamed) override;
    Failure removeDuplicate(const Name &name, const Name &kept) override;
    Failure flush() override;
    int healLeftovers(const NewNameOf &newNameOf) override;

private:
    // The state of what `name` holds now (links not followed); nothing when
    // it holds nothing.
    std::optional<FileState> stateAt(const Name &name, int *error = nullptr) const;
    bool holds(const Name &name, const FileId &id) const;
    bool isFree(const Name &name) const;

    Outcome move(const FileState &file, const Name &from, const Name &to, Failure &result, FileState &renamed);
    Outcome linkThenUnlink(const FileState &file, const Name &from, const Name &to, Failure &result,
                           FileState &renamed);
    Failure copyThenDelete(PosixOpenFile &file, const FileState &state, const Name &from, const Name &to);
    Failure copyInto(PosixOpenFile &file, const FileState &state, int temporary);
    Failure deleteVerified(const Name &name, const FileState &expected, bool *putBackForeign = nullptr);
    bool moveBack(const Name &from, const Name &to);
    bool sameContent(int a, int b) const;

    Fd m_fd;
    FileId m_id;
    // The best way of renaming that this folder's file system has taken so
    // far: a refusal is not asked again for every file.
    std::atomic<RenameMethod> m_method{RenameMethod::Move};
};

std::optional<FileState> PosixFolder::stateAt(const Name &name, int *error) const
{
    struct stat st;
    if (::fstatat(m_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
        entries.push_back({entry->d_name, regular});
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        return failureFor(error);
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.name.native() < b.name.native(); });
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

Failure PosixFolder::rename(const Name &from, const Name &to, const FileId &expected, RenameMethod *used,
                            FileState *renamed)
{
    if (used)
        *used = RenameMethod::None;
    // Names in this folder only: a path would move the file elsewhere.
    if (to.native().find('/') != std::string::npos || from.native().find('/') != std::string::npos)
        return {Error::Other, EINVAL};
    // The moves check afterwards that they moved the expected file, and put
    // back anything else: one call less per file than asking first.
    const FileState file{expected, 0, 0, true};
    FileState moved;
    Failure result;
    const auto done = [&](RenameMethod method) {
        if (used && !result)
            *used = method;
        if (renamed && !result)
            *renamed = moved;
        return result;
    };
    if (m_method == RenameMethod::Move) {
        if (move(file, from, to, result, moved) != Outcome::Unsupported)
            return done(RenameMethod::Move);
        m_method = RenameMethod::LinkUnlink;
    }
    if (m_method == RenameMethod::LinkUnlink) {
        if (linkThenUnlink(file, from, to, result, moved) != Outcome::Unsupported)
            return done(RenameMethod::LinkUnlink);
        m_method = RenameMethod::CopyDelete;
    }
    auto opened = openFile(from, &result, false);
    if (!opened)
        return result;
    auto &source = static_cast<PosixOpenFile &>(*opened);
    const auto state = source.state();
    if (!state)
        return lastFailure();
    if (state->id != expected)
        return {Error::Changed, 0};
    result = copyThenDelete(source, *state, from, to);
    if (!result) {
        const auto copy = stateAt(to);
        moved = copy ? *copy : *state;
    }
    return done(RenameMethod::CopyDelete);
}

Outcome PosixFolder::move(const FileState &file, const Name &from, const Name &to, Failure &result,
                          FileState &renamed)
{
    const int rc = retry([&] {
        return sys().renameat2(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), RENAME_NOREPLACE);
    });
    if (rc != 0) {
        const int error = errno;
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP)
            return Outcome::Unsupported;
        // Some file systems report an error for a rename they carried out.
        if (!(holds(to, file.id) && isFree(from))) {
            result = failureFor(error);
            return Outcome::Failed;
        }
    }
    const auto moved = stateAt(to);
    if (moved && moved->id != file.id) {
        // Another file had taken the old name: that one was moved, and it
        // goes back.
        moveBack(to, from);
        result = {Error::Changed, 0};
        return Outcome::Failed;
    }
    renamed = moved ? *moved : file;
    result = {};
    return Outcome::Done;
}

Outcome PosixFolder::linkThenUnlink(const FileState &file, const Name &from, const Name &to, Failure &result,
                                    FileState &renamed)
{
    const int rc = retry([&] { return sys().linkat(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), 0); });
    if (rc != 0) {
        const int error = errno;
        if (error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EMLINK || error == ENOSYS)
            return Outcome::Unsupported;
        if (!holds(to, file.id)) {
            result = failureFor(error);
            return Outcome::Failed;
        }
    }
    const auto linked = stateAt(to);
    renamed = linked ? *linked : file;
    if (linked && linked->id != file.id) {
        // The link went to a file put under the old name meanwhile; that
        // file keeps its own name, the second one goes.
        if (holds(from, linked->id))
            retry([&] { return sys().unlinkat(m_fd.get(), to.c_str(), 0); });
        result = {Error::Changed, 0};
        return Outcome::Failed;
    }
    if (holds(from, file.id)
        && retry([&] { return sys().unlinkat(m_fd.get(), from.c_str(), 0); }) != 0 && !isFree(from)) {
        const int error = errno;
        // Both names lead to the file: taking the new one away again leaves
        // the folder as it was.
        if (holds(to, file.id) && holds(from, file.id))
            retry([&] { return sys().unlinkat(m_fd.get(), to.c_str(), 0); });
        result = failureFor(error);
        return Outcome::Failed;
    }
    result = {};
    return Outcome::Done;
}

bool PosixFolder::moveBack(const Name &from, const Name &to)
{
    // Only into a free name: putting things back must not replace anything.
    if (retry([&] { return sys().renameat2(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), RENAME_NOREPLACE); }) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOTSUP)
        return false;
    if (retry([&] { return sys().linkat(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), 0); }) == 0) {
        retry([&] { return sys().unlinkat(m_fd.get(), from.c_str(), 0); });
        return true;
    }
    return isFree(to) && retry([&] { return sys().renameat(m_fd.get(), from.c_str(), m_fd.get(), to.c_str()); }) == 0;
}

Failure PosixFolder::copyInto(PosixOpenFile &file, const FileState &state, int temporary)
{
    if (!file.rewind())
        return lastFailure();
    static thread_local char buffer[kCopyBufferSize];
    std::int64_t copied = 0;
    for (;;) {
        const auto got = file.read(buffer, sizeof buffer);
        if (got < 0)
            return lastFailure();
        if (got == 0)
            break;
        for (std::int64_t put = 0; put < got;) {
            const auto wrote = retry([&] { return sys().write(temporary, buffer + put, std::size_t(got - put)); });
            if (wrote < 0)
                return lastFailure();
            if (wrote == 0)
                return {Error::DiskFull, ENOSPC};
            put += wrote;
        }
        copied += got;
    }
    const auto after = file.state();
    if (!after)
        return lastFailure();
    if (!(*after == state) || copied != state.size)
        return {Error::Changed, 0}; // written to while it was copied
    struct stat source;
    if (::fstat(file.fd(), &source) != 0)
        return lastFailure();
    // Owner and mode are kept where the system lets us; the times always.
    (void)::fchown(temporary, source.st_uid, source.st_gid);
    (void)::fchmod(temporary, source.st_mode & 07777);
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(temporary, times) != 0)
        return lastFailure();
    if (retry([&] { return sys().fsync(temporary); }) != 0)
        return lastFailure();
    return {};
}

Failure PosixFolder::copyThenDelete(PosixOpenFile &file, const FileState &state, const Name &from, const Name &to)
{
    // Another run of this program working on the same file holds this lock.
    if (retry([&] { return ::flock(file.fd(), LOCK_EX | LOCK_NB); }) != 0)
        return lastFailure();

    Name temporaryName;
    Fd temporary;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && !temporary.valid(); ++attempt) {
        temporaryName = newTemporaryName();
        temporary.reset(retry([&] {
            return sys().openat(m_fd.get(), temporaryName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        }));
        if (!temporary.valid() && errno != EEXIST)
            return lastFailure();
    }
    if (!temporary.valid())
        return lastFailure();
    // Held while it exists: a leftover that is locked is still being made.
    (void)::flock(temporary.get(), LOCK_EX | LOCK_NB);
    struct stat made;
    if (::fstat(temporary.get(), &made) != 0) {
        const Failure failure = lastFailure();
        retry([&] { return sys().unlinkat(m_fd.get(), temporaryName.c_str(), 0); });
        return failure;
    }
    const FileId copyId = toState(made).id;
    const auto discard = [&](const Name &name, Failure failure) {
        if (holds(name, copyId))
            retry([&] { return sys().unlinkat(m_fd.get(), name.c_str(), 0); });
        return failure;
    };

    if (const Failure failure = copyInto(file, state, temporary.get()))
        return discard(temporaryName, failure);

    // Without a no-replace rename or a link, the new name is first taken by
    // a placeholder of our own, which the copy then replaces: no one else's
    // file can be in its way. A link to the copy's private name says whose
    // it is, should the run be cut short; where there are no links, an
    // empty file does.
    std::optional<FileState> reserved;
    if (retry([&] { return sys().symlinkat(temporaryName.c_str(), m_fd.get(), to.c_str()); }) == 0) {
        reserved = stateAt(to);
    } else if (errno == EEXIST) {
        return discard(temporaryName, {Error::Exists, EEXIST});
    } else {
        Fd reservation(retry([&] {
            return sys().openat(m_fd.get(), to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        }));
        if (!reservation.valid())
            return discard(temporaryName, lastFailure());
        struct stat st;
        if (::fstat(reservation.get(), &st) == 0)
            reserved = toState(st);
    }
    if (!reserved || !holds(to, reserved->id))
        return discard(temporaryName, {Error::Exists, EEXIST});
    if (retry([&] { return sys().renameat(m_fd.get(), temporaryName.c_str(), m_fd.get(), to.c_str()); }) != 0
        && !holds(to, copyId)) {
        const Failure failure = lastFailure();
        if (holds(to, reserved->id))
            retry([&] { return sys().unlinkat(m_fd.get(), to.c_str(), 0); });
        return discard(temporaryName, failure);
    }
    // The copy's name must be on disk before the original may go.
    if (const Failure failure = flush())
        return discard(to, failure);

    bool foreign = false;
    const Failure deleted = deleteVerified(from, state, &foreign);
    if (deleted && !foreign)
        return discard(to, deleted); // the original stays, with all it holds
    return deleted;
}

Failure PosixFolder::deleteVerified(const Name &name, const FileState &expected, bool *putBackForeign)
{
    // Set aside under a private name first: no one puts a file there, so
    // what is checked is what is deleted.
    std::string kept = name.native().substr(0, kSetAsideNameRoom);
    Name aside;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        aside = newTemporaryName(kept);
        if (isFree(aside))
            break;
    }
    if (retry([&] { return sys().renameat(m_fd.get(), name.c_str(), m_fd.get(), aside.c_str()); }) != 0
        && !(holds(aside, expected.id) && isFree(name)))
        return lastFailure();
    const auto found = stateAt(aside);
    if (!found || !(*found == expected)) {
        moveBack(aside, name);
        if (putBackForeign && found && found->id != expected.id)
            *putBackForeign = true;
        return {Error::Changed, 0};
    }
    if (retry([&] { return sys().unlinkat(m_fd.get(), aside.c_str(), 0); }) != 0 && !isFree(aside)) {
        const Failure failure = lastFailure();
        moveBack(aside, name);
        return failure;
    }
    return {};
}

bool PosixFolder::sameContent(int a, int b) const
{
    static thread_local char left[kCopyBufferSize];
    static thread_local char right[kCopyBufferSize];
    for (;;) {
        const auto gotLeft = retry([&] { return ::read(a, left, sizeof left); });
        if (gotLeft < 0)
            return false;
        std::int64_t gotRight = 0;
        while (gotRight < gotLeft) {
            const auto got = retry([&] { return ::read(b, right + gotRight, std::size_t(gotLeft - gotRight)); });
            if (got <= 0)
                return false;
            gotRight += got;
        }
        if (gotLeft == 0) {
            char extra;
            return retry([&] { return ::read(b, &extra, 1); }) == 0;
        }
        if (std::memcmp(left, right, std::size_t(gotLeft)) != 0)
            return false;
    }
}

Failure PosixFolder::removeDuplicate(const Name &name, const Name &kept)
{
    int error = 0;
    const auto removed = stateAt(name, &error);
    if (!removed)
        return failureFor(error);
    const auto staying = stateAt(kept, &error);
    if (!staying)
        return failureFor(error);
    if (!removed->regular || !staying->regular)
        return {Error::Changed, 0};
    if (removed->id == staying->id) {
        // Two names of one file: the second name goes, the file stays. One
        // name given twice (or spelt twice, where case does not count) is
        // the file's only name.
        struct stat st;
        if (::fstatat(m_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_nlink < 2)
            return {Error::Changed, 0};
        if (retry([&] { return sys().unlinkat(m_fd.get(), name.c_str(), 0); }) != 0 && !isFree(name))
            return lastFailure();
        return {};
    }
    if (removed->size != staying->size)
        return {Error::Changed, 0};
    const auto a = openFile(name, nullptr, false);
    const auto b = openFile(kept, nullptr, false);
    if (!a || !b)
        return {Error::Changed, 0};
    const auto aState = a->state();
    if (!aState || aState->id != removed->id || !holds(kept, staying->id)
        || !sameContent(static_cast<PosixOpenFile &>(*a).fd(), static_cast<PosixOpenFile &>(*b).fd()))
        return {Error::Changed, 0};
    return deleteVerified(name, *aState);
}

Failure PosixFolder::flush()
{
    if (retry([&] { return sys().fsync(m_fd.get()); }) == 0 || errno == EINVAL || errno == EROFS)
        return {};
    return lastFailure();
}

int PosixFolder::healLeftovers(const NewNameOf &newNameOf)
{
    const int fd = retry([&] { return ::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0)
        return 0;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    std::vector<Name> leftovers;
    std::vector<Name> links;
    while (const dirent *entry = ::readdir(dir)) {
        if (isTemporaryName(entry->d_name))
            leftovers.emplace_back(entry->d_name);
        else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
            links.emplace_back(entry->d_name);
    }
    ::closedir(dir);

    int healed = 0;
    // A link to a copy's private name holds a new name for a copy that
    // never took it.
    for (const Name &name : links) {
        char text[256];
        const auto length = ::readlinkat(m_fd.get(), name.c_str(), text, sizeof text - 1);
        if (length <= 0)
            continue;
        const Name copy(std::string(text, std::size_t(length)));
        if (!isTemporaryName(copy) || originalOfSetAside(copy) || copy.has_parent_path())
            continue;
        Fd held(retry([&] {
            return ::openat(m_fd.get(), copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        }));
        if (held.valid() && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // still being made
        if (retry([&] { return sys().unlinkat(m_fd.get(), name.c_str(), 0); }) == 0)
            ++healed;
    }
    for (const Name &name : leftovers) {
        Fd file(retry([&] {
            return ::openat(m_fd.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
        }));
        struct stat st;
        // A leftover another run still holds is still in use.
        if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)
            || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || !holds(name, toState(st).id))
            continue;
        if (const auto original = originalOfSetAside(name)) {
            // An original set aside while its copy took its place: gone if
            // the copy is whole, otherwise back under its own name.
            PosixOpenFile aside(::dup(file.get()));
            const auto newName = newNameOf ? newNameOf(aside) : std::nullopt;
            if ((newName && !removeDuplicate(name, *newName)) || moveBack(name, *original))
                ++healed;
        } else if (retry([&] { return sys().unlinkat(m_fd.get(), name.c_str(), 0); }) == 0) {
            ++healed; // a copy never finished: its original is still in place
        }
    }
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
