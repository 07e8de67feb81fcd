#include "eventpump.h"

#include <QCoreApplication>
#include <QElapsedTimer>

qint64 EventPump::monotonicMs()
{
    static const QElapsedTimer start = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return start.elapsed();
}

EventPump::EventPump(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&EventPump::monotonicMs))
{
}

bool EventPump::dueAt(qint64 now) const
{
    return !m_pumped || now - m_last >= kFrameMs;
}

bool EventPump::due() const
{
    return dueAt(m_clock());
}

void EventPump::pump()
{
    if (!dueAt(m_clock()))
        return;
    processEvents();
    // The next frame is counted from the end of this one: a slow repaint
    // does not make every following check due at once.
    m_last = m_clock();
    m_pumped = true;
}

void EventPump::processEvents()
{
    QCoreApplication::processEvents();
}
