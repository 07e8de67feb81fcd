/*
 * Decides whether the folder box text names the listed folder by comparing cleaned paths, and
 * turns a bare drive letter into that drive's root where paths have drive letters.
 */
#include "foldertext.h"

#include <QDir>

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
    // Only an ASCII letter counts as a drive, so "é:" stays as typed.
    const bool driveAlone = folderText.size() == 2 && folderText[1] == u':' && folderText[0].isLetter()
                            && folderText[0].unicode() < 0x80;
    if (!driveLetters || !driveAlone)
        return folderText;
    return folderText[0].toUpper() + QStringLiteral(":\\");
}
