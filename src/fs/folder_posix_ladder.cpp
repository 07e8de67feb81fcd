// How a file gets its new name on POSIX. In this file, in order:
// 1. the two ways in (renameHeld, renameClosed) and the checks around them;
// 2. the ladder of methods, best first (renameAs, with its map of what each
//    method does and the known gaps): Move, then LinkUnlink with its
//    set-aside; the third, Placeholder, is folder_posix_placeholder.cpp's;
// 3. after a move: the look at the new name, and putting back a file moved
//    by mistake, never replacing one.
// Each rule written once for both systems is in folderrules.cpp.
#include "folder_posix_p.h"

#include <cerrno>
#include <string>
#include <unistd.h>
#include <utility>

namespace qlp::fs::posix {

namespace {

// How many names the held file has; 0 where it does not tell.
nlink_t namesOf(const OpenFile *file)
{
    struct stat st;
    const auto *held = dynamic_cast<const PosixOpenFile *>(file);
    return held && sys().fstat(held->fd(), &st) == 0 ? st.st_nlink : 0;
}

} // namespace

// ---------------------------------------------------------- 1. the ways in

Renamed PosixFolder::renameHeld(const Name &from, const Name &to, const OpenFile &file)
{
    // Names in this folder only: a path would move the file elsewhere.
    if (to.native().find('/') != std::string::npos || from.native().find('/') != std::string::npos)
        return Renamed::failedWith(Failure{Error::Other, EINVAL});
    const auto opened = file.state();
    if (!opened)
        return Renamed::failedWith(lastFailure());
    if (!opened->regular)
        return Renamed::failedWith(Failure{Error::NotRegular, 0});
    if (!m_movesOpenFiles)
        return Renamed::failedWith(Failure{Error::InUse, EBUSY});
    Renamed result = renameAs(from, to, *opened, &file);
    if (result.failure.error == Error::InUse && result.failure.code == EBUSY)
        m_movesOpenFiles = false;
    // Some clients answer a move of a file held open with a read or write
    // error (rclone does). Where nothing moved, "in use" makes Folder::rename
    // let the file go and move it by name; if that works, files are let go
    // from then on.
    if (result.failure.error == Error::IoError && holds(from, opened->id)) {
        m_heldMoveFailed = true;
        return Renamed::failedWith(Failure{Error::InUse, result.failure.code});
    }
    // Some file systems give a file made anew the number of one just
    // removed, even while that one is held open (ntfs-3g reuses its records):
    // a logger that removes and remakes its log during the move leaves the
    // new log under the new name with the number that was checked. The file
    // under the new name must also have the held file's size and time. A
    // no-replace rename is the kernel's own: there a file held open keeps
    // its number to itself.
    if (result.ok() && result.method != RenameMethod::Move && !holdsHeld(to, file)) {
        const bool back = moveBack(to, from);
        result = Renamed::failedWith(back ? Failure{Error::Changed, 0} : Failure{Error::Misplaced, 0});
        if (!back)
            result.now = stateAt(to);
    }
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

Renamed PosixFolder::renameClosed(const Name &from, const Name &to)
{
    if (to.native().find('/') != std::string::npos || from.native().find('/') != std::string::npos)
        return Renamed::failedWith(Failure{Error::Other, EINVAL});
    int error = 0;
    const auto found = stateAt(from, &error);
    if (!found)
        return Renamed::failedWith(failureFor(error));
    if (!found->regular)
        return Renamed::failedWith(Failure{Error::NotRegular, 0});
    Renamed result = renameAs(from, to, *found, nullptr);
    if (result.ok() && m_heldMoveFailed.exchange(false))
        m_movesOpenFiles = false;
    return result;
}

// ----------------------------------------------------------- 2. the ladder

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
//    fuse.rclone or fuse.smbnetfs mount no placeholder is made at all
//    (placeholdersUnsafe says why).
//
// After every method: the inode under `to` must be the one expected
// (detail::settleMove); another file moved by mistake goes back with a
// no-replace move, or stays and is reported Misplaced. A client that moves
// a held file only by name (EBUSY; EIO with nothing moved) is told "in
// use": Folder::rename lets go and calls renameClosed, which checks the
// name instead of a descriptor. The names reach the disk when the caller asks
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
Renamed PosixFolder::renameAs(const Name &from, const Name &to, const FileState &expectedState, const OpenFile *file)
{
    const FileId expected = expectedState.id;
    int error = 0;
    const auto found = stateAt(from, &error);
    if (!found)
        return Renamed::failedWith(failureFor(error));
    if (const Failure changed = detail::expectFile(*found, expected); !changed.ok())
        return Renamed::failedWith(changed);
    Failure result;
    FileState seen = expectedState;
    const auto done = [&](RenameMethod method) {
        // A client may number a file anew when it moves it (rclone does):
        // moved by name, a file under the new name with the old name free
        // and the size and time the file had is taken for it. The caller
        // reads its stamp again.
        if (!file && result.error == Error::Misplaced && seen.regular && seen.size == expectedState.size
            && seen.modifiedNs == expectedState.modifiedNs && isFree(from))
            result = {};
        // The look after the move tells how the file under `to` is.
        return Renamed{result, result.ok() ? method : RenameMethod::None, seen, false};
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
        result = m_record.add({runrecord::Kind::Linked, to, from, {}, expected});
    if (!result.ok())
        return Outcome::Failed;
    const std::optional<int> linkedHeld = linkHeld(file, to);
    if (linkedHeld && *linkedHeld != 0 && errno == ENOENT) {
        // The held file lost its every name (its writer removed it): it is
        // not this file's to rename any more, whatever now has its name.
        m_record.close(to);
        result = {Error::Changed, 0};
        return Outcome::Failed;
    }
    const int rc = linkedHeld ? *linkedHeld : retry([&] {
        return sys().linkat(m_fd.get(), from.c_str(), m_fd.get(), to.c_str(), 0);
    });
    if (rc != 0) {
        error = errno;
        if (refused(error) || !holds(to, expected)) {
            m_record.close(to);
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
            m_record.close(to);
        result = {Error::Changed, 0};
        return Outcome::Failed;
    }
    if (linkedHeld && !holds(from, expected) && namesOf(file) > 1) {
        // Linked through the held file, which has left its old name for
        // another meanwhile (the user moved it): the name this run added
        // goes again, as a link by name would not have been made.
        removeIfStill(to, expected);
        if (!holds(to, expected))
            m_record.close(to);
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
                m_record.close(to);
            result = failure;
            return Outcome::Failed;
        }
    }
    m_record.close(to);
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
    // /proc, the caller links by name. Any other answer is the link's own.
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
    const Name aside(".qlp-aside-" + m_record.token() + '-' + std::to_string(++m_asides));
    if (!isFree(aside))
        return {Error::Other, EEXIST};
    if (const Failure failure = m_record.add({runrecord::Kind::Aside, aside, from, to, expected}); !failure.ok())
        return failure;
    if (retry([&] { return sys().renameat(m_fd.get(), from.c_str(), m_fd.get(), aside.c_str()); }) != 0) {
        const int error = errno;
        if (holds(aside, expected)) {
            // Moved after all, as some clients report.
        } else {
            m_record.close(aside);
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
            m_record.close(aside);
        // Otherwise the record keeps it: it is a second name of the file,
        // which the next run removes.
        return {};
    }
    // Another file was under the old name by then (a logger that removed
    // and remade its log): it goes back, never replacing one made there
    // since; where one was, it gets a visible name beside it, and the
    // summary says where. It never stays under a name of ours.
    if (giveVisibleName(aside, from) || isFree(aside))
        m_record.close(aside);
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

// --------------------------------------------------------- 3. after a move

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

} // namespace qlp::fs::posix
