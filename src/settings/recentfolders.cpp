#include "recentfolders.h"

#include "platform/foldertext.h"
#include "platform/settingsstore.h"
#include "platform/statusline.h"

#include <QComboBox>
#include <QStringList>

namespace {

// The recent list as start-up reads it from the store: empty values leave no gap.
QStringList storedFolders(const SettingsStore &store)
{
    QStringList folders;
    for (int position = 0; position < kMaxRecentFolders; ++position) {
        const QString folder = store.value(kRecentSection, recentFolderKey(position));
        if (!folder.isEmpty())
            folders << folder;
    }
    return folders;
}

// What AddRecentFolder does to the folder box's list.
void putOnTop(QStringList &folders, const QString &folder)
{
    if (folder.isEmpty())
        return;
    folders.removeOne(folder);
    folders.prepend(folder);
    while (folders.size() > kMaxRecentFolders)
        folders.removeLast();
}

// The list start-up makes of the store.
QStringList restoredFolders(const SettingsStore &store)
{
    QStringList folders = storedFolders(store);
    putOnTop(folders, store.value(kSettingsSection, kLastPathKey));
    return folders;
}

// How many folders at the top of the window's list were used during this
// run: the list is those, most recent first, then what start-up restored,
// without them.
qsizetype foldersUsedInThisRun(const QStringList &list, const QStringList &atStartUp)
{
    for (qsizetype used = 0; used < list.size(); ++used) {
        QStringList inherited = atStartUp;
        for (qsizetype i = 0; i < used; ++i)
            inherited.removeOne(list[i]);
        if (list.mid(used) == inherited.mid(0, list.size() - used))
            return used;
    }
    return list.size();
}

// The recent list a closing window saves, up to 20 folders, most recent
// first: the folders it used during its run; then the last folder and the
// recent list that other windows saved while it was open (the last folder
// of a window that closed before it would otherwise be lost); then the rest
// of its own list.
QStringList mergedFolders(const QStringList &list, qsizetype used, const SettingsStore &stored)
{
    QStringList merged;
    const auto add = [&](const QString &folder) {
        if (!folder.isEmpty() && !merged.contains(folder) && merged.size() < kMaxRecentFolders)
            merged << folder;
    };
    for (qsizetype i = 0; i < used; ++i)
        add(list[i]);
    add(stored.value(kSettingsSection, kLastPathKey));
    for (const QString &folder : storedFolders(stored))
        add(folder);
    for (qsizetype i = used; i < list.size(); ++i)
        add(list[i]);
    return merged;
}

} // namespace

QString recentFolderKey(int position)
{
    return QStringLiteral("RecentPath-%1").arg(position + 1, 2, 10, QLatin1Char('0'));
}

void AddRecentFolder(QComboBox &cboFolder, const QString &folder)
{
    if (folder.isEmpty())
        return;
    // Removing or inserting around the current entry makes an editable combo
    // box show another entry; the text the user sees must not change.
    const QString text = cboFolder.currentText();
    for (int i = 0; i < cboFolder.count(); ++i) {
        if (cboFolder.itemText(i) == folder) {
            cboFolder.removeItem(i);
            break;
        }
    }
    cboFolder.insertItem(0, folder);
    while (cboFolder.count() > kMaxRecentFolders)
        cboFolder.removeItem(cboFolder.count() - 1);
    if (cboFolder.currentText() != text)
        cboFolder.setEditText(text);
}

void restoreFolders(QComboBox &cboFolder, StatusLine &lblStatus, const SettingsStore &store)
{
    cboFolder.clear();
    cboFolder.addItems(storedFolders(store));
    cboFolder.setEditText(store.value(kSettingsSection, kLastPathKey));
    AddRecentFolder(cboFolder, cboFolder.currentText());
    lblStatus.setText(kReadyText);
}

bool saveFolders(const QComboBox &cboFolder, SettingsStore &store)
{
    QStringList list;
    for (int position = 0; position < cboFolder.count(); ++position)
        list << cboFolder.itemText(position);
    // The store still answers what it held when this window opened.
    const qsizetype used = foldersUsedInThisRun(list, restoredFolders(store));
    // A drive letter alone is saved as the root it names, never as whatever
    // folder is current on that drive at the next start.
    const QString text = folderNamed(cboFolder.currentText());
    return store.save([&](SettingsStore &stored) {
        const QStringList merged = mergedFolders(list, used, stored);
        stored.setValue(kSettingsSection, kLastPathKey, text);
        for (int position = 0; position < kMaxRecentFolders; ++position) {
            // A key beyond the list that still holds a folder would list it twice.
            const QString key = recentFolderKey(position);
            if (position < merged.size())
                stored.setValue(kRecentSection, key, merged[position]);
            else if (!stored.value(kRecentSection, key).isEmpty())
                stored.setValue(kRecentSection, key, QString());
        }
    });
}
