#pragma once

#include <QString>

// Fills a folder with `count` log files of about 3 KB named log_000001.dat on;
// nine in ten carry a stamp on line 3, spread at random over ten years (a
// fixed sequence, so every run makes the same folder).
void generateLogFolder(const QString &folder, int count, int stampPercent = 90);
