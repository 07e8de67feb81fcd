#include "posixcalls.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace qlp::fs::posix {

namespace {

int systemRenameat2(int oldFolder, const char *oldName, int newFolder, const char *newName, unsigned flags)
{
#ifdef SYS_renameat2
    return int(::syscall(SYS_renameat2, oldFolder, oldName, newFolder, newName, flags));
#else
    (void)oldFolder, (void)oldName, (void)newFolder, (void)newName, (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

int systemOpenat(int folder, const char *name, int flags, mode_t mode)
{
    return ::openat(folder, name, flags, mode);
}

void systemPause(unsigned milliseconds)
{
    struct timespec wait = {time_t(milliseconds / 1000), long(milliseconds % 1000) * 1'000'000};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

const Calls kSystem = {systemRenameat2, ::renameat, ::linkat, ::unlinkat, ::symlinkat, systemOpenat, ::write, ::fsync,
                        ::fstatat, systemPause};

} // namespace

Calls &calls()
{
    static Calls inUse = kSystem;
    return inUse;
}

const Calls &systemCalls()
{
    return kSystem;
}

} // namespace qlp::fs::posix
