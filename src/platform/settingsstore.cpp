#include "settingsstore.h"

#include "apptitle.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QStandardPaths>
#include <QStringList>

#ifdef Q_OS_WIN
#include <QSaveFile>
#else
#include <QRandomGenerator>

#include <cerrno>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Escapes what would break a line of the file: the escape character itself,
// control characters, and the characters given.
QString escaped(const QString &text, QStringView specials)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == u'\\')
            out += QLatin1String("\\\\");
        else if (u == u'\n')
            out += QLatin1String("\\n");
        else if (u == u'\r')
            out += QLatin1String("\\r");
        else if (u == u'\t')
            out += QLatin1String("\\t");
        else if (u < 0x20 || u == 0x7f || specials.contains(ch))
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    return out;
}

// The reverse of escaped(); an escape that makes no sense is kept as written.
QString unescaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch != u'\\' || i + 1 == text.size()) {
            out += ch;
            continue;
        }
        const QChar next = text[i + 1];
        if (next == u'\\') {
            out += u'\\';
            ++i;
        } else if (next == u'n') {
            out += u'\n';
            ++i;
        } else if (next == u'r') {
            out += u'\r';
            ++i;
        } else if (next == u't') {
            out += u'\t';
            ++i;
        } else if (next == u'x' && i + 3 < text.size()) {
            bool ok = false;
            const uint code = text.mid(i + 2, 2).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(code));
                i += 3;
            } else {
                out += ch;
            }
        } else {
            out += ch;
        }
    }
    return out;
}

const QString kGeneralSection = QStringLiteral("General");


// The whole file as text, in the same dialect readCheckedIni() reads.
QByteArray formattedIni(const QSettings::SettingsMap &map)
{
    // Keys without a section first, then one block per section, in key order.
    QString out;
    QString current;
    bool first = true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key().contains(u'/'))
            continue;
        out += escaped(it.key(), u"=[;") + u'=' + escaped(it.value().toString(), u"") + u'\n';
        first = false;
    }
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const qsizetype slash = it.key().indexOf(u'/');
        if (slash < 0)
            continue;
        const QString section = it.key().left(slash);
        const QString key = it.key().mid(slash + 1);
        if (key.contains(u'/'))
            continue; // nested groups are not ours to keep
        if (first || section != current) {
            if (!first)
                out += u'\n';
            out += u'[' + escaped(section, u"[]") + QLatin1String("]\n");
            current = section;
            first = false;
        }
        out += escaped(key, u"=[;") + u'=' + escaped(it.value().toString(), u"") + u'\n';
    }
    return out.toUtf8();
}

void parseIni(const QByteArray &bytes, QSettings::SettingsMap &map)
{
    const QString content = QString::fromUtf8(bytes);
    QString section;
    for (QStringView line : QStringView(content).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.startsWith(u'[')) {
            if (line.endsWith(u']'))
                section = unescaped(line.mid(1, line.size() - 2));
            else
                section.clear(); // a broken header: its keys are not trusted
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0 || line.startsWith(u';'))
            continue;
        const QString key = unescaped(line.left(eq));
        if (key.contains(u'/'))
            continue;
        const QString path = section.isEmpty() || section == kGeneralSection
                                 ? key
                                 : section + u'/' + key;
        map.insert(path, unescaped(line.mid(eq + 1)));
    }
}

QString settingsPath(const QString &section, const QString &key)
{
    return section + u'/' + key;
}

// What was found at the settings path when it was read.
enum class FileState {
    Read,       // a regular file, read whole
    Absent,     // nothing there yet
    TooLarge,   // a regular file above kMaxSettingsFileSize, not read
    NotRegular, // a FIFO, device, folder or link loop: never read nor replaced
    Unreadable, // a regular file that could not be read: not replaced either
};

// The settings file's bytes, if it is one that may be read.
struct FileContent
{
    FileState state = FileState::Absent;
    QByteArray bytes;
    // Of a regular file, to keep when it is replaced.
    int permissions = -1;
    qint64 owner = -1;
    qint64 group = -1;
};

#ifndef Q_OS_WIN

// Symbolic links followed at most, as the kernel does, before a chain counts as a loop.
constexpr int kMaxLinkHops = 40;

template <typename Call>
auto retryOnSignal(Call call)
{
    decltype(call()) result;
    do
        result = call();
    while (result == -1 && errno == EINTR);
    return result;
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor &operator=(FileDescriptor &&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // False when the system reports a late write error.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : path.left(slash);
}

FileState stateOfStat(const struct stat &info)
{
    if (!S_ISREG(info.st_mode))
        return FileState::NotRegular;
    return info.st_size > kMaxSettingsFileSize ? FileState::TooLarge : FileState::Read;
}

// The state and the attributes to keep that `info` tells.
void describe(FileContent &content, const struct stat &info)
{
    content.state = stateOfStat(info);
    if (!S_ISREG(info.st_mode))
        return;
    content.permissions = int(info.st_mode & 07777);
    content.owner = info.st_uid;
    content.group = info.st_gid;
}

FileState stateOfError(int error)
{
    if (error == ENOENT)
        return FileState::Absent;
    return error == ELOOP ? FileState::NotRegular : FileState::Unreadable;
}

// Reads the file at `path`, following links. Only a regular file is opened:
// opening a FIFO can wait for a writer for ever, and opening a device can
// act on it. Should something else take the file's place between the checks,
// O_NONBLOCK keeps the open from waiting and fstat() refuses it.
FileContent readRegularFile(const QByteArray &path)
{
    FileContent content;
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) {
        content.state = stateOfError(errno);
        return content;
    }
    describe(content, info);
    if (content.state != FileState::Read)
        return content;
    FileDescriptor fd(retryOnSignal(
        [&] { return ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!fd.valid()) {
        content.state = stateOfError(errno);
        return content;
    }
    if (::fstat(fd.get(), &info) != 0) {
        content.state = FileState::Unreadable;
        return content;
    }
    describe(content, info);
    if (content.state != FileState::Read)
        return content;
    // The file may grow while it is read: the limit holds for what is read.
    char chunk[16384];
    for (;;) {
        const ssize_t got = retryOnSignal([&] { return ::read(fd.get(), chunk, sizeof chunk); });
        if (got < 0) {
            content.state = FileState::Unreadable;
            content.bytes.clear();
            return content;
        }
        if (got == 0)
            break;
        content.bytes.append(chunk, got);
        if (content.bytes.size() > kMaxSettingsFileSize) {
            content.state = FileState::TooLarge;
            content.bytes.clear();
            return content;
        }
    }
    return content;
}

QByteArray linkText(const QByteArray &path)
{
    QByteArray text(4096, Qt::Uninitialized);
    for (;;) {
        const ssize_t length = ::readlink(path.constData(), text.data(), size_t(text.size()));
        if (length < 0)
            return {};
        if (length < text.size())
            return text.left(length);
        text.resize(text.size() * 2);
    }
}

// The file a save replaces: `path` itself, or the end of the chain of
// symbolic links at `path`, so that a link (as dotfile managers make) stays
// a link. None when that is not a regular file nor absent, or the chain
// cannot be followed. `viaLink` tells whether a link was followed.
std::optional<QByteArray> saveTarget(QByteArray path, bool &viaLink)
{
    viaLink = false;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0)
            return errno == ENOENT ? std::optional(path) : std::nullopt;
        if (!S_ISLNK(info.st_mode))
            return S_ISREG(info.st_mode) ? std::optional(path) : std::nullopt;
        const QByteArray text = linkText(path);
        if (text.isEmpty())
            return std::nullopt;
        path = text.startsWith('/') ? text : folderOf(path) + '/' + text;
        viaLink = true;
    }
    return std::nullopt;
}

// Absent, or a regular file: what a save may replace.
bool replaceable(const QByteArray &path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = retryOnSignal(
            [&] { return ::write(fd, bytes.constData() + done, size_t(bytes.size() - done)); });
        if (wrote <= 0)
            return false;
        done += wrote;
    }
    return true;
}

// A new, hidden file beside `target`, created by this call alone.
FileDescriptor createTemporaryBeside(const QByteArray &target, QByteArray &temporary)
{
    const QByteArray folder = folderOf(target);
    const QByteArray name = target.mid(target.lastIndexOf('/') + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder + "/." + name + '.'
                    + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        // 0666 as any new file: the user's umask decides who may read it.
        FileDescriptor fd(retryOnSignal([&] {
            return ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        }));
        if (fd.valid() || errno != EEXIST)
            return fd;
    }
    return FileDescriptor();
}

// Flushes the folder so that the rename itself is on disk. The new file is
// in place either way, and some file systems refuse this: not a failure.
void syncFolder(const QByteArray &folder)
{
    FileDescriptor fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

// Gives the new file what the one it replaces had. The owner only as far as
// the system lets us (a user may not give a file away): the file is still
// the user's to read, so that is no reason to fail the save. The owner goes
// first, since changing it clears set-id bits.
bool keepAttributes(int fd, const FileContent &replaced)
{
    if (replaced.permissions < 0)
        return true;
    if (::fchown(fd, uid_t(replaced.owner), gid_t(replaced.group)) != 0)
        ::fchown(fd, uid_t(-1), gid_t(replaced.group));
    return ::fchmod(fd, mode_t(replaced.permissions)) == 0;
}

// Puts `bytes` at `target` in one step: written to a temporary file beside
// it, flushed to disk, then renamed over it. On failure `target` is as it
// was and no temporary file is left.
bool replaceFile(const QByteArray &target, const QByteArray &bytes, const FileContent &replaced)
{
    QByteArray temporary;
    FileDescriptor fd = createTemporaryBeside(target, temporary);
    if (!fd.valid())
        return false;
    bool ok = keepAttributes(fd.get(), replaced) && writeAll(fd.get(), bytes)
           && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    // Checked again at the last moment: a FIFO, device or folder that took
    // the file's place meanwhile is left alone.
    ok = ok && replaceable(target) && ::rename(temporary.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temporary.constData());
        return false;
    }
    syncFolder(folderOf(target));
    return true;
}

FileContent readSettingsFile(const QString &path)
{
    return readRegularFile(QFile::encodeName(path));
}

// Writes `changes` over what the file holds now (another run of the program
// may have saved since this one read it); `merged` gets the result.
bool saveSettingsFile(const QString &path, const QSettings::SettingsMap &changes,
                      QSettings::SettingsMap &merged)
{
    bool viaLink = false;
    const std::optional<QByteArray> target = saveTarget(QFile::encodeName(path), viaLink);
    if (!target)
        return false;
    const FileContent current = readRegularFile(*target);
    switch (current.state) {
    case FileState::NotRegular:
    case FileState::Unreadable:
        return false;
    case FileState::Absent:
        // The config folder may not exist yet; a link's folder is the user's
        // to make, not ours.
        if (!viaLink && !QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        break;
    case FileState::Read:
    case FileState::TooLarge:
        break;
    }
    QSettings::SettingsMap result;
    parseIni(current.bytes, result);
    result.insert(changes);
    if (!replaceFile(*target, formattedIni(result), current))
        return false;
    merged = result;
    return true;
}

#else

FileContent readSettingsFile(const QString &path)
{
    FileContent content;
    content.state = FileState::Read;
    const QFileInfo info(path);
    if (!info.exists())
        content.state = FileState::Absent;
    else if (!info.isFile())
        content.state = FileState::NotRegular;
    else if (info.size() > kMaxSettingsFileSize)
        content.state = FileState::TooLarge;
    if (content.state != FileState::Read)
        return content;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        content.state = FileState::Unreadable;
        return content;
    }
    content.bytes = file.read(kMaxSettingsFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        content.state = FileState::Unreadable;
    else if (content.bytes.size() > kMaxSettingsFileSize)
        content.state = FileState::TooLarge;
    if (content.state != FileState::Read)
        content.bytes.clear();
    return content;
}

bool saveSettingsFile(const QString &path, const QSettings::SettingsMap &changes,
                      QSettings::SettingsMap &merged)
{
    const FileContent current = readSettingsFile(path);
    if (current.state == FileState::NotRegular || current.state == FileState::Unreadable)
        return false;
    if (current.state == FileState::Absent && !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSettings::SettingsMap result;
    parseIni(current.bytes, result);
    result.insert(changes);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !writeCheckedIni(file, result) || !file.commit())
        return false;
    merged = result;
    return true;
}

#endif

} // namespace

bool readCheckedIni(QIODevice &device, QSettings::SettingsMap &map)
{
    parseIni(device.readAll(), map);
    return true;
}

bool writeCheckedIni(QIODevice &device, const QSettings::SettingsMap &map)
{
    const QByteArray bytes = formattedIni(map);
    if (device.write(bytes) != bytes.size())
        return false;
    // A flush that fails (no space left) must be seen before the file is
    // put in place.
    if (auto *file = qobject_cast<QFileDevice *>(&device))
        return file->flush() && file->error() == QFileDevice::NoError;
    return true;
}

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
        const FileContent content = readSettingsFile(iniFile);
        if (content.state == FileState::Read)
            parseIni(content.bytes, values);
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
    QSettings::SettingsMap merged;
    if (!saveSettingsFile(d->iniFile, d->changes, merged))
        return false;
    d->values = merged;
    d->changes.clear();
    return true;
}

QString SettingsStore::location() const
{
    return d->registry ? kRegistryKey : d->iniFile;
}
