#pragma once

#include "platform/eventpump.h"
#include "platform/messageservice.h"

#include <QList>
#include <QString>

#include <functional>
#include <utility>

// Message boxes answered by the test: every box shown is recorded, and
// questions take the next scripted answer (No when none is left).
class ScriptedMessages : public MessageService
{
public:
    struct Shown
    {
        MessageStyle style;
        QString text;
    };

    bool show(MessageStyle style, const QString &text) override
    {
        shown.append({style, text});
        if (onShow)
            onShow();
        if (style != MessageStyle::Question)
            return true;
        return !answers.isEmpty() && answers.takeFirst();
    }

    QList<Shown> shown;
    QList<bool> answers;
    std::function<void()> onShow;
};

// A pump that is always due and runs a probe instead of the event loop, so a
// test sees the controls at every point where the window would repaint.
class ProbePump : public EventPump
{
public:
    bool due() const override { return true; }
    void pump() override
    {
        ++count;
        if (probe)
            probe();
    }

    int count = 0;
    std::function<void()> probe;
};

// The real once-per-frame pump on a clock the test drives, running a probe
// where the window would repaint. The clock tells the test's own time, for
// example the cost of the files handled so far.
class ClockedPump : public EventPump
{
public:
    explicit ClockedPump(const Clock &clock) : EventPump(clock), m_now(clock) {}

    std::function<void()> probe;
    QList<qint64> frameTimes;

    // The gaps between frames are at least a frame and shorter than a frame
    // plus the cost of one step: no frame is skipped, none comes early.
    QString gapFault(qint64 stepCost) const
    {
        for (qsizetype k = 1; k < frameTimes.size(); ++k) {
            const qint64 gap = frameTimes[k] - frameTimes[k - 1];
            if (gap < kFrameMs || gap >= kFrameMs + stepCost)
                return QStringLiteral("frame %1 came %2 ms after the one before").arg(k).arg(gap);
        }
        return {};
    }

protected:
    void processEvents() override
    {
        frameTimes.append(m_now());
        if (probe)
            probe();
    }

private:
    Clock m_now;
};
