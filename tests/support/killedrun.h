#pragma once

#include "fs/posixcalls.h"

#include <fcntl.h>
#include <type_traits>
#include <unistd.h>

// A run killed at the n-th system call that changes the folder, as a kill or
// a power cut would end it: the process ends before that call is made.
namespace killedrun {

inline int callsLeft = 0;

inline void countDown()
{
    if (--callsLeft < 0)
        ::_exit(0);
}

// The system's call, unless the kill comes first.
template <auto Entry, typename... Args>
auto killThen(Args... args)
{
    countDown();
    return (qlp::fs::posix::systemCalls().*Entry)(args...);
}

// Opens count only when they may make a file.
inline int killOpenat(int folder, const char *name, int flags, mode_t mode)
{
    if (flags & O_CREAT)
        countDown();
    return qlp::fs::posix::systemCalls().openat(folder, name, flags, mode);
}

inline int killOpen(const char *path, int flags, mode_t mode)
{
    if (flags & O_CREAT)
        countDown();
    return qlp::fs::posix::systemCalls().open(path, flags, mode);
}

// The entry made to end the process first, unless the table refuses it.
template <auto Entry>
void hook(typename std::remove_cvref_t<decltype(qlp::fs::posix::calls().*Entry)>::Function kill = &killThen<Entry>)
{
    auto &entry = qlp::fs::posix::calls().*Entry;
    if (entry.isSystem())
        entry = kill;
}

// Every call of the table that changes the folder or the run's record ends
// the process at the n-th (counted from 0). Calls the table refuses (a file
// system without them) stay refused.
inline void killAtCall(int n)
{
    using qlp::fs::posix::Calls;
    callsLeft = n;
    hook<&Calls::renameat2>();
    hook<&Calls::renameat>();
    hook<&Calls::linkat>();
    hook<&Calls::unlinkat>();
    hook<&Calls::symlinkat>();
    hook<&Calls::write>();
    hook<&Calls::fsync>();
    hook<&Calls::unlink>();
    hook<&Calls::openat>(&killOpenat);
    hook<&Calls::open>(&killOpen);
}

} // namespace killedrun
