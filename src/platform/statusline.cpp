#include "statusline.h"

#include "eventpump.h"
#include "visibletext.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

struct Span
{
    qsizetype start;
    qsizetype length;
};

// Where each name sits in the text, quoted, in order; empty when one is missing.
QList<Span> nameSpans(const QString &text, const QStringList &names)
{
    QList<Span> spans;
    qsizetype from = 0;
    for (const QString &name : names) {
        const qsizetype at = text.indexOf(u'"' + name + u'"', from);
        if (at < 0)
            return {};
        spans.append({at + 1, name.size()});
        from = at + name.size() + 2;
    }
    return spans;
}

// Cuts the text after its last whole word that fits, with an ellipsis.
QString elideAtWord(const QString &text, const QFontMetrics &metrics, int width)
{
    const QString ellipsis(QChar(0x2026));
    qsizetype end = text.size();
    while (end > 0) {
        end = text.lastIndexOf(u' ', end - 1);
        if (end <= 0)
            break;
        const QString cut = text.left(end) + ellipsis;
        if (metrics.horizontalAdvance(cut) <= width)
            return cut;
    }
    return ellipsis;
}


// The status line as assistive technology sees it: a status bar named by
// its full text, which it also offers as read-only text, so that a change
// can be told as text removed and text inserted.
class StatusLineAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit StatusLineAccessible(StatusLine *line) : QAccessibleWidget(line, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? line()->text() : QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        return line()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(line()->text().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    StatusLine *line() const { return static_cast<StatusLine *>(widget()); }
};

// Never drawn; to assistive technology a notification named by the news
// last told.
class StatusNotice : public QWidget
{
public:
    using QWidget::QWidget;
};

// Its name is read from the line when asked for, not set: setting it would
// send a screen reader one more event to handle for every piece of news,
// and one busy with long work falls behind on each.
class StatusNoticeAccessible : public QAccessibleWidget
{
public:
    explicit StatusNoticeAccessible(StatusNotice *notice) : QAccessibleWidget(notice, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override
    {
        const auto *line = dynamic_cast<const StatusLine *>(widget()->parentWidget());
        return t == QAccessible::Name && line ? line->noticeText() : QAccessibleWidget::text(t);
    }
};

QAccessibleInterface *statusLineAccessible(const QString &, QObject *object)
{
    if (auto *line = dynamic_cast<StatusLine *>(object))
        return new StatusLineAccessible(line);
    if (auto *notice = dynamic_cast<StatusNotice *>(object))
        return new StatusNoticeAccessible(notice);
    return nullptr;
}

} // namespace

QString elideStatus(const QString &text, const QStringList &names, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QList<Span> spans = nameSpans(text, names);
    if (spans.isEmpty())
        return elideAtWord(text, metrics, width);

    // The sentence stays whole; the room left goes to the names, shortest
    // first: a name is kept whole while each of the others still gets a
    // quarter of the room, otherwise the names share what is left equally.
    QString sentence = text;
    for (auto it = spans.crbegin(); it != spans.crend(); ++it)
        sentence.remove(it->start, it->length);
    int room = width - metrics.horizontalAdvance(sentence);
    QList<qsizetype> order(spans.size());
    std::iota(order.begin(), order.end(), 0);
    const auto nameWidth = [&](qsizetype i) { return metrics.horizontalAdvance(names[i]); };
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return nameWidth(a) < nameWidth(b); });
    const int least = qMax(0, room) / 4;
    QStringList fitted = names;
    qsizetype left = order.size();
    for (const qsizetype i : order) {
        --left;
        const int share = qMax(0, room) / int(left + 1);
        if (nameWidth(i) > qMax(share, room - int(left) * least))
            fitted[i] = metrics.elidedText(names[i], Qt::ElideMiddle, share);
        room -= metrics.horizontalAdvance(fitted[i]);
    }
    QString out = text;
    for (qsizetype k = spans.size() - 1; k >= 0; --k)
        out.replace(spans[k].start, spans[k].length, fitted[k]);
    return metrics.horizontalAdvance(out) <= width ? out : elideAtWord(out, metrics, width);
}

void showStatus(StatusLine *line, const QString &text, const QStringList &names)
{
    line->m_names = names;
    line->QLabel::setText(text);
    line->m_resultPending = false;
    if (!line->m_isProgress) {
        line->m_isProgress = true;
        line->m_progressSince = line->m_clock();
    }
    line->announcePending();
}

StatusLine::StatusLine(QWidget *parent)
    : QLabel(parent), m_clock(&EventPump::monotonicMs), m_announcer(QAccessible::updateAccessibility)
{
    static const bool accessibleInstalled = (QAccessible::installFactory(statusLineAccessible), true);
    Q_UNUSED(accessibleInstalled);
    setTextFormat(Qt::PlainText);
    m_notice = new StatusNotice(this);
    m_notice->setObjectName(QStringLiteral("lblStatusNotice"));
    m_notice->hide();
    m_pending.setSingleShot(true);
    connect(&m_pending, &QTimer::timeout, this, &StatusLine::announcePending);
}

void StatusLine::setText(const QString &text)
{
    m_names.clear();
    QLabel::setText(text);
    m_isProgress = false;
    // A result is news even when it reads as the last one did: the work
    // was done again, and the listener is to hear that it is over.
    m_resultPending = true;
    // Told once the caller has had its turn: a box that shows the same
    // text right after says it itself.
    m_pending.start(0);
}

void StatusLine::announcePending()
{
    if (m_hasAnnounced && text() == m_announced && !m_resultPending) {
        m_pending.stop();
        return;
    }
    if (!m_hasAnnounced) {
        told();
        return;
    }
    if (m_isProgress) {
        const qint64 wait = std::max(m_announcedAt, m_progressSince) + kProgressIntervalMs - m_clock();
        if (wait > 0) {
            if (!m_pending.isActive())
                m_pending.start(int(wait));
            return;
        }
    } else if (shownInABox()) {
        told();
        return;
    }
    announce();
}

bool StatusLine::shownInABox() const
{
    const auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->text() == text();
}

void StatusLine::told()
{
    m_announced = text();
    m_announcedAt = m_clock();
    m_hasAnnounced = true;
    m_resultPending = false;
    m_pending.stop();
    // A step changes no property of the status bar: a screen reader has to
    // handle each change, one busy with long work falls behind on them, and
    // only the notification is spoken. What is read is the current text.
    if (!m_isProgress) {
        setAccessibleName(m_announced);
        m_toldAsText = m_announced;
    }
}

void StatusLine::announce()
{
    // The accessible name keeps the result last announced: while it is set,
    // QLabel raises no name change of its own on every new text, so the
    // name changes as often as the results do. What is read is always the
    // current text. A result is also told as the status bar's text replaced.
    const QString before = m_toldAsText;
    told();
    if (!m_isProgress) {
        if (!before.isEmpty()) {
            QAccessibleTextRemoveEvent removed(this, 0, before);
            m_announcer(&removed);
        }
        if (m_announced.isEmpty())
            return;
        QAccessibleTextInsertEvent inserted(this, 0, m_announced);
        m_announcer(&inserted);
    }
    if (m_announced.isEmpty())
        return;
    // What a screen reader speaks: the notification appearing, named by the text.
    m_noticeText = m_announced;
    QAccessibleEvent shown(m_notice, QAccessible::ObjectShow);
    m_announcer(&shown);
}

std::optional<QFont> StatusLine::wholeTextFont() const
{
    const QString whole = text();
    const qreal width = contentsRect().width();
    const qreal over = QFontMetricsF(font()).horizontalAdvance(whole) - width;
    if (over <= 0)
        return font();
    // A summary for a large folder can be a few pixels too long in the
    // program's face: closer letters keep its last words on the line.
    const qsizetype gaps = whole.size();
    if (gaps == 0 || over / gaps > kTightestSpacing)
        return std::nullopt;
    for (qreal spacing = std::ceil(over / gaps * 20) / 20; spacing <= kTightestSpacing; spacing += 0.05) {
        QFont tight = font();
        tight.setLetterSpacing(QFont::AbsoluteSpacing, -spacing);
        if (QFontMetricsF(tight).horizontalAdvance(whole) <= width)
            return tight;
    }
    return std::nullopt;
}

QString StatusLine::shownText() const
{
    return wholeTextFont() ? text() : elideStatus(text(), m_names, fontMetrics(), contentsRect().width());
}

QFont StatusLine::shownFont() const
{
    return wholeTextFont().value_or(font());
}

void StatusLine::paintEvent(QPaintEvent *event)
{
    const std::optional<QFont> whole = wholeTextFont();
    if (whole && *whole == font()) {
        QLabel::paintEvent(event);
        return;
    }
    const QString shown = whole ? text() : elideStatus(text(), m_names, fontMetrics(), contentsRect().width());
    QPainter painter(this);
    painter.setFont(whole.value_or(font()));
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shown, foregroundRole());
}

bool StatusLine::event(QEvent *event)
{
    // The full text as tooltip, when the line had to shorten it.
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (shownText() != text())
            QToolTip::showText(help->globalPos(), plainToolTip(text()), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}
