#pragma once

#include <QSettings>
#include <QString>

#include <memory>

class QIODevice;

// The per-user settings: text values by section and key, kept under the app
// title. Windows keeps them in the registry key kRegistryKey; elsewhere they
// are an INI file in the user's config folder.
//
// The INI file is read only when it is a regular file of at most
// kMaxSettingsFileSize bytes; anything else (a FIFO, a device, a folder, an
// oversized file) is taken as damaged and the store starts empty. A save
// writes a temporary file beside the real one, flushes it to disk and only
// then puts it in place, so a failed save (a full disk) leaves the previous
// file; it never replaces anything but a regular file, and a symbolic link at
// the path stays a link while the file it points to is updated.
class SettingsStore
{
public:
    // The user's own store.
    SettingsStore();
    // A store in the given INI file.
    explicit SettingsStore(const QString &iniFile);
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // "" when the key is absent.
    QString value(const QString &section, const QString &key) const;
    void setValue(const QString &section, const QString &key, const QString &value);
    // Writes what was set, over what the file holds by then. False when it
    // could not be written; the file then holds what it held before.
    bool save();
    // Where the values live: a file path, or kRegistryKey on Windows.
    QString location() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The registry key of the user's store on Windows: the app title under Software.
inline const QString kRegistryKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\QuorbelLogParser");

// A larger settings file is damaged: it is neither read nor kept.
inline constexpr qint64 kMaxSettingsFileSize = 1024 * 1024;

// Reads what can be read: lines that make no sense are skipped. Never fails.
bool readCheckedIni(QIODevice &device, QSettings::SettingsMap &map);
// Writes every value and flushes; false when any byte did not reach the file.
bool writeCheckedIni(QIODevice &device, const QSettings::SettingsMap &map);
