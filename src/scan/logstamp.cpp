#include "logstamp.h"

#include "fs/folder.h"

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

// The fields of a line laid out as DD.MM.YYYY HH.mm.ss after its leading
// blanks, not yet checked to name a real date and time.
std::optional<LogStamp> stampLayoutOf(std::string_view line)
{
    // Only the blank is trimmed: a tab or any other character before the stamp rejects the line.
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::nullopt;
    line.remove_prefix(first);
    if (line.size() < 19)
        return std::nullopt;
    // Every field has its full width and the separators their place, so a
    // valid candidate is exactly the canonical rendering of its stamp.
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
    return LogStamp{qint16(year), quint8(month), quint8(day), quint8(hour), quint8(minute), quint8(second)};
}

bool isValidDate(const LogStamp &s)
{
    return s.year >= 1 && s.month >= 1 && s.month <= 12 && s.day >= 1 && s.day <= daysInMonth(s.year, s.month);
}

bool isValidStamp(const LogStamp &s)
{
    return s.year <= 9999 && isValidDate(s) && s.hour <= 23 && s.minute <= 59 && s.second <= 59;
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QChar(u'0'));
}

// The part of a candidate as the file spells it: "31.02.2023", "24.00.00".
QString datePart(const LogStamp &s)
{
    return twoDigits(s.day) + u'.' + twoDigits(s.month) + u'.' + QStringLiteral("%1").arg(int(s.year), 4, 10, QChar(u'0'));
}

QString timePart(const LogStamp &s)
{
    return twoDigits(s.hour) + u'.' + twoDigits(s.minute) + u'.' + twoDigits(s.second);
}

bool namesNoDateTime(StampMiss miss)
{
    return miss == StampMiss::NotADate || miss == StampMiss::NotATime;
}

// Checks one line; remembers the first candidate that names no real date or time.
std::optional<LogStamp> checkLine(std::string_view line, StampSearch &result)
{
    const std::optional<LogStamp> laidOut = stampLayoutOf(line);
    if (!laidOut)
        return std::nullopt;
    if (isValidStamp(*laidOut))
        return laidOut;
    if (!namesNoDateTime(result.miss)) {
        const bool date = !isValidDate(*laidOut);
        result.miss = date ? StampMiss::NotADate : StampMiss::NotATime;
        result.detail = date ? datePart(*laidOut) : timePart(*laidOut);
    }
    return std::nullopt;
}

StampSearch found(StampSearch result, const LogStamp &stamp)
{
    result.stamp = stamp;
    result.miss = StampMiss::None;
    result.detail.clear();
    return result;
}

StampSearch missed(StampSearch result, StampMiss miss)
{
    // A candidate that is no date says more than "no stamp".
    if (!namesNoDateTime(result.miss) || miss == StampMiss::Unreadable) {
        result.miss = miss;
        result.detail.clear();
    }
    return result;
}

} // namespace

std::optional<LogStamp> findLogStampIn(const HeadReader &read)
{
    return searchLogStampIn(read).stamp;
}

StampSearch fFindLogStamp(const qlp::fs::Folder &folder, const std::filesystem::path &name,
                          std::optional<qlp::fs::FileState> *state)
{
    qlp::fs::Failure why;
    const auto file = folder.openFile(name, &why);
    if (!file)
        return {std::nullopt, StampMiss::Unreadable, {}, why.code};
    StampSearch result = searchLogStampIn([&file](char *buffer, qint64 maxBytes) { return file->read(buffer, maxBytes); });
    if (result.stamp && state)
        *state = file->state();
    return result;
}

StampSearch searchLogStampIn(const HeadReader &read)
{
    // The file streams through one small buffer. Of each line only its
    // first 19 characters after the leading blanks are kept: they decide,
    // and a stamp is checked as soon as they are in, so the rest of its line
    // is never waited for. Lines end at CR, LF or CR LF.
    static constexpr qint64 kChunk = 4096;
    std::array<char, kChunk> buffer;
    qint64 length = 0;
    qint64 total = 0;
    bool failed = false;
    auto readMore = [&]() -> bool {
        const qint64 room = std::min<qint64>(qint64(buffer.size()) - length, kStampMaxHeadBytes - total);
        if (room <= 0)
            return false;
        const qint64 got = read(buffer.data() + length, room);
        if (got <= 0) {
            failed = got < 0;
            return false;
        }
        length += got;
        total += got;
        return true;
    };

    StampSearch result;
    // Files of 2048 bytes or less are not logs: reading on until more has
    // come or the file has ended tells its length.
    bool more = true;
    while (length < kStampMinFileSize && (more = readMore())) {
    }
    if (failed)
        return missed(result, StampMiss::Unreadable);
    if (length < kStampMinFileSize)
        return missed(result, length == 0 ? StampMiss::Empty : StampMiss::TooSmall);
    qint64 pos = 0;
    if (std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0)
        pos = 3;

    enum class In { Blanks, Candidate, Rest };
    In in = In::Blanks;
    std::array<char, 19> candidate;
    size_t kept = 0;
    int lineNo = 0;
    bool afterCr = false; // a LF right after a CR ends no further line
    for (;;) {
        if (pos == length) {
            if (!more)
                break;
            length = pos = 0;
            more = readMore();
            if (failed)
                return missed(result, StampMiss::Unreadable);
            if (length == 0)
                break;
        }
        const char c = buffer[pos];
        if (afterCr) {
            afterCr = false;
            if (c == '\n') {
                ++pos;
                continue;
            }
        }
        if (c == '\n' || c == '\r') {
            ++pos;
            afterCr = c == '\r';
            in = In::Blanks;
            kept = 0;
            if (++lineNo == kStampMaxLines)
                return missed(result, StampMiss::NoStamp);
            continue;
        }
        switch (in) {
        case In::Blanks:
            if (c == ' ') {
                ++pos;
                continue;
            }
            in = In::Candidate;
            [[fallthrough]];
        case In::Candidate:
            candidate[kept++] = c;
            ++pos;
            if (kept == candidate.size()) {
                in = In::Rest;
                if (auto stamp = checkLine(std::string_view(candidate.data(), kept), result))
                    return found(result, *stamp);
            }
            continue;
        case In::Rest: {
            // The rest of a line decides nothing: skip to its end at once.
            const char *from = buffer.data() + pos;
            const char *to = buffer.data() + length;
            pos += std::find_if(from, to, [](char x) { return x == '\n' || x == '\r'; }) - from;
            continue;
        }
        }
    }
    // The file, or the bound, ended before a stamp.
    return missed(result, StampMiss::NoStamp);
}
