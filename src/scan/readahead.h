#pragma once

#include "fs/folder.h"
#include "logstamp.h"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// What reading one file's head found.
struct HeadResult
{
    std::optional<LogStamp> stamp;
    std::optional<qlp::fs::FileState> state; // when asked for and a stamp was found
};

// One file to read: its name in the folder, and whether to read it at all
// (pipes and devices are not) and to note its look.
struct HeadJob
{
    qlp::fs::Name name;
    bool read = true;
    bool wantState = false;
};

// Reads the heads of a folder's files on worker threads, a bounded number
// ahead of the one who takes the results, which come in the jobs' order.
// On a share every open and read is a round trip: many in flight hide it.
// The window's thread never waits on the file system here, only for a
// result, and for no longer than it chooses. Destroying it stops the
// workers after the read in hand; a read that hangs on a stalled share is
// left to end on its own, with nothing waiting for it.
class ReadAhead
{
public:
    // Enough reads in flight to hide a round trip of a few milliseconds at
    // the pace the window takes results; no more than that is held.
    static constexpr int kWidth = 32;

    ReadAhead(std::shared_ptr<const qlp::fs::Folder> folder, std::vector<HeadJob> jobs, int width = kWidth);
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // Waits at most `timeout` for the next result in order; true when it
    // is there to take.
    bool waitNext(std::chrono::milliseconds timeout);
    // The next result in order; only after waitNext() said it is there.
    HeadResult takeNext();
    std::size_t taken() const;

    // Starts no more reads.
    void stop();

    // Reads running or done and not yet taken, at most the width: what the
    // read-ahead holds.
    std::size_t held() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
