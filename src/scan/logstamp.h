#pragma once

#include <QString>
#include <QtGlobal>

#include <compare>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

// A calendar date and time to the second, proleptic Gregorian, years 1 to 9999.
// Never tied to a time zone: a stamp is what the device wrote.
struct LogStamp
{
    qint16 year = 0;
    quint8 month = 0;
    quint8 day = 0;
    quint8 hour = 0;
    quint8 minute = 0;
    quint8 second = 0;

    auto operator<=>(const LogStamp &) const = default;
};

inline constexpr qint64 kStampMinFileSize = 2049;
inline constexpr int kStampMaxLines = 10;
// Bound on what is read of one file. The device writes lines of well under
// a hundred bytes, so its first 10 lines fit in 4 KiB and one read; even a
// header of ten lines of 100,000 bytes each is within the bound. What
// reaches it is no log (an archive, an image, a dump without line breaks):
// there the search stops after a megabyte, about a tenth of a second on a
// 100 Mbit/s share, instead of reading the whole file.
inline constexpr qint64 kStampMaxHeadBytes = 1024 * 1024;

// Reads up to maxBytes of a file's head into buffer: the count read, 0 at
// the end of the file, -1 on a read error.
using HeadReader = std::function<qint64(char *buffer, qint64 maxBytes)>;

// The stamp of a file already open, read from its start through `read`.
std::optional<LogStamp> findLogStampIn(const HeadReader &read);

// Why a file yielded no stamp.
enum class StampMiss : quint8 {
    None,
    TooSmall,      // 2048 bytes or smaller
    Empty,         // no bytes at all: as TooSmall, and told apart where an empty file means more
    NoStamp,       // no line of the first 10 begins with a stamp
    NotADate,      // a line is laid out as a stamp but names no real date
    NotATime,      // a line is laid out as a stamp, its date real, but names no real time
    Unreadable,    // opening or reading failed
    NotRegular,    // a pipe, socket, device or dangling link: never opened
};

// The outcome of a search: the stamp, or why there is none. `detail` holds
// the part of the first candidate that is no real date or time, as the file
// spells it; `systemCode` the system's error where the file could not be
// opened (a file that fails while it is read has none).
struct StampSearch
{
    std::optional<LogStamp> stamp;
    StampMiss miss = StampMiss::None;
    QString detail;
    std::optional<long> systemCode;
};

// The search itself, on a file already open, read from its start through `read`.
StampSearch searchLogStampIn(const HeadReader &read);

namespace qlp::fs {
class Folder;
struct FileState;
}
// The stamp of one file of a folder already open, by its name there: at most
// the first 10 lines of a regular file larger than 2048 bytes are examined,
// and no more than kStampMaxHeadBytes read. Every failure yields no stamp
// and says why. When a stamp is found and `state` is given, it receives how
// the file looked as it was read.
StampSearch fFindLogStamp(const qlp::fs::Folder &folder, const std::filesystem::path &name,
                          std::optional<qlp::fs::FileState> *state = nullptr);
