/*
 * Converts between a name as shown and the file system's native name: wide characters on Windows,
 * and elsewhere bytes in Qt's file-name encoding.
 */
#include "nativename.h"

#include <QFile>

qlp::fs::Name toNativeName(const QString &name)
{
#ifdef Q_OS_WIN
    return qlp::fs::Name(name.toStdWString());
#else
    return qlp::fs::Name(QFile::encodeName(name).toStdString());
#endif
}

QString fromNativeName(qlp::fs::Listing::NameView name)
{
#ifdef Q_OS_WIN
    return QString::fromWCharArray(name.data(), qsizetype(name.size()));
#else
    return QFile::decodeName(QByteArray::fromRawData(name.data(), qsizetype(name.size())));
#endif
}
