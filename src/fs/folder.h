#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <memory>
#include <optional>
#include <vector>

// The file layer: one folder, opened once, and what the program does to the
// files in it. Standard C++ only; one source file per system. Names are the
// system's own (bytes on POSIX, UTF-16 on Windows), so every file that can be
// listed can be read and renamed, whatever its name's encoding.
namespace qlp::fs {

using Name = std::filesystem::path;

// Why an operation failed, in categories the window turns into words.
enum class Error {
    None,
    NotFound,      // the file or folder is not there
    Exists,        // the new name is taken
    NotRegular,    // a folder, pipe, device or link, not an ordinary file
    AccessDenied,
    ReadOnly,      // a read-only folder or medium
    InUse,         // locked by another program
    DiskFull,
    FolderFull,    // the folder holds no more names (a FAT root folder), though the disk has room
    NoSafeRename,  // the file system cannot add the name without risking another file
    Changed,       // not the file that was expected: changed or replaced meanwhile
    Misplaced,     // another file slipped under the old name and was moved; it could not go back
    IoError,
    NameTooLong,
    Other,
};

struct Failure
{
    Error error = Error::None;
    long code = 0; // the system's own error number, for words about an Other
    // Whether the call did what it was asked.
    bool ok() const { return error == Error::None; }
};

// What tells one file from another on the same system.
struct FileId
{
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId &) const = default;
};

// What a file looks like from outside: a change of content shows here.
struct FileState
{
    FileId id;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; // since the system's epoch; only compared
    bool regular = false;
    bool operator==(const FileState &) const = default;
};

// A folder's files, their names one after another in one buffer: a folder of
// 250,000 files is held in a few megabytes, not in an allocation per name.
class Listing
{
public:
    using NameView = std::basic_string_view<Name::value_type>;

    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    NameView nativeName(std::size_t index) const
    {
        const Item &item = m_items[index];
        return NameView(m_names).substr(item.offset, item.length);
    }
    Name name(std::size_t index) const { return Name(Name::string_type(nativeName(index))); }
    // False for pipes, sockets, devices and dangling links.
    bool regular(std::size_t index) const { return m_items[index].regular; }

    void clear();
    // Room for `count` names of `units` characters in all.
    void reserve(std::size_t count, std::size_t units);
    void add(NameView name, bool regular);
    // Byte order on POSIX, UTF-16 code units on Windows.
    void sort();
    // Once sorted.
    bool contains(NameView name) const;

private:
    struct Item
    {
        std::uint32_t offset = 0;
        std::uint32_t length : 31;
        std::uint32_t regular : 1;
    };
    Name::string_type m_names;
    std::vector<Item> m_items;
};

// How a rename was carried out, from best to last resort.
enum class RenameMethod {
    None,
    Move,       // one atomic step that never replaces a file
    LinkUnlink, // a second name, then the old one removed
    Placeholder, // the new name reserved by a placeholder of ours, then the file moved over it
};

// What a rename did.
struct Renamed
{
    Failure failure;
    // How, when done; None otherwise.
    RenameMethod method = RenameMethod::None;
    // What the new name holds after the move, as the last look found it:
    // when done or Misplaced, and where the look told.
    std::optional<FileState> now;
    // The file was let go and moved by its name.
    bool letGo = false;
    bool ok() const { return failure.ok(); }
    static Renamed failedWith(Failure failure) { return {failure, RenameMethod::None, std::nullopt, false}; }
};

// A file opened for reading, relative to its folder. It never blocks on a
// pipe and is closed when destroyed.
class OpenFile
{
public:
    virtual ~OpenFile() = default;
    // Up to maxBytes into buffer: the count read, 0 at the end, -1 on an error.
    virtual std::int64_t read(char *buffer, std::int64_t maxBytes) = 0;
    // Reads from the start again.
    virtual bool rewind() = 0;
    virtual std::optional<FileState> state() const = 0;
};

class Folder
{
public:
    virtual ~Folder() = default;

    // Opens the folder once; every later call acts on that same folder, even
    // when its path comes to name another one (a share mounted anew).
    static std::unique_ptr<Folder> open(const std::filesystem::path &path, Failure *why = nullptr);

    virtual FileId id() const = 0;

    // The folder's files in name order (byte order on POSIX, UTF-16 code
    // units on Windows): system files in, hidden files and subfolders out.
    // Pipes, sockets, devices and dangling links are told apart without
    // opening them.
    virtual Failure list(Listing &listing) const = 0;

    // Opens a file for reading. With followLinks false, anything but a
    // regular file (a link too) is refused as NotRegular. With followLinks
    // true the caller has told files apart by the listing; what cannot block
    // may still open (a pipe opens without waiting for a writer).
    virtual std::unique_ptr<OpenFile> openFile(const Name &name, Failure *why,
                                               bool followLinks = true) const = 0;


    // Gives the file `file`, open and found under `from`, the name `to` in
    // this folder without ever replacing a file: a taken name fails with
    // Exists and changes nothing. The caller keeps the file open from its
    // check until after the move: an open file keeps its identity, where a
    // closed one may not (FAT and exFAT number a file anew once the system
    // lets go of it). If another file is under `from`, nothing is renamed
    // and the result is Changed; if another slipped in at the last moment
    // and was moved, it is put back, or, where its old name was taken
    // meanwhile, the result is Misplaced and it stays under `to`. The file
    // keeps its content, identity, owner, mode, times and other links,
    // whatever the method; a program writing to it writes on into the
    // renamed file.
    //
    // Where the file system will not move a file while it is open, not even
    // for the program that holds it (some SMB clients answer "busy"), and
    // where `file` is null, the file is let go (`file` reset) and the one
    // under `from` is looked at right before and moved by name: the result
    // says `letGo`, and the caller judges what is under `to` afterwards by
    // what it holds. The same for every system (folder.cpp).
    Renamed rename(const Name &from, const Name &to, std::unique_ptr<OpenFile> &file);

    // The two ways each system renames, which rename() chooses between: the
    // file held open, and the file under `from`, not held. A system whose
    // moves of a held file are refused as busy answers InUse.
    virtual Renamed renameHeld(const Name &from, const Name &to, const OpenFile &file) = 0;
    virtual Renamed renameClosed(const Name &from, const Name &to) = 0;

    // Whether names that differ only in letter case name one file here
    // (FAT, exFAT, NTFS as Windows sees it, SMB): judged by what the file
    // system answers, not by its kind.
    virtual bool ignoresCase() const = 0;

    // Puts the folder's names on disk.
    virtual Failure flush() = 0;

    // Ends a run of renames: its record, if it made one, goes. A rename
    // after this starts a new record.
    virtual void endRenames() = 0;

    // Clears what an interrupted earlier run of this program on this machine
    // left in this folder, and only what is provably its own: a placeholder
    // whose exact content (or link text) carries the random token of the run
    // that recorded it, and a second name that run recorded making, still
    // beside the first. Each is checked right before it is removed. The
    // records are kept outside the folder, private to the user, so that no
    // file in the folder can claim to be one; a run still going keeps its
    // own. Returns how many leftovers were cleared.
    virtual int healLeftovers() = 0;

    // A file of another program that a rename or a clearing found under a
    // name this program had set aside and could not give its old name back
    // (taken again meanwhile): it was given the visible name `now` (or, where
    // even that failed, `now` is the name it is still under).
    struct Displaced
    {
        Name was;
        Name now;
    };
    // Those found since the last call, each once.
    virtual std::vector<Displaced> takeDisplaced() { return {}; }
};

// The name an earlier version of this program gave its lock in a folder:
// ".qlp-", 16 lowercase hex digits, then ".lock". Such a file is hidden from
// listings on every system, and never removed: what it holds cannot prove
// that it is ours.
bool isPrivateName(const Name &name);

} // namespace qlp::fs
