#pragma once

#include <QString>

#include <functional>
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
// replaces it. The file at the end of the links is replaced, so that a link
// at the settings path stays a link. Files written by the earlier store, in
// its own dialect of INI, are still read.
//
// The store reads the values when it is made; value() answers those, with
// what was set since, until a save.
class SettingsStore
{
public:
    // The user's own store.
    SettingsStore();
    // A store in the given INI file.
    explicit SettingsStore(const QString &iniFile);
#ifdef Q_OS_WIN
    // A store under another registry key than the user's.
    struct RegistryKey
    {
        QString path; // as kRegistryKey
    };
    explicit SettingsStore(const RegistryKey &key);
#endif
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // "" when the key is absent.
    QString value(const QString &section, const QString &key) const;
    void setValue(const QString &section, const QString &key, const QString &value);
    // Writes what was set over what the store holds by then, in one step
    // that another copy of the program saving at the same time waits for: it
    // reads the store again, lets `merge` (when given) see it through value()
    // and set more values, and writes. So no copy loses a key that another
    // saved. False when it could not be written; the store then holds what it
    // held before.
    bool save(const std::function<void(SettingsStore &)> &merge = {});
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
