#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>

#include "visibletext.h"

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
// screen reader reads) and the tooltip hold the full text.
class StatusLine : public QLabel
{
public:
    explicit StatusLine(QWidget *parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }

    // What is drawn.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    friend void showStatus(StatusLine *line, const QString &text, const QStringList &names);
    QStringList m_names; // the file names the text quotes
};
