#pragma once

#include "fs/posixcalls.h"

#include <fcntl.h>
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

// The entry made to end the process first, unless the table refuses it.
template <auto Entry>
void hook()
{
    auto &calls = qlp::fs::posix::calls();
    if (calls.*Entry == qlp::fs::posix::systemCalls().*Entry)
        calls.*Entry = &killThen<Entry>;
}

// Every call of the table that changes the folder ends the process at the
// n-th (counted from 0). Calls the table refuses (a file system without them)
// stay refused.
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
    auto &calls = qlp::fs::posix::calls();
    if (calls.openat == qlp::fs::posix::systemCalls().openat)
        calls.openat = &killOpenat;
}

} // namespace killedrun
