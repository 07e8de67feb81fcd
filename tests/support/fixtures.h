#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

// Writes a file and returns its path; content is taken byte for byte.
inline QString writeFile(const QString &folder, const QString &name, const QByteArray &content)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write fixture %s", qPrintable(path));
    file.write(content);
    return path;
}

// A log whose stamp line is line number stampLine (1-based), padded past the
// size at which files are read.
inline QByteArray logContent(const QByteArray &stamp, int stampLine = 3, int size = 3000)
{
    QByteArray out;
    for (int line = 1; line < stampLine; ++line)
        out += "Quorbel KST-12-6-2 header line " + QByteArray::number(line) + "\r\n";
    out += stamp + " Test start\r\n";
    while (out.size() < size)
        out += "0.000;1.000;2.000;3.000;4.000;5.000\r\n";
    out.truncate(size);
    return out;
}

// Three files: two logs with stamps and one without.
inline void writeThreeLogs(const QString &folder)
{
    writeFile(folder, "b.log", logContent("25.12.2017 14.30.05"));
    writeFile(folder, "a.log", logContent("01.01.2018 00.00.00"));
    writeFile(folder, "c.log", logContent("no stamp here"));
}

// Four logs, the second with the first's stamp: its new name is taken by the
// time the rename comes to it.
inline void writeLogsWithATakenName(const QString &folder)
{
    writeFile(folder, "a.log", logContent("25.12.2017 14.30.05"));
    writeFile(folder, "b.log", logContent("25.12.2017 14.30.05", 4));
    writeFile(folder, "c.log", logContent("01.01.2018 00.00.00"));
    writeFile(folder, "d.log", logContent("02.01.2018 00.00.00"));
}

// The names the rename gives the stamps of the logs most tests write:
// 25.12.2017 14.30.05, 01.01.2018 00.00.00 and 30.06.2019 23.59.59.
inline const QString kNameA = QStringLiteral("TESTLog 2017.12.25_14-30-05.txt");
inline const QString kNameB = QStringLiteral("TESTLog 2018.01.01_00-00-00.txt");
inline const QString kNameC = QStringLiteral("TESTLog 2019.06.30_23-59-59.txt");

// Every name in the folder, hidden ones and dangling links included: a stray
// temporary file shows.
inline QStringList everyName(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

inline QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The contents of every file in the folder, sorted: equal before and after a
// run when no file was lost, overwritten or duplicated.
inline QList<QByteArray> everyContent(const QString &folder)
{
    QList<QByteArray> out;
    for (const QString &name : everyName(folder))
        out << contentOf(QDir(folder).filePath(name));
    std::sort(out.begin(), out.end());
    return out;
}
