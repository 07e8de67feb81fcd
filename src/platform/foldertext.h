#pragma once

#include <QString>

// Whether paths begin with a drive letter ("C:").
#ifdef Q_OS_WIN
inline constexpr bool kDriveLetters = true;
#else
inline constexpr bool kDriveLetters = false;
#endif

// Whether the folder box text names the folder the rows were listed from:
// the same path once separators and "." / ".." are cleaned up (and letter
// case ignored on Windows), so "C:\Logs\" still names "C:\Logs".
bool namesSameFolder(const QString &folderText, const QString &scannedFolder);

// The folder a folder box text names. Where paths have drive letters, a
// drive letter and its colon alone ("C:", "c:") name the drive's root
// ("C:\"), as Explorer takes them: the system would take the folder last
// current on that drive, which for a program started from the Start menu is
// its own install folder. Elsewhere "C:" is an ordinary relative name. Any
// other text names itself.
QString folderNamed(const QString &folderText, bool driveLetters = kDriveLetters);
