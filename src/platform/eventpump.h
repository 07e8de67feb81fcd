#pragma once

#include <QElapsedTimer>

// Lets the window repaint and take input while a long operation runs on its
// thread. Events are processed at most once per display frame, so a fast
// operation is not slowed down by repainting after every file.
class EventPump
{
public:
    virtual ~EventPump() = default;
    // True when a frame has passed since the last pump: the moment to bring
    // what the user sees up to date.
    virtual bool due() const;
    // Processes pending events if due; otherwise returns at once.
    virtual void pump();

    static constexpr int kFrameMs = 16;

private:
    QElapsedTimer m_last;
};
