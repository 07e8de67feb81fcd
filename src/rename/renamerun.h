#pragma once

struct Controls;

// The "Rename!" click: confirm, rename every flagged row's file, rescan, report.
void runRename(Controls &c);
