#pragma once

#include "fs/folder.h"
#include "logstamp.h"
#include "texts/texts.h"

#include <QString>

#include <optional>

class FileListModel;

// The start of every new name (the whole form is newFileName's): a name,
// not words, so it stays with the names rather than among the texts.
inline const QString kRenamePrefix = QStringLiteral("TESTLog ");

// What a file's row says. Pending: added to the list, not yet examined.
enum class RowKind : quint8 { Pending, AlreadyRenamed, Unrecognised, Recognised };

// One row of the file list. Its two cells are derived from kind and stamp, so
// a large folder stores only the name and eight bytes of stamp per file.
struct FileRow
{
    QString text;
    LogStamp stamp;
    bool hasStamp = false;
    RowKind kind = RowKind::Pending;
    bool tag = false; // rename this file
    StampMiss miss = StampMiss::None;
    enum class Taken : quint8 { No, ByFile, ByEmptyFile, ByRow } taken = Taken::No;
    quint32 file = 0; // where the list keeps what else it knows of the file
};

// What the list knows of a row's file besides its row: kept apart, as the
// rename run alone needs it.
// Rows are moved by every sort and merge of a large list: keep them small.
static_assert(sizeof(FileRow) <= sizeof(QString) + 24);

// YYYY.MM.DD HH:mm:ss
QString displayStamp(const LogStamp &stamp);
// TESTLog YYYY.MM.DD_HH-mm-ss.txt
QString newFileName(const LogStamp &stamp);
// The same name as the file system spells it, made from the stamp itself:
// every character is ASCII, one unit of a name on every system.
qlp::fs::Name newNativeName(const LogStamp &stamp);

// "Date & Time" and "New File Name" of a row.
QString rowCell1(const FileRow &row);
QString rowCell2(const FileRow &row);

bool hasRenamePrefix(const QString &fileName);
// The same on a name as the file system knows it, without decoding it: the
// prefix is plain ASCII. (A name this misses carries the prefix only by a
// Unicode case folding, and is not renamed either way.)
bool hasRenamePrefix(const qlp::fs::Name &native);

// A stamp as one number, ordered and equal as the stamps are.
quint64 stampKey(const LogStamp &stamp);
// The key of the stamp a file name of the new form spells (letter case
// ignored where the file system ignores it, as `cs` says); nothing for any
// other name.
std::optional<quint64> newNameKey(const QString &fileName, Qt::CaseSensitivity cs);

// What a few rows have more to say, kept as found: the words are made only
// when the row is shown.
struct RowNote
{
    QString spelt;                  // the candidate that is no date or time, as the file spells it
    std::optional<long> systemCode; // why the file could not be opened; none: a read failed
    QString other;                  // the name of the file that has or gets the row's new name
};

// Why a row will not or cannot be renamed; empty for a row that will be.
QString rowReason(const FileRow &row, const RowNote &note);

// The row's tooltip: its full file name and, for a row that will not or
// cannot be renamed, why.
QString rowToolTip(const FileRow &row, const RowNote &note);

// What a row is filled with once its file is examined.
struct RowFilling
{
    RowKind kind = RowKind::Pending;
    std::optional<LogStamp> stamp;
    bool tag = false;
    StampMiss miss = StampMiss::None;
    RowNote note;
    std::optional<qlp::fs::FileState> scanned;
};

// Classifies the file added last to the list by its name and by what the
// search of its head found, and fills its row in one step: its cells, its
// rename flag, why it has no stamp and how the file looked when its stamp
// was read. This is where it is decided which files are renamed.
void FillFileRow(FileListModel &list, const QString &fileName, const StampSearch &search,
                 const std::optional<qlp::fs::FileState> &scanned = std::nullopt);
