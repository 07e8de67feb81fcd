#pragma once

#include "renameoutcome.h"
#include "texts/texts.h"

#include <QString>
#include <QStringList>

// Which words a rename run tells the user about its files, chosen here from
// what the engine reports (the words themselves are in texts/texts.h).

QString reasonText(const RenameProblem &problem);

// The lines a row adds to the box of files not renamed: none when it was
// renamed; its reason, and what became of another file its rename moved.
QStringList notRenamedLines(const QString &rowText, const RenameJob &job, const RenameOutcome &outcome);
