#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

#include "visibletext.h"

class QAccessibleEvent;
class QFontMetrics;
class StatusLine;

// Sets a status text that quotes the given file names (as they appear in the
// text). When the text is too long for its line, the names are shortened in
// their middle first.
void showStatus(StatusLine *line, const QString &text, const QStringList &names = {});

// The text as it fits `width`: quoted names shortened in their middle, and
// only when that is not enough the text cut after a whole word. Never cuts a
// word of the sentence itself.
QString elideStatus(const QString &text, const QStringList &names, const QFontMetrics &metrics, int width);

// The status line: draws its text shortened to fit, while text() (what a
// screen reader reads) and the tooltip hold the full text. To assistive
// technology it is a status bar. Its news is spoken without being asked for
// through a notification inside it (a notification in a status bar is what
// a screen reader such as Orca speaks of a window it is not focused on):
// - a result, a text set through setText(), on the next turn of the event
//   loop, unless a message box shows that very text by then (the box is read);
//   a result is told even when it reads as the one before it;
// - a step of long work, a text set through showStatus(), only once the work
//   has gone on for kProgressIntervalMs, and then no more often than that;
//   a result set meanwhile replaces it. A step is told by the notification
//   alone: a screen reader busy with long work falls behind on every other
//   event, and speaks none of them.
// The first text, set as the window opens, is read with the window.
class StatusLine : public QLabel
{
public:
    // Milliseconds on a monotonic clock; tests pass one they advance themselves.
    using Clock = std::function<qint64()>;
    // Where the events of an announcement go: to assistive technology, or
    // to a test that listens in place of it.
    using Announcer = std::function<void(QAccessibleEvent *event)>;
    // A step is spoken in about two seconds: a listener hears one, then a
    // moment of quiet, then the next.
    static constexpr int kProgressIntervalMs = 3000;

    explicit StatusLine(QWidget *parent = nullptr);

    // A text a little too long for the line is drawn whole with its letters
    // set closer, by at most this many pixels a letter, before anything is cut.
    static constexpr qreal kTightestSpacing = 0.5;

    void setText(const QString &text);
    // The notification whose appearing speaks the news, and its text: the
    // news it last spoke (a text a message box speaks is not its news).
    QWidget *notice() const { return m_notice; }
    QString noticeText() const { return m_noticeText; }
    // What is drawn, and in which font.
    QString shownText() const;
    QFont shownFont() const;
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setAnnouncer(Announcer announcer) { m_announcer = std::move(announcer); }
    // Announces the text if it has not been yet and its time has come;
    // otherwise it is looked at again when it has.
    void announcePending();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void announce();
    void told();
    // A message box in front shows the text: it is read with the box.
    bool shownInABox() const;
    // The font the whole text fits in, letters set closer if need be; none
    // when it fits in no such font.
    std::optional<QFont> wholeTextFont() const;

    Clock m_clock;
    Announcer m_announcer;
    QTimer m_pending;
    QWidget *m_notice = nullptr;
    QString m_announced;
    QString m_toldAsText; // the result last told, as the status bar's text and name
    QString m_noticeText;
    qint64 m_announcedAt = 0;
    qint64 m_progressSince = 0;
    bool m_isProgress = false;
    bool m_hasAnnounced = false;
    bool m_resultPending = false; // a result set and not yet told, whatever its text

    friend void showStatus(StatusLine *line, const QString &text, const QStringList &names);
    QStringList m_names; // the file names the text quotes
};
