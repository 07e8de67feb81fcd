#include "statusline.h"

#include "visibletext.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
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
    line->setText(text);
}

QString StatusLine::shownText() const
{
    return elideStatus(text(), m_names, fontMetrics(), contentsRect().width());
}

void StatusLine::paintEvent(QPaintEvent *event)
{
    const QString shown = shownText();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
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
