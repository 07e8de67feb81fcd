#pragma once

// The POSIX folder, declared for the files that implement it; nothing here is
// part of the file layer's interface. Where each part lives:
// - folder_posix.cpp: the table of what each system answer means, the known
//   quirks of each file system, opening, listing, reading, looks at names,
//   the folder flush;
// - folder_posix_ladder.cpp: the ways of renaming, best first (the ladder),
//   and putting back a file moved by mistake;
// - folder_posix_placeholder.cpp: reserving a new name with a placeholder of
//   this run's, proving a placeholder ours, and taking it away;
// - folder_posix_record.cpp: this run's record and the clearing of what a
//   run cut short left behind (the record's format is runrecord.cpp's).
// Every system call goes through posix::calls(), so that tests can make any
// of them fail.

#include "folder.h"
#include "folder_p.h"
#include "posixcalls.h"
#include "posixfd.h"
#include "runrecord.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace qlp::fs::posix {

inline Calls &sys()
{
    return calls();
}

// What the caller is told for the system's answer `error` (0: success).
Failure failureFor(int error);
// The same for errno.
Failure lastFailure();
// The answer means this way of renaming is not had here: the next is tried.
bool unsupported(int error);
// The answer refuses the call as it stands: it changed nothing, whatever the
// folder shows afterwards.
bool refused(int error);

FileState toState(const struct stat &st);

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

// This run's record: one private file in the user's state folder, made when a
// rename first needs it and held locked while the run goes on, so that a run
// cut short is cleared by the next and a running one is left alone. Each
// entry is written before what it names is made; renames on several threads
// write one whole entry at a time.
class HeldRecord
{
public:
    // Makes the record once; its header names the folder. `medium` is asked
    // only then.
    Failure hold(const std::string &folderPath, const FileId &folderId, const std::function<std::string()> &medium);
    bool isHeld() const;
    Failure add(const runrecord::Entry &entry);
    // `name` holds nothing of ours any more.
    void close(const Name &name);
    // The names that may still hold something of this run's.
    std::vector<Name> open() const;
    // The record goes where nothing is left open; anything still open is left
    // to the next run, with the record. A rename after this holds a new one.
    void end();
    // Once held; it stays the same until the next hold.
    const std::string &token() const { return m_token; }
    std::filesystem::path path() const;

private:
    Failure write(const std::string &text);

    mutable std::mutex m_mutex;
    Fd m_file;
    std::filesystem::path m_path;
    FileId m_id;
    std::string m_token;
    std::set<Name> m_open;
};

class PosixFolder : public Folder
{
public:
    PosixFolder(int fd, FileId id, std::string path) : m_fd(fd), m_id(id), m_path(std::move(path)) {}
    ~PosixFolder() override;

    FileId id() const override { return m_id; }

    Failure list(Listing &listing) const override;
    std::unique_ptr<OpenFile> openFile(const Name &name, Failure *why, bool followLinks) const override;
    Renamed renameHeld(const Name &from, const Name &to, const OpenFile &file) override;
    Renamed renameClosed(const Name &from, const Name &to) override;
    bool ignoresCase() const override { return m_ignoresCase; }
    Failure flush() override;
    int healLeftovers() override;
    void endRenames() override;
    std::vector<Displaced> takeDisplaced() override;

private:
    // The ways of renaming, best first, on the file `expected` under `from`;
    // `file` is that file held open, if it is.
    Renamed renameAs(const Name &from, const Name &to, const FileState &expected, const OpenFile *file);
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
    int healRecord(const std::filesystem::path &path);
    bool healEntry(const runrecord::Entry &made, const runrecord::Record &record, std::int64_t lastWrittenNs);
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
    // The record of this run's placeholders and second names.
    HeldRecord m_record;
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

} // namespace qlp::fs::posix
