/*
 * Writes numbered logs, each with a two-line header, a third line with a random stamp or a plain
 * start line, and then the same block of rows. The fixed seed gives every run the same stamps.
 */
#include "loggen.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

void generateLogFolder(const QString &folder, int count, int stampPercent)
{
    QDir().mkpath(folder);
    QRandomGenerator random(20171225);
    QByteArray data;
    // A 49-byte row repeated 62 times gives 3038 bytes.
    while (data.size() < 3000)
        data += "0.000;1.000;2.000;3.000;4.000;5.000;6.000;7.000\r\n";
    for (int i = 1; i <= count; ++i) {
        QByteArray content = "Quorbel KST-12-6-2\r\nFirmware 1.4.2\r\n";
        // With the default 90, draws 0 to 89 of 0 to 99 are stamped; days stop at 28 so every
        // month holds them.
        if (int(random.bounded(100)) < stampPercent) {
            content += QString::asprintf("%02d.%02d.%04d %02d.%02d.%02d Test start\r\n",
                                         1 + random.bounded(28), 1 + random.bounded(12),
                                         2015 + random.bounded(10), random.bounded(24),
                                         random.bounded(60), random.bounded(60)).toLatin1();
        } else {
            content += "Test start\r\n";
        }
        content += data;
        QFile file(QDir(folder).filePath(QString::asprintf("log_%06d.dat", i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
    }
}
