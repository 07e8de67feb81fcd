/*
 * Turns what the rename engine reports into the words the user sees. reasonText maps each problem
 * kind to a fixed reason and leaves the System kind to the system's own message. notRenamedLines
 * gives a skipped row its reason line, plus one line when its rename moved another file that did
 * not keep its own name.
 */
#include "renametexts.h"

#include "platform/nativename.h"
#include "scan/filerow.h"
#include "texts/texts.h"

QString reasonText(const RenameProblem &problem)
{
    using Kind = RenameProblem::Kind;
    switch (problem.kind) {
    // These three kinds all mean the file is no longer as the scan left it, so they share one
    // reason.
    case Kind::StampChanged:
    case Kind::Gone:
    case Kind::Changed:
        return kReasonChangedSinceLoad;
    case Kind::ReplacedDuringRename:
        return kReasonReplacedDuringRename;
    case Kind::TargetExists:
        return kReasonTargetExists;
    case Kind::NotOrdinary:
        return kReasonNotOrdinary;
    case Kind::AccessDenied:
        return kReasonAccessDenied;
    case Kind::ReadOnly:
        return kReasonReadOnly;
    case Kind::InUse:
        return kReasonInUse;
    case Kind::DiskFull:
        return kReasonDiskFull;
    case Kind::FolderFull:
        return kReasonFolderFull;
    case Kind::NoSafeRename:
        return kReasonNoSafeRename;
    case Kind::DiskError:
        return kReasonDiskError;
    case Kind::NameTooLong:
        return kReasonNameTooLong;
    // System leaves the switch so that its error number is worded below.
    case Kind::System:
        break;
    }
    return systemErrorText(problem.systemCode);
}

QStringList notRenamedLines(const QString &rowText, const RenameJob &job, const RenameOutcome &outcome)
{
    // A Renamed or NotFlagged row adds no line.
    if (outcome.result != RenameOutcome::Result::Skipped)
        return {};
    QStringList lines{notRenamedLine(rowText, reasonText(outcome.problem))};
    switch (outcome.other) {
    case RenameOutcome::Other::None:
    case RenameOutcome::Other::HasItsOwnName:
        break;
    case RenameOutcome::Other::GivenItsOwnName:
        lines << misplacedRenamedText(fromNativeName(job.from),
                                      outcome.otherStamp ? newFileName(*outcome.otherStamp) : QString());
        break;
    case RenameOutcome::Other::KeptUnderNewName:
        lines << misplacedKeptText(fromNativeName(job.from), job.newName());
        break;
    }
    return lines;
}
