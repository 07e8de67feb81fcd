#include "joinpath.h"

QString joinPath(const QString &folder, const QString &fileName, QChar separator)
{
    QString joined = folder + separator + fileName;
    const QString pair(2, separator);
    qsizetype start = 0;
    if (separator == u'\\' && joined.startsWith(pair))
        start = 2;
    if (joined.indexOf(pair, start) < 0)
        return joined;
    QString result = joined.left(start);
    result.reserve(joined.size());
    for (qsizetype i = start; i < joined.size(); ++i) {
        result += joined[i];
        if (joined[i] == separator && i + 1 < joined.size() && joined[i + 1] == separator)
            ++i;
    }
    return result;
}
