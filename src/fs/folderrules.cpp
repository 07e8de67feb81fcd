/*
 * Runs the rules a folder applies to changes: `patiently` retries an attempt while it fails with
 * an I/O error, `expectFile`, `isSameFile` and `settleMove` turn what is found under a name into a
 * `Failure`, and `CaselessNames` counts names folded to ASCII lowercase to catch case clashes.
 * `Folder::rename` tries the rename on the held file first and falls back to a rename with the
 * file closed.
 */
#include "folder_p.h"

namespace qlp::fs::detail {

namespace {

// About seven seconds in all.
constexpr unsigned kRetryPauses[] = {50, 100, 200, 400, 800, 1600, 2000, 2000};

} // namespace

// Makes at most nine attempts, one more than the pauses, retrying only on `IoError`;
// 50+100+200+400+800+1600+2000+2000 ms comes to 7250 ms of waiting at most.
Failure patiently(const std::function<Failure()> &attempt)
{
    Failure failure = attempt();
    for (const unsigned pause : kRetryPauses) {
        if (failure.error != Error::IoError)
            break;
        pause_sys(pause);
        failure = attempt();
    }
    return failure;
}

Failure expectFile(const FileState &found, const FileId &expected)
{
    if (found.id != expected)
        return {Error::Changed, 0};
    return {};
}

// A matching id alone is not enough: a size or modification time that differs counts as another
// file.
bool isSameFile(const FileState &held, const FileState &named)
{
    return named.id == held.id && named.size == held.size && named.modifiedNs == held.modifiedNs;
}

Failure settleMove(const std::optional<FileState> &moved, const FileId &expected,
                   const std::function<bool()> &moveBack, FileState &seen)
{
    // `seen` changes only when something was found under the new name.
    if (moved)
        seen = *moved;
    if (!moved || moved->id == expected)
        return {};
    // Another file was moved: `Changed` if it could be put back, else `Misplaced`.
    if (moveBack())
        return {Error::Changed, 0};
    return {Error::Misplaced, 0};
}

Name::string_type foldCase(const Name::string_type &name)
{
    // Folds ASCII letters only, so names differing in other letters' case stay apart.
    Name::string_type text(name);
    for (auto &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = Name::value_type(c - 'A' + 'a');
    }
    return text;
}

void CaselessNames::fill(const Listing &listing)
{
    std::map<Name::string_type, int> folded;
    // Counts each folded name, so two names in the listing that differ only in case give a count
    // of 2.
    for (std::size_t i = 0; i < listing.size(); ++i)
        ++folded[foldCase(Name::string_type(listing.nativeName(i)))];
    m_folded = std::move(folded);
}

bool CaselessNames::claim(const Name &name)
{
    if (!m_folded)
        m_folded.emplace();
    // Fails, leaving the count unchanged, when the folded name is already present.
    return m_folded->try_emplace(foldCase(name.native()), 1).second;
}

void CaselessNames::release(const Name &name)
{
    if (!m_folded)
        return;
    const auto at = m_folded->find(foldCase(name.native()));
    // The entry goes once its count reaches zero, so a name filled twice needs two releases.
    if (at != m_folded->end() && --at->second == 0)
        m_folded->erase(at);
}

} // namespace qlp::fs::detail

namespace qlp::fs {

Renamed Folder::rename(const Name &from, const Name &to, std::unique_ptr<OpenFile> &file)
{
    // With no file held, goes straight to the closed rename.
    Renamed result = file ? renameHeld(from, to, *file) : Renamed::failedWith({Error::InUse, 0});
    if (result.failure.error == Error::InUse) {
        // The file is closed before `renameClosed`, and `letGo` tells the caller it is gone.
        file.reset();
        result = renameClosed(from, to);
        result.letGo = true;
    }
    if (!result.ok())
        result.method = RenameMethod::None;
    // Only a look after a move that took place, or moved another file, tells
    // what is under the new name.
    if (!result.ok() && result.failure.error != Error::Misplaced)
        result.now.reset();
    return result;
}

} // namespace qlp::fs
