#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// The system calls the POSIX file layer changes files with, and the look it
// takes at a name before it acts on it, behind a table so that tests can
// make them fail, or fail after they took effect, as network and FUSE file
// systems do, or let another program act at that moment.
namespace qlp::fs::posix {

struct Calls
{
    int (*renameat2)(int oldFolder, const char *oldName, int newFolder, const char *newName, unsigned flags);
    int (*renameat)(int oldFolder, const char *oldName, int newFolder, const char *newName);
    int (*linkat)(int oldFolder, const char *oldName, int newFolder, const char *newName, int flags);
    int (*unlinkat)(int folder, const char *name, int flags);
    int (*symlinkat)(const char *text, int folder, const char *name);
    int (*openat)(int folder, const char *name, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void *data, size_t size);
    int (*fsync)(int fd);
    int (*fstatat)(int folder, const char *name, struct stat *st, int flags);
    // The wait before a folder that answered a read or write error is
    // asked again.
    void (*pause)(unsigned milliseconds);
};

// The table in use; tests replace entries and put them back.
Calls &calls();
// The system's own.
const Calls &systemCalls();

} // namespace qlp::fs::posix
