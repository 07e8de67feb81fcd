#pragma once

#include "platform/statusline.h"

#include <QAccessible>
#include <QStringList>

// Listens to a status line's announcements in place of assistive
// technology: "insert: {text}" and "remove: {text}" of the status bar's
// text, and "notice: {name}" for the notification a screen reader speaks,
// in order.
struct Announcements
{
    explicit Announcements(StatusLine &line)
    {
        line.setAnnouncer([this, &line](QAccessibleEvent *event) {
            if (event->type() == QAccessible::ObjectShow && event->object() == line.notice())
                told << QStringLiteral("notice: ") + event->accessibleInterface()->text(QAccessible::Name);
            else if (event->type() == QAccessible::TextInserted)
                told << QStringLiteral("insert: ") + static_cast<QAccessibleTextInsertEvent *>(event)->textInserted();
            else if (event->type() == QAccessible::TextRemoved)
                told << QStringLiteral("remove: ") + static_cast<QAccessibleTextRemoveEvent *>(event)->textRemoved();
        });
    }

    // The texts inserted, in order.
    QStringList inserted() const { return only(QStringLiteral("insert: ")); }
    // What a screen reader speaks, in order.
    QStringList spoken() const { return only(QStringLiteral("notice: ")); }

    QStringList only(const QString &kind) const
    {
        QStringList out;
        for (const QString &event : told) {
            if (event.startsWith(kind))
                out << event.mid(kind.size());
        }
        return out;
    }

    QStringList told;
};
