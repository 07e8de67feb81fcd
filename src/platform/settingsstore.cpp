// The settings store. In this file, in order:
// 1. what is at the settings path (inspect): only a regular file of sensible
//    size is read or replaced;
// 2. files the earlier store wrote, in its own dialect of INI;
// 3. reading and writing through a private scratch file, so that QSettings
//    never reads or writes the settings file by its name (Scratch,
//    storedValues, replaceWith);
// 4. one save at a time across windows and programs (lockWithin, and on
//    Windows RegistryGuard for the registry);
// 5. the store itself (SettingsStore::Private: read, merge, save).
#include "settingsstore.h"

#include "apptitle.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

QString settingsPath(const QString &section, const QString &key)
{
    return section + u'/' + key;
}

// Symbolic links followed at most, as the kernel does, before a chain counts as a loop.
constexpr int kMaxLinkHops = 40;

// What is at the settings path, links followed.
struct SettingsFile
{
    enum Kind {
        Absent,   // nothing there yet
        Regular,  // a regular file of sensible size
        TooLarge, // a regular file above kMaxSettingsFileSize: damaged
        Other,    // a FIFO, device, folder or link loop: never read nor replaced
    };
    Kind kind = Other;
    // The file at the end of the links: what QSettings reads and replaces,
    // so that a link at the settings path stays a link.
    QString target;
    bool viaLink = false;
};

SettingsFile inspect(const QString &path)
{
    SettingsFile file{SettingsFile::Other, path, false};
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        const QFileInfo info(file.target);
        if (info.isSymbolicLink()) {
            file.target = info.symLinkTarget();
            file.viaLink = true;
            continue;
        }
        if (!info.exists())
            file.kind = SettingsFile::Absent;
        else if (info.isFile())
            file.kind = info.size() > kMaxSettingsFileSize ? SettingsFile::TooLarge : SettingsFile::Regular;
        return file;
    }
    return file;
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(kMaxSettingsFileSize) : QByteArray();
}

// The earlier store wrote its own dialect of INI: values as they are, with
// only "\\", "\n", "\r", "\t" and "\xHH" escaped, and section names with
// their blanks. QSettings reads commas, semicolons, quotes and blanks at
// either end of such a value otherwise, so those values are read as that
// store meant them.

// The reverse of the earlier store's escaping; an escape that makes no
// sense is kept as written.
QString unescapedEarlier(QStringView text)
{
    // "\xHH": the code, or -1 when no two hex digits follow.
    const auto hexCode = [&](qsizetype at) {
        bool ok = false;
        const uint code = at + 4 <= text.size() && text[at + 1] == u'x' ? text.mid(at + 2, 2).toUInt(&ok, 16) : 0;
        return ok ? int(code) : -1;
    };
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        if (text[i] != u'\\') {
            out += text[i];
        } else if (next == u'\\' || next == u'n' || next == u'r' || next == u't') {
            out += next == u'n' ? u'\n' : next == u'r' ? u'\r' : next == u't' ? u'\t' : u'\\';
            ++i;
        } else if (const int code = hexCode(i); code >= 0) {
            out += QChar(char16_t(code));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Which writer made the file, as its section headers tell: QSettings writes
// a blank in a section name as "%20", the earlier store wrote the blank.
enum class Writer { EarlierStore, QSettings, Unknown };

struct EarlierLine
{
    QString key; // section/key, as QSettings names it
    QString raw; // the value as written
};

// The file's lines as the earlier store read them.
QList<EarlierLine> earlierLines(const QByteArray &bytes, Writer &writer)
{
    QList<EarlierLine> lines;
    writer = Writer::Unknown;
    const QString content = QString::fromUtf8(bytes);
    QString section;
    for (QStringView line : QStringView(content).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.startsWith(u'[')) {
            const bool whole = line.endsWith(u']');
            section = whole ? unescapedEarlier(line.mid(1, line.size() - 2)) : QString();
            if (line.contains(u' '))
                writer = Writer::EarlierStore;
            else if (line.contains(u'%') && writer == Writer::Unknown)
                writer = Writer::QSettings;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0 || line.startsWith(u';'))
            continue;
        const QString key = unescapedEarlier(line.left(eq));
        if (key.contains(u'/'))
            continue;
        lines.append({section.isEmpty() || section == QLatin1String("General") ? key : section + u'/' + key,
                      line.mid(eq + 1).toString()});
    }
    return lines;
}

// Traits only QSettings' writer gives a value: quotes around it, an escaped
// quote, a doubled "@" in front.
bool looksWrittenByQSettings(const QString &raw)
{
    return raw.startsWith(u'"') || raw.startsWith(QLatin1String("@@")) || raw.contains(QLatin1String("\\\""));
}

QSettings::SettingsMap valuesIn(const QSettings &settings)
{
    QSettings::SettingsMap values;
    for (const QString &key : settings.allKeys()) {
        if (!key.isEmpty())
            values.insert(key, settings.value(key).toString());
    }
    return values;
}

// QSettings keeps what it read of a file by the file's name, and takes a file
// of the same size and modification time for unchanged (to the millisecond,
// and a file system may keep coarser times): a save right after another
// program's could then write over that program's keys. So QSettings never
// reads or writes the settings file by its name here: the store reads the
// bytes itself and lets QSettings parse or write them in a private scratch
// file of a new name, in the temporary folder or else beside the settings.
class Scratch
{
public:
    explicit Scratch(const QString &besideSettings)
    {
        for (const QString &folder : {QDir::tempPath(), QFileInfo(besideSettings).absolutePath()}) {
            for (int attempt = 0; attempt < 8; ++attempt) {
                const QString name = QDir(folder).filePath(QStringLiteral(".qlp-settings-%1.ini").arg(
                    QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0')));
                QFile file(name);
                // Made here, for this process alone to read.
                if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
                    m_name = name;
                    return;
                }
            }
        }
    }
    ~Scratch()
    {
        if (!m_name.isEmpty())
            QFile::remove(m_name);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    bool isValid() const { return !m_name.isEmpty(); }
    QString fileName() const { return m_name; }

    bool write(const QByteArray &bytes)
    {
        QFile file(m_name);
        return isValid() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size()
               && file.flush();
    }

private:
    QString m_name;
};

// What QSettings reads from these bytes; false when they cannot be given to it.
bool parsed(const QByteArray &bytes, const QString &besideSettings, QSettings::SettingsMap &values)
{
    Scratch scratch(besideSettings);
    if (!scratch.write(bytes))
        return false;
    // A damaged file is read as far as it makes sense: QSettings' format
    // error is no reason to lose the rest.
    const QSettings settings(scratch.fileName(), QSettings::IniFormat);
    values = valuesIn(settings);
    return true;
}

// Whether bytes QSettings wrote hold all it meant to write: one line per key,
// the last one whole. QSettings reports no error when a full disk cut its
// file short.
bool writtenWhole(const QByteArray &bytes, qsizetype keys)
{
    qsizetype keyLines = 0;
    // QSettings ends lines with "\r\n" on Windows, and puts a blank line
    // between sections.
    for (const QByteArray &line : bytes.split('\n')) {
        const QByteArray text = line.trimmed();
        keyLines += !text.isEmpty() && !text.startsWith('[');
    }
    return keyLines == keys && (bytes.isEmpty() || bytes.endsWith('\n'));
}

// The values in QSettings' INI format, as it would write them; false when
// they could not be written out whole.
bool formatted(const QSettings::SettingsMap &values, const QString &besideSettings, QByteArray &bytes)
{
    Scratch scratch(besideSettings);
    if (!scratch.isValid())
        return false;
    {
        QSettings settings(scratch.fileName(), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return false;
    }
    QFile file(scratch.fileName());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bytes = file.readAll();
    return writtenWhole(bytes, values.size());
}

// Puts the bytes in place of the file at `path` in one step, as a new file
// flushed to disk first: a reader sees the old file or the new one, and a
// full disk leaves the old one.
bool replaceWith(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
#ifdef Q_OS_UNIX
    // QSaveFile ignores a failed fsync: a disk that fills up only then
    // would leave a new file without its content.
    if (::fsync(file.handle()) != 0) {
        file.cancelWriting();
        return false;
    }
#endif
    return file.commit();
}

// The values in the file, each read as the writer that made it meant it.
bool storedValues(const QByteArray &bytes, const QString &besideSettings, QSettings::SettingsMap &values)
{
    QSettings::SettingsMap asQSettingsReads;
    if (!parsed(bytes, besideSettings, asQSettingsReads))
        return false;
    Writer writer = Writer::Unknown;
    const QList<EarlierLine> lines = earlierLines(bytes, writer);
    if (writer == Writer::QSettings) {
        values = asQSettingsReads;
        return true;
    }
    values = writer == Writer::EarlierStore ? QSettings::SettingsMap() : asQSettingsReads;
    for (const EarlierLine &line : lines) {
        if (writer == Writer::EarlierStore || !looksWrittenByQSettings(line.raw))
            values.insert(line.key, unescapedEarlier(line.raw));
    }
    return true;
}

// Another copy of the program saving waits this long at most for the
// guard; longer than QLockFile's 30 s after which a lock left by a program
// that no longer runs, or by a machine that does not answer, is taken over.
constexpr int kGuardWaitMs = 60 * 1000;

// QLockFile waits longer and longer between its tries, up to seconds: eight
// windows closing together would each wait seconds for the others' saves of
// a few milliseconds. It is asked again every few milliseconds instead.
bool lockWithin(QLockFile &lock, int waitMs)
{
    constexpr int kRetryMs = 10;
    const QDeadlineTimer deadline(waitMs);
    do {
        if (lock.tryLock(kRetryMs))
            return true;
        if (lock.error() != QLockFile::LockFailedError)
            return false;
    } while (!deadline.hasExpired());
    return false;
}

#ifdef Q_OS_WIN
// The registry writes each value on its own; a save that reads the list of
// another window and writes its own must not interleave with another
// window's. A named mutex, one per key and session: Windows gives it to the
// next waiter when its holder ends, however it ends.
class RegistryGuard
{
public:
    explicit RegistryGuard(const QString &key)
    {
        // A mutex name holds no backslash after its namespace.
        const QString name = QStringLiteral("Local\\QuorbelLogParser settings ") + QString(key).replace(u'\\', u'/');
        m_mutex = CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t *>(name.utf16()));
        if (!m_mutex)
            return;
        const DWORD waited = WaitForSingleObject(m_mutex, kGuardWaitMs);
        m_held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~RegistryGuard()
    {
        if (m_held)
            ReleaseMutex(m_mutex);
        if (m_mutex)
            CloseHandle(m_mutex);
    }
    RegistryGuard(const RegistryGuard &) = delete;
    RegistryGuard &operator=(const RegistryGuard &) = delete;
    bool held() const { return m_held; }

private:
    HANDLE m_mutex = nullptr;
    bool m_held = false;
};
#endif

} // namespace

struct SettingsStore::Private
{
    QString iniFile;                 // empty for the registry
    QString registryKey;             // empty for an INI file
    QSettings::SettingsMap values;   // what value() answers
    QSettings::SettingsMap changes;  // set since the last save

    // What the store holds now. False when it cannot be read.
    bool readStored(QSettings::SettingsMap &stored) const
    {
        return registryKey.isEmpty() ? readIniFile(inspect(iniFile), stored) : readRegistry(stored);
    }

    bool readIniFile(const SettingsFile &file, QSettings::SettingsMap &stored) const
    {
        stored.clear();
        // Anything but a regular file of sensible size is damaged: empty.
        if (file.kind != SettingsFile::Regular)
            return true;
        return storedValues(readBytes(file.target), file.target, stored);
    }

    bool readRegistry(QSettings::SettingsMap &stored) const
    {
        // A path in the registry, with the native format, is that very key:
        // the (organisation, application) form would add a subkey below it.
        // The registry is read afresh: QSettings does not keep it.
        const QSettings registry(registryKey, QSettings::NativeFormat);
        stored.clear();
        // Where an earlier version kept the values, read while the key holds nothing else.
        static const QString kOrganizationDefaults = QStringLiteral("OrganizationDefaults");
        const bool earlier = registry.childKeys().isEmpty()
                             && registry.childGroups() == QStringList{kOrganizationDefaults};
        const QString prefix = earlier ? kOrganizationDefaults + u'/' : QString();
        for (const QString &key : registry.allKeys()) {
            if (key.startsWith(prefix) && key.size() > prefix.size())
                stored.insert(key.mid(prefix.size()), registry.value(key).toString());
        }
        return registry.status() == QSettings::NoError;
    }

    // What the store holds now, with this run's unsaved changes over it.
    void refresh(const QSettings::SettingsMap &stored)
    {
        values = stored;
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            values.insert(it.key(), it.value());
    }

    bool saveIniFile(SettingsStore &store, const std::function<void(SettingsStore &)> &merge)
    {
        SettingsFile file = inspect(iniFile);
        if (!mayReplace(file))
            return false;
        // A link's folder is the user's to make, not ours.
        if (!file.viaLink && !QDir().mkpath(QFileInfo(file.target).absolutePath()))
            return false;
        // The read, the merge and the write are one step: another copy of the
        // program saving at the same time waits for it, and then reads what
        // this one wrote. The lock file is the one QSettings takes, so that
        // earlier versions of the program, which saved through QSettings, wait too.
        QLockFile guard(file.target + QStringLiteral(".lock"));
        if (!lockWithin(guard, kGuardWaitMs))
            return false;
        const QString locked = file.target;
        file = inspect(iniFile);
        if (file.target != locked || !mayReplace(file))
            return false;
        QSettings::SettingsMap stored;
        if (!readIniFile(file, stored))
            return false;
        refresh(stored);
        if (merge)
            merge(store);
        QByteArray bytes;
        if (!formatted(values, file.target, bytes))
            return false;
        const QFileInfo before(file.target);
        const bool existed = before.exists();
        const uint owner = before.ownerId();
        const uint group = before.groupId();
        if (!replaceWith(file.target, bytes))
            return false;
        if (existed)
            keepOwner(file.target, owner, group);
        changes.clear();
        return true;
    }

    // A FIFO, device or folder is never replaced, nor a missing file through
    // a link whose folder does not exist.
    static bool mayReplace(const SettingsFile &file)
    {
        if (file.kind == SettingsFile::Other)
            return false;
        return !(file.kind == SettingsFile::Absent && file.viaLink && !QFileInfo(file.target).absoluteDir().exists());
    }

    bool saveRegistry(SettingsStore &store, const std::function<void(SettingsStore &)> &merge)
    {
#ifdef Q_OS_WIN
        const RegistryGuard guard(registryKey);
        if (!guard.held())
            return false;
        QSettings::SettingsMap stored;
        if (!readRegistry(stored))
            return false;
        refresh(stored);
        if (merge)
            merge(store);
        QSettings registry(registryKey, QSettings::NativeFormat);
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            registry.setValue(it.key(), it.value());
        registry.sync();
        if (registry.status() != QSettings::NoError)
            return false;
        changes.clear();
        return true;
#else
        Q_UNUSED(store);
        Q_UNUSED(merge);
        return false;
#endif
    }

    // The new file is ours; the one it replaced may have been another user's
    // (the program run as root on a user's file). As far as the system lets
    // us: the file is still readable, so it is no reason to fail the save.
    static void keepOwner(const QString &path, uint owner, uint group)
    {
#ifdef Q_OS_UNIX
        const QFileInfo after(path);
        const QByteArray native = QFile::encodeName(path);
        if ((after.ownerId() != owner || after.groupId() != group) && ::chown(native.constData(), owner, group) != 0) {
            [[maybe_unused]] const int groupOnly = ::chown(native.constData(), uid_t(-1), group);
        }
#else
        Q_UNUSED(path);
        Q_UNUSED(owner);
        Q_UNUSED(group);
#endif
    }
};

SettingsStore::SettingsStore()
    : d(std::make_unique<Private>())
{
#ifdef Q_OS_WIN
    d->registryKey = kRegistryKey;
#else
    d->iniFile = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                     .filePath(kAppTitle + QStringLiteral(".ini"));
#endif
    d->readStored(d->values);
}

SettingsStore::SettingsStore(const QString &iniFile)
    : d(std::make_unique<Private>())
{
    d->iniFile = iniFile;
    d->readStored(d->values);
}

#ifdef Q_OS_WIN
SettingsStore::SettingsStore(const RegistryKey &key)
    : d(std::make_unique<Private>())
{
    d->registryKey = key.path;
    d->readStored(d->values);
}
#endif

SettingsStore::~SettingsStore() = default;

QString SettingsStore::value(const QString &section, const QString &key) const
{
    return d->values.value(settingsPath(section, key)).toString();
}

void SettingsStore::setValue(const QString &section, const QString &key, const QString &value)
{
    const QString path = settingsPath(section, key);
    d->values.insert(path, value);
    d->changes.insert(path, value);
}

bool SettingsStore::save(const std::function<void(SettingsStore &)> &merge)
{
    return d->registryKey.isEmpty() ? d->saveIniFile(*this, merge) : d->saveRegistry(*this, merge);
}

QString SettingsStore::location() const
{
    return d->registryKey.isEmpty() ? d->iniFile : d->registryKey;
}
