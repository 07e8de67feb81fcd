#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class EventPump;

// The invisible list of a folder's files: ordinary and system files (pipes,
// sockets, devices, dangling links), not hidden files and not subfolders, in
// name order. It keeps the folder it was last pointed at.
class DirectoryLister : public QObject
{
public:
    explicit DirectoryLister(QObject *parent = nullptr) : QObject(parent) {}

    // Fails, keeping the earlier folder, when the folder does not exist or
    // cannot be listed.
    bool setPath(const QString &folder);
    QString path() const { return m_folder; }
    // Lists the folder anew. A pump, if given, keeps the window responsive
    // while a large folder is read.
    void refresh(EventPump *pump = nullptr);
    int count() const { return int(m_names.size()); }
    QString name(int index) const { return m_names.at(index); }
    // False for pipes, sockets, devices and dangling links: nothing to read,
    // and opening a device can have effects of its own.
    bool isRegularFile(int index) const { return !m_special.contains(m_names.at(index)); }

private:
    QString m_folder;
    QStringList m_names;
    QSet<QString> m_special;
};
