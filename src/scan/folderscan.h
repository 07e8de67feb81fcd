#pragma once

#include "texts/texts.h"

#include <QString>

struct Controls;

// Lists the folder named in the folder box and fills the file list with one
// row per file. Returns false when it refused (empty or missing folder). On
// Windows a drive letter alone ("C:") is the drive's root, and the folder box
// shows it so ("C:\") once listed.
bool scanFolder(Controls &c);
// The same for a given folder, whatever the folder box says meanwhile.
bool scanFolder(Controls &c, const QString &folder);
