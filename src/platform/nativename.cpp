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

QString fromNativeName(const qlp::fs::Name &name)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(name.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(name.native()));
#endif
}
