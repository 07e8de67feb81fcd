// The last rung of the ladder: the new name reserved by a placeholder of this
// run's, then the file moved over it. In this file, in order:
// 1. where placeholders are refused (placeholdersUnsafe) and the names a file
//    system that ignores case sees (claimCaseless);
// 2. the move over a placeholder (placeholderThenMoveClaimed) and the
//    reserving (reserve), each name recorded before it is made;
// 3. proving a placeholder ours by its exact content or link text, and
//    taking it away only then (isProven, removeHeld, clearOurs).
#include "folder_posix_p.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qlp::fs::posix {

using detail::patiently;

namespace {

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

} // namespace

// ----------------------------------------------- 1. where, and which names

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

// ------------------------------------------------- 2. reserving and moving

Failure PosixFolder::placeholderThenMoveClaimed(const FileId &expected, const Name &from, const Name &to,
                                                FileState &seen)
{
    Placeholder placeholder;
    if (const Failure failure = reserve(to, placeholder); !failure.ok())
        return failure;
    // Takes away the placeholder when the move does not happen.
    const auto giveUp = [&](Failure failure) {
        if ((placeholder.pin.valid() && removeHeld(to, placeholder)) || clearOurs(to))
            m_record.close(to);
        return failure;
    };
    // Right before the move: the new name still holds our placeholder (not
    // another file made there after someone removed it), and the old one
    // the file expected.
    if (!holdsAsMade(to, placeholder.state)) {
        m_record.close(to);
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
                m_record.close(to);
            return failure;
        }
    }
    m_record.close(to);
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
    if (const Failure failure = m_record.add({runrecord::Kind::Placeholder, to, {}, {}, {}}); !failure.ok())
        return failure;
    const auto failed = [&](Failure failure) {
        if (clearOurs(to))
            m_record.close(to);
        return failure;
    };
    const std::string link = runrecord::placeholderLink(m_record.token());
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
        m_record.close(to);
        return {Error::Exists, EEXIST};
    }
    placeholder.state = toState(st);
    placeholder.pin = std::move(file);
    const std::string text = runrecord::placeholderText(m_record.token());
    errno = 0;
    if (retry([&] { return sys().write(placeholder.pin.get(), text.data(), text.size()); })
            != static_cast<ssize_t>(text.size())
        || sys().fstat(placeholder.pin.get(), &st) != 0) {
        const Failure failure = errno ? lastFailure() : Failure{Error::DiskFull, ENOSPC};
        if (removeHeld(to, placeholder) || clearOurs(to))
            m_record.close(to);
        return failure;
    }
    placeholder.state = toState(st);
    return {};
}

// ---------------------------------------------------- 3. proof and removal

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
    if (!isProven(name, m_record.token(), placeholder, &unsure))
        return !unsure;
    return placeholder.pin.valid() ? removeHeld(name, placeholder) : removeIfStill(name, placeholder.state);
}

} // namespace qlp::fs::posix
