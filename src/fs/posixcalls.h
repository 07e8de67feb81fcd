#pragma once

#include <atomic>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

// Every system call the POSIX file layer makes on the user's folder, and on
// its own records, behind a table of named entries, so that tests can make
// each fail, or fail after it took effect, as network and FUSE file systems
// do, or let another program act at that moment. Each entry is set and put
// back on its own, atomically: a worker thread of a run (a folder flush) may
// call through the table while a test changes another entry.
namespace qlp::fs::posix {

template <typename Signature>
class Entry;

template <typename Result, typename... Args>
class Entry<Result(Args...)>
{
public:
    using Function = Result (*)(Args...);

    constexpr Entry(Function system) : m_inUse(system), m_system(system) {}
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;

    Result operator()(Args... args) const { return m_inUse.load(std::memory_order_acquire)(args...); }

    // Another function in place of the system's; none puts the system's back.
    Entry &operator=(Function function)
    {
        m_inUse.store(function ? function : m_system, std::memory_order_release);
        return *this;
    }
    void reset() { m_inUse.store(m_system, std::memory_order_release); }

    Function get() const { return m_inUse.load(std::memory_order_acquire); }
    Function system() const { return m_system; }
    bool isSystem() const { return get() == m_system; }

private:
    std::atomic<Function> m_inUse;
    const Function m_system;
};

struct Calls
{
    // Changing the folder.
    Entry<int(int oldFolder, const char *oldName, int newFolder, const char *newName, unsigned flags)> renameat2;
    Entry<int(int oldFolder, const char *oldName, int newFolder, const char *newName)> renameat;
    Entry<int(int oldFolder, const char *oldName, int newFolder, const char *newName, int flags)> linkat;
    Entry<int(int folder, const char *name, int flags)> unlinkat;
    Entry<int(const char *text, int folder, const char *name)> symlinkat;
    Entry<int(int folder, const char *name, int flags, mode_t mode)> openat;
    Entry<ssize_t(int fd, const void *data, size_t size)> write;
    Entry<int(int fd)> fsync;
    // Looking: at names, at held files, into files and links.
    Entry<int(int folder, const char *name, struct stat *st, int flags)> fstatat;
    Entry<int(int fd, struct stat *st)> fstat;
    Entry<int(int folder, const char *name, int flags, unsigned mask, struct statx *sx)> statx;
    Entry<ssize_t(int fd, void *data, size_t size)> read;
    Entry<off_t(int fd, off_t offset, int whence)> lseek;
    Entry<ssize_t(int folder, const char *name, char *text, size_t size)> readlinkat;
    Entry<int(const char *path, struct stat *st)> lstat;
    Entry<int(int folder, const char *name, int mode, int flags)> faccessat;
    Entry<int(int fd)> close;
    Entry<int(int fd, struct statvfs *st)> fstatvfs;
    // Listing.
    Entry<DIR *(int fd)> fdopendir;
    Entry<dirent *(DIR *dir)> readdir;
    Entry<int(DIR *dir)> closedir;
    // The run's records, in the user's state folder: by path, and locked.
    Entry<int(const char *path, int flags, mode_t mode)> open;
    Entry<int(const char *path, struct stat *st)> stat;
    Entry<int(const char *path)> unlink;
    Entry<int(const char *path, mode_t mode)> chmod;
    Entry<int(int fd, int operation)> flock;
    // The wait before a folder that answered a read or write error is
    // asked again.
    Entry<void(unsigned milliseconds)> pause;

    // Every entry back to the system's, one at a time.
    void resetAll();
};

// The table in use; tests replace entries and put them back.
Calls &calls();
// The system's own, never changed.
const Calls &systemCalls();

} // namespace qlp::fs::posix
