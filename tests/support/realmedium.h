#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// A real file system made for the object's life from Debian's own tools, in a
// temporary folder of its own: a loop image with ext4, XFS or Btrfs (the
// kernel's), exFAT (exfat-fuse), FAT32 (fusefat) or NTFS (ntfs-3g), or an SMB
// share of a private smbd on 127.0.0.1 reached through smbnetfs or rclone.
// Needs root, loop devices and, for all but the kernel's three, FUSE;
// missing() tells which is not there.
//
// Whatever becomes of the test, the medium goes: each step of the set-up
// adds its undoing to a script, which the destructor runs, and which a
// watcher process runs as well once the test process is gone (killed, or
// crashed) — unmounts, loop devices, smbd and the temporary folder.
class RealMedium
{
public:
    enum Kind { Ext4, Xfs, Btrfs, ExFat, Fat32, Ntfs, SmbNetfs, SmbRclone };

    static const char *nameOf(Kind kind)
    {
        static const char *const names[] = {"ext4", "XFS", "Btrfs", "exFAT (exfat-fuse)", "FAT32 (fusefat)",
                                            "NTFS (ntfs-3g)", "SMB (smbnetfs)", "SMB (rclone)"};
        return names[kind];
    }

    static bool isShare(Kind kind) { return kind == SmbNetfs || kind == SmbRclone; }

    // The smallest image each file system accepts, or a little more.
    static int smallestMegabytes(Kind kind)
    {
        switch (kind) {
        case Xfs:
            return 300;
        case Btrfs:
            return 114;
        case Fat32:
            return 34;
        default:
            return 8;
        }
    }

    // Why this kind cannot be made on this machine, or nothing.
    static QString missing(Kind kind)
    {
        if (::geteuid() != 0)
            return QStringLiteral("making a file system needs root");
        if (!isShare(kind) && ::access("/dev/loop-control", R_OK | W_OK) != 0)
            return QStringLiteral("no loop devices (/dev/loop-control)");
        if (kind != Ext4 && kind != Xfs && kind != Btrfs && ::access("/dev/fuse", R_OK | W_OK) != 0)
            return QStringLiteral("no usable /dev/fuse: FUSE cannot mount here");
        for (const char *tool : toolsOf(kind)) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool),
                                               {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
                    .isEmpty())
                return QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(tool);
        }
        return {};
    }

    ~RealMedium() { destroy(); }

    // Makes and mounts the file system, `megabytes` large (for a share: the
    // disk under it). Returns why it failed, or nothing.
    // `prefillMegabytes`: that much of a FAT32 image is taken up before it
    // is mounted (by mtools, straight into the image), so that a test fills
    // the rest through fusefat, which writes slowly, in moments.
    QString make(Kind kind, int megabytes, int prefillMegabytes = 0)
    {
        m_prefill = kind == Fat32 ? prefillMegabytes : 0;
        m_kind = kind;
        const QString missingTool = missing(kind);
        if (!missingTool.isEmpty())
            return missingTool;
        QByteArray root = QFile::encodeName(QDir::tempPath() + QStringLiteral("/qlp-realfs-XXXXXX"));
        if (!::mkdtemp(root.data()))
            return QStringLiteral("no temporary folder");
        m_root = QFile::decodeName(root);
        startWatcher();
        addUndo(QStringLiteral("rm -rf --one-file-system %1").arg(quoted(m_root)));
        QDir(m_root).mkpath(QStringLiteral("mnt"));
        return isShare(kind) ? makeShare(megabytes) : makeImage(megabytes);
    }

    // The folder the program works in.
    QString path() const { return m_path; }
    // Where the test looks: the disk under a share, else the same folder.
    QString checkPath() const { return m_checkPath; }
    Kind kind() const { return m_kind; }

    // The medium goes away under the program: the mount is taken away
    // lazily (a stick pulled out), or the share's server stops.
    void goAway()
    {
        if (isShare(m_kind))
            stopServer();
        else
            sh(QStringLiteral("umount -l %1").arg(quoted(mountPoint())));
    }

    // After goAway: the medium back where it was, as it was left.
    QString comeBack()
    {
        if (isShare(m_kind)) {
            if (QString failed = startServer(); !failed.isEmpty())
                return failed;
            // The share mounted anew, as a user reconnects it: smbnetfs
            // may not find a server that came back by itself.
            sh(QStringLiteral("umount -l %1").arg(quoted(mountPoint())));
            if (QString failed = mountClient(); !failed.isEmpty())
                return failed;
            return waitUntil([&] { return QFileInfo(m_path).isDir(); }) ? QString()
                                                                        : QStringLiteral("the share did not come back");
        }
        // The FUSE server of the lazily unmounted medium ends once the
        // program lets go of it; only then is the image free to mount anew.
        if (!waitUntil([&] { return serverPids().isEmpty(); }))
            return QStringLiteral("the old server did not end");
        return mountImage();
    }

private:
    static std::vector<const char *> toolsOf(Kind kind)
    {
        switch (kind) {
        case Ext4:
            return {"mkfs.ext4", "losetup"};
        case Xfs:
            return {"mkfs.xfs", "losetup"};
        case Btrfs:
            return {"mkfs.btrfs", "losetup"};
        case ExFat:
            return {"mkfs.exfat", "mount.exfat-fuse", "losetup"};
        case Fat32:
            return {"mkfs.vfat", "fusefat", "mcopy", "losetup"};
        case Ntfs:
            return {"mkfs.ntfs", "ntfs-3g", "losetup"};
        case SmbNetfs:
            return {"smbd", "smbpasswd", "smbnetfs"};
        case SmbRclone:
            return {"smbd", "smbpasswd", "rclone"};
        }
        return {};
    }

    static QString quoted(const QString &text) { return u'\'' + QString(text).replace(u'\'', "'\\''") + u'\''; }
    QString mountPoint() const { return m_mountPoint.isEmpty() ? m_root + QStringLiteral("/mnt") : m_mountPoint; }

    // Runs a shell command; its error output when it failed, else nothing.
    QString sh(const QString &command, const QStringList &env = {}) const
    {
        QProcess p;
        if (!env.isEmpty()) {
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            for (const QString &pair : env)
                e.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
            p.setProcessEnvironment(e);
        }
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return command + QStringLiteral(": did not end in two minutes");
        }
        if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return {};
        return command + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    }

    QString shOut(const QString &command) const
    {
        QProcess p;
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        p.waitForFinished(120000);
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }

    // A wait for a state of the machine, bounded; not a measure of time.
    template <typename Done>
    static bool waitUntil(Done done)
    {
        for (int look = 0; look < 300; ++look) {
            if (done())
                return true;
            ::usleep(100000);
        }
        return done();
    }

    // The undo script, run last step first.
    void addUndo(const QString &command)
    {
        m_undo.prepend(command + QStringLiteral(" >/dev/null 2>&1"));
        QFile script(m_root + QStringLiteral(".undo"));
        if (script.open(QIODevice::WriteOnly))
            script.write(m_undo.join(u'\n').toUtf8() + '\n');
    }

    // A process of its own session that waits for the test process to end
    // (its end of a pipe closes), then undoes what is left.
    void startWatcher()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        const QByteArray script = QFile::encodeName(m_root + QStringLiteral(".undo"));
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setsid();
            ::dup2(fds[0], STDIN_FILENO);
            const QByteArray command = "cat >/dev/null; [ -f '" + script + "' ] && sh '" + script + "'; rm -f '"
                                     + script + "'";
            ::execl("/bin/sh", "sh", "-c", command.constData(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[0]);
        m_watcher = pid > 0 ? fds[1] : (::close(fds[1]), -1);
    }

    void destroy()
    {
        if (m_root.isEmpty())
            return;
        // Inside a folder the program held there may be a server still
        // finishing: give the unmount a moment, then take it lazily.
        sh(m_undo.join(u'\n'));
        QFile::remove(m_root + QStringLiteral(".undo"));
        if (m_watcher >= 0)
            ::close(m_watcher);
        m_root.clear();
    }

    QString makeImage(int megabytes)
    {
        const QString image = m_root + QStringLiteral("/disk.img");
        static const QMap<Kind, QString> mkfs{{Ext4, "mkfs.ext4 -q -F"},         {Xfs, "mkfs.xfs -q -f"},
                                              {Btrfs, "mkfs.btrfs -q -f"},       {ExFat, "mkfs.exfat"},
                                              {Fat32, "mkfs.vfat -F 32"},        {Ntfs, "mkfs.ntfs -q -F -f"}};
        if (QString failed = sh(QStringLiteral("truncate -s %1M %2 && %3 %2 >/dev/null")
                                    .arg(megabytes)
                                    .arg(quoted(image), mkfs.value(m_kind)));
            !failed.isEmpty())
            return failed;
        if (m_prefill > 0) {
            const QString filler = m_root + QStringLiteral("/prefill");
            if (QString failed = sh(QStringLiteral("truncate -s %1M %2 && mcopy -i %3 %2 ::prefill.bin && rm %2")
                                        .arg(m_prefill)
                                        .arg(quoted(filler), quoted(image)));
                !failed.isEmpty())
                return failed;
        }
        m_loop = shOut(QStringLiteral("losetup --find --show %1").arg(quoted(image)));
        if (!m_loop.startsWith(QStringLiteral("/dev/loop")))
            return QStringLiteral("no free loop device");
        addUndo(QStringLiteral("losetup -d %1").arg(m_loop));
        addUndo(QStringLiteral("umount %1 || umount -l %1").arg(quoted(mountPoint())));
        m_path = m_checkPath = mountPoint();
        return mountImage();
    }

    QString mountImage()
    {
        QString command;
        switch (m_kind) {
        case ExFat:
            command = QStringLiteral("mount.exfat-fuse -o noatime %1 %2");
            break;
        case Fat32:
            command = QStringLiteral("fusefat -o rw+ %1 %2");
            break;
        case Ntfs:
            command = QStringLiteral("ntfs-3g %1 %2");
            break;
        default:
            command = QStringLiteral("mount %1 %2");
        }
        return sh(command.arg(m_loop, quoted(mountPoint())));
    }

    // Processes whose command line names this medium's loop device: a FUSE
    // server of it.
    QStringList serverPids() const
    {
        QStringList pids;
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly)
                && cmdline.readAll().split('\0').contains(m_loop.toLatin1()))
                pids << pid;
        }
        return pids;
    }

    static int freePort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        int port = 0;
        if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr *>(&address), size) == 0
            && ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        if (s >= 0)
            ::close(s);
        return port;
    }

    static bool listening(int port)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(quint16(port));
        const bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (s >= 0)
            ::close(s);
        return ok;
    }

    // The share: a small tmpfs as its disk, served by smbd on 127.0.0.1
    // alone with every file of its own under the temporary folder, to one
    // account (root, with a password of the test's) in a private user list.
    QString makeShare(int megabytes)
    {
        const QString share = m_root + QStringLiteral("/share");
        QDir(m_root).mkpath(QStringLiteral("share"));
        for (const char *dir : {"private", "lock", "state", "cache", "pid", "ncalrpc", "log", "home/.smb"})
            QDir(m_root).mkpath(QStringLiteral("smb/") + QLatin1String(dir));
        if (QString failed = sh(QStringLiteral("mount -t tmpfs -o size=%1M,mode=0777 qlp-share %2")
                                    .arg(megabytes)
                                    .arg(quoted(share)));
            !failed.isEmpty())
            return failed;
        addUndo(QStringLiteral("umount -l %1").arg(quoted(share)));
        m_port = freePort();
        const QString smb = m_root + QStringLiteral("/smb");
        QFile conf(smb + QStringLiteral("/smb.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write smb.conf");
        conf.write(QStringLiteral("[global]\n"
                                  "server role = standalone server\n"
                                  "interfaces = 127.0.0.1\nbind interfaces only = yes\n"
                                  "smb ports = %2\ndisable netbios = yes\nserver min protocol = SMB2\n"
                                  "private dir = %1/private\nlock directory = %1/lock\nstate directory = %1/state\n"
                                  "cache directory = %1/cache\npid directory = %1/pid\nncalrpc dir = %1/ncalrpc\n"
                                  "log file = %1/log/log.%m\nlog level = 1\n"
                                  "passdb backend = tdbsam:%1/private/passdb.tdb\n"
                                  "load printers = no\nprinting = bsd\nprintcap name = /dev/null\n"
                                  "disable spoolss = yes\nusershare path =\n"
                                  "[logs]\npath = %3\nread only = no\nvalid users = root\n")
                       .arg(smb)
                       .arg(m_port)
                       .arg(share)
                       .toUtf8());
        conf.close();
        if (QString failed = sh(QStringLiteral("printf '%s\\n%s\\n' %2 %2 | smbpasswd -c %1/smb.conf -s -a root")
                                    .arg(quoted(smb), kPassword));
            !failed.isEmpty())
            return failed;
        if (QString failed = startServer(); !failed.isEmpty())
            return failed;
        // Fixtures are made through the share, as a user copies logs onto it.
        QDir(m_root).mkpath(QStringLiteral("mnt"));
        m_checkPath = share;
        addUndo(QStringLiteral("umount %1 || umount -l %1").arg(quoted(mountPoint())));
        if (QString failed = mountClient(); !failed.isEmpty())
            return failed;
        if (!waitUntil([&] { return QFileInfo(m_path).isDir(); }))
            return QStringLiteral("the share did not show at %1").arg(m_path);
        return {};
    }

public:
    // A second client of the share at a mount point of its own, with its
    // own cache and state, as a second computer sees the share: the folder
    // the program works in there, in `path`. Shares only.
    QString mountSecondView(QString &path)
    {
        if (!isShare(m_kind))
            return QStringLiteral("only a share has a second view");
        const QString first = m_path;
        const QString firstHome = m_home;
        m_mountPoint = m_root + QStringLiteral("/mnt2");
        m_home = QStringLiteral("/home2");
        QDir(m_root).mkpath(QStringLiteral("mnt2"));
        QDir(m_root).mkpath(QStringLiteral("smb/home2/.smb"));
        addUndo(QStringLiteral("umount %1 || umount -l %1").arg(quoted(m_mountPoint)));
        const QString failed = mountClient();
        path = m_path;
        m_path = first;
        m_home = firstHome;
        m_mountPoint.clear();
        if (!failed.isEmpty())
            return failed;
        return waitUntil([&] { return QFileInfo(path).isDir(); }) ? QString()
                                                                 : QStringLiteral("the second view did not show");
    }

private:
    // The share's client, mounted at the mount point.
    QString mountClient()
    {
        const QString smb = m_root + QStringLiteral("/smb");
        if (m_kind == SmbNetfs) {
            const QString home = smb + m_home;
            QFile clientConf(home + QStringLiteral("/.smb/smb.conf"));
            QFile netfsConf(home + QStringLiteral("/.smb/smbnetfs.conf"));
            if (!clientConf.open(QIODevice::WriteOnly) || !netfsConf.open(QIODevice::WriteOnly))
                return QStringLiteral("cannot write the smbnetfs configuration");
            clientConf.write(QStringLiteral("[global]\nclient min protocol = SMB2\n"
                                            "lock directory = %1/lock\nstate directory = %1/state\n"
                                            "cache directory = %1/cache\nprivate dir = %1/private\n")
                                 .arg(home)
                                 .toUtf8());
            netfsConf.write(QStringLiteral("auth \"root\" \"%1\"\n").arg(kPassword).toUtf8());
            netfsConf.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            clientConf.close();
            netfsConf.close();
            if (QString failed = sh(QStringLiteral("smbnetfs %1 -o smb_query_browsers=false,use_libsecret=false,"
                                                   "smb_timeout=5000,log_file=%2/log/smbnetfs")
                                        .arg(quoted(mountPoint()), quoted(smb)),
                                    {QStringLiteral("HOME=") + home});
                !failed.isEmpty())
                return failed;
            m_path = mountPoint() + QStringLiteral("/127.0.0.1:%1/logs").arg(m_port);
        } else {
            const QString config = smb + QStringLiteral("/rclone.conf");
            QFile(config).open(QIODevice::WriteOnly);
            const QString obscured = shOut(QStringLiteral("rclone obscure %1").arg(kPassword));
            // --daemon: it returns once the mount is in place; its output
            // goes to its log, so that the caller does not wait on it.
            if (QString failed =
                    // Files written through the mount are cached until they
                    // are closed (as programs that write in place need);
                    // a server that is gone is given up on within seconds.
                    sh(QStringLiteral("rclone mount qlp:logs %1 --daemon --dir-cache-time 0s --vfs-cache-mode writes "
                                      "--contimeout 2s --timeout 10s --retries 1 --low-level-retries 1 "
                                      "--cache-dir %2/rclone --log-file %2/log/rclone </dev/null >/dev/null 2>&1")
                           .arg(quoted(mountPoint()), quoted(smb)),
                       {QStringLiteral("RCLONE_CONFIG=") + config, QStringLiteral("RCLONE_CONFIG_QLP_TYPE=smb"),
                        QStringLiteral("RCLONE_CONFIG_QLP_HOST=127.0.0.1"),
                        QStringLiteral("RCLONE_CONFIG_QLP_PORT=%1").arg(m_port),
                        QStringLiteral("RCLONE_CONFIG_QLP_USER=root"),
                        QStringLiteral("RCLONE_CONFIG_QLP_PASS=") + obscured});
                !failed.isEmpty())
                return failed;
            m_path = mountPoint();
        }
        return {};
    }

    QString startServer()
    {
        const QString smb = m_root + QStringLiteral("/smb");
        // A session of its own, so that the whole server (it forks a process
        // per client) stops with one signal to its group.
        const QString pidFile = smb + QStringLiteral("/server.pid");
        if (QString failed = sh(QStringLiteral("setsid smbd --foreground --no-process-group -s %1/smb.conf "
                                               "</dev/null >%1/log/smbd.out 2>&1 & echo $! > %2")
                                    .arg(quoted(smb), quoted(pidFile)));
            !failed.isEmpty())
            return failed;
        QFile pid(pidFile);
        m_serverPid = pid.open(QIODevice::ReadOnly) ? pid.readAll().trimmed().toInt() : 0;
        if (m_serverPid <= 0)
            return QStringLiteral("smbd did not start");
        addUndo(QStringLiteral("kill -TERM -%1").arg(m_serverPid));
        if (!waitUntil([&] { return listening(m_port); }))
            return QStringLiteral("smbd does not answer on 127.0.0.1:%1").arg(m_port);
        return {};
    }

    void stopServer()
    {
        if (m_serverPid > 0) {
            ::kill(-m_serverPid, SIGKILL);
            waitUntil([&] { return !listening(m_port); });
            m_serverPid = 0;
        }
    }

    static constexpr const char *kPassword = "qlp-test-7f3a";

    Kind m_kind = Ext4;
    QString m_root;
    QString m_path;
    QString m_checkPath;
    QString m_loop;
    QStringList m_undo;
    int m_watcher = -1;
    int m_port = 0;
    int m_serverPid = 0;
    int m_prefill = 0;
    // Where mountClient mounts and keeps its client's state, when not the
    // first client's.
    QString m_mountPoint;
    QString m_home = QStringLiteral("/home");
};
