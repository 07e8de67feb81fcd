/*
 * Provides the file tests' fixtures on each system: a scratch folder under the temp directory that
 * is emptied and removed when it goes out of scope, plus byte-exact file reads and writes,
 * read-only and attribute changes, and imitations of another program's open handles. Writer and
 * Holder each keep their handle or descriptor in a Private struct behind a unique_ptr, so the
 * header needs no system headers. Only their destructors close that handle, and isOpen or
 * isHolding report whether the constructor's open succeeded. On POSIX, runUnprivileged forks a
 * child that drops to the unprivileged user, runs the action and reports back through its exit
 * status.
 */
#include "fstestsupport.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fstest {

namespace {

std::string uniqueName()
{
    std::random_device random;
    // Two draws are appended, so two folders made at the same moment by parallel runs are unlikely
    // to share a name.
    return "qlp-fs-test-" + std::to_string(random()) + std::to_string(random());
}

#ifdef _WIN32
const std::wstring kLongPrefix = LR"(\\?\)";

// The path is made absolute first, because the prefix turns off path normalisation and so cannot
// go on a relative path; e.g. "C:\Temp\x" becomes "\\?\C:\Temp\x", and a path that already has the
// prefix is returned unchanged.
Path longForm(const Path &path)
{
    const std::wstring text = std::filesystem::absolute(path).native();
    return text.starts_with(kLongPrefix) ? Path(text) : Path(kLongPrefix + text);
}
#endif

} // namespace

ScratchFolder::ScratchFolder()
{
#ifdef _WIN32
    m_path = longForm(std::filesystem::temp_directory_path() / uniqueName());
#else
    m_path = std::filesystem::temp_directory_path() / uniqueName();
#endif
    // This overload throws when the folder cannot be made, so a test never runs in a folder that
    // is not there.
    std::filesystem::create_directory(m_path);
}

ScratchFolder::~ScratchFolder()
{
    // Every call here takes this error code, so the destructor never throws; a failure only leaves
    // the folder behind.
    std::error_code ignored;
    // A test may have made files or the folder read-only.
#ifdef _WIN32
    for (const auto &entry : std::filesystem::recursive_directory_iterator(m_path, ignored))
        SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
#else
    // Removing an entry needs write permission on the folder that holds it, not on the entry
    // itself, so restoring the top folder's mode lets remove_all take files that were made
    // read-only.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
#endif
    std::filesystem::remove_all(m_path, ignored);
}

void writeFile(const Path &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // The stream is closed before it is checked, so a failure that only shows when the data is
    // flushed also throws; empty bytes give an empty file.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write a test file");
}

std::optional<std::string> readFile(const Path &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened, whether missing or unreadable, gives no value, while an empty
    // file gives "", so tests can tell a removed file from one that was emptied.
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const Path &path)
{
    std::error_code ignored;
    // symlink_status makes a dangling link count as present; a missing path or an error gives
    // false.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

#ifdef _WIN32

bool underWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Only Wine's ntdll exports this function, so finding it is the test for Wine.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

namespace {

void addAttributes(const Path &path, DWORD attributes)
{
    const DWORD present = GetFileAttributesW(path.c_str());
    // The new bits are OR'd into the present ones, so making a read-only file hidden keeps it
    // read-only.
    if (present == INVALID_FILE_ATTRIBUTES || !SetFileAttributesW(path.c_str(), present | attributes))
        throw std::runtime_error("cannot set a test file's attributes");
}

} // namespace

void makeReadOnly(const Path &path)
{
    addAttributes(path, FILE_ATTRIBUTE_READONLY);
}

bool isReadOnly(const Path &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would
    // read as read-only.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

void addAttribute(const Path &path, Attribute attribute)
{
    addAttributes(path, attribute == Attribute::Hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_SYSTEM);
}

Path plainForm(const Path &path)
{
    const std::wstring &text = path.native();
    // The prefix is removed only when present; e.g. "\\?\C:\x" becomes "C:\x".
    return text.starts_with(kLongPrefix) ? Path(text.substr(kLongPrefix.size())) : path;
}

struct Writer::Private
{
    HANDLE h = INVALID_HANDLE_VALUE;
};

Writer::Writer(const Path &path, bool shareDelete) : d(std::make_unique<Private>())
{
    // What a logger usually asks for: others may read, nobody else writes.
    const DWORD share = FILE_SHARE_READ | (shareDelete ? FILE_SHARE_DELETE : 0);
    // FILE_APPEND_DATA alone makes every write land at the end, and OPEN_ALWAYS creates the file
    // when it is missing.
    d->h = CreateFileW(path.c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

Writer::~Writer()
{
    if (isOpen())
        CloseHandle(d->h);
}

bool Writer::isOpen() const
{
    return d->h != INVALID_HANDLE_VALUE;
}

bool Writer::write(std::string_view bytes)
{
    DWORD written = 0;
    return WriteFile(d->h, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
}

struct Holder::Private
{
    HANDLE h = INVALID_HANDLE_VALUE;
};

Holder::Holder(const Path &path, bool exclusive) : d(std::make_unique<Private>())
{
    // With a share of 0 no other open succeeds at all; the shared case still leaves out
    // FILE_SHARE_DELETE, so renaming or deleting the file is refused while it is held.
    const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    d->h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

Holder::~Holder()
{
    if (isHolding())
        CloseHandle(d->h);
}

bool Holder::isHolding() const
{
    return d->h != INVALID_HANDLE_VALUE;
}

#else

bool underWine()
{
    return false;
}

void makeReadOnly(const Path &path)
{
    using std::filesystem::perms;
    // The write bits of owner, group and others are all removed; root can still write, which is
    // why some cases run through runUnprivileged.
    std::filesystem::permissions(path, perms::owner_write | perms::group_write | perms::others_write,
                                 std::filesystem::perm_options::remove);
}

bool isReadOnly(const Path &path)
{
    using std::filesystem::perms;
    // Only the owner's write bit decides.
    return (std::filesystem::status(path).permissions() & perms::owner_write) == perms::none;
}

Path plainForm(const Path &path)
{
    return path;
}

struct Writer::Private
{
    int fd = -1;
};

Writer::Writer(const Path &path, bool) : d(std::make_unique<Private>())
{
    // O_APPEND puts each write at the end as a logger's would; shareDelete is ignored because
    // POSIX renames an open file regardless.
    d->fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

Writer::~Writer()
{
    if (isOpen())
        ::close(d->fd);
}

bool Writer::isOpen() const
{
    return d->fd >= 0;
}

bool Writer::write(std::string_view bytes)
{
    // A short write counts as a failure, as it does on Windows.
    return ::write(d->fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
}

struct Holder::Private
{
    int fd = -1;
};

Holder::Holder(const Path &path, bool) : d(std::make_unique<Private>())
{
    d->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // LOCK_NB keeps the constructor from waiting: if another process has the lock, the descriptor
    // is closed and isHolding gives false. `exclusive` plays no part here.
    if (d->fd >= 0 && ::flock(d->fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(d->fd);
        d->fd = -1;
    }
}

Holder::~Holder()
{
    if (isHolding())
        ::close(d->fd);
}

bool Holder::isHolding() const
{
    return d->fd >= 0;
}

#endif

#ifndef _WIN32
int runUnprivileged(const std::function<int()> &act, std::string &why)
{
    // Exit codes of a child that could not become the user.
    enum : int { kNoGroups = 251, kNoGroup, kNoUser, kStillPrivileged };
    const pid_t child = ::fork();
    if (child < 0) {
        why = "no fork";
        return -1;
    }
    // Groups are dropped before the gid and the gid before the uid, since after setuid the child
    // no longer has the privilege to change groups. The effective ids are then checked in case a
    // call succeeded without effect. _exit skips the parent's exit handlers, and act's result is
    // clamped to 0..249 (300 becomes 249, -5 becomes 0), so it cannot collide with the codes 251
    // to 254.
    if (child == 0) {
        const gid_t group = kUnprivilegedId;
        if (::setgroups(0, nullptr) != 0)
            ::_exit(kNoGroups);
        if (::setgid(group) != 0)
            ::_exit(kNoGroup);
        if (::setuid(kUnprivilegedId) != 0)
            ::_exit(kNoUser);
        if (::geteuid() != kUnprivilegedId || ::getegid() != group)
            ::_exit(kStillPrivileged);
        ::_exit(std::min(std::max(act(), 0), 249));
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        why = "the child was not waited for";
        return -1;
    }
    // A child ended by a signal, for example when act crashes, has no exit code to report.
    if (!WIFEXITED(status)) {
        why = "the child did not end by itself (wait status " + std::to_string(status) + ")";
        return -1;
    }
    // Codes 251 to 254 are turned into their reasons; every other code is act's own result.
    switch (WEXITSTATUS(status)) {
    case kNoGroups:
        why = "setgroups was refused";
        return -1;
    case kNoGroup:
        why = "setgid to " + std::to_string(kUnprivilegedId) + " was refused";
        return -1;
    case kNoUser:
        why = "setuid to " + std::to_string(kUnprivilegedId) + " was refused";
        return -1;
    case kStillPrivileged:
        why = "the child kept its user or group";
        return -1;
    }
    return WEXITSTATUS(status);
}
#endif

} // namespace fstest
