/*
 * Polls `ready` for up to one frame's time per turn, checks for a stop after each miss, and gives
 * the window a frame whenever one is due.
 */
#include "windowwait.h"

bool WindowWait::until(const std::function<bool(std::chrono::milliseconds)> &ready,
                       const std::function<void()> &frame) const
{
    for (;;) {
        if (ready(std::chrono::milliseconds(EventPump::kFrameMs)))
            return true;
        if (stopped && stopped())
            return false;
        if (!pump.due())
            continue;
        if (frame)
            frame();
        else
            pump.pump();
    }
}
