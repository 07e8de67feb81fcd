#include "eventpump.h"

#include <QCoreApplication>

bool EventPump::due() const
{
    return !m_last.isValid() || m_last.elapsed() >= kFrameMs;
}

void EventPump::pump()
{
    if (!due())
        return;
    QCoreApplication::processEvents();
    m_last.start();
}
