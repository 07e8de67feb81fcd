/*
 * Joins a folder and a file name with one separator and collapses doubled separators, and also
 * compares folder box text with the listed folder and maps a bare drive letter to its root.
 */
#include "joinpath.h"

#include <QDir>

QString joinPath(const QString &folder, const QString &fileName, QChar separator)
{
    QString joined = folder + separator + fileName;
    const QString pair(2, separator);
    qsizetype start = 0;
    // A backslash pair at the very start is kept whole, so a network path such as "\\server\share"
    // keeps its leading pair and collapsing begins after it.
    if (separator == u'\\' && joined.startsWith(pair))
        start = 2;
    if (joined.indexOf(pair, start) < 0)
        return joined;
    QString result = joined.left(start);
    result.reserve(joined.size());
    // Each separator skips the one right after it: with folder "C:\Logs\", name "x.log" and '\\',
    // joined is "C:\Logs\\x.log", the second backslash is skipped and the result is
    // "C:\Logs\x.log".
    for (qsizetype i = start; i < joined.size(); ++i) {
        result += joined[i];
        if (joined[i] == separator && i + 1 < joined.size() && joined[i + 1] == separator)
            ++i;
    }
    return result;
}

bool namesSameFolder(const QString &folderText, const QString &scannedFolder)
{
    if (folderText.isEmpty() || scannedFolder.isEmpty())
        return false;
    const auto clean = [](const QString &path) { return QDir::cleanPath(QDir::fromNativeSeparators(path)); };
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    return clean(folderText).compare(clean(scannedFolder), cs) == 0;
}

QString folderNamed(const QString &folderText, bool driveLetters)
{
    const bool driveAlone = folderText.size() == 2 && folderText[1] == u':' && folderText[0].isLetter()
                            && folderText[0].unicode() < 0x80;
    if (!driveLetters || !driveAlone)
        return folderText;
    return folderText[0].toUpper() + QStringLiteral(":\\");
}
