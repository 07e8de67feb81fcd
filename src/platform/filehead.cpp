/*
 * Opens a file to read its first bytes, over a Windows file handle or a POSIX file descriptor. The
 * constructor opens, read pulls bytes and the destructor closes, while each failure is kept as
 * text for errorString.
 */
#include "filehead.h"

#ifdef Q_OS_WIN
#include <windows.h>

FileHead::FileHead(const QString &path)
{
    // Sharing read, write and delete lets the file be read while other processes write, rename or
    // delete it.
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = qt_error_string(int(GetLastError()));
        return;
    }
    m_handle = h;
    // Only a disk file counts as open; the handle of a pipe or device is still kept and closed on
    // destruction, but read returns -1.
    m_open = GetFileType(h) == FILE_TYPE_DISK;
    if (!m_open)
        m_error = QStringLiteral("not a file on disk");
}

FileHead::~FileHead()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
}

qint64 FileHead::read(char *buffer, qint64 maxBytes)
{
    if (!m_open)
        return -1;
    DWORD got = 0;
    // ReadFile takes a DWORD count, so one request is capped at 1 GiB and a larger buffer gets a
    // short read.
    const DWORD want = DWORD(qMin<qint64>(maxBytes, 1 << 30));
    if (!ReadFile(static_cast<HANDLE>(m_handle), buffer, want, &got, nullptr)) {
        m_error = qt_error_string(int(GetLastError()));
        return -1;
    }
    return got;
}

#else
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

FileHead::FileHead(const QString &path)
{
    // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    m_open = m_fd >= 0;
    if (!m_open)
        m_error = qt_error_string(errno);
}

FileHead::~FileHead()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

qint64 FileHead::read(char *buffer, qint64 maxBytes)
{
    if (!m_open)
        return -1;
    // A read interrupted by a signal is retried. An empty pipe with a writer still open fails with
    // EAGAIN under O_NONBLOCK and is reported like any other error.
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, size_t(maxBytes));
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            m_error = qt_error_string(errno);
            return -1;
        }
    }
}
#endif
