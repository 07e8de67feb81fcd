#pragma once

#include <functional>

// Runs `body` on a new thread that no one joins; false when no thread could
// be made. On Windows the thread is the system's own: a std::thread of
// mingw-w64's POSIX thread layer, detached at once, now and then never ran
// its body at all, and whoever waited for its work waited for ever.
bool startDetachedThread(std::function<void()> body);
