#include "detachedthread.h"

#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include <system_error>
#include <thread>
#endif

bool startDetachedThread(std::function<void()> body)
{
#ifdef _WIN32
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    const auto start = [](LPVOID param) -> DWORD {
        const std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()> *>(param));
        (*run)();
        return 0;
    };
    const HANDLE thread = CreateThread(nullptr, 0, start, owned.get(), 0, nullptr);
    if (!thread)
        return false;
    owned.release(); // the thread owns it now
    // Closing the handle does not touch the thread; it ends on its own.
    CloseHandle(thread);
    return true;
#else
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error &) {
        return false;
    }
#endif
}
