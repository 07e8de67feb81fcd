/*
 * Wraps a real folder so that each file open first counts itself and then blocks until the gate is
 * open or its name is on the allowed list; every other call passes straight to the wrapped folder.
 * One mutex guards the count, the gate flag and the list, and one condition variable wakes both
 * blocked opens and waitStarted. A test closes the gate, starts the work, waits for the opens to
 * arrive, then opens the gate or lets chosen names through. The gate starts open.
 */
#pragma once

#include "fs/folder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// A folder whose opens wait at a gate the test opens and closes, and which
// counts them: a share that answers late, or not at all.
class GatedFolder : public qlp::fs::Folder
{
public:
    explicit GatedFolder(std::unique_ptr<qlp::fs::Folder> real) : m_real(std::move(real)) {}

    // Sends no notification, since closing frees no waiter; only opens that check the gate
    // afterwards are held.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // Lets exactly the opens with these names through, in any order.
    void letThrough(std::vector<qlp::fs::Name> names)
    {
        {
            std::lock_guard lock(m_mutex);
            // Replaces any earlier list rather than adding to it.
            m_allowed = std::move(names);
        }
        m_changed.notify_all();
    }
    int started() const
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    // Waits until this many opens have reached the gate.
    bool waitStarted(int count)
    {
        std::unique_lock lock(m_mutex);
        // Gives up after ten seconds and returns false, so a run that never reaches the gate fails
        // the test instead of hanging it.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_started >= count; });
    }

    qlp::fs::FileId id() const override { return m_real->id(); }
    qlp::fs::Failure list(qlp::fs::Listing &listing) const override { return m_real->list(listing); }
    std::unique_ptr<qlp::fs::OpenFile> openFile(const qlp::fs::Name &name, qlp::fs::Failure *why,
                                                bool followLinks) const override
    {
        {
            std::unique_lock lock(m_mutex);
            ++m_started;
            // Wakes waitStarted; blocked opens wake too, recheck their own condition and wait
            // again.
            m_changed.notify_all();
            // Has no timeout: this open stays blocked until open() or a letThrough() naming it.
            m_changed.wait(lock, [&] {
                return m_open || std::find(m_allowed.begin(), m_allowed.end(), name) != m_allowed.end();
            });
        }
        // Runs after the lock is released, so a slow real open holds up neither other opens nor
        // the test's calls.
        return m_real->openFile(name, why, followLinks);
    }
    qlp::fs::Renamed renameHeld(const qlp::fs::Name &from, const qlp::fs::Name &to,
                                const qlp::fs::OpenFile &file) override
    {
        return m_real->renameHeld(from, to, file);
    }
    bool ignoresCase() const override { return m_real->ignoresCase(); }
    qlp::fs::Renamed renameClosed(const qlp::fs::Name &from, const qlp::fs::Name &to) override
    {
        return m_real->renameClosed(from, to);
    }
    qlp::fs::Failure flush() override { return m_real->flush(); }
    int healLeftovers() override { return m_real->healLeftovers(); }
    void endRenames() override { m_real->endRenames(); }

private:
    std::unique_ptr<qlp::fs::Folder> m_real;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    // Mutable because openFile, which counts, is const.
    mutable int m_started = 0;
    bool m_open = true;
    std::vector<qlp::fs::Name> m_allowed;
};
