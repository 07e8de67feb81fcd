#include "settingsstore.h"

#include "apptitle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <QRandomGenerator>

#include <cerrno>

#include <unistd.h>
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

// Whether the file holds all that QSettings meant to write: one line per
// key, the last one whole. QSaveFile (Qt 6.4) puts a file in place although
// its last bytes did not reach the disk (a full disk found while flushing),
// and QSettings then reports no error.
bool writtenWhole(const QString &path, const QSettings &settings)
{
    const QByteArray bytes = readBytes(path);
    qsizetype keyLines = 0;
    // QSettings ends lines with "\r\n" on Windows, and puts a blank line
    // between sections.
    for (const QByteArray &line : bytes.split('\n')) {
        const QByteArray text = line.trimmed();
        keyLines += !text.isEmpty() && !text.startsWith('[');
    }
    return keyLines == settings.allKeys().size() && (bytes.isEmpty() || bytes.endsWith('\n'));
}

// A second name for the file a save replaces, so that it can be put back
// when the save turns out cut short. Hidden, beside it, and ours to remove.
class Keepsake
{
public:
    explicit Keepsake(const QString &path)
        : m_path(path)
    {
#ifdef Q_OS_UNIX
        const QFileInfo info(path);
        for (int attempt = 0; attempt < 100 && m_copy.isEmpty(); ++attempt) {
            const QString copy = info.dir().filePath(QStringLiteral(".%1.%2.old").arg(
                info.fileName(), QString::number(QRandomGenerator::global()->generate64(), 36)));
            if (::link(QFile::encodeName(path).constData(), QFile::encodeName(copy).constData()) == 0)
                m_copy = copy;
            else if (errno != EEXIST)
                break;
        }
#endif
    }
    ~Keepsake()
    {
        if (!m_copy.isEmpty())
            QFile::remove(m_copy);
    }
    Keepsake(const Keepsake &) = delete;
    Keepsake &operator=(const Keepsake &) = delete;

    // The file as it was, back in its place.
    void putBack()
    {
#ifdef Q_OS_UNIX
        if (!m_copy.isEmpty()
            && ::rename(QFile::encodeName(m_copy).constData(), QFile::encodeName(m_path).constData()) == 0)
            m_copy.clear();
#endif
    }

private:
    QString m_path;
    QString m_copy;
};

// The values in the file, each read as the writer that made it meant it.
QSettings::SettingsMap storedValues(const QSettings &settings, const QByteArray &bytes)
{
    // Read whole: QSettings would write a section it has not read as it found it.
    const QSettings::SettingsMap asQSettingsReads = valuesIn(settings);
    Writer writer = Writer::Unknown;
    const QList<EarlierLine> lines = earlierLines(bytes, writer);
    if (writer == Writer::QSettings)
        return asQSettingsReads;
    QSettings::SettingsMap values = writer == Writer::EarlierStore ? QSettings::SettingsMap() : asQSettingsReads;
    for (const EarlierLine &line : lines) {
        if (writer == Writer::EarlierStore || !looksWrittenByQSettings(line.raw))
            values.insert(line.key, unescapedEarlier(line.raw));
    }
    return values;
}

} // namespace

struct SettingsStore::Private
{
    QString iniFile;                 // empty for the registry
    std::unique_ptr<QSettings> registry;
    // Where an earlier version kept the values, read while the key holds nothing else.
    QString registryFallback;
    QSettings::SettingsMap values;   // what value() answers
    QSettings::SettingsMap changes;  // set since the last save

    void readIniFile()
    {
        // Anything but a regular file of sensible size is damaged: start empty.
        const SettingsFile file = inspect(iniFile);
        if (file.kind != SettingsFile::Regular)
            return;
        const QSettings settings(file.target, QSettings::IniFormat);
        values = storedValues(settings, readBytes(file.target));
    }

    bool saveIniFile()
    {
        const SettingsFile file = inspect(iniFile);
        switch (file.kind) {
        case SettingsFile::Other:
            return false;
        case SettingsFile::Absent:
            // A link's folder is the user's to make, not ours (QSettings would).
            if (file.viaLink && !QFileInfo(file.target).absoluteDir().exists())
                return false;
            break;
        case SettingsFile::TooLarge:
            // Damaged and never read: emptied, so that QSettings does not read it either.
            if (!QFile::resize(file.target, 0))
                return false;
            break;
        case SettingsFile::Regular:
            break;
        }
        const QFileInfo before(file.target);
        const bool existed = before.exists();
        const uint owner = before.ownerId();
        const uint group = before.groupId();
        QSettings settings(file.target, QSettings::IniFormat);
        // Values the earlier store wrote are written again as QSettings writes them.
        const QSettings::SettingsMap stored = storedValues(settings, readBytes(file.target));
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            if (settings.value(it.key()).toString() != it.value().toString())
                settings.setValue(it.key(), it.value());
        }
        for (auto it = changes.cbegin(); it != changes.cend(); ++it)
            settings.setValue(it.key(), it.value());
        // Under its lock, QSettings reads the file again if another program
        // saved since, and writes these changes over it through a new file.
        Keepsake previous(file.target);
        settings.sync();
        if (settings.status() == QSettings::AccessError)
            return false;
        if (!writtenWhole(file.target, settings)) {
            if (existed)
                previous.putBack();
            else
                QFile::remove(file.target); // ours, and cut short
            return false;
        }
        if (existed)
            keepOwner(file.target, owner, group);
        values = valuesIn(settings);
        changes.clear();
        return true;
    }

    // The new file is ours; the one it replaced may have been another user's
    // (the program run as root on a user's file). As far as the system lets
    // us: the file is still readable, so it is no reason to fail the save.
    static void keepOwner(const QString &path, uint owner, uint group)
    {
#ifdef Q_OS_UNIX
        const QFileInfo after(path);
        const QByteArray native = QFile::encodeName(path);
        if ((after.ownerId() != owner || after.groupId() != group) && ::chown(native.constData(), owner, group) != 0)
            (void)::chown(native.constData(), uid_t(-1), group);
#else
        Q_UNUSED(path);
        Q_UNUSED(owner);
        Q_UNUSED(group);
#endif
    }

#ifdef Q_OS_WIN
    void openRegistry()
    {
        // A path in the registry, with the native format, is that very key:
        // the (organisation, application) form would add a subkey below it.
        registry = std::make_unique<QSettings>(kRegistryKey, QSettings::NativeFormat);
        static const QString kOrganizationDefaults = QStringLiteral("OrganizationDefaults");
        if (registry->childKeys().isEmpty()
            && registry->childGroups() == QStringList{kOrganizationDefaults})
            registryFallback = kOrganizationDefaults + u'/';
    }
#endif
};

SettingsStore::SettingsStore()
    : d(std::make_unique<Private>())
{
#ifdef Q_OS_WIN
    d->openRegistry();
#else
    d->iniFile = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                     .filePath(kAppTitle + QStringLiteral(".ini"));
    d->readIniFile();
#endif
}

SettingsStore::SettingsStore(const QString &iniFile)
    : d(std::make_unique<Private>())
{
    d->iniFile = iniFile;
    d->readIniFile();
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::value(const QString &section, const QString &key) const
{
    const QString path = settingsPath(section, key);
    if (!d->registry)
        return d->values.value(path).toString();
    if (!d->registryFallback.isEmpty() && !d->registry->contains(path))
        return d->registry->value(d->registryFallback + path, QString()).toString();
    return d->registry->value(path, QString()).toString();
}

void SettingsStore::setValue(const QString &section, const QString &key, const QString &value)
{
    const QString path = settingsPath(section, key);
    if (d->registry) {
        d->registry->setValue(path, value);
        return;
    }
    d->values.insert(path, value);
    d->changes.insert(path, value);
}

bool SettingsStore::save()
{
    if (d->registry) {
        d->registry->sync();
        return d->registry->status() == QSettings::NoError;
    }
    return d->saveIniFile();
}

QString SettingsStore::location() const
{
    return d->registry ? kRegistryKey : d->iniFile;
}
