/*
 * Turns a row's kind, stamp and miss into the texts the list shows: the two cells, the reason and
 * the tooltip. A stamp is written in two forms, the display form and the new file name, the latter
 * both as a QString and as a native name built without decoding. Rename-prefix tests and 64-bit
 * stamp keys let names be compared without building text. FillFileRow classifies the file added
 * last and hands its filling to the list.
 */
#include "filerow.h"

#include "filelistmodel.h"

#include "platform/visibletext.h"
#include "texts/texts.h"

namespace {

// Writes the low `width` digits of value, most significant first and zero padded; width may not
// exceed 4, the buffer's size. For example 7 at width 2 gives "07", and 12345 at width 4 gives
// "2345".
void appendDigits(QString &out, int value, int width)
{
    QChar digits[4];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = QChar(u'0' + value % 10);
        value /= 10;
    }
    out.append(digits, width);
}

// Date as YYYY.MM.DD, then the separator, then the time with timeSep between fields.
QString formatStamp(const LogStamp &s, QChar dateTimeSep, QChar timeSep)
{
    QString out;
    // 19 is the exact length: 4 + 2 + 2 + 2 + 2 + 2 digits and five separators.
    out.reserve(19);
    appendDigits(out, s.year, 4);
    out += u'.';
    appendDigits(out, s.month, 2);
    out += u'.';
    appendDigits(out, s.day, 2);
    out += dateTimeSep;
    appendDigits(out, s.hour, 2);
    out += timeSep;
    appendDigits(out, s.minute, 2);
    out += timeSep;
    appendDigits(out, s.second, 2);
    return out;
}

} // namespace

QString displayStamp(const LogStamp &stamp)
{
    return formatStamp(stamp, u' ', u':');
}

QString newFileName(const LogStamp &stamp)
{
    // For example 2023.05.01 13:04:09 gives kRenamePrefix + "2023.05.01_13-04-09.txt".
    return kRenamePrefix + formatStamp(stamp, u'_', u'-') + QStringLiteral(".txt");
}

qlp::fs::Name newNativeName(const LogStamp &stamp)
{
    using Unit = qlp::fs::Name::value_type;
    qlp::fs::Name::string_type name;
    // 23 is the 19 characters of the stamp plus the 4 of ".txt".
    name.reserve(std::size_t(kRenamePrefix.size()) + 23);
    for (const QChar c : kRenamePrefix)
        name += Unit(c.unicode());
    const auto digits = [&name](int value, int width) {
        // scale starts at 10^(width-1), so digits come highest first: year 2023 at width 4 gives
        // 2, 0, 2, 3.
        int scale = 1;
        for (int i = 1; i < width; ++i)
            scale *= 10;
        for (; scale > 0; scale /= 10)
            name += Unit('0' + value / scale % 10);
    };
    const auto mark = [&name](char c) { name += Unit(c); };
    digits(stamp.year, 4);
    mark('.');
    digits(stamp.month, 2);
    mark('.');
    digits(stamp.day, 2);
    mark('_');
    digits(stamp.hour, 2);
    mark('-');
    digits(stamp.minute, 2);
    mark('-');
    digits(stamp.second, 2);
    for (const char c : {'.', 't', 'x', 't'})
        mark(c);
    return qlp::fs::Name(std::move(name));
}

QString rowCell1(const FileRow &row)
{
    switch (row.kind) {
    case RowKind::Pending:
        return {};
    case RowKind::AlreadyRenamed:
    case RowKind::Recognised:
        // Only a row that was given a stamp shows its date; otherwise it shows the no-stamp text.
        return row.hasStamp ? displayStamp(row.stamp) : kNoStampText;
    case RowKind::Unrecognised:
        return kNoStampText;
    }
    return {};
}

QString rowCell2(const FileRow &row)
{
    switch (row.kind) {
    case RowKind::Pending:
        return {};
    case RowKind::AlreadyRenamed:
        return kAlreadyRenamedMarker;
    case RowKind::Recognised:
        return newFileName(row.stamp);
    case RowKind::Unrecognised:
        return kUnknownMarker;
    }
    return {};
}

bool hasRenamePrefix(const QString &fileName)
{
    // A name shorter than the prefix never matches; letter case is ignored.
    return fileName.size() >= kRenamePrefix.size()
        && QStringView(fileName).left(kRenamePrefix.size()).compare(kRenamePrefix, Qt::CaseInsensitive) == 0;
}

bool hasRenamePrefix(const qlp::fs::Name &native)
{
    // The lowercase form of kRenamePrefix; each unit of the name is folded only from ASCII A to Z
    // before the comparison.
    static constexpr std::string_view kPrefix = "testlog ";
    const auto &text = native.native();
    if (text.size() < kPrefix.size())
        return false;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        const int c = int(text[i]);
        const int lower = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
        if (lower != kPrefix[i])
            return false;
    }
    return true;
}

quint64 stampKey(const LogStamp &s)
{
    // Each field takes 8 bits, with the year in the top 16, so comparing keys compares year first,
    // then month, and so on: 2023.05.01 13:04:09 gives 0x07E705010D0409.
    return quint64(quint16(s.year)) << 40 | quint64(s.month) << 32 | quint64(s.day) << 24
         | quint64(s.hour) << 16 | quint64(s.minute) << 8 | quint64(s.second);
}

std::optional<quint64> newNameKey(const QString &fileName, Qt::CaseSensitivity cs)
{
    static const QString suffix = QStringLiteral(".txt");
    // TESTLog YYYY.MM.DD_HH-mm-ss.txt
    constexpr qsizetype kLength = 31;
    if (fileName.size() != kLength || !fileName.startsWith(kRenamePrefix, cs) || !fileName.endsWith(suffix, cs))
        return std::nullopt;
    const QStringView stamp = QStringView(fileName).mid(kRenamePrefix.size(), 19);
    // A '0' marks a digit; any other character must appear as it is and closes a field. The key
    // then comes out packed as stampKey packs it.
    static constexpr char kLayout[] = "0000.00.00_00-00-00";
    quint64 key = 0;
    int field = 0;
    for (qsizetype i = 0; i < stamp.size(); ++i) {
        const QChar c = stamp[i];
        if (kLayout[i] != '0') {
            if (c != QLatin1Char(kLayout[i]))
                return std::nullopt;
            key = key << 8 | quint64(field);
            field = 0;
        } else if (c >= u'0' && c <= u'9') {
            field = field * 10 + (c.unicode() - u'0');
        } else {
            return std::nullopt;
        }
    }
    key = key << 8 | quint64(field);
    return key;
}

QString rowReason(const FileRow &row, const RowNote &note)
{
    switch (row.kind) {
    case RowKind::Pending:
        return {};
    case RowKind::AlreadyRenamed:
        return kReasonAlreadyRenamed;
    case RowKind::Recognised:
        // A recognised row has a reason only when its new name is taken; note.other names who
        // takes it.
        switch (row.taken) {
        case FileRow::Taken::No:
            return {};
        case FileRow::Taken::ByFile:
            return kReasonTakenByFile.arg(visibleName(note.other));
        case FileRow::Taken::ByEmptyFile:
            return kReasonTakenByEmptyFile.arg(visibleName(note.other));
        case FileRow::Taken::ByRow:
            return kReasonTakenByRow.arg(visibleName(note.other));
        }
        return {};
    case RowKind::Unrecognised:
        // An unrecognised row's reason comes from why its stamp search missed.
        break;
    }
    switch (row.miss) {
    case StampMiss::None:
        return {};
    case StampMiss::TooSmall:
    case StampMiss::Empty:
        return kReasonTooSmall;
    case StampMiss::NoStamp:
        return kReasonNoStamp;
    case StampMiss::NotADate:
        return kReasonNotADate.arg(note.spelt);
    case StampMiss::NotATime:
        return kReasonNotATime.arg(note.spelt);
    case StampMiss::Unreadable:
        // Without a system code the open succeeded and a later read failed.
        return kReasonUnreadable.arg(note.systemCode ? systemErrorText(*note.systemCode) : kReadErrorText);
    case StampMiss::NotRegular:
        return kReasonNotRegular;
    }
    return {};
}

QString rowToolTip(const FileRow &row, const RowNote &note)
{
    const QString name = visibleName(row.text);
    const QString reason = rowReason(row, note);
    return reason.isEmpty() ? name : name + u'\n' + reason;
}

void FillFileRow(FileListModel &list, const QString &fileName, const StampSearch &search,
                 const std::optional<qlp::fs::FileState> &scanned)
{
    // The filling starts as a recognised row flagged for renaming, and carries the search's stamp,
    // miss and note.
    RowFilling filling{RowKind::Recognised, search.stamp, true, search.miss, {search.detail, search.systemCode, {}},
                       scanned};
    // A file that carries the prefix is never proposed again, whatever its stamp says.
    if (hasRenamePrefix(fileName)) {
        filling.kind = RowKind::AlreadyRenamed;
        filling.tag = false;
    } else if (!search.stamp) {
        filling.kind = RowKind::Unrecognised;
        filling.tag = false;
    }
    // It fills the row added last, so this must follow the matching addRow, as the folder scan
    // does for each file.
    list.fillLastRow(filling);
}
