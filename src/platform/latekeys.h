#pragma once

#include <QObject>
#include <QtGlobal>

#include <optional>

class QInputEvent;

// Keeps a key from acting on what is in front now when it was pressed for
// what was in front before. A key can reach the window long after it was
// pressed: a screen reader that has fallen behind passes keys on late, and
// a window busy with long work takes them in when it is free. A key pressed
// before the newest message box appeared, or before it was closed, was
// meant for what was in front then: it is dropped, so that a late Enter
// neither answers a question it was never meant for nor starts a new run.
//
// Each input event carries the time it happened on the window system's
// clock. The quickest delivery seen so far ties that clock to ours, which
// places a key's press no earlier than it really was: a key is dropped only
// when it was surely pressed before. An event without a time is let through.
class LateKeys : public QObject
{
public:
    // The one instance, watching every input event of the application.
    static LateKeys &instance();

    // Keys pressed before this moment (on EventPump::monotonicMs()) are
    // dropped from now on; message boxes call it as they appear and close.
    void dropKeysBefore(qint64 moment);
    // When the event happened on EventPump::monotonicMs(), as early as is
    // sure; nothing when it carries no time.
    std::optional<qint64> happenedAt(const QInputEvent &event) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    LateKeys() = default;
    // Learns from the event how quickly input can arrive.
    void calibrate(const QInputEvent &event);

    std::optional<quint32> m_quickest; // our clock minus the event's, the least seen
    qint64 m_dropBefore = 0;
    bool m_any = false;
};
