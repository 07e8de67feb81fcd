#include "dirlister.h"

#include "eventpump.h"
#include "nativename.h"

#include <QFileInfo>

bool DirectoryLister::setPath(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    // A folder that opens but whose files cannot be reached is no use either.
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return false;
    std::shared_ptr<qlp::fs::Folder> opened = qlp::fs::Folder::open(toNativeName(folder));
    if (!opened)
        return false;
    m_path = folder;
    m_folder = std::move(opened);
    m_entries.clear();
    return true;
}

void DirectoryLister::refresh(EventPump *pump)
{
    m_entries.clear();
    if (!m_folder)
        return;
    (void)pump;
    m_folder->list(m_entries);
}

QString DirectoryLister::fromNativeName(int index) const
{
    return ::fromNativeName(m_entries.at(size_t(index)).name);
}
