#pragma once

#include <QString>

struct Controls;

inline const QString kFolderEmptyText = QStringLiteral("Source folder cannot be empty!");
inline const QString kFolderMissingText = QStringLiteral("Source folder does not exist!");
inline const QString kNoFilesText = QStringLiteral("Ready. None files found.");

QString parsingStatusText(const QString &fileName);
QString filesFoundText(int count);

// Lists the folder named in the folder box and fills the file list with one
// row per file. Returns false when it refused (empty or missing folder). On
// Windows a drive letter alone ("C:") is the drive's root, and the folder box
// shows it so ("C:\") once listed.
bool scanFolder(Controls &c);
// The same for a given folder, whatever the folder box says meanwhile.
bool scanFolder(Controls &c, const QString &folder);
