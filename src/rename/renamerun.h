#pragma once

#include <QString>
#include <QStringList>

#include "renametexts.h"

struct Controls;

// The "Rename!" click: confirm, rename every flagged row's file, rescan, report.
void runRename(Controls &c);
