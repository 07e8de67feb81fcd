#include "dirlister.h"

#include "nativename.h"

namespace {

struct Listing
{
    std::shared_ptr<qlp::fs::Folder> folder;
    qlp::fs::Listing names;
};

// The file layer alone judges whether the folder can be used: it opens
// names Qt's file information takes for missing (a folder whose name ends
// in a dot, on Windows), refuses one whose files cannot be reached, and asks
// again a share that answers a read error for a moment.
std::shared_ptr<qlp::fs::Folder> openFolder(const QString &path)
{
    return qlp::fs::Folder::open(toNativeName(path));
}

// Opens and lists a folder; no folder when it cannot be used.
Listing listFolder(const QString &path, const DirectoryLister::Opener &opener)
{
    Listing listing;
    listing.folder = opener ? opener(path) : openFolder(path);
    if (listing.folder)
        listing.folder->list(listing.names);
    return listing;
}

} // namespace

DirectoryLister::Load DirectoryLister::load(const QString &folder, const WindowWait &wait)
{
    if (folder.isEmpty())
        return Load::Missing;
    std::optional<Listing> listed =
        wait.run<Listing>([opener = m_opener, folder] { return listFolder(folder, opener); });
    if (!listed)
        return Load::Stopped;
    Listing listing = std::move(*listed);
    if (!listing.folder)
        return Load::Missing;
    m_folder = std::move(listing.folder);
    m_listing = std::make_shared<const qlp::fs::Listing>(std::move(listing.names));
    return Load::Listed;
}

QString DirectoryLister::name(int index) const
{
    return fromNativeName(m_listing->nativeName(size_t(index)));
}
