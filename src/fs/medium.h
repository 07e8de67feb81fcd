#pragma once

#include <string>
#include <string_view>

// What tells a folder apart wherever its medium is mounted: the medium's own
// identity (the volume's UUID or serial number, or for a share its server and
// name) and the folder's path inside the medium. A stick mounted again at
// another path gives the same text; another stick mounted at the same path
// gives another. POSIX only.
namespace qlp::fs::medium {

// Empty where the medium cannot be told apart from another (its volume
// serial cannot be read, or the folder's mount is not found).
std::string identityOf(int folderFd, const std::string &folderPath);

// The volume's serial or UUID as written in the first 68 KiB of a block
// device holding ext2/3/4, XFS, Btrfs, FAT12/16/32, exFAT or NTFS, as
// lowercase hex; empty for anything else.
std::string volumeSerial(std::string_view head);

} // namespace qlp::fs::medium
