// This run's record, and the clearing of what a run cut short left. In this
// file, in order:
// 1. the record a run holds (HeldRecord): made when first needed, each entry
//    written before what it names is made, removed when nothing is left open;
// 2. the next run's clearing (healLeftovers): each dead run's record read,
//    matched to this folder by its medium, and each name it left removed
//    only on proof; a user's file under a name of ours given a visible one.
// What a record holds, and its format, is runrecord.cpp's.
#include "folder_posix_p.h"
#include "medium.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

namespace qlp::fs::posix {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// A run's record lists each name it reserved or linked; more than this is no
// record of ours.
constexpr std::size_t kRecordLimit = 64 * 1024 * 1024;
// A record whose folder has not been seen again for this long goes: its
// placeholders say in words what they are, and its second names are names
// of logs.
constexpr std::int64_t kRecordKeptSeconds = 180LL * 24 * 3600;
// How far a placeholder's time may lie outside its run: FAT keeps times in
// steps of two seconds.
constexpr std::int64_t kTimeSlackNs = 3'000'000'000LL;

} // namespace

const std::string &PosixFolder::mediumIdentity()
{
    std::call_once(m_mediumOnce, [this] { m_medium = medium::identityOf(m_fd.get(), m_path); });
    return m_medium;
}

// ----------------------------------------------- 1. the record a run holds

Failure HeldRecord::hold(const std::string &folderPath, const FileId &folderId,
                        const std::function<std::string()> &medium)
{
    std::lock_guard guard(m_mutex);
    if (m_file.valid())
        return {};
    const std::filesystem::path records = runrecord::folder();
    std::string token = runrecord::newToken();
    if (records.empty() || token.empty())
        return {Error::NoSafeRename, 0};
    std::error_code ec;
    std::filesystem::create_directories(records, ec);
    sys().chmod(records.c_str(), 0700);
    const std::filesystem::path path = records / (token + std::string(runrecord::kSuffix));
    Fd made(retry([&] {
        return sys().openat(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                            0600);
    }));
    if (!made.valid())
        return {Error::NoSafeRename, errno};
    struct stat st;
    // Where there are no locks, a running copy is told by nothing else; the
    // records live on the user's own disk, which has them.
    if (sys().fstat(made.get(), &st) != 0 || retry([&] { return sys().flock(made.get(), LOCK_EX | LOCK_NB); }) != 0) {
        sys().unlink(path.c_str());
        return {Error::NoSafeRename, errno};
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::string header = runrecord::header(folderPath, folderId, token, medium(),
                                                 std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
    if (retry([&] { return sys().write(made.get(), header.data(), header.size()); }) != ssize_t(header.size())) {
        sys().unlink(path.c_str());
        return {Error::NoSafeRename, errno};
    }
    m_token = std::move(token);
    m_path = path;
    m_id = toState(st).id;
    m_file = std::move(made);
    return {};
}

bool HeldRecord::isHeld() const
{
    std::lock_guard guard(m_mutex);
    return m_file.valid();
}

Failure HeldRecord::write(const std::string &text)
{
    errno = 0;
    if (retry([&] { return sys().write(m_file.get(), text.data(), text.size()); }) != static_cast<ssize_t>(text.size()))
        return {Error::NoSafeRename, errno};
    return {};
}

Failure HeldRecord::add(const runrecord::Entry &entry)
{
    const std::string text = runrecord::entryText(entry);
    std::lock_guard guard(m_mutex);
    const Failure failure = write(text);
    // A name whose entry is not closed may hold something of ours.
    if (failure.ok())
        m_open.insert(entry.name);
    return failure;
}

void HeldRecord::close(const Name &name)
{
    const std::string text = runrecord::closedEntry(name);
    std::lock_guard guard(m_mutex);
    if (m_open.erase(name) != 0)
        write(text);
}

std::vector<Name> HeldRecord::open() const
{
    std::lock_guard guard(m_mutex);
    return {m_open.begin(), m_open.end()};
}

void HeldRecord::end()
{
    std::lock_guard guard(m_mutex);
    if (!m_file.valid())
        return;
    struct stat st;
    if (m_open.empty() && sys().stat(m_path.c_str(), &st) == 0 && toState(st).id == m_id)
        sys().unlink(m_path.c_str());
    m_file.close();
    m_open.clear();
}

std::filesystem::path HeldRecord::path() const
{
    std::lock_guard guard(m_mutex);
    return m_path;
}

Failure PosixFolder::holdRecord()
{
    return m_record.hold(m_path, m_id, [this] { return mediumIdentity(); });
}

void PosixFolder::endRenames()
{
    if (!m_record.isHeld())
        return;
    // A placeholder a share would not remove at once gets one more try.
    for (const Name &name : m_record.open()) {
        if (clearOurs(name))
            m_record.close(name);
    }
    m_record.end();
}

// --------------------------------------------- 2. clearing what a run left

// One entry of a dead run's record: what it made under its name, if it is
// still there and still provably ours, goes; a file of another program
// found under a name of ours gets a visible one.
bool PosixFolder::healEntry(const runrecord::Entry &made, const runrecord::Record &record, std::int64_t lastWrittenNs)
{
    using runrecord::Kind;
    const Name &name = made.name;
    const Name &from = made.from;
    // Names in this folder only: a record must not lead elsewhere.
    for (const Name *named : {&name, &from, &made.to}) {
        if (named->native().find('/') != std::string::npos)
            return false;
    }
    if (made.kind == Kind::Placeholder) {
        if (removeProven(name, record.token))
            return true;
        // Made but not marked: the run was cut short between the create and
        // the write of its mark. The record named this very name before the
        // create, and the file is empty and was made while the run went on:
        // that is ours.
        const auto left = stateAt(name);
        return left && left->regular && left->size == 0 && record.startedNs > 0
            && left->modifiedNs >= record.startedNs - kTimeSlackNs && left->modifiedNs <= lastWrittenNs + kTimeSlackNs
            && removeIfStill(name, *left);
    }
    // A second name: it goes only while it and the name beside it still
    // lead to the one file the record names, so the file keeps its name.
    const Name &other = made.kind == Kind::Aside ? made.to : from;
    const auto held = stateAt(name);
    if (!held)
        return made.kind == Kind::Aside && isFree(name);
    const auto kept = stateAt(other);
    struct stat st;
    if (kept && held->regular && held->id == kept->id && name != other && held->id == made.id
        && retry([&] { return sys().fstatat(m_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) == 0
        && st.st_nlink >= 2)
        return removeIfStill(name, *held);
    // A name set aside that holds anything else (another program's file,
    // moved there at that instant, or the log whose other name is gone) is
    // a user's file under a name of ours: it gets a visible one.
    return made.kind == Kind::Aside && giveVisibleName(name, from);
}

// Whether a dead run's record is about this folder, wherever its medium is
// mounted now: the same folder on the same medium. A record without the
// medium (or a folder whose medium cannot be told) is matched by its path
// and its folder's number together.
static bool isThisFolder(const runrecord::Record &record, const std::string &medium, const std::string &path,
                  const FileId &id)
{
    if (!record.medium.empty() && !medium.empty())
        return record.medium == medium;
    return record.folderPath == path && record.folderId == id;
}

// A record of a run that no longer runs: its leftovers here, then the
// record, if it is about this folder. A record that may be about another
// medium mounted at this path, or this folder seen elsewhere, is kept.
int PosixFolder::healRecord(const std::filesystem::path &path)
{
    Fd fd(retry([&] { return sys().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0); }));
    struct stat st;
    if (!fd.valid() || sys().fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return 0;
    // A run still going holds its record locked.
    if (retry([&] { return sys().flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0)
        return 0;
    std::string text;
    static thread_local char buffer[kBufferSize];
    for (ssize_t got; text.size() < kRecordLimit && (got = retry([&] { return sys().read(fd.get(), buffer, sizeof buffer); })) > 0;)
        text.append(buffer, std::size_t(got));
    // A run cut short before it wrote its header made nothing yet.
    if (text.empty()) {
        sys().unlink(path.c_str());
        return 0;
    }
    const auto found = runrecord::parse(text);
    if (!found)
        return 0;
    const bool here = isThisFolder(*found, mediumIdentity(), m_path, m_id);
    if (!here) {
        // Another folder's, or one not seen for long: it goes once it is old.
        struct timespec now;
        if (::clock_gettime(CLOCK_REALTIME, &now) == 0 && now.tv_sec - st.st_mtim.tv_sec > kRecordKeptSeconds)
            sys().unlink(path.c_str());
        if (found->folderPath != m_path)
            return 0;
        // Perhaps another medium at this path: only what its token proves
        // ours is cleared, and the record stays for its own folder.
    }
    const std::int64_t lastWrittenNs = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    int healed = 0;
    bool left = false;
    using runrecord::Kind;
    for (const runrecord::Entry &made : found->open) {
        if (here ? healEntry(made, *found, lastWrittenNs)
                 : made.kind == Kind::Placeholder && removeProven(made.name, found->token)) {
            ++healed;
            continue;
        }
        // What may still be ours keeps the record for a later run: a name
        // that cannot be looked at now, a placeholder a share would not
        // remove, an empty file not proven ours, a name set aside.
        const Name &name = made.name;
        int error = 0;
        const auto state = stateAt(name, &error);
        Placeholder placeholder;
        bool unsure = false;
        if (!state ? error != ENOENT
                   : made.kind == Kind::Aside
                || (made.kind == Kind::Placeholder
                    && ((state->regular && state->size == 0) || isProven(name, found->token, placeholder, &unsure)
                        || unsure)))
            left = true;
    }
    if (here && !left)
        sys().unlink(path.c_str());
    return healed;
}

int PosixFolder::healLeftovers()
{
    const std::filesystem::path records = runrecord::folder();
    if (records.empty())
        return 0;
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(records, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == 32 + runrecord::kSuffix.size() && name.ends_with(runrecord::kSuffix)
            && runrecord::isToken(std::string_view(name).substr(0, 32)))
            found.push_back(it->path());
    }
    const std::filesystem::path ownRecord = m_record.path();
    int healed = 0;
    for (const auto &path : found) {
        if (path != ownRecord)
            healed += healRecord(path);
    }
    return healed;
}

} // namespace qlp::fs::posix
