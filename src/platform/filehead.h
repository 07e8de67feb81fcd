#pragma once

#include <QString>
#include <QtGlobal>

// Read access to the start of one regular file. Pipes, sockets and devices
// are refused without blocking, and so are files smaller than minSize. The
// file is closed on destruction.
class FileHead
{
public:
    explicit FileHead(const QString &path, qint64 minSize = 0);
    ~FileHead();
    FileHead(const FileHead &) = delete;
    FileHead &operator=(const FileHead &) = delete;

    bool isOpen() const { return m_open; }
    qint64 size() const { return m_size; }
    // Reads up to maxBytes; returns the count read, 0 at end of file, -1 on error.
    qint64 read(char *buffer, qint64 maxBytes);

private:
    bool m_open = false;
    qint64 m_size = -1;
#ifdef Q_OS_WIN
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};
