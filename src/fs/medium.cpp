#include "medium.h"

#include "posixfd.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace qlp::fs::medium {

namespace {

// Where each file system keeps its serial, read from the volume's first
// sectors: a 68 KiB head holds every one (Btrfs's superblock is at 64 KiB).
constexpr std::size_t kHeadBytes = 68 * 1024;

std::string hexOf(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text += kHex[(unsigned char)c >> 4];
        text += kHex[(unsigned char)c & 15];
    }
    return text;
}

bool has(std::string_view head, std::size_t at, std::string_view magic)
{
    return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
}

// Serials that are all zero tell nothing.
std::string serialAt(std::string_view head, std::size_t at, std::size_t size)
{
    if (head.size() < at + size)
        return {};
    const std::string_view bytes = head.substr(at, size);
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; }))
        return {};
    return hexOf(bytes);
}

// /proc/self/mountinfo writes a space, tab, newline and backslash in a path
// as an octal escape.
std::string unescape(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()
            && std::all_of(text.begin() + long(i) + 1, text.begin() + long(i) + 4, [](char c) { return c >= '0' && c <= '7'; })) {
            out += char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Mount
{
    std::string root;       // the mounted folder's path inside its file system
    std::string mountPoint; // where it is mounted
    std::string type;
    std::string source;
};

// The mount of device `dev` whose mount point holds `path`, the deepest if
// several do.
std::optional<Mount> mountOf(dev_t dev, const std::string &path)
{
    const std::string device = std::to_string(major(dev)) + ':' + std::to_string(minor(dev));
    std::ifstream mounts("/proc/self/mountinfo");
    std::optional<Mount> best;
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        if (!(fields >> id >> parent >> numbers >> root >> point) || numbers != device)
            continue;
        const auto dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        std::istringstream rest(line.substr(dash + 3));
        Mount mount{unescape(root), unescape(point), {}, {}};
        rest >> mount.type >> mount.source;
        mount.source = unescape(mount.source);
        const bool holds = mount.mountPoint == "/" || path == mount.mountPoint
            || (path.size() > mount.mountPoint.size() && path.compare(0, mount.mountPoint.size(), mount.mountPoint) == 0
                && path[mount.mountPoint.size()] == '/');
        if (holds && (!best || mount.mountPoint.size() >= best->mountPoint.size()))
            best = mount;
    }
    return best;
}

// The UUID udev names the device by, if it does; else the serial read from
// the device itself (which needs read access to it).
std::string serialOfDevice(const std::string &source)
{
    std::error_code ec;
    const auto device = std::filesystem::canonical(source, ec);
    if (ec)
        return {};
    for (std::filesystem::directory_iterator it("/dev/disk/by-uuid", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        if (std::filesystem::canonical(it->path(), linkError) == device && !linkError)
            return it->path().filename().string();
    }
    posix::Fd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid())
        return {};
    std::string head(kHeadBytes, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        const ssize_t n = ::pread(fd.get(), head.data() + got, head.size() - got, off_t(got));
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    head.resize(got);
    return volumeSerial(head);
}

bool isShareType(const std::string &type)
{
    static const std::array<std::string_view, 8> kShares = {"cifs", "smb3", "nfs", "nfs4", "fuse.smbnetfs",
                                                            "fuse.rclone", "fuse.sshfs", "9p"};
    return std::find(kShares.begin(), kShares.end(), type) != kShares.end();
}

} // namespace

std::string volumeSerial(std::string_view head)
{
    // ext2/3/4: the superblock at 1 KiB, its magic 0xEF53 at 56, the UUID at 104.
    if (has(head, 1024 + 56, std::string_view("\x53\xEF", 2)))
        return serialAt(head, 1024 + 104, 16);
    if (has(head, 0, "XFSB"))
        return serialAt(head, 32, 16);
    if (has(head, 65536 + 64, "_BHRfS_M"))
        return serialAt(head, 65536 + 32, 16);
    if (has(head, 3, "NTFS    "))
        return serialAt(head, 0x48, 8);
    if (has(head, 3, "EXFAT   "))
        return serialAt(head, 100, 4);
    // FAT: the boot sector ends in 55 AA; FAT32 names itself at 82, FAT12
    // and FAT16 at 54.
    if (!has(head, 510, std::string_view("\x55\xAA", 2)))
        return {};
    if (has(head, 82, "FAT32"))
        return serialAt(head, 0x43, 4);
    if (has(head, 54, "FAT1"))
        return serialAt(head, 0x27, 4);
    return {};
}

std::string identityOf(int folderFd, const std::string &folderPath)
{
    struct stat st;
    if (::fstat(folderFd, &st) != 0)
        return {};
    // The path the kernel knows the folder by, links resolved.
    std::string path = folderPath;
    std::array<char, PATH_MAX> target;
    const std::string self = "/proc/self/fd/" + std::to_string(folderFd);
    if (const ssize_t n = ::readlink(self.c_str(), target.data(), target.size()); n > 0 && std::size_t(n) < target.size())
        path.assign(target.data(), std::size_t(n));
    const auto mount = mountOf(st.st_dev, path);
    if (!mount)
        return {};
    std::string volume;
    if (mount->source.rfind("/dev/", 0) == 0)
        volume = serialOfDevice(mount->source);
    else if (isShareType(mount->type))
        volume = mount->type + ':' + mount->source;
    if (volume.empty())
        return {};
    const std::string inside = mount->mountPoint == "/" ? path : path.substr(mount->mountPoint.size());
    std::string within = mount->root == "/" ? inside : mount->root + inside;
    if (within.empty())
        within = "/";
    return volume + '|' + within;
}

} // namespace qlp::fs::medium
