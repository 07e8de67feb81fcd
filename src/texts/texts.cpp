/*
 * Builds the user-visible texts that carry a file name, a count or a reason. Arguments passed as
 * file or row names go through visibleName before they are inserted; reasons, counts and the cell
 * of withIconText go in unchanged.
 */
#include "texts.h"

#include "platform/visibletext.h"

#include <system_error>

QString withIconText(const QString &iconText, const QString &cell)
{
    // The icon's words come first, so a screen reader says "Warning: " before the name.
    return iconText + QStringLiteral(": ") + cell;
}

QString parsingStatusText(const QString &fileName)
{
    return QStringLiteral("Parsing: \"%1\"...").arg(visibleName(fileName));
}

QString filesFoundText(int count)
{
    // For 3 files this gives "Ready. 3 files found."
    return QStringLiteral("Ready. %1 files found.").arg(count);
}

QString renamingStatusText(const QString &rowText, const QString &newName)
{
    // Both names are substituted in one arg call, so a file name that itself contains "%2" is not
    // replaced a second time.
    return QStringLiteral("Renaming \"%1\" to \"%2\"...").arg(visibleName(rowText), visibleName(newName));
}

QString doneText(int processed, int rows, int renamed, int skipped)
{
    // Each chained arg fills the lowest remaining placeholder. doneText(5, 7, 3, 2) gives "Done. 5
    // files (of 7) processed (3 renamed, 4 skipped)." with 2 in place of the last, that is "(3
    // renamed, 2 skipped)."
    return QStringLiteral("Done. %1 files (of %2) processed (%3 renamed, %4 skipped).")
        .arg(processed).arg(rows).arg(renamed).arg(skipped);
}

QString systemErrorText(long code)
{
    // The code is narrowed to int for std::system_category, which returns the platform's own
    // message for that number.
    return QString::fromStdString(std::system_category().message(int(code)));
}

QString notRenamedLine(const QString &rowText, const QString &reason)
{
    return QStringLiteral("\"%1\": %2").arg(visibleName(rowText), reason);
}

QString notRenamedText(const QStringList &lines)
{
    QStringList text{kNotRenamedHeading};
    // mid returns the whole list when it is shorter than kNotRenamedListed, so up to 20 lines
    // appear here.
    text += lines.mid(0, kNotRenamedListed);
    // With 25 lines, the first 20 are listed and "... and 5 more." closes the text; all parts are
    // then joined with newlines.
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
