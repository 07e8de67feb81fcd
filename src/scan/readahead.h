#pragma once

#include "fs/folder.h"
#include "logstamp.h"
#include "platform/orderedwork.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// What reading one file's head found.
struct HeadResult
{
    StampSearch search; // the stamp, or why there is none
    std::optional<qlp::fs::FileState> state; // when asked for and a stamp was found
};

// Reads the heads of a folder's files on worker threads, a bounded number
// ahead of the scan, which takes the results in the listing's order. The
// listing is shared, not copied: a worker left on a hung read keeps it.
// Pipes and devices are not read; a file already named in the new form is
// read without noting its look, as it is not renamed.
class ReadAhead : public OrderedWork<quint32, HeadResult>
{
public:
    // Enough reads in flight to hide a round trip of a few milliseconds (a
    // share answers an open, a read and a close in three) at the pace the
    // window takes results: about 10,000 files a second at 1 ms. No more
    // than that is held.
    static constexpr int kWidth = 32;
    // Results held at most: the workers run that far ahead on a fast disk
    // and hand over in batches.
    static constexpr int kAhead = 256;

    using Listing = std::shared_ptr<const qlp::fs::Listing>;
    ReadAhead(std::shared_ptr<const qlp::fs::Folder> folder, Listing listing, int width = kWidth,
              int ahead = kAhead);
};
