#include "runrecord.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdlib.h>
#include <sys/random.h>

namespace qlp::fs::runrecord {

namespace {

// Records of the first form carry no medium and no start; both are read.
constexpr std::string_view kTitle1 = "QuorbelLogParser rename record 1";
constexpr std::string_view kTitle = "QuorbelLogParser rename record 2";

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

} // namespace

std::filesystem::path folder()
{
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

std::string idText(const FileId &id)
{
    return std::to_string(id.device) + ':' + std::to_string(id.index);
}

std::string header(const std::filesystem::path &renamed, const FileId &renamedId, std::string_view token,
                   std::string_view medium, std::int64_t startedNs)
{
    std::string text(kTitle);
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

std::string reservedEntry(const Name &name)
{
    return 'P' + name.native() + '\0';
}

std::string linkedEntry(const Name &name, const Name &from, const FileId &id)
{
    return 'L' + name.native() + '\0' + from.native() + '\0' + idText(id) + '\0';
}

std::string asideEntry(const Name &name, const Name &from, const Name &to, const FileId &id)
{
    return 'A' + name.native() + '\0' + from.native() + '\0' + to.native() + '\0' + idText(id) + '\0';
}

std::string closedEntry(const Name &name)
{
    return '-' + name.native() + '\0';
}

std::optional<Record> parse(std::string_view text)
{
    std::vector<std::string> fields;
    for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string_view::npos; start = end + 1)
        fields.emplace_back(text.substr(start, end - start));
    const bool second = !fields.empty() && fields[0] == kTitle;
    const std::size_t headerFields = second ? 6 : 4;
    if (fields.size() < headerFields || (!second && fields[0] != kTitle1) || !isToken(fields[headerFields - 1]))
        return std::nullopt;
    Record record;
    record.folderPath = fields[1];
    record.folderId = fields[2];
    record.token = fields[headerFields - 1];
    if (second) {
        record.medium = fields[3];
        record.startedNs = std::strtoll(fields[4].c_str(), nullptr, 10);
    }
    // The last word on each name counts; a name closed holds nothing of ours.
    std::map<std::string, Made> open;
    for (std::size_t i = headerFields; i < fields.size(); ++i) {
        const std::string &field = fields[i];
        if (field.size() < 2)
            continue;
        const std::string name = field.substr(1);
        if (field[0] == 'P') {
            open[name] = {'P', {}, {}, name, {}};
        } else if (field[0] == 'L' && i + 2 < fields.size()) {
            open[name] = {'L', fields[i + 1], fields[i + 2], name, {}};
            i += 2;
        } else if (field[0] == 'A' && i + 3 < fields.size()) {
            open[name] = {'A', fields[i + 1], fields[i + 3], name, fields[i + 2]};
            i += 3;
        } else if (field[0] == '-') {
            open.erase(name);
        }
    }
    for (auto &[name, made] : open)
        record.open.push_back(std::move(made));
    return record;
}

} // namespace qlp::fs::runrecord
