#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class QAccessibleEvent;

// Paces what reaches assistive technology so that a listener can follow long
// work. Long work moves the progress bar and the list's scroll bar on every
// frame; a screen reader that is sent each move queues them all and falls
// behind, dropping what matters (the result) when its queue overflows.
// Each value costs Orca a dozen questions to the window, which a window busy
// with long work answers only between its frames: a progress bar's value
// took Orca 0.4 s to handle, a scroll bar's 0.17 s. So such a value is told
// at most once per kIntervalMs (as often as the status line speaks a step),
// a progress bar's only when its whole percent has changed, and a value
// held back is told when its interval is over: the last value is always
// told. Every other event passes at once, in order.
class AccessiblePace : public QObject
{
public:
    // Milliseconds on a monotonic clock; tests pass one they advance themselves.
    using Clock = std::function<qint64()>;
    // Where the events go on to: the platform, or a test listening in its place.
    using Sink = std::function<void(QAccessibleEvent *event)>;

    static constexpr int kIntervalMs = 3000;

    explicit AccessiblePace(Sink sink, Clock clock = {});

    // Puts a pace between every widget of the process and the platform's
    // accessibility, for the process's life. Safe to call again.
    static void install();

    // Passes the event on, or holds its value back to tell later.
    void take(QAccessibleEvent *event);
    // Tells the values whose interval is over; the timer calls it.
    void tellDue();

private:
    struct Paced
    {
        QPointer<QObject> object;
        qint64 toldAt = 0;
        int toldPercent = -1;
        bool held = false;
    };
    Paced &pacedFor(QObject *object);
    void tell(Paced &paced);
    void scheduleNext();

    Sink m_sink;
    Clock m_clock;
    QTimer m_timer;
    std::vector<Paced> m_paced; // a handful: the progress bar and the scroll bars
};
