/*
 * Drives the real main window through widgets found by object name: a folder is typed, a button
 * clicked, then the event loop runs until the status label or the message service shows the
 * operation has ended. Timers start before the click, so work that goes on after the click returns
 * is timed to its end.
 */
#include "benchwindow.h"

#include "scan/filelistmodel.h"
#include "scan/folderscan.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

namespace {

// Runs the event loop until `done` holds, looking every millisecond; false
// once `timeoutMs` has passed without it.
template <typename Done>
bool waitUntil(Done done, int timeoutMs)
{
    // A condition already met returns at once without starting a loop.
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    // A precise 1 ms poll keeps the end of a timed run accurate to about a millisecond.
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start();
    loop.exec();
    // Checked again, so a condition met just as the deadline passed still counts.
    return done();
}

} // namespace

BenchWindow::BenchWindow()
{
    frm.show();
    if (!QTest::qWaitForWindowExposed(&frm))
        qFatal("the window did not open");
}

QString BenchWindow::status() const
{
    return frm.findChild<QLabel *>(QStringLiteral("lblStatus"))->text();
}

const FileListModel &BenchWindow::files() const
{
    // The view's model is taken to be a FileListModel.
    return *static_cast<FileListModel *>(frm.findChild<QTreeView *>(QStringLiteral("lvFiles"))->model());
}

qint64 BenchWindow::click(const QString &folder, const char *button)
{
    frm.findChild<QComboBox *>(QStringLiteral("cboFolder"))->setEditText(folder);
    auto *target = frm.findChild<QPushButton *>(QLatin1String(button));
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(target, Qt::LeftButton);
    return timer.nsecsElapsed();
}

qint64 BenchWindow::reload(const QString &folder, int files, int timeoutMs)
{
    // A status left from the previous scan must not count as this one's end.
    frm.findChild<QLabel *>(QStringLiteral("lblStatus"))->clear();
    // The match is exact, so a scan that finds a different count ends in -1 at the timeout.
    const QString ready = filesFoundText(files);
    QElapsedTimer timer;
    timer.start();
    click(folder, "cmdReload");
    const bool done = waitUntil([&] { return status() == ready; }, timeoutMs);
    return done ? timer.nsecsElapsed() : -1;
}

qint64 BenchWindow::rename(const QString &folder, int timeoutMs)
{
    // Cleared so a summary from an earlier run cannot count as this one's end.
    messages.summary.clear();
    QElapsedTimer timer;
    timer.start();
    click(folder, "cmdRename");
    const bool done = waitUntil([&] { return !messages.summary.isEmpty(); }, timeoutMs);
    return done ? timer.nsecsElapsed() : -1;
}
