#pragma once

#include "platform/eventpump.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

// Input as the window system delivers it: stamped with the time it happened
// on the system's own clock, which runs apart from the program's.
namespace stampedinput {

inline quint32 systemNow()
{
    constexpr quint32 kSystemClockAhead = 7000000;
    return quint32(EventPump::monotonicMs()) + kSystemClockAhead;
}

// Input that arrives as quickly as it can: it ties the two clocks together.
inline void moveNow(QWidget *target)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    move.setTimestamp(systemNow());
    QApplication::sendEvent(target, &move);
}

// A key pressed and let go at `pressedAt` on the system's clock.
inline void pressAt(QWidget *target, Qt::Key key, quint32 pressedAt)
{
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
        event.setTimestamp(pressedAt);
        QApplication::sendEvent(target, &event);
    }
}

} // namespace stampedinput
