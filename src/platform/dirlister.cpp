#include "dirlister.h"

#include "eventpump.h"

#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_WIN
#include <QDir>
#else
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

bool DirectoryLister::setPath(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable())
        return false;
    m_folder = folder;
    m_names.clear();
    m_special.clear();
    return true;
}

#ifdef Q_OS_WIN

void DirectoryLister::refresh(EventPump *)
{
    m_names.clear();
    m_special.clear();
    if (!m_folder.isEmpty())
        m_names = QDir(m_folder).entryList(QDir::Files | QDir::System, QDir::Name);
}

#else

namespace {

enum class EntryKind { Folder, Regular, Special };

// Everything but folders counts as a file here: pipes, sockets, devices and
// dangling links are listed as the system files they are.
EntryKind entryKind(DIR *dir, const dirent *entry)
{
    switch (entry->d_type) {
    case DT_DIR:
        return EntryKind::Folder;
    case DT_REG:
        return EntryKind::Regular;
    case DT_LNK:
    case DT_UNKNOWN:
        break;
    default:
        return EntryKind::Special;
    }
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0)
        return EntryKind::Special;
    return S_ISDIR(st.st_mode) ? EntryKind::Folder : S_ISREG(st.st_mode) ? EntryKind::Regular : EntryKind::Special;
}

} // namespace

void DirectoryLister::refresh(EventPump *pump)
{
    m_names.clear();
    m_special.clear();
    if (m_folder.isEmpty())
        return;
    // Read straight from the directory: no stat per ordinary file, and names
    // that are not valid in the file system's encoding are listed too.
    DIR *dir = ::opendir(QFile::encodeName(m_folder).constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const EntryKind kind = entryKind(dir, entry);
        if (kind == EntryKind::Folder)
            continue;
        m_names.append(QFile::decodeName(entry->d_name));
        if (kind == EntryKind::Special)
            m_special.insert(m_names.last());
        if (pump && m_names.size() % 1024 == 0)
            pump->pump();
    }
    ::closedir(dir);
    std::sort(m_names.begin(), m_names.end());
}

#endif
