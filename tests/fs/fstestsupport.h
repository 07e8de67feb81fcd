#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Small fixtures for the file layer's tests: a scratch folder and the few
// things another program does to files, on either system.
namespace fstest {

using Path = std::filesystem::path;

// A fresh folder, removed with everything in it at the end. On Windows its
// path has the "\\?\" form, so that the helpers below reach long paths too.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const Path &path() const { return m_path; }
    Path operator/(const Path &name) const { return m_path / name; }

private:
    Path m_path;
};

void writeFile(const Path &path, std::string_view bytes);
// The file's bytes; nothing when it is not there.
std::optional<std::string> readFile(const Path &path);
bool exists(const Path &path);

// Read-only by the system's own means: an attribute on Windows, the mode
// elsewhere.
void makeReadOnly(const Path &path);
bool isReadOnly(const Path &path);
#ifdef _WIN32
enum class Attribute { Hidden, System };
void addAttribute(const Path &path, Attribute attribute);
#endif

#ifndef _WIN32
// The user a permission is tried as where this one may write to any folder
// (root, as CI runs the tests): nobody, with its group and no other.
inline constexpr unsigned kUnprivilegedId = 65534;
// Runs `act` in a child process that has become that user: what `act`
// returned (0 to 249), or -1 with `why` saying what kept the child from
// becoming that user or from ending.
int runUnprivileged(const std::function<int()> &act, std::string &why);
#endif

// Whether these tests run under Wine, which differs from Windows in a few
// cases: those say so and are not checked there.
bool underWine();

// The path as the user would type it: without the "\\?\" prefix.
Path plainForm(const Path &path);

// Another program's handle open for writing at the end of the file. On
// Windows `shareDelete` says whether it lets the file be renamed meanwhile.
class Writer
{
public:
    Writer(const Path &path, bool shareDelete);
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    bool isOpen() const;
    bool write(std::string_view bytes);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// How a running program keeps its own file from being cleared away: on
// Windows a handle that does not share deletion (`exclusive`: nor anything
// else), elsewhere a lock.
class Holder
{
public:
    explicit Holder(const Path &path, bool exclusive = false);
    ~Holder();
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;
    bool isHolding() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace fstest
