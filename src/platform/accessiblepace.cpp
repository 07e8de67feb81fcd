#include "accessiblepace.h"

#include "eventpump.h"

#include <QAbstractSlider>
#include <QAccessible>
#include <QProgressBar>

#include <algorithm>

namespace {

AccessiblePace *g_pace = nullptr;

void paceHandler(QAccessibleEvent *event)
{
    g_pace->take(event);
}

// The platform's own delivery: what updateAccessibility() does with no
// handler installed. Qt has already updated its table cache for the event
// before calling the handler and does it once more here; for the file list
// (a tree over persistent indexes, no row headers) that second pass finds
// the cache as the first one left it.
void toPlatform(QAccessibleEvent *event)
{
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&paceHandler);
}

// The whole percent a progress bar shows, or -1 for a slider.
int percentOf(QObject *object)
{
    const auto *bar = qobject_cast<QProgressBar *>(object);
    if (!bar)
        return -1;
    const qint64 span = qint64(bar->maximum()) - bar->minimum();
    return span <= 0 ? 0 : int((qint64(bar->value()) - bar->minimum()) * 100 / span);
}

bool isPaced(const QAccessibleEvent *event)
{
    if (event->type() != QAccessible::ValueChanged)
        return false;
    QObject *object = event->object();
    return qobject_cast<QProgressBar *>(object) || qobject_cast<QAbstractSlider *>(object);
}

int currentValue(QObject *object)
{
    if (const auto *bar = qobject_cast<QProgressBar *>(object))
        return bar->value();
    return static_cast<QAbstractSlider *>(object)->value();
}

} // namespace

AccessiblePace::AccessiblePace(Sink sink, Clock clock)
    : m_sink(std::move(sink)), m_clock(clock ? std::move(clock) : Clock(&EventPump::monotonicMs))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AccessiblePace::tellDue);
}

void AccessiblePace::install()
{
    if (g_pace)
        return;
    g_pace = new AccessiblePace(&toPlatform);
    QAccessible::installUpdateHandler(&paceHandler);
}

AccessiblePace::Paced &AccessiblePace::pacedFor(QObject *object)
{
    // Objects gone are forgotten; the few left are looked through.
    m_paced.erase(std::remove_if(m_paced.begin(), m_paced.end(), [](const Paced &p) { return !p.object; }),
                  m_paced.end());
    const auto found = std::find_if(m_paced.begin(), m_paced.end(), [object](const Paced &p) { return p.object == object; });
    if (found != m_paced.end())
        return *found;
    Paced paced;
    paced.object = object;
    paced.toldAt = m_clock() - kIntervalMs;
    m_paced.push_back(paced);
    return m_paced.back();
}

void AccessiblePace::take(QAccessibleEvent *event)
{
    if (!isPaced(event)) {
        m_sink(event);
        return;
    }
    Paced &paced = pacedFor(event->object());
    if (m_clock() - paced.toldAt >= kIntervalMs) {
        tell(paced);
        return;
    }
    paced.held = true;
    scheduleNext();
}

void AccessiblePace::tell(Paced &paced)
{
    paced.held = false;
    const int percent = percentOf(paced.object);
    // A progress bar still at the whole percent last told has nothing new to say.
    if (percent >= 0 && percent == paced.toldPercent)
        return;
    paced.toldAt = m_clock();
    paced.toldPercent = percent;
    QAccessibleValueChangeEvent event(paced.object, currentValue(paced.object));
    m_sink(&event);
}

void AccessiblePace::tellDue()
{
    const qint64 now = m_clock();
    for (Paced &paced : m_paced) {
        if (paced.object && paced.held && now - paced.toldAt >= kIntervalMs)
            tell(paced);
    }
    scheduleNext();
}

void AccessiblePace::scheduleNext()
{
    qint64 next = -1;
    for (const Paced &paced : m_paced) {
        if (paced.object && paced.held)
            next = next < 0 ? paced.toldAt + kIntervalMs : std::min(next, paced.toldAt + kIntervalMs);
    }
    if (next < 0) {
        m_timer.stop();
        return;
    }
    const int wait = int(std::max<qint64>(0, next - m_clock()));
    if (!m_timer.isActive() || m_timer.remainingTime() > wait)
        m_timer.start(wait);
}
