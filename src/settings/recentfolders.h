#pragma once

#include "texts/texts.h"

#include <QString>

class QComboBox;
class SettingsStore;
class StatusLine;

inline const QString kSettingsSection = QStringLiteral("Settings");
inline const QString kLastPathKey = QStringLiteral("LastPath");
inline const QString kRecentSection = QStringLiteral("Recent Patchs");
inline constexpr int kMaxRecentFolders = 20;

// "RecentPath-01" for position 0, up to "RecentPath-20".
QString recentFolderKey(int position);

// Puts the folder at the top of the folder box's list, moving it there when
// it is already listed (exact comparison) and keeping at most 20 entries.
// The folder box text stays as it is.
void AddRecentFolder(QComboBox &cboFolder, const QString &folder);

// Start-up: the recent list and the last folder from the store, the last
// folder on top of the list, and the status line at "Ready.".
void restoreFolders(QComboBox &cboFolder, StatusLine &lblStatus, const SettingsStore &store);

// Shut-down: the folder box text and the recent list into the store, in one
// step with what other windows of the program saved while this one was open.
// The last folder is this window's text (on Windows a drive letter alone as
// its root, "C:\"). The recent list holds, up to 20, the folders this window
// used during its run, then the last folder and the recent folders the
// others saved, then the rest of this window's list; keys beyond it that
// still hold a folder are emptied. The store must still hold what
// restoreFolders read. False when the store could not be written (it then
// keeps its earlier values).
bool saveFolders(const QComboBox &cboFolder, SettingsStore &store);
