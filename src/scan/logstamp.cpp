#include "logstamp.h"

#include "fs/folder.h"
#include "platform/filehead.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Two or four ASCII digits at pos; -1 when any is not a digit.
int digitsAt(std::string_view text, size_t pos, size_t count)
{
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

bool isValidStamp(const LogStamp &s)
{
    return s.year >= 1 && s.year <= 9999 && s.month >= 1 && s.month <= 12 && s.day >= 1
        && s.day <= daysInMonth(s.year, s.month) && s.hour <= 23 && s.minute <= 59
        && s.second <= 59;
}

std::optional<LogStamp> stampFromLine(std::string_view line)
{
    // Only the blank is trimmed: a tab or any other character before the stamp rejects the line.
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    line.remove_prefix(first);
    if (line.size() < 19)
        return std::nullopt;
    // Every field has its full width and the separators their place, so the
    // candidate is exactly the canonical rendering of a valid stamp.
    if (line[2] != '.' || line[5] != '.' || line[10] != ' ' || line[13] != '.' || line[16] != '.')
        return std::nullopt;
    const int day = digitsAt(line, 0, 2);
    const int month = digitsAt(line, 3, 2);
    const int year = digitsAt(line, 6, 4);
    const int hour = digitsAt(line, 11, 2);
    const int minute = digitsAt(line, 14, 2);
    const int second = digitsAt(line, 17, 2);
    if (day < 0 || month < 0 || year < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    const LogStamp stamp{qint16(year), quint8(month), quint8(day),
                         quint8(hour), quint8(minute), quint8(second)};
    if (!isValidStamp(stamp))
        return std::nullopt;
    return stamp;
}

std::optional<LogStamp> fFindLogStamp(const QString &path)
{
    FileHead file(path);
    if (!file.isOpen())
        return std::nullopt;
    return findLogStampIn([&file](char *buffer, qint64 maxBytes) { return file.read(buffer, maxBytes); });
}

std::optional<LogStamp> findLogStampAt(const qlp::fs::Folder &folder, const std::filesystem::path &name,
                                       std::optional<qlp::fs::FileState> *state)
{
    const auto file = folder.openFile(name, nullptr);
    if (!file)
        return std::nullopt;
    auto stamp = findLogStampIn([&file](char *buffer, qint64 maxBytes) { return file->read(buffer, maxBytes); });
    if (stamp && state)
        *state = file->state();
    return stamp;
}

std::optional<LogStamp> findLogStampIn(const HeadReader &read)
{
    // Lines end at CR, LF or CR LF. The buffer only grows while the 10 lines
    // are not complete, and never beyond the bound.
    static constexpr qint64 kChunk = 4096;
    std::array<char, kStampMaxHeadBytes> buffer;
    qint64 length = 0;
    bool atEnd = false;
    bool failed = false;
    auto readMore = [&]() -> bool {
        if (atEnd || length == kStampMaxHeadBytes)
            return false;
        const qint64 got = read(buffer.data() + length,
                                     std::min(kChunk, kStampMaxHeadBytes - length));
        if (got <= 0) {
            atEnd = true;
            failed = got < 0;
            return false;
        }
        length += got;
        return true;
    };

    // Files of 2048 bytes or less are not logs: reading on until more has
    // come or the file has ended tells its length.
    while (length < kStampMinFileSize && readMore()) {
    }
    if (failed || length < kStampMinFileSize)
        return std::nullopt;
    qint64 pos = 0;
    if (length >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0)
        pos = 3;

    for (int lineNo = 0; lineNo < kStampMaxLines; ++lineNo) {
        if (pos >= length && !readMore())
            return std::nullopt; // no line left, or a read error
        qint64 end = pos;
        for (;;) {
            while (end < length && buffer[end] != '\n' && buffer[end] != '\r')
                ++end;
            if (end < length || !readMore())
                break;
        }
        if (failed || (end == length && !atEnd))
            return std::nullopt; // a read error, or the bound reached inside a line
        if (auto stamp = stampFromLine(std::string_view(buffer.data() + pos, size_t(end - pos))))
            return stamp;
        pos = end + 1;
        if (end < length && buffer[end] == '\r') {
            if (pos == length)
                readMore();
            if (pos < length && buffer[pos] == '\n')
                ++pos;
        }
    }
    return std::nullopt;
}
