#include "settingsstore.h"

#include "apptitle.h"

#include <QFileDevice>
#include <QIODevice>
#include <QStringList>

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

} // namespace

bool readCheckedIni(QIODevice &device, QSettings::SettingsMap &map)
{
    const QString content = QString::fromUtf8(device.readAll());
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
    return true;
}

bool writeCheckedIni(QIODevice &device, const QSettings::SettingsMap &map)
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
    const QByteArray bytes = out.toUtf8();
    if (device.write(bytes) != bytes.size())
        return false;
    // QSettings publishes the file unless told otherwise; a flush that fails
    // (no space left) must keep the old file, so it is checked here.
    if (auto *file = qobject_cast<QFileDevice *>(&device))
        return file->flush() && file->error() == QFileDevice::NoError;
    return true;
}

QSettings::Format checkedIniFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), readCheckedIni, writeCheckedIni);
    return format;
}

SettingsStore::SettingsStore()
{
#ifdef Q_OS_WIN
    m_settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kAppTitle);
#else
    m_settings = std::make_unique<QSettings>(checkedIniFormat(), QSettings::UserScope, kAppTitle);
#endif
}

SettingsStore::SettingsStore(const QString &iniFile)
    : m_settings(std::make_unique<QSettings>(iniFile, checkedIniFormat()))
{
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::value(const QString &section, const QString &key) const
{
    return m_settings->value(section + u'/' + key, QString()).toString();
}

void SettingsStore::setValue(const QString &section, const QString &key, const QString &value)
{
    m_settings->setValue(section + u'/' + key, value);
}

bool SettingsStore::save()
{
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

QString SettingsStore::location() const
{
    return m_settings->fileName();
}
