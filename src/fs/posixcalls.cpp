/*
 * Builds the table of real system calls. `calls()` returns the one table every caller uses and
 * tests may change, built on first use; `systemCalls()` is a second table never changed, and
 * `resetAll` puts each entry of a table back to the system's function.
 */
#include "posixcalls.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace qlp::fs::posix {

namespace {

int systemRenameat2(int oldFolder, const char *oldName, int newFolder, const char *newName, unsigned flags)
{
#ifdef SYS_renameat2
    // Where the headers lack the call number, it fails with ENOSYS, and callers must handle that
    // as for a kernel without the call.
    return int(::syscall(SYS_renameat2, oldFolder, oldName, newFolder, newName, flags));
#else
    (void)oldFolder, (void)oldName, (void)newFolder, (void)newName, (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

// The variadic calls, each with its mode always given.
int systemOpenat(int folder, const char *name, int flags, mode_t mode)
{
    return ::openat(folder, name, flags, mode);
}

int systemOpen(const char *path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

void systemPause(unsigned milliseconds)
{
    // For example 1600 ms gives 1 s and 600000000 ns; after a signal it sleeps on for what
    // remains.
    struct timespec wait = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1'000'000};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// A table of the system's calls; made in place, as its entries cannot be copied.
Calls systemTable()
{
    // The entries are in the order of the fields of `Calls`, which this list initializes by
    // position.
    return {{systemRenameat2}, {::renameat},  {::linkat},    {::unlinkat},   {::symlinkat}, {systemOpenat},
            {::write},         {::fsync},     {::fstatat},   {::fstat},      {::statx},     {::read},
            {::lseek},         {::readlinkat}, {::lstat},    {::faccessat},  {::close},     {::fstatvfs},  {::fdopendir},
            {::readdir},       {::closedir},  {systemOpen},  {::stat},       {::unlink},    {::chmod},
            {::flock},         {systemPause}};
}

} // namespace

void Calls::resetAll()
{
    // Entries go back one by one, so a thread calling meanwhile may see some reset and others not.
    renameat2.reset();
    renameat.reset();
    linkat.reset();
    unlinkat.reset();
    symlinkat.reset();
    openat.reset();
    write.reset();
    fsync.reset();
    fstatat.reset();
    fstat.reset();
    statx.reset();
    read.reset();
    lseek.reset();
    readlinkat.reset();
    lstat.reset();
    faccessat.reset();
    close.reset();
    fstatvfs.reset();
    fdopendir.reset();
    readdir.reset();
    closedir.reset();
    open.reset();
    stat.reset();
    unlink.reset();
    chmod.reset();
    flock.reset();
    pause.reset();
}

Calls &calls()
{
    // A function-local static, built once on first call even with several threads.
    static Calls inUse = systemTable();
    return inUse;
}

const Calls &systemCalls()
{
    static const Calls system = systemTable();
    return system;
}

} // namespace qlp::fs::posix
