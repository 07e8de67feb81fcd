#pragma once

#include <QtGlobal>

#include <functional>

// Lets the window repaint and take input while a long operation runs on its
// thread. Events are processed at most once per display frame, so a fast
// operation is not slowed down by repainting after every file.
class EventPump
{
public:
    // Milliseconds on a monotonic clock; tests pass one they advance themselves.
    using Clock = std::function<qint64()>;

    explicit EventPump(Clock clock = {});
    virtual ~EventPump() = default;
    // True when a frame has passed since the last pump: the moment to bring
    // what the user sees up to date.
    virtual bool due() const;
    // Processes pending events if due; otherwise returns at once.
    virtual void pump();
    // Makes the next check due at once: what is new (a scan's first rows
    // after a long listing) is shown without waiting out the frame.
    void restart() { m_pumped = false; }

    static constexpr int kFrameMs = 16;
    // The program's monotonic clock, in milliseconds since its first use.
    static qint64 monotonicMs();

protected:
    // What a frame does: the window's pending repaints and input.
    virtual void processEvents();

private:
    bool dueAt(qint64 now) const;

    Clock m_clock;
    qint64 m_last = 0;
    bool m_pumped = false;
};
