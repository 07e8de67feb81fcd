/*
 * Hands every listing index, in order, to OrderedWork together with a task that searches one
 * file's head for a stamp on a worker thread. The folder and the listing are shared pointers
 * captured by the task, so a worker outlives nothing it reads.
 */
#include "readahead.h"

#include "filerow.h"

#include <numeric>

namespace {

// The work list is 0 to count-1 in listing order, for example {0, 1, 2} for three entries; the
// scan takes results in this order.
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
              HeadResult result;
              if (listing->regular(index)) {
                  const qlp::fs::Name name = listing->name(index);
                  // A name that already has the rename prefix gets no FileState pointer, so no
                  // look is recorded for it.
                  result.search = fFindLogStamp(*folder, name, hasRenamePrefix(name) ? nullptr : &result.state);
              } else {
                  // Only regular entries are opened; anything else is reported as NotRegular
                  // without touching the file.
                  result.search = StampSearch{{}, StampMiss::NotRegular, {}, {}};
              }
              return result;
          },
          width, {}, ahead)
{
}
