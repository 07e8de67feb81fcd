// slowfs: mirrors a folder at a mount point and answers every request only
// after a set delay, the way a network share pays a round trip for each
// open, read and close. Requests are served by many threads at once, so
// parallel callers wait one delay, not one each.
//
// Usage: slowfs [--delay-ms N] [--stall] [--no-rename-flags] [--no-links]
//               [--no-symlinks] [--cache-s N] [FUSE options] SOURCE MOUNTPOINT
// The --no-… options refuse what vfat, exFAT or a share without Unix
// extensions lacks, as those file systems refuse it.
// SIGUSR1 stalls every request until SIGUSR2 (a share that stops answering).
#define FUSE_USE_VERSION 312

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Options
{
    double delayMs = 1.0;
    double cacheSeconds = 1.0;
    int stall = 0;
    int noRenameFlags = 0;
    int noLinks = 0;
    int noSymlinks = 0;
    char *source = nullptr;
};

Options g_options;
int g_source = -1;
std::atomic<bool> g_stalled{false};

void nap(double ms)
{
    if (ms <= 0)
        return;
    timespec wait{};
    wait.tv_sec = time_t(ms / 1000.0);
    wait.tv_nsec = long(std::fmod(ms, 1000.0) * 1e6);
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
    }
}

bool unmounting()
{
    const fuse_context *context = fuse_get_context();
    return context && context->fuse && fuse_session_exited(fuse_get_session(context->fuse));
}

// Every request pays this before it is served. A stalled request gives up
// with EINTR when its caller is interrupted (killed, say), so that a stalled
// share never leaves a process that cannot be ended.
int roundTrip()
{
    while (g_stalled.load() && !unmounting()) {
        if (fuse_interrupted())
            return -EINTR;
        nap(10);
    }
    nap(g_options.delayMs);
    return 0;
}

// The kernel hands us paths from the mount's root; we serve them relative to
// the source folder, which we keep open so the mount may cover it.
const char *rel(const char *path)
{
    while (*path == '/')
        ++path;
    return *path ? path : ".";
}

int result(int rc)
{
    return rc < 0 ? -errno : rc;
}

// By name even where a handle is given: a folder's handle is not a plain descriptor.
int fsGetattr(const char *path, struct stat *st, fuse_file_info *)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    return result(::fstatat(g_source, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

int fsAccess(const char *path, int mask)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    return result(::faccessat(g_source, rel(path), mask, AT_SYMLINK_NOFOLLOW));
}

int fsReadlink(const char *path, char *buffer, size_t size)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    const ssize_t got = ::readlinkat(g_source, rel(path), buffer, size - 1);
    if (got < 0)
        return -errno;
    buffer[got] = '\0';
    return 0;
}

int fsOpendir(const char *path, fuse_file_info *fi)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    const int fd = ::openat(g_source, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    fi->fh = reinterpret_cast<uintptr_t>(dir);
    return 0;
}

// Entries go out with their offsets, so that each batch the kernel asks for
// is a request of its own and pays its round trip, as a share's listing does.
int fsReaddir(const char *, void *buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info *fi,
              fuse_readdir_flags)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    DIR *dir = reinterpret_cast<DIR *>(fi->fh);
    ::seekdir(dir, offset);
    while (const dirent *entry = ::readdir(dir)) {
        struct stat st{};
        st.st_ino = entry->d_ino;
        st.st_mode = mode_t(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &st, entry->d_off, fuse_fill_dir_flags(0)))
            break;
    }
    return 0;
}

int fsReleasedir(const char *, fuse_file_info *fi)
{
    roundTrip(); // the handle goes whatever the caller does
    ::closedir(reinterpret_cast<DIR *>(fi->fh));
    return 0;
}

int fsMknod(const char *path, mode_t mode, dev_t device)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    return result(::mknodat(g_source, rel(path), mode, device));
}

int fsMkdir(const char *path, mode_t mode)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    return result(::mkdirat(g_source, rel(path), mode));
}

int fsUnlink(const char *path)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    return result(::unlinkat(g_source, rel(path), 0));
}

int fsRmdir(const char *path)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    return result(::unlinkat(g_source, rel(path), AT_REMOVEDIR));
}

int fsSymlink(const char *target, const char *path)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    if (g_options.noSymlinks)
        return -EPERM;
    return result(::symlinkat(target, g_source, rel(path)));
}

int fsRename(const char *from, const char *to, unsigned int flags)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    if (flags && g_options.noRenameFlags)
        return -EINVAL;
    return result(int(::syscall(SYS_renameat2, g_source, rel(from), g_source, rel(to), flags)));
}

int fsLink(const char *from, const char *to)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    if (g_options.noLinks)
        return -EPERM;
    return result(::linkat(g_source, rel(from), g_source, rel(to), 0));
}

int fsChmod(const char *path, mode_t mode, fuse_file_info *)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    return result(::fchmodat(g_source, rel(path), mode, 0));
}

int fsChown(const char *path, uid_t uid, gid_t gid, fuse_file_info *)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    return result(::fchownat(g_source, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int fsTruncate(const char *path, off_t size, fuse_file_info *fi)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    if (fi)
        return result(::ftruncate(int(fi->fh), size));
    const int fd = ::openat(g_source, rel(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int rc = result(::ftruncate(fd, size));
    ::close(fd);
    return rc;
}

int fsUtimens(const char *path, const timespec times[2], fuse_file_info *)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    return result(::utimensat(g_source, rel(path), times, AT_SYMLINK_NOFOLLOW));
}

int openAsAsked(const char *path, mode_t mode, fuse_file_info *fi)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    const int fd = ::openat(g_source, rel(path), fi->flags | O_CLOEXEC, mode);
    if (fd < 0)
        return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}

int fsCreate(const char *path, mode_t mode, fuse_file_info *fi)
{
    return openAsAsked(path, mode, fi);
}

int fsOpen(const char *path, fuse_file_info *fi)
{
    return openAsAsked(path, 0, fi);
}

int fsRead(const char *, char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    const ssize_t got = ::pread(int(fi->fh), buffer, size, offset);
    return got < 0 ? -errno : int(got);
}

int fsWrite(const char *, const char *buffer, size_t size, off_t offset, fuse_file_info *fi)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    const ssize_t put = ::pwrite(int(fi->fh), buffer, size, offset);
    return put < 0 ? -errno : int(put);
}

int fsStatfs(const char *path, struct statvfs *st)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    const int fd = ::openat(g_source, rel(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    const int rc = result(::fstatvfs(fd, st));
    ::close(fd);
    return rc;
}

// close() waits for this answer, so a share's close costs a round trip here too.
int fsFlush(const char *, fuse_file_info *fi)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    return result(::close(::dup(int(fi->fh))));
}

int fsRelease(const char *, fuse_file_info *fi)
{
    roundTrip(); // the handle goes whatever the caller does
    ::close(int(fi->fh));
    return 0;
}

int fsFsync(const char *, int dataOnly, fuse_file_info *fi)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    return result(dataOnly ? ::fdatasync(int(fi->fh)) : ::fsync(int(fi->fh)));
}

int fsFsyncdir(const char *, int dataOnly, fuse_file_info *fi)
{
    if (const int interrupted = roundTrip())
        return interrupted;
    const int fd = ::dirfd(reinterpret_cast<DIR *>(fi->fh));
    return result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

void *fsInit(fuse_conn_info *conn, fuse_config *config)
{
    // Names and attributes are remembered for a while, as a share's client does.
    config->entry_timeout = g_options.cacheSeconds;
    config->attr_timeout = g_options.cacheSeconds;
    config->negative_timeout = g_options.cacheSeconds;
    config->use_ino = 1;
    // File data is not: every open reads again from the share.
    config->kernel_cache = 0;
    config->auto_cache = 0;
    // Let many reads be in flight at once instead of the kernel's default dozen.
    conn->max_background = 64;
    conn->congestion_threshold = 48;
    return nullptr;
}

fuse_operations operations()
{
    fuse_operations ops{};
    ops.getattr = fsGetattr;
    ops.readlink = fsReadlink;
    ops.mknod = fsMknod;
    ops.mkdir = fsMkdir;
    ops.unlink = fsUnlink;
    ops.rmdir = fsRmdir;
    ops.symlink = fsSymlink;
    ops.rename = fsRename;
    ops.link = fsLink;
    ops.chmod = fsChmod;
    ops.chown = fsChown;
    ops.truncate = fsTruncate;
    ops.open = fsOpen;
    ops.read = fsRead;
    ops.write = fsWrite;
    ops.statfs = fsStatfs;
    ops.flush = fsFlush;
    ops.release = fsRelease;
    ops.fsync = fsFsync;
    ops.opendir = fsOpendir;
    ops.readdir = fsReaddir;
    ops.releasedir = fsReleasedir;
    ops.fsyncdir = fsFsyncdir;
    ops.init = fsInit;
    ops.access = fsAccess;
    ops.create = fsCreate;
    ops.utimens = fsUtimens;
    return ops;
}

enum Key { kHelp, kDelay, kCache };

const fuse_opt kOptionSpecs[] = {
    FUSE_OPT_KEY("--delay-ms ", kDelay),
    FUSE_OPT_KEY("--delay-ms=", kDelay),
    FUSE_OPT_KEY("--cache-s ", kCache),
    FUSE_OPT_KEY("--cache-s=", kCache),
    {"--stall", offsetof(Options, stall), 1},
    {"--no-rename-flags", offsetof(Options, noRenameFlags), 1},
    {"--no-links", offsetof(Options, noLinks), 1},
    {"--no-symlinks", offsetof(Options, noSymlinks), 1},
    FUSE_OPT_KEY("-h", kHelp),
    FUSE_OPT_KEY("--help", kHelp),
    FUSE_OPT_END,
};

void usage(const char *program)
{
    std::printf("usage: %s [options] SOURCE MOUNTPOINT\n"
                "  --delay-ms N        delay of every request in milliseconds, fractions allowed (default 1)\n"
                "  --cache-s N         how long the kernel may keep names and attributes (default 1)\n"
                "  --stall             start stalled: requests wait until SIGUSR2 (SIGUSR1 stalls again)\n"
                "  --no-rename-flags   rename with flags (such as no-replace) fails with EINVAL\n"
                "  --no-links          hard links fail with EPERM\n"
                "  --no-symlinks       symbolic links fail with EPERM\n"
                "  -f                  stay in the foreground\n"
                "  -o OPTION           a FUSE mount option\n",
                program);
}

// A number from `text`, or -1 when it is not a non-negative number.
double parseAmount(const char *text)
{
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0 && std::isfinite(value) ? value : -1;
}

int takeOption(void *data, const char *arg, int key, fuse_args *)
{
    auto *options = static_cast<Options *>(data);
    switch (key) {
    case kDelay:
    case kCache: {
        // FUSE hands over the option and its value joined, with or without the '='.
        const char *value = arg + std::strlen(key == kDelay ? "--delay-ms" : "--cache-s");
        if (*value == '=')
            ++value;
        const double amount = parseAmount(value);
        if (amount < 0) {
            std::fprintf(stderr, "slowfs: not a number of %s: %s\n", key == kDelay ? "milliseconds" : "seconds",
                         value);
            return -1;
        }
        (key == kDelay ? options->delayMs : options->cacheSeconds) = amount;
        return 0;
    }
    case kHelp:
        usage("slowfs");
        std::exit(0);
    case FUSE_OPT_KEY_NONOPT:
        if (!options->source) {
            options->source = ::strdup(arg);
            return 0;
        }
        return 1; // the mount point, for FUSE
    default:
        return 1;
    }
}

void onStallSignal(int signal)
{
    g_stalled.store(signal == SIGUSR1);
}

void installStallSignals()
{
    struct sigaction action{};
    action.sa_handler = onStallSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
    ::sigaction(SIGUSR2, &action, nullptr);
}

int serve(fuse_args &args, const fuse_cmdline_opts &cmdline)
{
    const fuse_operations ops = operations();
    fuse *fs = fuse_new(&args, &ops, sizeof ops, nullptr);
    if (!fs)
        return 1;
    int rc = 1;
    if (fuse_mount(fs, cmdline.mountpoint) == 0) {
        fuse_session *session = fuse_get_session(fs);
        if (fuse_set_signal_handlers(session) == 0) {
            installStallSignals();
            // Returns in the parent only once the mount is there.
            fuse_daemonize(cmdline.foreground);
            fuse_loop_config *loop = fuse_loop_cfg_create();
            fuse_loop_cfg_set_max_threads(loop, cmdline.max_threads);
            rc = cmdline.singlethread ? fuse_loop(fs) : fuse_loop_mt(fs, loop);
            fuse_loop_cfg_destroy(loop);
            fuse_remove_signal_handlers(session);
        }
        fuse_unmount(fs);
    }
    fuse_destroy(fs);
    return rc == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    if (fuse_opt_parse(&args, &g_options, kOptionSpecs, takeOption) != 0)
        return 2;
    // Defaults first, so that the caller's own -o options win.
    fuse_opt_insert_arg(&args, 1, "-odefault_permissions,fsname=slowfs,max_threads=64");

    fuse_cmdline_opts cmdline{};
    if (fuse_parse_cmdline(&args, &cmdline) != 0)
        return 2;
    if (!g_options.source || !cmdline.mountpoint) {
        usage(argv[0]);
        return 2;
    }
    g_source = ::open(g_options.source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_source < 0) {
        std::fprintf(stderr, "slowfs: cannot open the source folder %s: %s\n", g_options.source,
                     std::strerror(errno));
        return 1;
    }
    g_stalled.store(g_options.stall != 0);
    const int rc = serve(args, cmdline);
    ::close(g_source);
    std::free(g_options.source);
    std::free(cmdline.mountpoint);
    fuse_opt_free_args(&args);
    return rc;
}
