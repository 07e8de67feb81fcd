#pragma once

#include "eventpump.h"
#include "orderedwork.h"

#include <chrono>
#include <functional>
#include <optional>

// The one way the window's thread waits for work on other threads: the
// window gets a frame whenever one is due and the wait ends early on a stop,
// so a slow share never freezes it and a close is never held up.
struct WindowWait
{
    EventPump &pump;
    // Asked between frames; true ends the wait.
    std::function<bool()> stopped = {};

    // Waits until `ready` (which waits at most the time it is given and says
    // whether the result is there). At every frame `frame` brings what the
    // window shows up to date and pumps; by default it only pumps. True when
    // the result is there, false when stopped first.
    bool until(const std::function<bool(std::chrono::milliseconds)> &ready,
               const std::function<void()> &frame = {}) const;

    // Runs `work` on a worker thread and waits for its result; nothing when
    // stopped first (the work is then left to end on its own).
    template <typename Result>
    std::optional<Result> run(std::function<Result()> work) const
    {
        OrderedWork<int, Result> job({0}, [work = std::move(work)](int) { return work(); }, 1);
        if (!until([&job](std::chrono::milliseconds wait) { return job.waitNext(wait); }))
            return std::nullopt;
        return job.takeNext();
    }
};
