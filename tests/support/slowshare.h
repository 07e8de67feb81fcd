#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// slowfs (bench/slowfs) mounted over a folder of its own for the object's
// life: a real FUSE file system that answers late, and that refuses the
// no-replace rename, hard links or symbolic links as it is told. Needs
// Linux, root, /dev/fuse and the slowfs binary; missing() tells which is not
// there, and the test skips.
class SlowShare
{
public:
    ~SlowShare() { unmount(); }

    // Why slowfs cannot be mounted on this machine at all, or nothing.
    static QString missing()
    {
#ifndef Q_OS_LINUX
        return QStringLiteral("slowfs runs on Linux only");
#else
#ifndef QLP_SLOWFS
        return QStringLiteral("slowfs was not built: libfuse3-dev, fuse3 and pkg-config are missing "
                              "(scripts/setup installs them)");
#else
        if (::geteuid() != 0)
            return QStringLiteral("mounting slowfs needs root");
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return QStringLiteral("no usable /dev/fuse: FUSE cannot mount here");
        if (!QFile::exists(QStringLiteral(QLP_SLOWFS)))
            return QStringLiteral("slowfs is not at %1: build it (scripts/setup slowfs)").arg(QLP_SLOWFS);
        return {};
#endif
#endif
    }

    // Mounts slowfs with `options` (such as --no-links) over the source
    // folder. Returns why it failed, or nothing.
    QString mount(const QStringList &options)
    {
#if defined(Q_OS_LINUX) && defined(QLP_SLOWFS)
        if (!m_source.isValid() || !m_mountPoint.isValid())
            return QStringLiteral("no temporary folder");
        QProcess slowfs;
        // Without -f slowfs returns once the mount is in place and serves it
        // from the background until it is unmounted.
        slowfs.start(QStringLiteral(QLP_SLOWFS), options + QStringList{m_source.path(), m_mountPoint.path()});
        if (!slowfs.waitForFinished(60000) || slowfs.exitStatus() != QProcess::NormalExit || slowfs.exitCode() != 0)
            return QStringLiteral("slowfs %1 did not mount: %2")
                .arg(options.join(u' '), QString::fromLocal8Bit(slowfs.readAllStandardError()));
        m_mounted = isMountPoint(m_mountPoint.path());
        return m_mounted ? QString() : QStringLiteral("slowfs returned, but nothing is mounted");
#else
        Q_UNUSED(options);
        return missing();
#endif
    }

    void unmount()
    {
#ifdef Q_OS_LINUX
        // The server ends by itself once its mount is gone.
        const QByteArray path = QFile::encodeName(m_mountPoint.path());
        if (m_mounted && ::umount2(path.constData(), 0) != 0)
            ::umount2(path.constData(), MNT_DETACH);
#endif
        m_mounted = false;
    }

    // The folder as the program sees it, through the share.
    QString path() const { return m_mountPoint.path(); }
    // The same folder on the disk under the share.
    QString source() const { return m_source.path(); }

private:
    static bool isMountPoint(const QString &path)
    {
#ifdef Q_OS_LINUX
        struct stat here {}, parent {};
        return ::stat(QFile::encodeName(path).constData(), &here) == 0
            && ::stat(QFile::encodeName(path + QStringLiteral("/..")).constData(), &parent) == 0
            && here.st_dev != parent.st_dev;
#else
        Q_UNUSED(path);
        return false;
#endif
    }

    QTemporaryDir m_source;
    QTemporaryDir m_mountPoint;
    bool m_mounted = false;
};
