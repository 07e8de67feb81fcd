#pragma once

// Faults of the POSIX file layer, made through its table of system calls:
// file systems that lack a way of renaming, calls that fail after they took
// effect, and another program acting at the moment of a call.

#include "fs/folder.h"
#include "fs/posixcalls.h"

#include <QByteArray>
#include <QMetaType>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <type_traits>
#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace posixfaults {

namespace posix = qlp::fs::posix;

// The file a call acts on, as another program sees it: a link made through a
// held file's /proc entry (AT_FDCWD, "/proc/self/fd/N") acts on the file that
// descriptor holds, under the name it has now in the folder the link goes to.
struct ActedOn
{
    int folder;
    std::string name;
};

inline ActedOn actedOn(int folder, const char *name, int newFolder)
{
    constexpr std::string_view kHeld = "/proc/self/fd/";
    if (std::string_view(name).substr(0, kHeld.size()) != kHeld)
        return {folder, name};
    char target[4096];
    const ssize_t length = ::readlink(name, target, sizeof target - 1);
    const std::string path(target, size_t(std::max<ssize_t>(length, 0)));
    return {newFolder, path.substr(path.rfind('/') + 1)};
}

// How the folder's file system is made to rename: the methods it lacks are
// refused as such file systems refuse them.
enum class FileSystem { Full, NoRenameFlags, NoHardLinks, NoLinksAtAll };

inline int refuseFlags(int, const char *, int, const char *, unsigned)
{
    errno = EINVAL;
    return -1;
}

inline int refuseLink(int, const char *, int, const char *, int)
{
    errno = EPERM;
    return -1;
}

inline int refuseSymlink(const char *, int, const char *)
{
    errno = EPERM;
    return -1;
}

// The system's calls back in the table, each entry on its own: the folder
// flush of an earlier run may still be calling through the table on its
// worker thread.
inline void putBackSystemCalls()
{
    posix::calls().resetAll();
}

// The file system's ways of renaming in the table, and the system's calls
// back when a test ends, however it ends.
struct CallsGuard
{
    CallsGuard(FileSystem fileSystem = FileSystem::Full)
    {
        putBackSystemCalls();
        if (fileSystem != FileSystem::Full)
            posix::calls().renameat2 = refuseFlags;
        if (fileSystem == FileSystem::NoHardLinks || fileSystem == FileSystem::NoLinksAtAll)
            posix::calls().linkat = refuseLink;
        if (fileSystem == FileSystem::NoLinksAtAll)
            posix::calls().symlinkat = refuseSymlink;
    }
    ~CallsGuard() { putBackSystemCalls(); }
};

// A row for each way of renaming, as the folder's file system allows.
inline const char *methodName(FileSystem kind)
{
    return kind == FileSystem::Full            ? "no-replace rename"
           : kind == FileSystem::NoRenameFlags ? "link, then unlink"
           : kind == FileSystem::NoHardLinks   ? "placeholder link, then rename"
                                               : "placeholder file, then rename";
}

inline void addFileSystemRows(std::initializer_list<FileSystem> kinds)
{
    QTest::addColumn<FileSystem>("fileSystem");
    for (const FileSystem kind : kinds)
        QTest::newRow(methodName(kind)) << kind;
}

inline constexpr std::initializer_list<FileSystem> kEveryFileSystem = {
    FileSystem::Full, FileSystem::NoRenameFlags, FileSystem::NoHardLinks, FileSystem::NoLinksAtAll};

// A call that takes effect and then reports an error, as some network and
// FUSE file systems do.
template <auto Entry, typename... Args>
int thenFail(Args... args)
{
    const int rc = (posix::systemCalls().*Entry)(args...);
    errno = rc == 0 ? EIO : errno;
    return -1;
}

// The system's call Entry with what another program does at the same
// moment: Before just before it, After just after it with its result. Both
// are given the call's arguments.
struct Nothing
{
    void operator()(auto...) const {}
};
template <typename Before, auto Entry, typename After = Nothing, typename... Args>
int raced(Args... args)
{
    Before()(args...);
    const int rc = (posix::systemCalls().*Entry)(args...);
    After()(rc, args...);
    return rc;
}

// Another program takes the new name a moment before the call makes it.
struct TakeNewName
{
    // renameat2, renameat, linkat: the new name is the second one.
    void operator()(int, const char *, int folder, const char *name, auto...) const { take(folder, name); }
    // symlinkat: (text, folder, name).
    void operator()(const char *, int folder, const char *name) const { take(folder, name); }
    // openat: only a call that creates makes the name.
    void operator()(int folder, const char *name, int flags, mode_t) const
    {
        if (flags & O_CREAT)
            take(folder, name);
    }

    static void take(int folder, const char *name)
    {
        if (std::string_view(name).rfind("TESTLog ", 0) != 0)
            return;
        const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, "taken", 5);
            ::close(fd);
        }
    }
};

// Which way a rename went, as the calls that took effect tell: whatever the
// table's entries are set to (a file system's refusals) is watched, not
// replaced, and the product is asked nothing. One watch at a time.
class MethodWatch
{
public:
    MethodWatch()
    {
        watch<&posix::Calls::renameat2>(watchedRenameat2);
        watch<&posix::Calls::linkat>(watchedLinkat);
        watch<&posix::Calls::symlinkat>(watchedSymlinkat);
        watch<&posix::Calls::openat>(watchedOpenat);
    }
    ~MethodWatch()
    {
        unwatch<&posix::Calls::renameat2>();
        unwatch<&posix::Calls::linkat>();
        unwatch<&posix::Calls::symlinkat>();
        unwatch<&posix::Calls::openat>();
    }
    MethodWatch(const MethodWatch &) = delete;
    MethodWatch &operator=(const MethodWatch &) = delete;

    // The last resort any rename took: a placeholder made, else a second
    // name, else a no-replace rename.
    static qlp::fs::RenameMethod method()
    {
        return reserved   ? qlp::fs::RenameMethod::Placeholder
               : linked   ? qlp::fs::RenameMethod::LinkUnlink
               : moved    ? qlp::fs::RenameMethod::Move
                          : qlp::fs::RenameMethod::None;
    }

private:
    template <auto Entry>
    using FunctionOf = typename std::remove_cvref_t<decltype(posix::calls().*Entry)>::Function;
    template <auto Entry>
    static inline std::atomic<FunctionOf<Entry>> before{nullptr};
    static inline std::atomic<bool> moved{false}, linked{false}, reserved{false};

    template <auto Entry>
    static void watch(FunctionOf<Entry> watcher)
    {
        moved = linked = reserved = false;
        before<Entry> = (posix::calls().*Entry).get();
        posix::calls().*Entry = watcher;
    }
    template <auto Entry>
    static void unwatch()
    {
        posix::calls().*Entry = before<Entry>.load();
    }

    static bool isNewName(const char *name) { return std::string_view(name).rfind("TESTLog ", 0) == 0; }

    static int watchedRenameat2(int oldFolder, const char *oldName, int newFolder, const char *newName, unsigned flags)
    {
        const int rc = before<&posix::Calls::renameat2>.load()(oldFolder, oldName, newFolder, newName, flags);
        if (rc == 0 && (flags & RENAME_NOREPLACE) && isNewName(newName))
            moved = true;
        return rc;
    }
    static int watchedLinkat(int oldFolder, const char *oldName, int newFolder, const char *newName, int flags)
    {
        const int rc = before<&posix::Calls::linkat>.load()(oldFolder, oldName, newFolder, newName, flags);
        if (rc == 0 && isNewName(newName))
            linked = true;
        return rc;
    }
    static int watchedSymlinkat(const char *text, int folder, const char *name)
    {
        const int rc = before<&posix::Calls::symlinkat>.load()(text, folder, name);
        if (rc == 0 && isNewName(name))
            reserved = true;
        return rc;
    }
    static int watchedOpenat(int folder, const char *name, int flags, mode_t mode)
    {
        const int fd = before<&posix::Calls::openat>.load()(folder, name, flags, mode);
        if (fd >= 0 && (flags & O_CREAT) && (flags & O_EXCL) && isNewName(name))
            reserved = true;
        return fd;
    }
};

inline void createFile(int folder, const char *name, const QByteArray &content)
{
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    (void)!::write(fd, content.constData(), size_t(content.size()));
    ::close(fd);
}

} // namespace posixfaults

Q_DECLARE_METATYPE(posixfaults::FileSystem)
