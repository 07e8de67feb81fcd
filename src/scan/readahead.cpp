#include "readahead.h"

#include "filerow.h"

#include <numeric>

namespace {

std::vector<quint32> everyIndex(size_t count)
{
    std::vector<quint32> indexes(count);
    std::iota(indexes.begin(), indexes.end(), 0u);
    return indexes;
}

} // namespace

ReadAhead::ReadAhead(std::shared_ptr<const qlp::fs::Folder> folder, Listing listing, int width, int ahead)
    : OrderedWork(
          everyIndex(listing->size()),
          [folder = std::move(folder), listing](quint32 index) {
              const qlp::fs::Entry &entry = (*listing)[index];
              HeadResult result;
              result.search = entry.regular
                  ? fFindLogStamp(*folder, entry.name, hasRenamePrefix(entry.name) ? nullptr : &result.state)
                  : StampSearch{{}, StampMiss::NotRegular, {}};
              return result;
          },
          width, {}, ahead)
{
}
