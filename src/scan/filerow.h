#pragma once

#include "fs/folder.h"
#include "logstamp.h"

#include <QString>

#include <optional>

class FileListModel;

inline const QString kRenamePrefix = QStringLiteral("TESTLog ");
inline const QString kAlreadyRenamedMarker = QStringLiteral("<ALREADY RENAMED, SKIP>");
inline const QString kUnknownMarker = QStringLiteral("<NO RENAME, UNKNOWN>");
inline const QString kNoStampText = QStringLiteral("???");

// What a file's row says. Pending: added to the list, not yet examined.
enum class RowKind : quint8 { Pending, AlreadyRenamed, Unrecognised, Recognised };

// One row of the file list. Its two cells are derived from kind and stamp, so
// a large folder stores only the name and eight bytes of stamp per file.
struct FileRow
{
    QString text;
    qlp::fs::Name native; // the name as the file system knows it
    LogStamp stamp;
    bool hasStamp = false;
    RowKind kind = RowKind::Pending;
    bool tag = false; // rename this file
};

// YYYY.MM.DD HH:mm:ss
QString displayStamp(const LogStamp &stamp);
// TESTLog YYYY.MM.DD_HH-mm-ss.txt
QString newFileName(const LogStamp &stamp);

// "Date & Time" and "New File Name" of a row.
QString rowCell1(const FileRow &row);
QString rowCell2(const FileRow &row);

bool hasRenamePrefix(const QString &fileName);

// Classifies the file added last to the list, fills its cells and rename
// flag, and switches the list to its sorted order once a file is recognised.
void FillFileRow(FileListModel &list, const QString &fileName, const std::optional<LogStamp> &stamp);
