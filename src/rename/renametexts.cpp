#include "renametexts.h"

#include "platform/nativename.h"
#include "platform/visibletext.h"
#include "texts/texts.h"

QString reasonText(const RenameProblem &problem)
{
    using Kind = RenameProblem::Kind;
    switch (problem.kind) {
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
    case Kind::System:
        break;
    }
    return systemErrorText(problem.systemCode);
}

QString notRenamedText(const QStringList &lines)
{
    QStringList text{kNotRenamedHeading};
    text += lines.mid(0, kNotRenamedListed);
    if (lines.size() > kNotRenamedListed)
        text += QStringLiteral("... and %1 more.").arg(lines.size() - kNotRenamedListed);
    return text.join(u'\n');
}

QString misplacedRenamedText(const QString &oldName, const QString &ownName)
{
    return QStringLiteral("\"%1\": another file took its place during the rename; it was given the name its own "
                          "date gives, \"%2\"")
        .arg(visibleName(oldName), visibleName(ownName));
}

QString misplacedKeptText(const QString &oldName, const QString &newName)
{
    return QStringLiteral("\"%1\": another file took its place during the rename; it now has the name \"%2\"")
        .arg(visibleName(oldName), visibleName(newName));
}

QString notFlushedText(const QString &reason)
{
    return QStringLiteral("The new names may not be safely on disk yet (%1). "
                          "Please check the folder before you remove the medium or switch off.")
        .arg(reason);
}

QString displacedText(const QString &oldName, const QString &nowName)
{
    return QStringLiteral("A file another program put under the name \"%1\" during the rename could not keep that "
                          "name, which was taken again meanwhile; it is now named \"%2\" in the same folder.")
        .arg(visibleName(oldName), visibleName(nowName));
}

QStringList notRenamedLines(const QString &rowText, const RenameJob &job, const RenameOutcome &outcome)
{
    if (outcome.result != RenameOutcome::Result::Skipped)
        return {};
    QStringList lines{QStringLiteral("\"%1\": %2").arg(visibleName(rowText), reasonText(outcome.problem))};
    switch (outcome.other) {
    case RenameOutcome::Other::None:
    case RenameOutcome::Other::HasItsOwnName:
        break;
    case RenameOutcome::Other::GivenItsOwnName:
        lines << misplacedRenamedText(fromNativeName(job.from), outcome.otherName);
        break;
    case RenameOutcome::Other::KeptUnderNewName:
        lines << misplacedKeptText(fromNativeName(job.from), job.newName());
        break;
    }
    return lines;
}
