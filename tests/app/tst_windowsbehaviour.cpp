// What only Windows does to the program: drive letters, both separators,
// long and network paths, names in any script, files held open without
// sharing, and the registry. Run on Windows and under Wine.

#include "platform/settingsstore.h"
#include "rename/renamerun.h"
#include "scan/filelistmodel.h"
#include "scan/filerow.h"
#include "scan/folderscan.h"

#include "controlsfixture.h"
#include "fixtures.h"
#include "scriptedservices.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <system_error>
#include <utility>

namespace {

const QString kHoldArgument = QStringLiteral("--hold-without-sharing");

// A handle that shares nothing: no other open of the file for reading,
// writing or deleting succeeds while it is held.
HANDLE openWithoutSharing(const QString &path)
{
    return CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                       GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The test program started again as another process that holds a file open
// without sharing until its standard input closes.
int holdWithoutSharing(const QString &path)
{
    const HANDLE h = openWithoutSharing(path);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stdout, "failed %lu\n", GetLastError());
        return 1;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    CloseHandle(h);
    return 0;
}

// Under Wine, the Unix path of a Windows path (Wine's own export); empty on
// Windows itself.
QString unixPathUnderWine(const QString &windowsPath)
{
    using ToUnix = char *(CDECL *)(const wchar_t *);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto toUnix = kernel ? reinterpret_cast<ToUnix>(reinterpret_cast<void *>(GetProcAddress(kernel, "wine_get_unix_file_name"))) : nullptr;
    if (!toUnix)
        return {};
    const QString native = QDir::toNativeSeparators(windowsPath);
    char *unix = toUnix(reinterpret_cast<const wchar_t *>(native.utf16()));
    if (!unix)
        return {};
    const QString out = QString::fromUtf8(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// The folder as a user might type it. Empty when this system has no such form.
QString folderTyped(const QString &form, const QString &folder)
{
    const QString native = QDir::toNativeSeparators(folder);
    if (form == "backslashes")
        return native;
    if (form == "slashes")
        return QDir::fromNativeSeparators(folder);
    if (form == "trailing backslash")
        return native + '\\';
    if (form == "trailing slash")
        return QDir::fromNativeSeparators(folder) + '/';
    if (form == "lower-case drive")
        return native.left(1).toLower() + native.mid(1);
    if (form == "upper-case drive")
        return native.left(1).toUpper() + native.mid(1);
    if (form == "long form")
        return "\\\\?\\" + native;
    if (form == "device form")
        return "\\\\.\\" + native;
    if (form == "share of this machine" || form == "long form of a share of this machine") {
        // The drive's administrative share: on Windows it needs an
        // administrator, and Wine reaches a share only where the prefix has
        // a link for it (dosdevices/unc/localhost/c$, made by the test script).
        const QString drive = native.left(1) + '$';
        const QString share = "\\\\localhost\\" + drive;
        if (GetFileAttributesW(reinterpret_cast<const wchar_t *>((share + '\\').utf16())) == INVALID_FILE_ATTRIBUTES)
            return {};
        return (form.startsWith("long") ? "\\\\?\\UNC\\localhost\\" + drive : share) + native.mid(2);
    }
    if (form == "wine z: drive") {
        // Wine's Z: is the Unix root. Its drive links have a colon in their
        // name, which no Windows path can hold: the link's target is named.
        QString unix = unixPathUnderWine(folder);
        unix.replace("/dosdevices/c:/", "/drive_c/", Qt::CaseInsensitive);
        return unix.startsWith('/') ? "Z:" + QDir::toNativeSeparators(unix) : QString();
    }
    return {};
}

// A path no Win32 rule rewrites: reserved device names and trailing dots
// and blanks stay as they are.
std::wstring literalPath(const QString &folder, const QString &name)
{
    return (QStringLiteral("\\\\?\\") + QDir::toNativeSeparators(folder) + '\\' + name).toStdWString();
}

bool writeLiteral(const QString &folder, const QString &name, const QByteArray &content)
{
    const HANDLE h = CreateFileW(literalPath(folder, name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, content.constData(), DWORD(content.size()), &written, nullptr)
                    && written == DWORD(content.size());
    CloseHandle(h);
    return ok;
}

QByteArray readLiteral(const QString &folder, const QString &name)
{
    const HANDLE h = CreateFileW(literalPath(folder, name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return "<unreadable>";
    QByteArray out(1 << 20, '\0');
    DWORD got = 0;
    if (!ReadFile(h, out.data(), DWORD(out.size()), &got, nullptr))
        got = 0;
    CloseHandle(h);
    out.truncate(qsizetype(got));
    return out;
}

// A file held open without sharing, by this process or by the test program
// started again, until released.
class Holder
{
public:
    ~Holder() { release(); }

    void hold(const QString &path, bool otherProcess)
    {
        m_path = path;
        if (otherProcess) {
            m_process.start(QCoreApplication::applicationFilePath(), {kHoldArgument, path});
            QVERIFY(m_process.waitForStarted());
            QVERIFY(m_process.waitForReadyRead(30000));
            QCOMPARE(m_process.readLine().trimmed(), QByteArray("held"));
        } else {
            m_handle = openWithoutSharing(path);
            QVERIFY(m_handle != INVALID_HANDLE_VALUE);
        }
    }

    // Whether the system refuses a second open while the file is held: the
    // tests mean nothing where it does not.
    bool isExclusive() const
    {
        const HANDLE probe =
            CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(m_path).utf16()), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
            return false;
        }
        return error == ERROR_SHARING_VIOLATION;
    }

    void release()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            QVERIFY(m_process.waitForFinished(30000));
            QCOMPARE(m_process.exitCode(), 0);
        }
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE));
    }

private:
    QString m_path;
    QProcess m_process;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// What the system says of an error, as the program shows it.
QString systemText(DWORD code)
{
    return QString::fromStdString(std::system_category().message(int(code)));
}

QString reasonOf(const ControlsFixture &f, const QString &name)
{
    for (int r = 0; r < f.files.rowCount(); ++r) {
        const QModelIndex cell = f.files.index(r, 0);
        if (cell.data().toString() == name)
            return cell.data(Qt::ToolTipRole).toString().section('\n', 1);
    }
    return QStringLiteral("<no row for %1>").arg(name);
}

// A registry value as any other program reads it: a plain string.
QString rawRegistryString(const QString &subkey, const QString &name)
{
    const QString key = QStringLiteral("Software\\QuorbelLogParser\\") + subkey;
    DWORD bytes = 0;
    const auto *k = reinterpret_cast<const wchar_t *>(key.utf16());
    const auto *n = reinterpret_cast<const wchar_t *>(name.utf16());
    if (RegGetValueW(HKEY_CURRENT_USER, k, n, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return QStringLiteral("<no REG_SZ value>");
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, k, n, RRF_RT_REG_SZ, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
        return QStringLiteral("<unreadable>");
    text.resize(wcslen(text.c_str()));
    return QString::fromStdWString(text);
}

} // namespace

class TestWindowsBehaviour : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldListAndRenameTheFolderHoweverTyped_data();
    void shouldListAndRenameTheFolderHoweverTyped();
    void shouldWarnAtOnceOfAMissingNetworkFolder_data();
    void shouldWarnAtOnceOfAMissingNetworkFolder();
    void shouldRenameFilesNamedInAnyScript_data();
    void shouldRenameFilesNamedInAnyScript();
    void shouldRenameFilesWhoseNamesWin32Rewrites_data();
    void shouldRenameFilesWhoseNamesWin32Rewrites();
    void shouldListAFolderWhoseNameEndsInADot();
    void shouldListTheFolderWindowsMeansByATrailingDot();
    void shouldSkipAFileHeldWithoutSharing_data();
    void shouldSkipAFileHeldWithoutSharing();
    void shouldKeepAFileHeldBetweenListAndRename_data();
    void shouldKeepAFileHeldBetweenListAndRename();
    void shouldKeepTextsInTheRegistryAsTheyAre_data();
    void shouldKeepTextsInTheRegistryAsTheyAre();
    void shouldListADriveLetterAloneAsItsRoot_data();
    void shouldListADriveLetterAloneAsItsRoot();
};

void TestWindowsBehaviour::shouldListAndRenameTheFolderHoweverTyped_data()
{
    QTest::addColumn<QString>("form");
    for (const char *form : {"backslashes", "slashes", "trailing backslash", "trailing slash", "lower-case drive",
                             "upper-case drive", "long form", "device form", "wine z: drive", "share of this machine",
                             "long form of a share of this machine"})
        QTest::newRow(form) << QString(form);
}

void TestWindowsBehaviour::shouldListAndRenameTheFolderHoweverTyped()
{
    QFETCH(QString, form);
    QTemporaryDir dir;
    writeThreeLogs(dir.path());
    ControlsFixture plain;
    QVERIFY(plain.load(dir.path()));
    // Every form is made from a drive-letter path, as the temporary folder is.
    QVERIFY2(QDir::toNativeSeparators(dir.path()).mid(1, 2) == ":\\", qPrintable(dir.path()));
    const QString typed = folderTyped(form, dir.path());
    if (typed.isEmpty())
        QSKIP("this system has no such form of the folder");
    QVERIFY2(typed != dir.path() || form == "slashes" || form == "upper-case drive", qPrintable(typed));

    ControlsFixture f;
    QVERIFY2(f.load(typed), qPrintable(typed));
    QCOMPARE(f.shownTexts(), QStringList());
    for (int col = 0; col < 3; ++col)
        QCOMPARE(f.column(col), plain.column(col));
    QCOMPARE(f.column(2), QStringList({kUnknownMarker, kNameA, kNameB}));
    f.messages.answers = {true};

    runRename(f.c);

    QCOMPARE(f.shownTexts().last(), doneText(3, 3, 2, 1));
    QCOMPARE(everyName(dir.path()), QStringList({kNameA, kNameB, "c.log"}));
    QCOMPARE(contentOf(dir.filePath(kNameA)), logContent("25.12.2017 14.30.05"));
    QCOMPARE(contentOf(dir.filePath(kNameB)), logContent("01.01.2018 00.00.00"));
    // The list afterwards is of the same folder, as typed.
    QCOMPARE(f.column(0), QStringList({kNameA, kNameB, "c.log"}));
}

void TestWindowsBehaviour::shouldWarnAtOnceOfAMissingNetworkFolder_data()
{
    QTest::addColumn<QString>("folder");
    // A name under .invalid never resolves: no server answers, nothing waits for one.
    QTest::newRow("share") << "\\\\qlp-no-such-server.invalid\\share\\logs";
    QTest::newRow("share with slashes") << "//qlp-no-such-server.invalid/share/logs";
    QTest::newRow("long form of a share") << "\\\\?\\UNC\\qlp-no-such-server.invalid\\share\\logs";
    QTest::newRow("server alone") << "\\\\qlp-no-such-server.invalid";
    QTest::newRow("long form of a missing drive folder") << "\\\\?\\C:\\qlp-no-such-folder\\logs";
}

void TestWindowsBehaviour::shouldWarnAtOnceOfAMissingNetworkFolder()
{
    QFETCH(QString, folder);
    ControlsFixture f;
    QElapsedTimer clock;
    clock.start();

    QVERIFY(!f.load(folder));

    QCOMPARE(f.shownTexts(), QStringList({kFolderMissingText}));
    QCOMPARE(f.files.rowCount(), 0);
    // A name that cannot resolve is refused by the resolver at once; a
    // generous bound still tells a prompt answer from a network time-out.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed()) + " ms"));
}

void TestWindowsBehaviour::shouldRenameFilesNamedInAnyScript_data()
{
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("cyrillic") << QString("Журналы") << QString("Журнал испытаний.log");
    QTest::newRow("greek") << QString("Ημερολόγια") << QString("Ημερολόγιο δοκιμής.log");
    QTest::newRow("cjk") << QString("测试日志") << QString("試験ログ 一.log");
    QTest::newRow("arabic") << QString("سجلات") << QString("سجل الاختبار.log");
    QTest::newRow("emoji") << QString("logs 😀") << QString("🔬 run 📈.log");
    QTest::newRow("accents and ligatures") << QString("Prüfstand Œuvre") << QString("Messung ß é.log");
}

void TestWindowsBehaviour::shouldRenameFilesNamedInAnyScript()
{
    QFETCH(QString, folderName);
    QFETCH(QString, fileName);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(folderName));
    const QString folder = QDir(dir.path()).filePath(folderName);
    const QByteArray log = logContent("25.12.2017 14.30.05");
    writeFile(folder, fileName, log);
    writeFile(folder, "z " + fileName, logContent("not a stamp"));
    ControlsFixture f;

    QVERIFY(f.load(QDir::toNativeSeparators(folder)));

    QCOMPARE(f.column(0), QStringList({"z " + fileName, fileName}));
    QCOMPARE(f.column(1), QStringList({kNoStampText, "2017.12.25 14:30:05"}));
    QCOMPARE(f.column(2), QStringList({kUnknownMarker, kNameA}));
    QCOMPARE(f.files.index(1, 0).data(Qt::ToolTipRole).toString(), fileName);
    f.messages.answers = {true};

    runRename(f.c);

    QCOMPARE(f.shownTexts().last(), doneText(2, 2, 1, 1));
    QCOMPARE(everyName(folder), QStringList({kNameA, "z " + fileName}));
    QCOMPARE(contentOf(QDir(folder).filePath(kNameA)), log);
}

void TestWindowsBehaviour::shouldRenameFilesWhoseNamesWin32Rewrites_data()
{
    QTest::addColumn<QString>("fileName");
    // Through a plain path these would name a device, or lose their last
    // character; copied from another system they are ordinary files.
    QTest::newRow("console") << "CON.log";
    QTest::newRow("null device") << "nul.txt";
    QTest::newRow("serial port") << "COM1";
    QTest::newRow("printer, lower case") << "lpt1.log";
    QTest::newRow("trailing dot") << "run 7.";
    QTest::newRow("trailing blank") << "run 7.log ";
}

void TestWindowsBehaviour::shouldRenameFilesWhoseNamesWin32Rewrites()
{
    QFETCH(QString, fileName);
    QTemporaryDir dir;
    const QByteArray log = logContent("25.12.2017 14.30.05");
    QVERIFY(writeLiteral(dir.path(), fileName, log));
    QVERIFY(writeLiteral(dir.path(), "other.log", logContent("01.01.2018 00.00.00")));
    ControlsFixture f;

    QVERIFY(f.load(dir.path()));

    QCOMPARE(f.column(0), QStringList({fileName, "other.log"}));
    QCOMPARE(f.column(2), QStringList({kNameA, kNameB}));
    f.messages.answers = {true};

    runRename(f.c);

    QCOMPARE(f.shownTexts().last(), doneText(2, 2, 2, 0));
    QCOMPARE(everyName(dir.path()), QStringList({kNameA, kNameB}));
    QCOMPARE(readLiteral(dir.path(), kNameA), log);
}

// Made elsewhere (a Linux disk, an unpacked archive), such a folder opens on
// Windows through its typed path; Qt's file information calls it missing.
void TestWindowsBehaviour::shouldListAFolderWhoseNameEndsInADot()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + "/trail.";
    QVERIFY(CreateDirectoryW(literalPath(dir.path(), "trail.").c_str(), nullptr));
    // Qt cannot remove what it cannot name: the folder goes by its exact name.
    const auto removeFolder = qScopeGuard([&] {
        for (const QString &name : {QString("a.log"), QString("b.log"), kNameA, kNameB})
            DeleteFileW(literalPath(folder, name).c_str());
        RemoveDirectoryW(literalPath(dir.path(), "trail.").c_str());
    });
    const QByteArray log = logContent("25.12.2017 14.30.05");
    QVERIFY(writeLiteral(folder, "a.log", log));
    QVERIFY(writeLiteral(folder, "b.log", logContent("01.01.2018 00.00.00")));
    // Nothing under the name without its dot, which a rewritten path would name.
    QVERIFY(!QDir(dir.path() + "/trail").exists());
    ControlsFixture f;

    QVERIFY(f.load(QDir::toNativeSeparators(folder)));

    QCOMPARE(f.shownTexts(), QStringList());
    QCOMPARE(f.column(0), QStringList({"a.log", "b.log"}));
    QCOMPARE(f.column(2), QStringList({kNameA, kNameB}));
    f.messages.answers = {true};

    runRename(f.c);

    QCOMPARE(f.shownTexts().last(), doneText(2, 2, 2, 0));
    QCOMPARE(f.column(0), QStringList({kNameA, kNameB}));
    QCOMPARE(readLiteral(folder, kNameA), log);
}

// Where no folder has the exact name, a trailing dot means what Windows
// makes of it: the folder without it, as Explorer opens it.
void TestWindowsBehaviour::shouldListTheFolderWindowsMeansByATrailingDot()
{
    QTemporaryDir dir;
    writeThreeLogs(dir.path());
    ControlsFixture plain;
    QVERIFY(plain.load(dir.path()));
    ControlsFixture f;

    QVERIFY(f.load(QDir::toNativeSeparators(dir.path()) + '.'));

    QCOMPARE(f.shownTexts(), QStringList());
    QCOMPARE(f.column(0), plain.column(0));
}

void TestWindowsBehaviour::shouldSkipAFileHeldWithoutSharing_data()
{
    QTest::addColumn<bool>("otherProcess");
    QTest::newRow("held by this process") << false;
    QTest::newRow("held by another process") << true;
}

void TestWindowsBehaviour::shouldSkipAFileHeldWithoutSharing()
{
    QFETCH(bool, otherProcess);
    QTemporaryDir dir;
    const QByteArray heldLog = logContent("25.12.2017 14.30.05");
    const QByteArray freeLog = logContent("01.01.2018 00.00.00");
    const QString held = writeFile(dir.path(), "held.log", heldLog);
    writeFile(dir.path(), "free.log", freeLog);
    Holder holder;
    holder.hold(held, otherProcess);
    if (QTest::currentTestFailed())
        return;
    if (!holder.isExclusive())
        QSKIP("this system lets a file held without sharing be opened again");

    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    QCOMPARE(f.column(0), QStringList({"held.log", "free.log"}));
    QCOMPARE(f.column(2), QStringList({kUnknownMarker, kNameB}));
    QCOMPARE(reasonOf(f, "held.log"), kReasonUnreadable.arg(systemText(ERROR_SHARING_VIOLATION)));
    f.messages.answers = {true};

    runRename(f.c);

    QCOMPARE(f.shownTexts().last(), doneText(2, 2, 1, 1));
    QCOMPARE(everyName(dir.path()), QStringList({kNameB, "held.log"}));
    QCOMPARE(reasonOf(f, "held.log"), kReasonUnreadable.arg(systemText(ERROR_SHARING_VIOLATION)));

    holder.release();
    QCOMPARE(contentOf(held), heldLog);
    QVERIFY(f.load(dir.path()));
    QCOMPARE(f.column(0), QStringList({kNameB, "held.log"}));
    QCOMPARE(f.column(2), QStringList({kAlreadyRenamedMarker, kNameA}));
    f.messages.answers = {true};
    runRename(f.c);
    QCOMPARE(everyName(dir.path()), QStringList({kNameA, kNameB}));
    QCOMPARE(contentOf(dir.filePath(kNameA)), heldLog);
    QCOMPARE(contentOf(dir.filePath(kNameB)), freeLog);
}

void TestWindowsBehaviour::shouldKeepAFileHeldBetweenListAndRename_data()
{
    shouldSkipAFileHeldWithoutSharing_data();
}

void TestWindowsBehaviour::shouldKeepAFileHeldBetweenListAndRename()
{
    // Opened in another program after "Reload List", before "Rename!".
    QFETCH(bool, otherProcess);
    QTemporaryDir dir;
    const QByteArray heldLog = logContent("25.12.2017 14.30.05");
    const QString held = writeFile(dir.path(), "held.log", heldLog);
    writeFile(dir.path(), "free.log", logContent("01.01.2018 00.00.00"));
    ControlsFixture f;
    QVERIFY(f.load(dir.path()));
    QCOMPARE(f.column(2), QStringList({kNameA, kNameB}));
    Holder holder;
    holder.hold(held, otherProcess);
    if (QTest::currentTestFailed())
        return;
    if (!holder.isExclusive())
        QSKIP("this system lets a file held without sharing be opened again");
    f.messages.answers = {true};

    runRename(f.c);

    QCOMPARE(f.shownTexts().last(), kNotRenamedHeading + "\n\"held.log\": " + kReasonInUse);
    QCOMPARE(everyName(dir.path()), QStringList({kNameB, "held.log"}));
    holder.release();
    QCOMPARE(contentOf(held), heldLog);
}

void TestWindowsBehaviour::shouldKeepTextsInTheRegistryAsTheyAre_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("cyrillic, cjk and emoji") << "Settings" << "LastPath" << "C:\\Журналы\\日志\\é 😀";
    QTest::newRow("greek and arabic") << "Recent Patchs" << "RecentPath-01" << "D:\\Ημερολόγια\\سجلات";
    QTest::newRow("share") << "Settings" << "LastPath" << "\\\\server\\share\\logs";
    QTest::newRow("long form of a share") << "Recent Patchs" << "RecentPath-01" << "\\\\?\\UNC\\server\\share\\KST 12";
    QTest::newRow("long form") << "Settings" << "LastPath" << "\\\\?\\C:\\Logs\\";
    QTest::newRow("both separators") << "Recent Patchs" << "RecentPath-01" << "C:/Logs\\KST/12";
    QTest::newRow("looks like an escape") << "Settings" << "LastPath" << "\\\\?\\x41\\n\\u00e9";
}

void TestWindowsBehaviour::shouldKeepTextsInTheRegistryAsTheyAre()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    // The user's own values are put back afterwards; a key the test made goes.
    HKEY existing = nullptr;
    const bool keyExisted =
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\QuorbelLogParser", 0, KEY_READ, &existing) == ERROR_SUCCESS;
    if (keyExisted)
        RegCloseKey(existing);
    const QString path = section + '/' + key;
    const QVariant before = QSettings(kRegistryKey, QSettings::NativeFormat).value(path);
    const auto restore = qScopeGuard([&] {
        if (!keyExisted) {
            RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\QuorbelLogParser");
            return;
        }
        QSettings user(kRegistryKey, QSettings::NativeFormat);
        if (before.isValid())
            user.setValue(path, before);
        else
            user.remove(path);
    });

    {
        SettingsStore store;
        QCOMPARE(store.location(), QString("HKEY_CURRENT_USER\\Software\\QuorbelLogParser"));
        store.setValue(section, key, value);
        QVERIFY(store.save());
    }
    // Read back by a new store, and by any other program as a plain string
    // in the subkey named after the section.
    const SettingsStore store;
    QCOMPARE(store.value(section, key), value);
    QCOMPARE(rawRegistryString(section, key), value);
}

void TestWindowsBehaviour::shouldListADriveLetterAloneAsItsRoot_data()
{
    QTest::addColumn<bool>("upperCase");
    QTest::newRow("upper-case letter") << true;
    QTest::newRow("lower-case letter") << false;
}

// The system takes "C:" for the folder last current on drive C: (for a
// program started from the Start menu, its install folder); Explorer, and
// the program, take it for C:\.
void TestWindowsBehaviour::shouldListADriveLetterAloneAsItsRoot()
{
    QFETCH(bool, upperCase);
    QTemporaryDir dir;
    writeThreeLogs(dir.path());
    const QString drive = QDir::toNativeSeparators(dir.path()).left(1).toUpper();
    const QString root = drive + ":\\";
    const QString typed = (upperCase ? drive : drive.toLower()) + ':';
    std::wstring before(MAX_PATH, L'\0');
    before.resize(GetCurrentDirectoryW(DWORD(before.size()), before.data()));
    QVERIFY(SetCurrentDirectoryW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(dir.path()).utf16())));
    const auto restore = qScopeGuard([&] { SetCurrentDirectoryW(before.c_str()); });
    // What the system itself makes of the text: the folder current on the drive.
    wchar_t full[MAX_PATH] = {};
    GetFullPathNameW(reinterpret_cast<const wchar_t *>(typed.utf16()), MAX_PATH, full, nullptr);
    QCOMPARE(QDir::cleanPath(QDir::fromNativeSeparators(QString::fromWCharArray(full))).toLower(),
             QDir::cleanPath(dir.path()).toLower());

    ControlsFixture listedRoot;
    QVERIFY(listedRoot.load(root));
    ControlsFixture f;
    QVERIFY(f.load(typed));

    QCOMPARE(f.shownTexts(), QStringList());
    QCOMPARE(f.column(0), listedRoot.column(0));
    QVERIFY(!f.column(0).contains("a.log"));
    QCOMPARE(f.status.text(), listedRoot.status.text());
    // The folder box shows the root, as Explorer's address bar does, and a
    // rename works in the folder listed.
    QCOMPARE(f.folder.currentText(), root);
    QCOMPARE(f.files.folder(), root);
}

int main(int argc, char **argv)
{
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == kHoldArgument) {
        // The path as the system gives it, whatever the code page.
        int count = 0;
        wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
        return count == 3 ? holdWithoutSharing(QString::fromWCharArray(wide[2])) : 2;
    }
    QApplication app(argc, argv);
    TestWindowsBehaviour test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowsbehaviour.moc"
