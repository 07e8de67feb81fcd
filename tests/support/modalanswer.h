#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Calls `attempt` every 10 ms from inside the event loop until it returns
// true, giving up after `patienceMs` of real time: a window that never comes
// fails the test instead of hanging it, and one slow to open on a busy
// machine is still met. The timer is stopped while `attempt` runs, so that an
// answer that opens an event loop of its own is not attempted again inside it.
inline void keepTrying(std::function<bool()> attempt, int patienceMs)
{
    auto *timer = new QTimer;
    auto *since = new QElapsedTimer;
    since->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        timer->stop();
        if (!attempt() && since->elapsed() < patienceMs) {
            timer->start();
            return;
        }
        delete since;
        timer->deleteLater();
    });
    timer->start();
}

// Answers the next modal widget from inside its own event loop: hands
// QApplication::activeModalWidget() to `answer` once it is shown. The flag
// tells afterwards whether a modal widget came at all.
inline std::shared_ptr<bool> answerNextModal(std::function<void(QWidget *)> answer,
                                             int patienceMs = 60000)
{
    auto answered = std::make_shared<bool>(false);
    keepTrying(
        [=] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return false;
            *answered = true;
            answer(modal);
            return true;
        },
        patienceMs);
    return answered;
}
