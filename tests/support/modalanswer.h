#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Answers the next modal widget from inside its own event loop: a timer looks
// for QApplication::activeModalWidget() and hands it to `answer` once it is
// shown. The flag tells afterwards whether a modal widget came at all; the
// timer gives up after `patienceMs` so a missing box fails instead of hanging.
inline std::shared_ptr<bool> answerNextModal(std::function<void(QWidget *)> answer,
                                             int patienceMs = 5000)
{
    auto answered = std::make_shared<bool>(false);
    auto *timer = new QTimer;
    auto *waited = new int(0);
    constexpr int kStepMs = 10;
    timer->setInterval(kStepMs);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget *modal = QApplication::activeModalWidget();
        *waited += kStepMs;
        if (modal && modal->isVisible()) {
            timer->stop();
            *answered = true;
            answer(modal);
        } else if (*waited < patienceMs) {
            return;
        }
        timer->stop();
        delete waited;
        timer->deleteLater();
    });
    timer->start();
    return answered;
}
