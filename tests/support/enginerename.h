#pragma once

// Renames as a run renames: the job the scan makes of a file (the stamp it
// found and how the file looked then), and the engine's own per-file
// rename, with its fallbacks, the stamp read again and the move back.

#include "fs/folder.h"
#include "rename/renameengine.h"
#include "scan/logstamp.h"

#include <optional>
#include <string>
#include <vector>

namespace enginerename {

// The job for `from` as the scan makes it; none where it finds no stamp.
inline std::optional<RenameJob> scannedJob(const qlp::fs::Folder &folder, const qlp::fs::Name &from, int row = 0)
{
    std::optional<qlp::fs::FileState> state;
    const StampSearch found = fFindLogStamp(folder, from, &state);
    if (!found.stamp)
        return std::nullopt;
    return RenameJob::of(row, from, *found.stamp, state);
}

// The jobs for `names` of the folder at `path`, in that order: the files
// without a stamp are left out, as the scan leaves them.
inline std::vector<RenameJob> scannedJobs(const std::string &path, const std::vector<std::string> &names)
{
    std::vector<RenameJob> jobs;
    const auto folder = qlp::fs::Folder::open(path);
    for (int row = 0; folder && row < int(names.size()); ++row) {
        if (auto job = scannedJob(*folder, names[std::size_t(row)], row))
            jobs.push_back(std::move(*job));
    }
    return jobs;
}

// The engine's rename of one file, scanned right before; a file without a
// stamp is skipped as one whose stamp changed.
inline RenameOutcome renameNow(qlp::fs::Folder &folder, const qlp::fs::Name &from)
{
    const auto job = scannedJob(folder, from);
    return job ? renameFile(folder, *job) : RenameOutcome::skipped(RenameProblem::Kind::StampChanged);
}

// A whole run's file work on the folder at `path`: each job renamed in
// order, then the run ended.
inline void renameAll(const std::string &path, const std::vector<RenameJob> &jobs)
{
    const auto folder = qlp::fs::Folder::open(path);
    if (!folder)
        return;
    for (const RenameJob &job : jobs)
        renameFile(*folder, job);
    folder->endRenames();
}

} // namespace enginerename
