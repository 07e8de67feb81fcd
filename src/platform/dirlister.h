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
    int count() const { return int(m_listing->size()); }
    QString name(int index) const;
    // The name as the file system knows it.
    qlp::fs::Listing::NameView nativeName(int index) const { return m_listing->nativeName(size_t(index)); }
    // The whole listing, shared with whoever works on it on other threads.
    std::shared_ptr<const qlp::fs::Listing> listing() const { return m_listing; }
    // Lets go of the names, keeping the folder: once the file list holds
    // them, a large folder's names are not kept twice.
    void dropNames() { m_listing = std::make_shared<const qlp::fs::Listing>(); }

    // How a folder is opened: the file layer's own unless a test says
    // otherwise (to make the folder slow or stall).
    using Opener = std::function<std::shared_ptr<qlp::fs::Folder>(const QString &path)>;
    void setOpener(Opener opener) { m_opener = std::move(opener); }

private:
    Opener m_opener;

    std::shared_ptr<qlp::fs::Folder> m_folder;
    std::shared_ptr<const qlp::fs::Listing> m_listing = std::make_shared<const qlp::fs::Listing>();
};
