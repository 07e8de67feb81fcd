#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// Runs that reserve names keep their records in the user's state folder: a
// test gets one of its own, which any child it forks inherits.
class StateHome
{
public:
    StateHome() { qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.path())); }
    ~StateHome() { qunsetenv("XDG_STATE_HOME"); }

    // The records left there.
    QStringList records() const
    {
        return QDir(m_dir.filePath(QStringLiteral("QuorbelLogParser/runs"))).entryList(QDir::Files | QDir::Hidden);
    }

private:
    QTemporaryDir m_dir;
};
