#pragma once

#include "fs/folder.h"
#include "windowwait.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The invisible list of a folder's files: ordinary and system files (pipes,
// sockets, devices, dangling links), not hidden files and not subfolders, in
// name order. It keeps the folder it was last pointed at, opened once.
class DirectoryLister : public QObject
{
public:
    explicit DirectoryLister(QObject *parent = nullptr) : QObject(parent) {}

    enum class Load { Listed, Missing, Stopped };
    // Opens and lists a folder on a worker thread: a share that is slow to
    // answer does not hold up the window. Missing when the folder does not
    // exist or cannot be listed; Missing or Stopped, the lister keeps what
    // it had.
    Load load(const QString &folder, const WindowWait &wait);
    // The folder itself, as opened by the last load().
    std::shared_ptr<qlp::fs::Folder> folder() const { return m_folder; }
    int count() const { return int(m_entries->size()); }
    QString name(int index) const { return fromNativeName(index); }
    // The name as the file system knows it.
    const qlp::fs::Name &nativeName(int index) const { return m_entries->at(size_t(index)).name; }
    // The whole listing, shared with whoever works on it on other threads.
    std::shared_ptr<const std::vector<qlp::fs::Entry>> entries() const { return m_entries; }

    // How a folder is opened: the file layer's own unless a test says
    // otherwise (to make the folder slow or stall).
    using Opener = std::function<std::shared_ptr<qlp::fs::Folder>(const QString &path)>;
    void setOpener(Opener opener) { m_opener = std::move(opener); }

private:
    QString fromNativeName(int index) const;

    Opener m_opener;

    std::shared_ptr<qlp::fs::Folder> m_folder;
    std::shared_ptr<const std::vector<qlp::fs::Entry>> m_entries =
        std::make_shared<const std::vector<qlp::fs::Entry>>();
};
