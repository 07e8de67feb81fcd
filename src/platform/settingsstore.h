#pragma once

#include <QString>

#include <memory>

// The per-user settings: text values by section and key, kept under the app
// title through QSettings. Windows keeps them in the registry key
// kRegistryKey; elsewhere they are an INI file in the user's config folder.
//
// Before QSettings touches the INI file, the store looks at what is there,
// following symbolic links: only a regular file of at most
// kMaxSettingsFileSize bytes is read. A FIFO (on which QSettings would wait
// for ever), a device or a folder is neither read nor replaced, and an
// oversized file is taken as damaged: the store starts empty and a save
// replaces it. QSettings is given the file at the end of the links, so that
// a link at the settings path stays a link. Files written by the earlier
// store, in its own dialect of INI, are still read.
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
    // Writes what was set over what the file holds by then (under QSettings'
    // lock, so another copy of the program saving at the same time keeps its
    // keys). False when it could not be written; the file then holds what it
    // held before.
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
