#include "renamerun.h"

#include "platform/messageservice.h"
#include "scan/controls.h"

// Placeholder until the rename run lands: refuses politely.
void runRename(Controls &c)
{
    c.messages->show(MessageStyle::Warning, QStringLiteral("Renaming is not available yet."));
}
