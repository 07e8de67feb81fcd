#pragma once

#include "platform/statusline.h"

#include <QAccessible>
#include <QStringList>

// Listens to a status line's announcements in place of assistive
// technology: "insert: {text}" and "remove: {text}", in order.
struct Announcements
{
    explicit Announcements(StatusLine &line)
    {
        line.setAnnouncer([this](QAccessibleEvent *event) {
            if (event->type() == QAccessible::TextInserted)
                told << QStringLiteral("insert: ") + static_cast<QAccessibleTextInsertEvent *>(event)->textInserted();
            else if (event->type() == QAccessible::TextRemoved)
                told << QStringLiteral("remove: ") + static_cast<QAccessibleTextRemoveEvent *>(event)->textRemoved();
        });
    }

    // The texts inserted, in order.
    QStringList inserted() const
    {
        QStringList out;
        for (const QString &event : told) {
            if (event.startsWith(QStringLiteral("insert: ")))
                out << event.mid(8);
        }
        return out;
    }

    QStringList told;
};
