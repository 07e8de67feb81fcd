#pragma once

#include <QString>
#include <QtGlobal>

// Read access to the start of a file, closed on destruction. It never blocks
// on a pipe; callers keep devices away (the directory lister tells them
// apart), as opening one can have effects of its own. Its length is learnt
// by reading: asking for it costs a system call per file, a fifth of the
// whole cost of reading a small log.
class FileHead
{
public:
    explicit FileHead(const QString &path);
    ~FileHead();
    FileHead(const FileHead &) = delete;
    FileHead &operator=(const FileHead &) = delete;

    bool isOpen() const { return m_open; }
    // Reads up to maxBytes; returns the count read, 0 at end of file, -1 on error.
    qint64 read(char *buffer, qint64 maxBytes);
    // The system's words for the last failure to open or read.
    QString errorString() const { return m_error; }

private:
    bool m_open = false;
    QString m_error;
#ifdef Q_OS_WIN
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};
