#pragma once

#include "app/frmmain.h"
#include "benchsupport.h"
#include "platform/settingsstore.h"

#include <QString>
#include <QTemporaryDir>

class FileListModel;

// The real main window, shown offscreen, with its settings in a throwaway
// file and every question answered Yes.
struct BenchWindow
{
    QTemporaryDir scratch;
    SettingsStore store{scratch.filePath(QStringLiteral("settings.ini"))};
    YesMessages messages;
    FrmMain frm{{.messages = &messages, .store = &store}};

    BenchWindow();
    QString status() const;
    const FileListModel &files() const;
    // Types the folder and clicks the button; returns the time the click took.
    qint64 click(const QString &folder, const char *button);
    // Presses "Reload List" and waits for "Ready. {files} files found.", so that
    // a scan that goes on after the click returns is timed to its end. Returns
    // the time taken, or -1 when the scan ended otherwise or not within `timeoutMs`.
    qint64 reload(const QString &folder, int files, int timeoutMs);
    // Presses "Rename!" and waits for the summary box; -1 when none came in time.
    qint64 rename(const QString &folder, int timeoutMs);
};
