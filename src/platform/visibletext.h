#pragma once

#include <QString>

// A file name as it may appear in a message or status text: control
// characters (line breaks, tabs, escapes) are shown as visible symbols, so a
// name can never add lines to a message or hide part of it.
QString visibleName(const QString &name);

// A tooltip that shows as plain text, also when it begins like markup
// (a file named "<b>.log"): tooltips take such text for rich text.
QString plainToolTip(const QString &text);
