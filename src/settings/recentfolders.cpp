#include "recentfolders.h"

#include "platform/settingsstore.h"
#include "platform/statusline.h"

#include <QComboBox>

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
    for (int position = 0; position < kMaxRecentFolders; ++position) {
        const QString folder = store.value(kRecentSection, recentFolderKey(position));
        if (!folder.isEmpty())
            cboFolder.addItem(folder);
    }
    cboFolder.setEditText(store.value(kSettingsSection, kLastPathKey));
    AddRecentFolder(cboFolder, cboFolder.currentText());
    lblStatus.setText(kReadyText);
}

bool saveFolders(const QComboBox &cboFolder, SettingsStore &store)
{
    store.setValue(kSettingsSection, kLastPathKey, cboFolder.currentText());
    for (int position = 0; position < cboFolder.count(); ++position)
        store.setValue(kRecentSection, recentFolderKey(position), cboFolder.itemText(position));
    return store.save();
}
