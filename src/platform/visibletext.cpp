#include "visibletext.h"

#include <algorithm>

namespace {

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace

QString visibleName(const QString &name)
{
    if (std::none_of(name.begin(), name.end(), [](QChar c) { return isControl(c.unicode()); }))
        return name;
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20)
            out += QChar(0x2400 + u); // the Unicode control pictures: ␊ for a line feed
        else if (u == 0x7F)
            out += QChar(0x2421);
        else if (isControl(u))
            out += QStringLiteral("<U+%1>").arg(int(u), 4, 16, QChar(u'0')).toUpper();
        else
            out += c;
    }
    return out;
}

QString plainToolTip(const QString &text)
{
    // Tooltips take text that looks like markup for rich text: anything
    // with a tag-like "<" is shown escaped.
    if (!text.contains(u'<'))
        return text;
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(text.toHtmlEscaped());
}
