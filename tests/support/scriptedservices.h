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
        if (style != MessageStyle::Question)
            return true;
        return !answers.isEmpty() && answers.takeFirst();
    }

    QList<Shown> shown;
    QList<bool> answers;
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
