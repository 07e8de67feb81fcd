#include "dirlister.h"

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
    return true;
}

#ifdef Q_OS_WIN

void DirectoryLister::refresh()
{
    m_names.clear();
    if (!m_folder.isEmpty())
        m_names = QDir(m_folder).entryList(QDir::Files | QDir::System, QDir::Name);
}

#else

namespace {

// Everything but folders counts as a file here: pipes, sockets, devices and
// dangling links are listed as the system files they are.
bool isFolder(DIR *dir, const dirent *entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return false;
    struct stat st;
    return ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

void DirectoryLister::refresh()
{
    m_names.clear();
    if (m_folder.isEmpty())
        return;
    // Read straight from the directory: no stat per ordinary file, and names
    // that are not valid in the file system's encoding are listed too.
    DIR *dir = ::opendir(QFile::encodeName(m_folder).constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || isFolder(dir, entry))
            continue;
        m_names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    std::sort(m_names.begin(), m_names.end());
}

#endif
