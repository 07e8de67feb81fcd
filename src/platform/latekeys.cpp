#include "latekeys.h"

#include "eventpump.h"

#include <QApplication>
#include <QInputEvent>

namespace {

bool isKey(QEvent::Type type)
{
    return type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
}

bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

// Both clocks count milliseconds; the window system's wraps at 32 bits, as
// X11's and Windows' message times do, so the two are compared modulo that.
quint32 offsetOf(const QInputEvent &event)
{
    return quint32(EventPump::monotonicMs()) - quint32(event.timestamp());
}

} // namespace

LateKeys &LateKeys::instance()
{
    static LateKeys *keys = [] {
        auto *made = new LateKeys;
        made->setParent(qApp);
        qApp->installEventFilter(made);
        return made;
    }();
    return *keys;
}

void LateKeys::dropKeysBefore(qint64 moment)
{
    m_dropBefore = std::max(m_dropBefore, moment);
    m_any = true;
}

void LateKeys::calibrate(const QInputEvent &event)
{
    if (event.timestamp() == 0)
        return;
    const quint32 offset = offsetOf(event);
    if (!m_quickest || qint32(offset - *m_quickest) < 0)
        m_quickest = offset;
}

std::optional<qint64> LateKeys::happenedAt(const QInputEvent &event) const
{
    if (event.timestamp() == 0 || !m_quickest)
        return std::nullopt;
    // How much longer this event took to arrive than the quickest one: at
    // least that long ago it happened.
    const qint32 later = qint32(offsetOf(event) - *m_quickest);
    return EventPump::monotonicMs() - std::max(0, later);
}

bool LateKeys::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (!isInput(type) && type != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    const auto &input = static_cast<const QInputEvent &>(*event);
    calibrate(input);
    if (!m_any || !isKey(type))
        return false;
    const std::optional<qint64> at = happenedAt(input);
    return at && *at < m_dropBefore;
}
