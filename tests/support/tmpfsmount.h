#pragma once

#include <QString>
#include <QTemporaryDir>

#ifdef Q_OS_LINUX
#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

// A small tmpfs of its own, for faults a real file system produces: a full
// disk, a folder mounted read-only, a file that cannot be deleted. Needs root
// on Linux; mount() returns false elsewhere, and the test skips.
class TmpfsMount
{
public:
    ~TmpfsMount() { unmount(); }

    bool mount(int kilobytes)
    {
#ifdef Q_OS_LINUX
        if (m_mounted || ::geteuid() != 0 || !m_dir.isValid())
            return false;
        m_options = QStringLiteral("size=%1k,mode=0755").arg(kilobytes).toLatin1();
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0,
                            m_options.constData()) == 0;
        return m_mounted;
#else
        Q_UNUSED(kilobytes);
        return false;
#endif
    }

    bool remountReadOnly()
    {
#ifdef Q_OS_LINUX
        return m_mounted && ::mount(nullptr, QFile::encodeName(m_dir.path()).constData(), nullptr,
                                    MS_REMOUNT | MS_RDONLY, m_options.constData()) == 0;
#else
        return false;
#endif
    }

    // Marks a file immutable: even root cannot delete it until unmount.
    static bool makeUndeletable(const QString &path)
    {
#ifdef Q_OS_LINUX
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        const bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0
                     && (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        ::close(fd);
        return ok;
#else
        Q_UNUSED(path);
        return false;
#endif
    }

    void unmount()
    {
#ifdef Q_OS_LINUX
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
#endif
        m_mounted = false;
    }

    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_options;
    bool m_mounted = false;
};
