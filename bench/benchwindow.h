#pragma once

#include "app/frmmain.h"
#include "benchsupport.h"
#include "platform/settingsstore.h"

#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

class FileListModel;

// The real main window, shown offscreen, with its settings in a throwaway
// file and every question answered Yes.
struct BenchWindow
{
    QTemporaryDir scratch;
    SettingsStore store{scratch.filePath(QStringLiteral("settings.ini"))};
    YesMessages messages;
    FrmMain frm{{.messages = &messages, .store = &store}};

    BenchWindow();
    QString status() const;
    const FileListModel &files() const;
    // Types the folder and clicks the button; returns the time the click took.
    qint64 click(const QString &folder, const char *button);
    // Presses "Reload List" and waits for "Ready. {files} files found.", so that
    // a scan that goes on after the click returns is timed to its end. Returns
    // the time taken, or -1 when the scan ended otherwise or not within `timeoutMs`.
    qint64 reload(const QString &folder, int files, int timeoutMs);
    // Presses "Rename!" and waits for the summary box; -1 when none came in time.
    qint64 rename(const QString &folder, int timeoutMs);
};

// A 10 ms timer that notes the longest time between two of its ticks: how
// long the window could not repaint or take a click.
class LoopWatch
{
public:
    LoopWatch()
    {
        m_timer.setInterval(10);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_worst = 0;
        m_timer.start();
    }
    // The worst lateness in ms past the timer's own interval.
    double stop()
    {
        m_timer.stop();
        m_worst = std::max(m_worst, m_clock.nsecsElapsed() - m_last);
        return double(m_worst) / 1e6 - 10.0;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};
