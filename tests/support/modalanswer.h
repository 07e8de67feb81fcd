#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Answers the next modal widget from inside its own event loop: a timer looks
// for QApplication::activeModalWidget() and hands it to `answer` once it is
// shown. The flag tells afterwards whether a modal widget came at all; the
// timer gives up after `patienceMs` of real time, so a missing box fails
// instead of hanging, and a box slow to open on a busy machine is still met.
inline std::shared_ptr<bool> answerNextModal(std::function<void(QWidget *)> answer,
                                             int patienceMs = 60000)
{
    auto answered = std::make_shared<bool>(false);
    auto *timer = new QTimer;
    auto *since = new QElapsedTimer;
    since->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            timer->stop();
            *answered = true;
            answer(modal);
        } else if (since->elapsed() < patienceMs) {
            return;
        }
        timer->stop();
        delete since;
        timer->deleteLater();
    });
    timer->start();
    return answered;
}
