#pragma once

#include "fs/posixcalls.h"

#include <QString>
#include <QTest>

#include <fcntl.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>

// A run killed at the n-th system call that changes the folder or its
// record, as a kill or a power cut would end it: the process ends before
// that call is made.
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

// What a child that was not killed exits with: it made fewer calls.
inline constexpr int kEnded = 1;

// A run of `work` killed at its first changing call, then, from the start
// again, at its second, and so on, until a run ends before its kill. Each
// run is a child process; `prepare(n)` readies the folder before it forks
// (the child inherits the table as the parent set it, refusals and all),
// and `judge(n, finished)` looks at what the run left, and at what the
// next run makes of it. The first fault, from either or from a Qt Test
// check inside them, ends the loop. Returns that fault, with the call the
// run was killed at, or nothing; `kills` receives how many runs were
// killed.
template <typename Prepare, typename Work, typename Judge>
QString atEveryCall(int limit, Prepare prepare, Work work, Judge judge, int *kills = nullptr)
{
    for (int n = 0;; ++n) {
        const QString at = QStringLiteral("killed at call %1: ").arg(n + 1);
        if (n >= limit)
            return QStringLiteral("the run did not end within %1 calls").arg(limit);
        if (const QString fault = prepare(n); !fault.isEmpty() || QTest::currentTestFailed())
            return at + (fault.isEmpty() ? QStringLiteral("the folder could not be made") : fault);
        const pid_t child = ::fork();
        if (child < 0)
            return QStringLiteral("no fork");
        if (child == 0) {
            killAtCall(n);
            work();
            ::_exit(kEnded);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child)
            return at + QStringLiteral("the run was not waited for");
        if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != kEnded))
            return at + QStringLiteral("the run crashed (wait status %1)").arg(status);
        const bool finished = WEXITSTATUS(status) == kEnded;
        if (const QString fault = judge(n, finished); !fault.isEmpty() || QTest::currentTestFailed())
            return at + (fault.isEmpty() ? QStringLiteral("a check failed") : fault);
        if (finished) {
            if (kills)
                *kills = n;
            return {};
        }
    }
}

} // namespace killedrun
