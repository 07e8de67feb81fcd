#pragma once

#include "folder.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How a run that must reserve names keeps its record: one private file per
// run in the user's own state folder on this machine, never in the folder
// being renamed, so that no file a user puts there can pass for one. The
// record names the folder and carries a random token of 128 bits; each
// placeholder the run makes carries that token too, and that is the only
// proof the next run accepts that a leftover is ours.
namespace qlp::fs::runrecord {

// $XDG_STATE_HOME/QuorbelLogParser/runs, else ~/.local/state/QuorbelLogParser/runs;
// empty when neither can be told.
std::filesystem::path folder();

// 32 lowercase hex digits from the system's random source; empty if it
// cannot give them.
std::string newToken();
bool isToken(std::string_view text);

// What a placeholder file holds, exactly, and what a placeholder link points at.
std::string placeholderText(std::string_view token);
std::string placeholderLink(std::string_view token);

// A record starts with the header; then entries, each field ending in a NUL.
// `medium` is the folder's identity on its medium (medium::identityOf), empty
// where it has none; `startedNs` when the run began, on the system's clock.
std::string header(const std::filesystem::path &renamed, const FileId &renamedId, std::string_view token,
                   std::string_view medium = {}, std::int64_t startedNs = 0);

// What a run may leave under a name, written down before it is made. The
// letter is the entry's mark in the record.
enum class Kind : char {
    Placeholder = 'P', // a placeholder of the run's under `name`
    Linked = 'L',      // a second name `name` of the file `id` under `from`
    Aside = 'A',       // the old name `from` of the file `id`, now under `to` as well, moved aside to `name`
};

struct Entry
{
    Kind kind = Kind::Placeholder;
    Name name;
    Name from;
    Name to;
    FileId id;
};

std::string entryText(const Entry &entry);
// What `name` was reserved or linked for is over: nothing of ours is left there.
std::string closedEntry(const Name &name);
std::string reservedEntry(const Name &name);
std::string linkedEntry(const Name &name, const Name &from, const FileId &id);
std::string asideEntry(const Name &name, const Name &from, const Name &to, const FileId &id);

struct Record
{
    std::string folderPath; // the renamed folder, as the run opened it
    std::optional<FileId> folderId; // its identity; nothing where the record's text is not one
    std::string medium;     // its identity on its medium; empty where unknown or not written
    std::int64_t startedNs = 0; // 0 where not written
    std::string token;
    std::vector<Entry> open; // each name not closed, in name order
};

// Reads a record; nothing when the text is not one of this program's.
std::optional<Record> parse(std::string_view text);

inline constexpr std::string_view kSuffix = ".run";

} // namespace qlp::fs::runrecord
