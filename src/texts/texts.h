#pragma once

#include <QString>
#include <QStringList>

// Every text the user sees, in one place: the window, the file list, the
// status line, the message boxes and the reasons a file keeps its name.
// Where the texts show up, and when, is told beside the code that shows
// them; here are only their words. File names are passed as the list has
// them: a builder makes control characters in them visible.
// (The program's own name, which also names its settings, is kAppTitle in
// platform/apptitle.h; the new names' form is in scan/filerow.)

// ---- The window
inline const QString kWindowCaption = QStringLiteral("Quorbel KST-12-6-2 Logs Parser (Rename)");
inline const QString kFolderLabelText = QStringLiteral("Source folder:");
inline const QString kFolderTip = QStringLiteral("Folder to process files");
inline const QString kSelFolderText = QStringLiteral("...");
inline const QString kSelFolderTip = QStringLiteral("Select folder");
inline const QString kFilesTip = QStringLiteral("List of files in source folder");
inline const QString kReloadText = QStringLiteral("Reload List");
inline const QString kReloadTip = QStringLiteral("Load (or reload) list of files in selected folder");
inline const QString kRenameText = QStringLiteral("Rename!");
inline const QString kRenameTip = QStringLiteral("Start renaming of files in loaded list");
inline const QString kProgressName = QStringLiteral("Progress"); // the progress bar's name to a screen reader
inline const QString kPickerPrompt = QStringLiteral("Select folder with Quorbel Logs");
inline const QString kSettingsNotSavedText =
    QStringLiteral("The settings could not be saved; the last folder and the recent folders of "
                   "this session will not be remembered.");

// ---- The file list
inline const QString kSourceNameHeader = QStringLiteral("Source File Name");
inline const QString kDateTimeHeader = QStringLiteral("Date & Time");
inline const QString kNewNameHeader = QStringLiteral("New File Name");
// "New File Name" and "Date & Time" of a row that will not be renamed. The
// list keeps its rows in the order of the "New File Name" texts without
// building them: the kinds of rows are declared in this order, "" <
// kAlreadyRenamedMarker < kUnknownMarker < the new names (see newNameLess).
inline const QString kAlreadyRenamedMarker = QStringLiteral("<ALREADY RENAMED, SKIP>");
inline const QString kUnknownMarker = QStringLiteral("<NO RENAME, UNKNOWN>");
inline const QString kNoStampText = QStringLiteral("???");
// What a screen reader says of the file list while it has no rows.
inline const QString kEmptyListText = QStringLiteral("empty");
// What the warning icon beside a taken name says to a screen reader, read
// before the name: "Warning: TESTLog ….txt".
inline const QString kTakenIconText = QStringLiteral("Warning");
QString withIconText(const QString &iconText, const QString &cell);

// Why a row will not or cannot be renamed, as its tooltip says it.
inline const QString kReasonTooSmall = QStringLiteral("2048 bytes or smaller");
inline const QString kReasonNoStamp = QStringLiteral("no stamp at the start of the first 10 lines");
inline const QString kReasonNotADate = QStringLiteral("%1 is not a date");
inline const QString kReasonNotATime = QStringLiteral("%1 is not a time");
inline const QString kReasonUnreadable = QStringLiteral("could not be read: %1");
inline const QString kReadErrorText = QStringLiteral("a read error"); // what kReasonUnreadable names where a read failed
inline const QString kReasonNotRegular = QStringLiteral("not a regular file");
inline const QString kReasonAlreadyRenamed = QStringLiteral("already has the new form");
inline const QString kReasonTakenByFile = QStringLiteral("the new name is taken: \"%1\" in this folder already has it");
inline const QString kReasonTakenByEmptyFile =
    QStringLiteral("the new name is taken: \"%1\" in this folder already has it; it is an empty file, probably left "
                   "by a rename that was cut short, and may be deleted");
inline const QString kReasonTakenByRow = QStringLiteral("the new name is taken: \"%1\" above gets it first");

// ---- The status line
inline const QString kReadyText = QStringLiteral("Ready.");
inline const QString kNoFilesText = QStringLiteral("Ready. None files found.");
QString parsingStatusText(const QString &fileName);
QString filesFoundText(int count);
QString renamingStatusText(const QString &rowText, const QString &newName);
QString doneText(int processed, int rows, int renamed, int skipped);

// ---- Message boxes
inline const QString kFolderEmptyText = QStringLiteral("Source folder cannot be empty!");
inline const QString kFolderMissingText = QStringLiteral("Source folder does not exist!");
inline const QString kListEmptyText = QStringLiteral("The file list is empty! Nothing to process!");
inline const QString kConfirmRenameText = QStringLiteral(
    "ALL files in this folder (with detected date) will be renamed to new format. Are you sure?");
inline const QString kFolderChangedText = QStringLiteral(
    "The folder box no longer names the folder the list was loaded from. "
    "Please reload the list before renaming.");

// ---- What a rename run tells of its files
inline const QString kNotRenamedHeading = QStringLiteral("These files were not renamed:");
// More lines than this would make the box taller than the screen.
inline constexpr int kNotRenamedListed = 20;

// Why a file could not be given its new name, in words a user understands.
inline const QString kReasonTargetExists = QStringLiteral("a file with the new name already exists");
inline const QString kReasonChangedSinceLoad = QStringLiteral("the file changed after the list was loaded");
inline const QString kReasonDiskFull = QStringLiteral("the disk is full");
inline const QString kReasonReadOnly = QStringLiteral("the folder is read-only");
inline const QString kReasonAccessDenied = QStringLiteral("access denied");
inline const QString kReasonInUse = QStringLiteral("the file is in use by another program");
inline const QString kReasonNotOrdinary = QStringLiteral("it is not an ordinary file");
inline const QString kReasonFolderFull =
    QStringLiteral("the folder is full: it has no room for another name, though the disk has space");
inline const QString kReasonNoSafeRename =
    QStringLiteral("the file system cannot add a name without risking another file");
inline const QString kReasonDiskError = QStringLiteral("the disk reported a read or write error");
inline const QString kReasonNameTooLong = QStringLiteral("the new name is too long for this folder");
inline const QString kReasonReplacedDuringRename =
    QStringLiteral("another file took its place during the rename");

// The system's own words for an error number: why a row's file could not be
// opened, or why a rename failed where no reason above fits.
QString systemErrorText(long code);

// "These files were not renamed:" and one line per file with its reason,
// each made by notRenamedLine().
QString notRenamedText(const QStringList &lines);
QString notRenamedLine(const QString &rowText, const QString &reason);
// Lines of that box for another file that slipped under a row's name at the
// last moment and was moved: given the name its own stamp gives, or kept
// under the row's new name.
QString misplacedRenamedText(const QString &oldName, const QString &ownName);
QString misplacedKeptText(const QString &oldName, const QString &newName);
// A warning of its own when the new names could not be put on disk.
QString notFlushedText(const QString &reason);
// A file another program put under a name while it was being renamed, that
// could not keep it: where it is now.
QString displacedText(const QString &oldName, const QString &nowName);
