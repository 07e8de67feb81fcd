#pragma once

// Two rename runs on one folder, each in a process of its own (the test
// program started again with kRunArgument), let go at one moment.

#include "controlsfixture.h"
#include "rename/renamerun.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <string_view>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

inline constexpr const char *kRunArgument = "--rename-run";

// In a process started with kRunArgument: loads the list of `folder`, says
// so with one byte on its output, waits for one byte on its input, runs the
// rename, answering Yes, and writes each box it showed on a line.
inline int renameRunProcess(const char *folder)
{
    ControlsFixture f;
    if (!f.load(QFile::decodeName(folder)))
        return 3;
    if (::write(STDOUT_FILENO, "r", 1) != 1)
        return 4;
    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) != 1)
        return 5;
    f.messages.answers = {true};
    runRename(f.c);
    QByteArray out;
    for (const QString &text : f.shownTexts())
        out += QString(text).replace(u'\n', u'\t').toUtf8() + '\n';
    for (qsizetype put = 0; put < out.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, out.constData() + put, size_t(out.size() - put));
        if (n <= 0)
            return 6;
        put += n;
    }
    return 0;
}

// Reads from `fd` until its end, or one byte only; false when nothing came
// within `patienceMs` (a run that hangs) or on an error.
inline bool readFrom(int fd, QByteArray &out, bool oneByte, int patienceMs)
{
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, patienceMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, oneByte ? 1 : sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return !oneByte;
        out.append(buffer, got);
        if (oneByte)
            return true;
    }
}

struct RunResult
{
    QStringList boxes;
    int renamed = -1; // as its summary told; -1 without one
};

// Starts two rename runs on `folder` and lets them go at one moment: both
// load their list first, then wait on one pipe, which gets a byte for each
// at once. Empty when both ran to their end, else what went wrong.
// `folders`: where each run sees the folder (two computers see one share
// through two clients); `stateHomes`: each run's own state folder, as two
// computers have, or none to share the test's.
inline QString runTwoAtOnce(const QString (&folders)[2], RunResult (&results)[2], int patienceMs,
                            const QString (&stateHomes)[2] = {QString(), QString()})
{
    QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    QByteArray argument(kRunArgument);
    QByteArray paths[2] = {QFile::encodeName(folders[0]), QFile::encodeName(folders[1])};
    QByteArray homes[2] = {QFile::encodeName(stateHomes[0]), QFile::encodeName(stateHomes[1])};
    int go[2], out[2][2];
    if (::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(out[0], O_CLOEXEC) != 0 || ::pipe2(out[1], O_CLOEXEC) != 0)
        return QStringLiteral("no pipes");
    pid_t runs[2] = {-1, -1};
    for (int k = 0; k < 2; ++k) {
        runs[k] = ::fork();
        if (runs[k] == 0) {
            char *argv[] = {program.data(), argument.data(), paths[k].data(), nullptr};
            if (!homes[k].isEmpty())
                ::setenv("XDG_STATE_HOME", homes[k].constData(), 1);
            ::dup2(go[0], STDIN_FILENO);
            ::dup2(out[k][1], STDOUT_FILENO);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
    }
    ::close(go[0]);
    ::close(out[0][1]);
    ::close(out[1][1]);
    QString fault;
    QByteArray said[2];
    for (int k = 0; k < 2 && fault.isEmpty(); ++k) {
        if (runs[k] < 0 || !readFrom(out[k][0], said[k], true, patienceMs) || said[k] != "r")
            fault = QStringLiteral("run %1 did not load its list").arg(k + 1);
    }
    if (fault.isEmpty() && ::write(go[1], "gg", 2) != 2)
        fault = QStringLiteral("the runs could not be let go");
    ::close(go[1]);
    for (int k = 0; k < 2 && fault.isEmpty(); ++k) {
        if (!readFrom(out[k][0], said[k], false, patienceMs))
            fault = QStringLiteral("run %1 did not end in time").arg(k + 1);
    }
    for (int k = 0; k < 2; ++k) {
        if (runs[k] > 0) {
            if (!fault.isEmpty())
                ::kill(runs[k], SIGKILL);
            int status = 0;
            ::waitpid(runs[k], &status, 0);
            if (fault.isEmpty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                fault = QStringLiteral("run %1 ended with status %2").arg(k + 1).arg(status);
        }
        ::close(out[k][0]);
    }
    static const QRegularExpression renamed(QStringLiteral("^Done\\..*\\((\\d+) renamed"));
    for (int k = 0; k < 2; ++k) {
        for (const QByteArray &line : said[k].mid(1).split('\n')) {
            if (!line.isEmpty())
                results[k].boxes << QString::fromUtf8(line).replace(u'\t', u'\n');
        }
        for (const QString &box : results[k].boxes) {
            if (const auto match = renamed.match(box); match.hasMatch())
                results[k].renamed = match.captured(1).toInt();
        }
    }
    return fault;
}

inline QString runTwoAtOnce(const QString &folder, RunResult (&results)[2], int patienceMs)
{
    return runTwoAtOnce({folder, folder}, results, patienceMs);
}

// The main of a suite whose tests start rename runs as copies of itself:
// started with kRunArgument it is one of those runs, else it runs `Test`.
// A share's server that goes away must not end either with SIGPIPE.
template <typename Test>
int renameRunsMain(int argc, char *argv[], bool use96Dpi = false)
{
    ::signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::string_view(argv[1]) == kRunArgument) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        return renameRunProcess(argv[2]);
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, use96Dpi);
    Test test;
    return QTest::qExec(&test, argc, argv);
}
