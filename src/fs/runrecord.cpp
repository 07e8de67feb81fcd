/*
 * Writes and reads the per-run rename record: a text of NUL-terminated fields whose header holds a
 * title, the renamed folder's path and file id, its medium identity, the start time and a 128-bit
 * random token, followed by entries that each begin with a one-letter kind mark. The entry
 * functions build fragments meant to follow the header. parse splits the whole text at NULs and
 * accepts either title form. It then replays the entries so that the latest one for a name wins
 * and a closing entry removes the name.
 */
#include "runrecord.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <map>
#include <stdlib.h>
#include <sys/random.h>

namespace qlp::fs::runrecord {

namespace {

// Records of the first form carry no medium and no start; both are read.
constexpr std::string_view kTitle1 = "QuorbelLogParser rename record 1";
// The second form adds the medium and start fields; parse tells the two forms apart by this title
// alone.
constexpr std::string_view kTitle = "QuorbelLogParser rename record 2";

// Each byte becomes two lowercase hex digits, high nibble first (byte 0x3c gives "3c"), so 16
// bytes give the 32 characters isToken expects.
std::string hexOf(const unsigned char *bytes, std::size_t count)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

// Decimal device and index joined by a colon: device 2049 and index 131 give "2049:131", which
// idOf reads back.
std::string idText(const FileId &id)
{
    return std::to_string(id.device) + ':' + std::to_string(id.index);
}

std::optional<FileId> idOf(std::string_view text)
{
    const auto colon = text.find(':');
    // Text with no colon, an empty device or an empty index is no id.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
        return std::nullopt;
    FileId id;
    // Both halves go through one check via pointers to the two members; from_chars must use up the
    // whole part, so "12:3x" fails where the parse stops at the x.
    for (const auto &[part, value] : {std::pair{text.substr(0, colon), &id.device}, std::pair{text.substr(colon + 1), &id.index}}) {
        if (std::from_chars(part.data(), part.data() + part.size(), *value).ptr != part.data() + part.size())
            return std::nullopt;
    }
    return id;
}

} // namespace

std::filesystem::path folder()
{
    // Each variable counts only when it is an absolute path; a relative or unset value falls
    // through to the next, and to an empty path.
    if (const char *state = ::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::filesystem::path(state) / "QuorbelLogParser" / "runs";
    if (const char *home = ::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".local" / "state" / "QuorbelLogParser" / "runs";
    return {};
}

std::string newToken()
{
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may fill fewer bytes than asked, so this loops until all 16 are in; an interrupted
    // call is retried, while any other failure or a zero return gives an empty token.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += std::size_t(n);
    }
    return hexOf(bytes, sizeof bytes);
}

bool isToken(std::string_view text)
{
    // Only the form hexOf writes passes: uppercase digits are refused.
    return text.size() == 32
        && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string placeholderText(std::string_view token)
{
    return "QuorbelLogParser: this name is reserved for a file being renamed. Run " + std::string(token) + "\n";
}

std::string placeholderLink(std::string_view token)
{
    return ".qlp-reserved-" + std::string(token);
}

std::string header(const std::filesystem::path &renamed, const FileId &renamedId, std::string_view token,
                   std::string_view medium, std::int64_t startedNs)
{
    std::string text(kTitle);
    // Every field, the last included, ends in a NUL, and this order fixes what parse reads: 0
    // title, 1 path, 2 id, 3 medium, 4 start, 5 token.
    text += '\0';
    text += renamed.native();
    text += '\0';
    text += idText(renamedId);
    text += '\0';
    text += medium;
    text += '\0';
    text += std::to_string(startedNs);
    text += '\0';
    text += token;
    text += '\0';
    return text;
}

std::string entryText(const Entry &entry)
{
    // The kind letter and the name share one field. A placeholder is that field alone, Linked adds
    // from and id, and Aside adds from, to and id, which is why parse skips 2 or 3 fields after
    // the name.
    std::string text(1, char(entry.kind));
    text += entry.name.native();
    text += '\0';
    if (entry.kind == Kind::Placeholder)
        return text;
    text += entry.from.native();
    text += '\0';
    if (entry.kind == Kind::Aside) {
        text += entry.to.native();
        text += '\0';
    }
    text += idText(entry.id);
    text += '\0';
    return text;
}

std::string reservedEntry(const Name &name)
{
    return entryText({Kind::Placeholder, name, {}, {}, {}});
}

std::string linkedEntry(const Name &name, const Name &from, const FileId &id)
{
    return entryText({Kind::Linked, name, from, {}, id});
}

std::string asideEntry(const Name &name, const Name &from, const Name &to, const FileId &id)
{
    return entryText({Kind::Aside, name, from, to, id});
}

std::string closedEntry(const Name &name)
{
    return '-' + name.native() + '\0';
}

std::optional<Record> parse(std::string_view text)
{
    std::vector<std::string> fields;
    // Text after the last NUL is dropped, so a record cut off mid-field loses only that field.
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string_view::npos; start = end + 1)
        fields.emplace_back(text.substr(start, end - start));
    const bool second = !fields.empty() && fields[0] == kTitle;
    const std::size_t headerFields = second ? 6 : 4;
    // The token sits at field 5 in the second form and field 3 in the first; a short header, an
    // unknown title or a malformed token rejects the whole text.
    if (fields.size() < headerFields || (!second && fields[0] != kTitle1) || !isToken(fields[headerFields - 1]))
        return std::nullopt;
    Record record;
    record.folderPath = fields[1];
    // An unreadable id leaves folderId empty but still accepts the record.
    record.folderId = idOf(fields[2]);
    record.token = fields[headerFields - 1];
    if (second) {
        record.medium = fields[3];
        // Text that is no number gives 0, the same as a record that never wrote a start.
        record.startedNs = std::strtoll(fields[4].c_str(), nullptr, 10);
    }
    // The last word on each name counts; a name closed holds nothing of ours.
    // An entry whose file id is no id is no entry of ours.
    std::map<std::string, Entry> open;
    for (std::size_t i = headerFields; i < fields.size(); ++i) {
        const std::string &field = fields[i];
        // A field under two characters has no name after its mark and is skipped on its own.
        if (field.size() < 2)
            continue;
        const std::string name = field.substr(1);
        const auto idAt = [&](std::size_t at) { return at < fields.size() ? idOf(fields[at]) : std::nullopt; };
        if (field[0] == char(Kind::Placeholder)) {
            open[name] = {Kind::Placeholder, name, {}, {}, {}};
        } else if (field[0] == char(Kind::Linked) && i + 2 < fields.size()) {
            // An entry whose id does not read is dropped, but its fields are still skipped so that
            // they are not taken for entries.
            if (const auto id = idAt(i + 2))
                open[name] = {Kind::Linked, name, fields[i + 1], {}, *id};
            i += 2;
        } else if (field[0] == char(Kind::Aside) && i + 3 < fields.size()) {
            if (const auto id = idAt(i + 3))
                open[name] = {Kind::Aside, name, fields[i + 1], fields[i + 2], *id};
            i += 3;
        } else if (field[0] == '-') {
            open.erase(name);
        }
    }
    // The map yields the entries sorted by name.
    for (auto &[name, made] : open)
        record.open.push_back(std::move(made));
    return record;
}

} // namespace qlp::fs::runrecord
