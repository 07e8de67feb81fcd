#pragma once

// A logger that deletes its log and makes it anew, again and again, while a
// run renames: the program must never lose one of its files, nor give a
// new one the old one's name.

#include "fixtures.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <atomic>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

class RecreatingLogger
{
public:
    struct Options
    {
        int looksFirst = 0; // looks at the folder before it starts: where in the run it strikes
        int rounds = 200;   // files it makes at most
        int size = 2600;    // bytes of each file it makes, before its closing line
    };

    // Works on `log` (by name) in `folder`.
    RecreatingLogger(const QString &folder, Options options, const char *log = "a.log")
        : m_folder(QFile::encodeName(folder)), m_options(options), m_log(log)
    {
    }
    ~RecreatingLogger() { stop(); }
    RecreatingLogger(const RecreatingLogger &) = delete;
    RecreatingLogger &operator=(const RecreatingLogger &) = delete;

    void start()
    {
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    // Read what it made and deleted only after this.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Every file it made, with the number in its stamp; every file it
    // deleted, read first.
    QList<QByteArray> made;
    QList<int> madeNumber;
    QList<QByteArray> deleted;

    // What it deleted but the run's placeholders: a placeholder the run put
    // under its name, to move a file back, is the logger's to remove like
    // any file under its name.
    QList<QByteArray> deletedLogs() const
    {
        QList<QByteArray> logs = deleted;
        logs.removeIf([](const QByteArray &content) { return content.startsWith(kPlaceholderStart); });
        return logs;
    }
    qsizetype deletedPlaceholders() const { return deleted.size() - deletedLogs().size(); }
    static constexpr char kPlaceholderStart[] = "QuorbelLogParser: this name is reserved";

    // The stamp of the n-th file it makes, from 26.12.2017 08.00.00 on.
    static QByteArray stampOf(int n)
    {
        return QStringLiteral("26.12.2017 %1.%2.%3")
            .arg(8 + n / 3600, 2, 10, QChar(u'0'))
            .arg(n / 60 % 60, 2, 10, QChar(u'0'))
            .arg(n % 60, 2, 10, QChar(u'0'))
            .toLatin1();
    }
    static QString ownNameOf(int n)
    {
        return QStringLiteral("TESTLog 2017.12.26_%1-%2-%3.txt")
            .arg(8 + n / 3600, 2, 10, QChar(u'0'))
            .arg(n / 60 % 60, 2, 10, QChar(u'0'))
            .arg(n % 60, 2, 10, QChar(u'0'));
    }

private:
    void run()
    {
        const int folder = ::open(m_folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Busy elsewhere for a moment before it starts: each look at a share
        // is a round trip (the kernel keeps no answer to it), so each round
        // strikes at another point of the run.
        for (int look = 0; look < m_options.looksFirst; ++look) {
            struct statvfs st {};
            ::fstatvfs(folder, &st);
        }
        for (int n = 0; !m_stop && n < m_options.rounds; ++n) {
            // Between its read and its removal only the run acts on the
            // name, and it only moves a file away or puts one back: what is
            // removed, if anything, is what was read.
            const int old = ::openat(folder, m_log, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (old >= 0) {
                QByteArray content;
                char buffer[4096];
                for (ssize_t got; (got = ::read(old, buffer, sizeof buffer)) > 0;)
                    content.append(buffer, got);
                ::close(old);
                if (::unlinkat(folder, m_log, 0) == 0)
                    deleted << content;
            }
            const QByteArray content =
                logContent(stampOf(n), 3, m_options.size) + "made " + QByteArray::number(n) + "\r\n";
            const int fd = ::openat(folder, m_log, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                continue; // the name is back: another file was put back under it
            if (::write(fd, content.constData(), size_t(content.size())) == ssize_t(content.size())) {
                made << content;
                madeNumber << n;
            }
            ::close(fd);
        }
        ::close(folder);
    }

    QByteArray m_folder;
    Options m_options;
    const char *m_log;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
