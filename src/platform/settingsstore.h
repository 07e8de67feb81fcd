#pragma once

#include <QSettings>
#include <QString>

#include <memory>

class QIODevice;

// The per-user settings: text values by section and key, kept under the app
// title. Windows keeps them in the registry; elsewhere they are an INI file in
// the user's config folder, written so that a failed save (a full disk) leaves
// the previous file in place.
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
    // Writes what was set. False when it could not be written; the store then
    // still holds what it held before.
    bool save();
    // Where the values live: a file path, or a registry path on Windows.
    QString location() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

// The INI format used outside Windows, registered with QSettings once.
QSettings::Format checkedIniFormat();
// Reads what can be read: lines that make no sense are skipped. Never fails.
bool readCheckedIni(QIODevice &device, QSettings::SettingsMap &map);
// Writes every value and flushes; false when any byte did not reach the file.
bool writeCheckedIni(QIODevice &device, const QSettings::SettingsMap &map);
