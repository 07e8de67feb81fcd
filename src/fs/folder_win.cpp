#include "folder.h"
#include "folder_p.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

// Files are opened and renamed relative to the folder's own handle (the
// native calls take a root directory; the Win32 ones only take full paths),
// so that the folder stays the one opened and no path ever meets MAX_PATH.
//
// In this file, in order:
// 1. what each Windows error means (errorFor), and a file's identity;
// 2. names: plain names only, long paths in their \\?\ form;
// 3. a file opened for reading;
// 4. the folder: listing, opening, the rename by handle (and by name where
//    the file system has no rename by handle), the flush;
// 5. opening the folder.
// Windows renames never need a second name or a placeholder: a rename that
// never replaces (by handle, else by name) is had on every file system it
// mounts.

namespace qlp::fs {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t kListBufferBytes = 64 * 1024;

// Reparse tags of files that hold no data of their own: sockets, and the
// pipes, devices and links of the subsystem for Linux (which Windows cannot
// follow).
constexpr DWORD kTagAfUnix = 0x80000023;
constexpr DWORD kTagLxFifo = 0x80000024;
constexpr DWORD kTagLxChr = 0x80000025;
constexpr DWORD kTagLxBlk = 0x80000026;
constexpr DWORD kTagLxSymlink = 0xA000001D;

class Handle
{
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~Handle() { reset(); }
    Handle(Handle &&other) noexcept : m_h(std::exchange(other.m_h, INVALID_HANDLE_VALUE)) {}
    Handle &operator=(Handle &&other) noexcept
    {
        reset(std::exchange(other.m_h, INVALID_HANDLE_VALUE));
        return *this;
    }
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
    void reset(HANDLE h = INVALID_HANDLE_VALUE)
    {
        if (valid())
            CloseHandle(m_h);
        m_h = h;
    }

private:
    HANDLE m_h;
};

Error errorFor(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DELETE_PENDING:
    case ERROR_DIRECTORY:
        return Error::NotFound;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return Error::Exists;
    case ERROR_CANT_ACCESS_FILE:
        return Error::NotRegular;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NETWORK_ACCESS_DENIED:
        return Error::AccessDenied;
    case ERROR_WRITE_PROTECT:
        return Error::ReadOnly;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return Error::InUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return Error::DiskFull;
    case ERROR_NOT_SAME_DEVICE:
        return Error::NoSafeRename;
    case ERROR_FILENAME_EXCED_RANGE:
        return Error::NameTooLong;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_SEM_TIMEOUT:
        return Error::IoError;
    }
    return Error::Other;
}

Failure failure(DWORD code)
{
    return {errorFor(code), long(code)};
}

Failure lastFailure()
{
    return failure(GetLastError());
}

Failure failure(NTSTATUS status)
{
    // A file deleted while another handle is open lingers until that handle
    // closes; for the program it is gone.
    constexpr NTSTATUS kDeletePending = NTSTATUS(0xC0000056);
    return failure(status == kDeletePending ? DWORD(ERROR_DELETE_PENDING) : RtlNtStatusToDosError(status));
}

FileId identityOf(const BY_HANDLE_FILE_INFORMATION &info)
{
    return {info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A file deleted while handles are open keeps its name until they close.
bool isDeletePending(HANDLE h)
{
    FILE_STANDARD_INFO info{};
    return GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info) && info.DeletePending;
}

// What the listing can tell from attributes alone: a link to a file counts as
// a file (opening it finds out), a socket or device does not.
bool looksRegular(DWORD attributes, DWORD reparseTag)
{
    if (attributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY))
        return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    switch (reparseTag) {
    case IO_REPARSE_TAG_MOUNT_POINT:
    case kTagAfUnix:
    case kTagLxFifo:
    case kTagLxChr:
    case kTagLxBlk:
    case kTagLxSymlink:
        return false;
    }
    return true;
}

// A name of a file in this folder, never a path into another one.
bool isPlainName(const Name &name)
{
    const std::wstring &text = name.native();
    return !text.empty() && text != L"." && text != L".."
        && text.find_first_of(L"\\/:") == std::wstring::npos;
}

// The folder's path in the form that passes every length limit:
// "\\?\C:\..." or "\\?\UNC\server\share\...".
std::wstring longForm(const std::wstring &path)
{
    if (path.starts_with(LR"(\\?\)") || path.starts_with(LR"(\\.\)"))
        return path;
    std::wstring full(GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return LR"(\\?\)" + path;
    full.resize(length);
    if (full.starts_with(LR"(\\)"))
        return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

// The long form keeping the dots and blanks that end the path's last name,
// which the system's own rewriting drops (C:\Logs\trail. names C:\Logs\trail);
// empty when the path has none to keep. A folder made elsewhere (a Linux
// disk, an unpacked archive) may carry them in its name.
std::wstring exactLongForm(const std::wstring &path, const std::wstring &full)
{
    std::wstring text = path;
    while (!text.empty() && (text.back() == L'\\' || text.back() == L'/'))
        text.pop_back();
    const std::size_t start = text.find_last_of(L"\\/:") + 1; // npos + 1 is 0
    const std::wstring last = text.substr(start);
    const std::size_t kept = last.find_last_not_of(L". ");
    // "." and ".." name folders, not names ending in dots.
    if (kept == std::wstring::npos || kept + 1 == last.size())
        return {};
    const std::wstring tail = last.substr(kept + 1);
    std::wstring exact = full;
    while (exact.size() > 4 && exact.back() == L'\\')
        exact.pop_back();
    if (exact.ends_with(tail))
        return {};
    return exact + tail;
}

std::optional<FileState> stateOfHandle(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info))
        return std::nullopt;
    FileState state;
    state.id = identityOf(info);
    state.size = (std::int64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::int64_t ticks = (std::int64_t(info.ftLastWriteTime.dwHighDateTime) << 32)
        | info.ftLastWriteTime.dwLowDateTime;
    state.modifiedNs = ticks * 100;
    state.regular = !(info.dwFileAttributes
                      & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
    return state;
}

class WinOpenFile final : public OpenFile
{
public:
    explicit WinOpenFile(Handle h) : m_h(std::move(h)) {}

    std::int64_t read(char *buffer, std::int64_t maxBytes) override
    {
        DWORD got = 0;
        const DWORD want = DWORD(std::clamp<std::int64_t>(maxBytes, 0, 1 << 30));
        if (!ReadFile(m_h.get(), buffer, want, &got, nullptr))
            return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
        return got;
    }

    bool rewind() override
    {
        return SetFilePointerEx(m_h.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN);
    }

    std::optional<FileState> state() const override { return stateOfHandle(m_h.get()); }

    HANDLE handle() const { return m_h.get(); }

private:
    Handle m_h;
};

class WinFolder final : public Folder
{
public:
    WinFolder(Handle dir, std::wstring path, FileId id, bool canFlush)
        : m_dir(std::move(dir)), m_path(std::move(path)), m_id(id), m_canFlush(canFlush)
    {
    }

    FileId id() const override { return m_id; }

    Failure list(Listing &listing) const override
    {
        const Failure why = detail::patiently([&] {
            listing.clear();
            return forEachFile([&](const FILE_ID_BOTH_DIR_INFO &info, Name name) {
                if ((info.FileAttributes & FILE_ATTRIBUTE_HIDDEN) || isPrivateName(name))
                    return;
                listing.add(name.native(), looksRegular(info.FileAttributes, info.EaSize));
            });
        });
        // Wide strings compare by code unit: the order the listing promises.
        listing.sort();
        return why;
    }

    std::unique_ptr<OpenFile> openFile(const Name &name, Failure *why, bool followLinks) const override
    {
        Failure local;
        Failure &result = why ? *why : local;
        result = {};
        Handle h = openHere(name, FILE_READ_DATA | FILE_READ_ATTRIBUTES, kShareAll,
                            FILE_SEQUENTIAL_ONLY | (followLinks ? 0 : FILE_OPEN_REPARSE_POINT), result);
        if (!h.valid())
            return nullptr;
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(h.get(), &info)) {
            result = lastFailure();
            return nullptr;
        }
        if (GetFileType(h.get()) != FILE_TYPE_DISK
            || (info.dwFileAttributes
                & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT))) {
            result = {Error::NotRegular, 0};
            return nullptr;
        }
        return std::make_unique<WinOpenFile>(std::move(h));
    }

    // What `name` holds now, links not followed.
    std::optional<FileState> stateOf(const Name &name, Failure *why) const
    {
        Failure local;
        Failure &result = why ? *why : local;
        result = {};
        Handle h = openHere(name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN_REPARSE_POINT, result);
        if (!h.valid())
            return std::nullopt;
        auto state = stateOfHandle(h.get());
        if (!state)
            result = lastFailure();
        return state;
    }

    Renamed renameHeld(const Name &from, const Name &to, const OpenFile &file) override
    {
        if (!isPlainName(to) || !isPlainName(from))
            return Renamed::failedWith(failure(DWORD(ERROR_INVALID_NAME)));
        const auto opened = file.state();
        if (!opened)
            return Renamed::failedWith(lastFailure());
        const FileId expected = opened->id;
        Failure why;
        // The handle that renames is the file checked: no other can slip in.
        Handle source = openHere(from, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN_REPARSE_POINT, why);
        if (!source.valid())
            return Renamed::failedWith(why);
        const auto found = stateOfHandle(source.get());
        if (!found)
            return Renamed::failedWith(lastFailure());
        if (const Failure changed = detail::expectFile(*found, expected); !changed.ok())
            return Renamed::failedWith(changed);
        if (isDeletePending(source.get()))
            return Renamed::failedWith(failure(DWORD(ERROR_DELETE_PENDING)));
        const NTSTATUS status = renameHandle(source.get(), to);
        if (NT_SUCCESS(status)) {
            const auto now = stateOfHandle(source.get());
            return {{}, RenameMethod::Move, now ? *now : *found, false};
        }
        const DWORD code = RtlNtStatusToDosError(status);
        if (code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_PARAMETER && code != ERROR_INVALID_FUNCTION)
            return Renamed::failedWith(failure(code));
        // A file system that cannot rename by handle: by name, still never
        // replacing, and checked afterwards: the check above was only as
        // good as the moment.
        source.reset();
        if (!MoveFileExW(pathOf(from).c_str(), pathOf(to).c_str(), 0))
            return Renamed::failedWith(lastFailure());
        FileState seen = *found;
        const Failure settled = detail::settleMove(stateOf(to, nullptr), expected, [&] {
            // Without MOVEFILE_REPLACE_EXISTING: putting back never replaces.
            return MoveFileExW(pathOf(to).c_str(), pathOf(from).c_str(), 0) != 0;
        }, seen);
        return {settled, settled.ok() ? RenameMethod::Move : RenameMethod::None, seen, false};
    }

    // A handle that reads shares deletion, so the rename above never finds
    // the file busy because of it; this is for the interface's sake.
    Renamed renameClosed(const Name &from, const Name &to) override
    {
        Failure why;
        const auto file = openFile(from, &why, false);
        return file ? renameHeld(from, to, *file) : Renamed::failedWith(why);
    }

    // Windows compares names without case on every file system it mounts,
    // save folders marked otherwise, which no device writes.
    bool ignoresCase() const override { return true; }

    Failure flush() override
    {
        if (!m_canFlush || FlushFileBuffers(m_dir.get()))
            return {};
        const DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED
            || code == ERROR_INVALID_PARAMETER)
            return {}; // a folder that will not be flushed on demand
        return failure(code);
    }

    // Renames here never need a placeholder, so a run leaves nothing behind.
    // Placeholders a run on another system left on a share are recorded on
    // that system: only a run there can prove them its own.
    int healLeftovers() override { return 0; }
    void endRenames() override {}

private:
    // Visits every file of the folder (subfolders and the dot entries left
    // out). A handle of its own each time, opened through the folder's: an
    // enumeration starts afresh, and the folder is still the one opened.
    Failure forEachFile(const std::function<void(const FILE_ID_BOTH_DIR_INFO &, Name)> &visit) const
    {
        Failure why;
        const Handle dir = openHere({}, FILE_LIST_DIRECTORY, kShareAll, FILE_DIRECTORY_FILE, why);
        if (!dir.valid())
            return why;
        std::vector<unsigned long long> storage(kListBufferBytes / sizeof(unsigned long long));
        auto *buffer = reinterpret_cast<char *>(storage.data());
        while (GetFileInformationByHandleEx(dir.get(), FileIdBothDirectoryInfo, buffer, DWORD(kListBufferBytes))) {
            for (std::size_t offset = 0;;) {
                const auto &info = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(buffer + offset);
                if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    visit(info, Name(std::wstring(info.FileName, info.FileNameLength / sizeof(WCHAR))));
                if (info.NextEntryOffset == 0)
                    break;
                offset += info.NextEntryOffset;
            }
        }
        const DWORD code = GetLastError();
        return code == ERROR_NO_MORE_FILES || code == ERROR_FILE_NOT_FOUND ? Failure{} : failure(code);
    }

    // A file of this folder; an empty name opens the folder itself anew.
    Handle openHere(const Name &name, ACCESS_MASK access, ULONG share, ULONG options, Failure &why) const
    {
        if (!name.empty() && !isPlainName(name)) {
            why = failure(DWORD(ERROR_INVALID_NAME));
            return Handle();
        }
        std::wstring text = name.native();
        UNICODE_STRING unicode{USHORT(text.size() * sizeof(WCHAR)), USHORT(text.size() * sizeof(WCHAR)),
                               text.data()};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, m_dir.get(), nullptr);
        IO_STATUS_BLOCK io{};
        HANDLE h = INVALID_HANDLE_VALUE;
        const NTSTATUS status = NtCreateFile(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, share,
                                             FILE_OPEN, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
        if (!NT_SUCCESS(status)) {
            why = failure(status);
            return Handle();
        }
        return Handle(h);
    }

    // A no-replace rename of an opened file to a name in this folder.
    NTSTATUS renameHandle(HANDLE h, const Name &to) const
    {
        const std::wstring &text = to.native();
        const std::size_t bytes = sizeof(FILE_RENAME_INFORMATION) + text.size() * sizeof(WCHAR);
        std::vector<unsigned long long> storage(bytes / sizeof(unsigned long long) + 1);
        auto *info = reinterpret_cast<FILE_RENAME_INFORMATION *>(storage.data());
        info->ReplaceIfExists = FALSE;
        info->RootDirectory = m_dir.get();
        info->FileNameLength = ULONG(text.size() * sizeof(WCHAR));
        std::memcpy(info->FileName, text.data(), info->FileNameLength);
        IO_STATUS_BLOCK io{};
        return NtSetInformationFile(h, &io, info, ULONG(bytes), FileRenameInformation);
    }

    std::wstring pathOf(const Name &name) const
    {
        return m_path + (m_path.ends_with(L'\\') ? L"" : L"\\") + name.native();
    }

    Handle m_dir;
    std::wstring m_path;
    FileId m_id;
    bool m_canFlush;
};

Handle openDirectory(const std::wstring &path, DWORD access)
{
    return Handle(CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
}

} // namespace

void detail::pause_sys(unsigned milliseconds)
{
    Sleep(milliseconds);
}

std::unique_ptr<Folder> Folder::open(const std::filesystem::path &path, Failure *why)
{
    Failure local;
    Failure &result = why ? *why : local;
    result = {};
    if (path.empty()) {
        result = failure(DWORD(ERROR_PATH_NOT_FOUND));
        return nullptr;
    }
    std::wstring full = longForm(path.native());
    // A folder under the exact name typed is the one meant; only where there
    // is none does the name mean what Windows makes of it.
    const std::wstring exact = exactLongForm(path.native(), full);
    if (!exact.empty()) {
        const DWORD attributes = GetFileAttributesW(exact.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            full = exact;
    }
    constexpr DWORD kRead = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    // Flushing the folder needs write access; a read-only share still lists.
    bool canFlush = true;
    Handle dir;
    BY_HANDLE_FILE_INFORMATION info;
    result = detail::patiently([&] {
        canFlush = true;
        dir = openDirectory(full, kRead | FILE_ADD_FILE);
        if (!dir.valid() && (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_WRITE_PROTECT)) {
            canFlush = false;
            dir = openDirectory(full, kRead);
        }
        if (!dir.valid() || !GetFileInformationByHandle(dir.get(), &info))
            return lastFailure();
        return Failure{};
    });
    if (!result.ok())
        return nullptr;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        result = failure(DWORD(ERROR_DIRECTORY));
        return nullptr;
    }
    return std::make_unique<WinFolder>(std::move(dir), full, identityOf(info), canFlush);
}

} // namespace qlp::fs
