#pragma once

#include "fs/folder.h"
#include "scan/logstamp.h"

#include <QString>

#include <optional>
#include <vector>

// One file a rename run is asked to rename: a flagged row of the list.
struct RenameJob
{
    int row = 0; // its place in the list, which is the run's order
    qlp::fs::Name from;
    // The stamp the scan read: the file is renamed only if it holds it still.
    LogStamp stamp;
    // How the file looked when the scan read its stamp, if it did.
    std::optional<qlp::fs::FileState> scanned;

    static RenameJob of(int row, qlp::fs::Name from, const LogStamp &stamp,
                        std::optional<qlp::fs::FileState> scanned = std::nullopt);
    // The name the stamp gives, as the list shows it and as the file system
    // takes it. Made when asked: a list of hundreds of thousands of jobs
    // holds only the stamps.
    QString newName() const;
    qlp::fs::Name to() const;
};

// Why a file kept its name, or why the names could not be put on disk.
struct RenameProblem
{
    enum class Kind {
        StampChanged, // the stamp it holds now gives another name, or none
        Gone,         // nothing is under its name any more
        Changed,      // another file is under its name
        TargetExists,
        NotOrdinary,
        AccessDenied,
        ReadOnly,
        InUse,
        DiskFull,
        FolderFull,
        NoSafeRename,
        DiskError,
        NameTooLong,
        ReplacedDuringRename, // another file slipped under its name at the last moment and was moved
        System,               // anything else: `systemCode` tells
    };
    Kind kind = Kind::System;
    long systemCode = 0; // the system's own error number, for System

    static RenameProblem of(const qlp::fs::Failure &failure);
    bool operator==(const RenameProblem &) const = default;
};

// What one row of the run came to.
struct RenameOutcome
{
    enum class Result {
        Renamed,
        NotFlagged, // counted as skipped, without a reason
        Skipped,    // kept its name; `problem` says why
    };
    // Another file that slipped under the row's old name at the last moment
    // was moved to the row's new name and could not go back. It then:
    enum class Other {
        None,
        HasItsOwnName,    // stays: its own stamp gives it that very name
        GivenItsOwnName,  // was given the name its own stamp, `otherStamp`, gives
        KeptUnderNewName, // stays under the row's new name
    };

    Result result = Result::Renamed;
    RenameProblem problem;
    Other other = Other::None;
    std::optional<LogStamp> otherStamp;

    static RenameOutcome skipped(RenameProblem problem) { return {Result::Skipped, problem, Other::None, {}}; }
    static RenameOutcome skipped(RenameProblem::Kind kind) { return skipped(RenameProblem{kind, 0}); }
};

// What the run did in all.
struct RenameTally
{
    int processed = 0;
    int renamed = 0;
    int skipped = 0;
    // Why the new names may not be on disk yet, if so.
    std::optional<RenameProblem> notFlushed;
    // Files of other programs that had to take a name of their own.
    std::vector<qlp::fs::Folder::Displaced> displaced;
};
