#pragma once

#include <QString>

// Titles every message box and names this program's settings.
inline const QString kAppTitle = QStringLiteral("QuorbelLogParser");
