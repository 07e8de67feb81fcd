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
// technology it is a status bar whose new texts are announced, as a screen
// reader announces a text change: no more often than once in
// kAnnounceIntervalMs, the latest text always, once its time has come.
// Its text is set through setText() or showStatus(), which announce it.
class StatusLine : public QLabel
{
public:
    // Milliseconds on a monotonic clock; tests pass one they advance themselves.
    using Clock = std::function<qint64()>;
    // Where the text events of an announcement go: to assistive technology,
    // or to a test that listens in place of it.
    using Announcer = std::function<void(QAccessibleEvent *event)>;
    // About the time a screen reader takes to speak one status text.
    static constexpr int kAnnounceIntervalMs = 1500;

    explicit StatusLine(QWidget *parent = nullptr);

    // A text a little too long for the line is drawn whole with its letters
    // set closer, by at most this many pixels a letter, before anything is cut.
    static constexpr qreal kTightestSpacing = 0.5;

    void setText(const QString &text);
    // What is drawn, and in which font.
    QString shownText() const;
    QFont shownFont() const;
    // The text assistive technology was last told of.
    QString announcedText() const { return m_announced; }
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
    // The font the whole text fits in, letters set closer if need be; none
    // when it fits in no such font.
    std::optional<QFont> wholeTextFont() const;

    Clock m_clock;
    Announcer m_announcer;
    QTimer m_pending;
    QString m_announced;
    qint64 m_announcedAt = 0;
    bool m_hasAnnounced = false;

    friend void showStatus(StatusLine *line, const QString &text, const QStringList &names);
    QStringList m_names; // the file names the text quotes
};
