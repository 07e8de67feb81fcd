#pragma once

#include "posixcalls.h"

#include <cerrno>
#include <unistd.h>

// A file descriptor that closes itself, and the retry of a system call that
// a signal interrupted: the two things every POSIX caller of the system
// needs, written once.
namespace qlp::fs::posix {

// Runs a system call again for as long as a signal interrupts it.
template <typename Call>
auto retry(Call call)
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { close(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : m_fd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd)
    {
        close();
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void close()
    {
        if (m_fd >= 0)
            qlp::fs::posix::calls().close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

} // namespace qlp::fs::posix
