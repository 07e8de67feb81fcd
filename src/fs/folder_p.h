#pragma once

#include "folder.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

// What both systems' folders share. The rules are written once, in
// folderrules.cpp; the few calls they rest on are each system's own, the
// *_sys functions below, defined in folder_posix.cpp and folder_win.cpp.
// Nothing here is part of the file layer's interface.
namespace qlp::fs::detail {

// ---------------------------------------------------------- each system's own

// Waits `milliseconds`. On POSIX the fault suite replaces the wait.
void pause_sys(unsigned milliseconds);

// ------------------------------------------------------------- the rules

// A folder that answers a read or write error (EIO; a network name gone)
// is asked again after a pause, for about seven seconds in all, before it
// is taken at its word: a share reconnecting answers so for a few seconds.
// Any other answer ends the wait at once.
Failure patiently(const std::function<Failure()> &attempt);

// Before a move: the name about to be moved must hold the file that was
// checked. `found` is what it holds now.
Failure expectFile(const FileState &found, const FileId &expected);

// Whether `named`, what a name holds now, is the file `held` that this run
// holds open: the same number, size and modification time. Some file
// systems give a file made anew the number of one just removed even while
// that one is held open (ntfs-3g reuses its records); a number alone then
// names the wrong file.
bool isSameFile(const FileState &held, const FileState &named);

// After a move: the file now under the new name must be the one expected.
// `moved` is what the new name holds now (nothing: the look failed, and
// the move is taken as done). Any other file was moved by mistake: it goes
// back through `moveBack`, which must never replace a file; if it cannot,
// it stays under the new name and the result is Misplaced. `seen` receives
// what the new name holds.
Failure settleMove(const std::optional<FileState> &moved, const FileId &expected,
                   const std::function<bool()> &moveBack, FileState &seen);

// The new names are ASCII; a file system that ignores case folds a name
// that spells one of them in another case to the same letters.
Name::string_type foldCase(const Name::string_type &name);

// The names of a folder as a file system that ignores case sees them, kept
// by a run that cannot ask the file system itself whether a name is taken
// in another case (through a client that tells case apart over a server
// that does not). Listed once, then kept up to date by the run's own moves.
class CaselessNames
{
public:
    bool isListed() const { return m_folded.has_value(); }
    void fill(const Listing &listing);
    // Takes `name` unless a listed or claimed name spells it in any case.
    bool claim(const Name &name);
    // Gives one spelling of `name` up.
    void release(const Name &name);

private:
    std::optional<std::map<Name::string_type, int>> m_folded;
};

} // namespace qlp::fs::detail
