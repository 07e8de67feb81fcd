#include "fixtures.h"
#include "slowshare.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

// The program as a blind user meets it: Debian's screen reader Orca, its
// speech going through speech-dispatcher into a file instead of a sound
// card, listens to the real window on a virtual X display, while the job is
// done by keyboard alone. What Orca said is then checked phrase by phrase.
//
// What counts is what Orca hands to speech, read from its own record. The
// synthesizer's file is not: the toolkit gives a key to the screen reader
// for at most 100 ms before acting on it, so on a busy machine Orca may take
// a key after the window has answered it and stop, as it does on every key,
// the speech of that answer it has just begun.
//
// It needs Xvfb, a D-Bus session bus with the AT-SPI bus, speech-dispatcher,
// Orca and xdotool (scripts/setup installs them); where one is missing it
// says which and skips. Every wait is for something Orca says, bounded
// generously, so that a busy machine is slow but not wrong.

namespace {

constexpr int kPatienceMs = 90000;
const QString kCaption = QStringLiteral("Quorbel KST-12-6-2 Logs Parser (Rename)");

// One row as Orca reads it, cell by cell, then the row's reason if any.
struct SpokenRow
{
    QStringList cells;
    QString reason;
};

// A background process that is ended with the test.
struct Running
{
    Running()
    {
        // Ended with the test even when it is killed, so that no screen
        // reader is left running to keep the next one from starting.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    ~Running()
    {
        if (process->state() == QProcess::NotRunning)
            return;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
};

QString findModule(const QString &name)
{
    for (const char *dir : {"/usr/lib/speech-dispatcher-modules", "/usr/lib/x86_64-linux-gnu/speech-dispatcher-modules",
                            "/usr/libexec/speech-dispatcher-modules"}) {
        const QString path = QDir(QLatin1String(dir)).filePath(name);
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

// Sets `process` to run `program` ahead of ordinary work where it may: a
// screen reader is given a key for at most 100 ms before the window acts on
// it, and one that takes a key after the window has answered it misjudges
// which window is new (Orca then reads a box's button but not its text). On a
// busy machine the display, the buses, speech and Orca come first, as they
// would on a desktop where the user waits for them.
void setAhead(QProcess &process, const QString &program, const QStringList &arguments)
{
    if (::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("nice")).isEmpty()) {
        process.setProgram(QStringLiteral("nice"));
        process.setArguments(QStringList{"-n", "-10", program} + arguments);
        return;
    }
    process.setProgram(program);
    process.setArguments(arguments);
}

// A path as a Python string literal.
QByteArray pythonString(const QString &text)
{
    QByteArray quoted = text.toUtf8();
    quoted.replace('\\', "\\\\").replace('\'', "\\'");
    return '\'' + quoted + '\'';
}

// The phrases of Orca's speech record ("SPEECH OUTPUT: 'phrase'", a phrase
// may span lines, a voice may follow), one after the other, blanks and
// line ends made single blanks.
QString phrasesOf(const QByteArray &record)
{
    static const QRegularExpression voice(QStringLiteral("'\\s*(voice=\\S+)?\\s*$"));
    const QString text = QString::fromUtf8(record);
    QStringList phrases;
    for (QString part : text.split(QStringLiteral("SPEECH OUTPUT: '"), Qt::SkipEmptyParts)) {
        part.remove(voice);
        phrases << part;
    }
    return phrases.join(u' ').simplified();
}

} // namespace

class TestScreenReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void shouldIgnoreItsArguments();
    void shouldSpeakTheJobDoneByKeyboard();
    void shouldSpeakTheEndOfLongWorkOnASlowShare();

private:
    // Starts the display, then the screen reader with its buses and speech;
    // false with the reason when it cannot run here.
    bool startSession();
    bool startOrca();
    // Orca started once for the suite: fails or skips the test with the
    // reason when it cannot run.
    bool orcaListens();
    // The program anew on the display, its window focused, as it opens.
    void startProgram();
    QProcessEnvironment sessionEnvironment() const;
    // Runs a short command of the session to its end.
    bool run(const QString &program, const QStringList &arguments, QByteArray *out = nullptr);
    void keys(const QStringList &keyNames);
    // Everything spoken since `from` (a position in Orca's speech record).
    QString spokenSince(qint64 from) const;
    qint64 spokenSoFar() const { return QFileInfo(m_said).size(); }
    // Waits until what was spoken since `from` holds the phrases in this
    // order, and gives that speech; false when they did not come in time.
    bool hear(qint64 from, const QStringList &phrases, QString *heard = nullptr, int patienceMs = kPatienceMs);
    QString lastWait() const { return m_lastWait; }

    QTemporaryDir m_dir;
    QString m_spoken;
    QString m_said;
    QString m_display;
    QString m_bus;
    Running m_xvfb;
    Running m_dbus;
    Running m_speechd;
    Running m_orca;
    Running m_program;
    QString m_skipReason;
    QString m_failure;
    QString m_lastWait;
    bool m_orcaTried = false;
    bool m_orcaListens = false;
};

void TestScreenReader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_spoken = m_dir.filePath("spoken.txt");
    m_said = m_dir.filePath("said.txt");
    if (!startSession())
        QSKIP(qPrintable("No virtual display here, the window is not tested on one: " + m_skipReason));
}

void TestScreenReader::cleanup()
{
    if (!QTest::currentTestFailed())
        return;
    // What Orca said, and where its own log and the program's output are.
    QFile said(m_said);
    qInfo().noquote() << "Orca said:\n" + QString::fromUtf8(said.open(QIODevice::ReadOnly) ? said.readAll() : QByteArray());
    QFile spoken(m_spoken);
    qInfo().noquote() << "What reached speech-dispatcher:\n"
                             + QString::fromUtf8(spoken.open(QIODevice::ReadOnly) ? spoken.readAll() : QByteArray());
    m_dir.setAutoRemove(false);
    qInfo().noquote() << "Orca's log and the program's output are kept in" << m_dir.path();
}

bool TestScreenReader::startSession()
{
    const auto skip = [this](const QString &why) {
        m_skipReason = why;
        return false;
    };
    for (const char *tool : {"Xvfb", "xdotool"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return skip(QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(QLatin1String(tool)));
    }
    // A display of its own: Xvfb picks a free number and tells it.
    setAhead(*m_xvfb.process, QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    m_xvfb.process->start();
    if (!m_xvfb.process->waitForStarted(kPatienceMs))
        return skip(QStringLiteral("Xvfb does not start"));
    while (!m_xvfb.process->canReadLine() && m_xvfb.process->waitForReadyRead(kPatienceMs)) {
    }
    const QString display = QString::fromLatin1(m_xvfb.process->readLine()).trimmed();
    if (display.isEmpty())
        return skip(QStringLiteral("Xvfb gives no display"));
    m_display = u':' + display;
    return true;
}

bool TestScreenReader::startOrca()
{
    const auto skip = [this](const QString &why) {
        m_skipReason = why;
        return false;
    };
    for (const char *tool : {"dbus-daemon", "dbus-send", "speech-dispatcher", "orca"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return skip(QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(QLatin1String(tool)));
    }
    const QString generic = findModule(QStringLiteral("sd_generic"));
    if (generic.isEmpty())
        return skip(QStringLiteral("speech-dispatcher's generic output module is missing"));
    // Orca runs once per user: it would not start beside another, and the
    // test does not stop one it did not start.
    if (run(QStringLiteral("pgrep"), {"-u", QString::number(getuid()), "-x", "orca"}))
        return skip(QStringLiteral("another Orca of this user is running"));

    // A session bus of its own; the AT-SPI bus is started on it when first
    // asked for, with its socket in the test's own runtime folder (not in
    // the user's, where another session's would be replaced).
    QDir(m_dir.path()).mkpath("run");
    QFile::setPermissions(m_dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(m_dir.path()).mkpath("home");
    m_dbus.process->setProcessEnvironment(sessionEnvironment());
    setAhead(*m_dbus.process, QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    m_dbus.process->start();
    if (!m_dbus.process->waitForStarted(kPatienceMs))
        return skip(QStringLiteral("no D-Bus session bus (dbus-daemon does not start)"));
    while (!m_dbus.process->canReadLine() && m_dbus.process->waitForReadyRead(kPatienceMs)) {
    }
    m_bus = QString::fromLatin1(m_dbus.process->readLine()).trimmed();
    if (m_bus.isEmpty())
        return skip(QStringLiteral("no D-Bus session bus (dbus-daemon gives no address)"));
    QByteArray a11yBus;
    if (!run(QStringLiteral("dbus-send"), {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                          "org.a11y.Bus.GetAddress"},
             &a11yBus)
        || !a11yBus.contains(QFile::encodeName(m_dir.filePath("run"))))
        return skip(QStringLiteral("no AT-SPI bus on the session bus (at-spi2-core)"));

    // Speech into a file: speech-dispatcher's generic module appends each
    // text to it, with sound going nowhere.
    QDir(m_dir.path()).mkpath("speechd/modules");
    QDir(m_dir.path()).mkpath("orca");
    writeFile(m_dir.filePath("home"), ".libao", "default_driver=null\n");
    writeFile(m_dir.filePath("speechd"), "speechd.conf",
              "AddModule \"tofile\" \"sd_generic\" \"tofile.conf\"\n"
              "DefaultModule tofile\n"
              "DefaultLanguage \"en\"\n"
              "AudioOutputMethod \"libao\"\n");
    writeFile(m_dir.filePath("speechd/modules"), "tofile.conf",
              "GenericExecuteSynth \"printf '%s\\\\n' \\'$DATA\\' >> " + QFile::encodeName(m_spoken) + "\"\n"
              "AddVoice \"en\" \"MALE1\" \"plain\"\n"
              "GenericLanguage \"en\" \"en\" \"utf-8\"\n");
    writeFile(m_dir.path(), "spoken.txt", "");
    m_speechd.process->setProcessEnvironment(sessionEnvironment());
    setAhead(*m_speechd.process, QStringLiteral("speech-dispatcher"),
             {"--run-single", "--config-dir", m_dir.filePath("speechd"), "--socket-path",
              m_dir.filePath("speechd.sock"), "--timeout", "0", "--module-dir", QFileInfo(generic).absolutePath(),
              "--log-dir", m_dir.path()});
    m_speechd.process->start();
    if (!m_speechd.process->waitForStarted(kPatienceMs))
        return skip(QStringLiteral("speech-dispatcher does not start"));

    // Keys are not echoed: on a busy machine an echo can come late and cut
    // short what is being read. Every phrase Orca speaks is also written,
    // as it is spoken, to a record of its own (Orca's log for its
    // regression tests).
    writeFile(m_dir.filePath("orca"), "orca-customizations.py",
              "import logging\n"
              "import orca.settings\n"
              "orca.settings.enableKeyEcho = False\n"
              "said = logging.FileHandler(" + pythonString(m_said) + ", encoding='utf-8')\n"
              "said.setFormatter(logging.Formatter('%(message)s'))\n"
              "logging.getLogger('speech').addHandler(said)\n");
    m_orca.process->setProcessEnvironment(sessionEnvironment());
    setAhead(*m_orca.process, QStringLiteral("orca"),
             {"--user-prefs", m_dir.filePath("orca"), "--debug-file", m_dir.filePath("orca-debug.out")});
    m_orca.process->setStandardOutputFile(m_dir.filePath("orca.out"));
    m_orca.process->setStandardErrorFile(m_dir.filePath("orca.out"), QIODevice::Append);
    m_orca.process->start();
    if (!m_orca.process->waitForStarted(kPatienceMs))
        return skip(QStringLiteral("Orca does not start"));
    // Orca says it is on once it listens.
    // Everything it needs is there: Orca not speaking is a failure.
    if (!hear(0, {"Screen reader on."})) {
        m_failure = QStringLiteral("Orca does not speak: ") + lastWait();
        return false;
    }
    return true;
}

QProcessEnvironment TestScreenReader::sessionEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    if (m_bus.isEmpty())
        env.remove("DBUS_SESSION_BUS_ADDRESS");
    else
        env.insert("DBUS_SESSION_BUS_ADDRESS", m_bus);
    env.insert("HOME", m_dir.filePath("home"));
    env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    env.insert("XDG_DATA_HOME", m_dir.filePath("data"));
    env.insert("XDG_CACHE_HOME", m_dir.filePath("cache"));
    env.insert("SPEECHD_ADDRESS", "unix_socket:" + m_dir.filePath("speechd.sock"));
    env.insert("LC_ALL", "C.UTF-8");
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    return env;
}

bool TestScreenReader::run(const QString &program, const QStringList &arguments, QByteArray *out)
{
    QProcess process;
    process.setProcessEnvironment(sessionEnvironment());
    process.start(program, arguments);
    if (!process.waitForFinished(kPatienceMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (out)
        *out = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void TestScreenReader::keys(const QStringList &keyNames)
{
    QVERIFY2(run(QStringLiteral("xdotool"), QStringList{"key", "--delay", "150"} + keyNames),
             qPrintable("xdotool key " + keyNames.join(u' ')));
}

QString TestScreenReader::spokenSince(qint64 from) const
{
    QFile file(m_said);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return {};
    return phrasesOf(file.readAll());
}

bool TestScreenReader::hear(qint64 from, const QStringList &phrases, QString *heard, int patienceMs)
{
    const auto heardAll = [&](const QString &spoken) {
        qsizetype at = 0;
        for (const QString &phrase : phrases) {
            at = spoken.indexOf(phrase, at);
            if (at < 0)
                return false;
            at += phrase.size();
        }
        return true;
    };
    QDeadlineTimer deadline(patienceMs);
    QString spoken = spokenSince(from);
    while (!heardAll(spoken)) {
        if (deadline.hasExpired()) {
            m_lastWait = QStringLiteral("waited to hear \"%1\"; heard \"%2\"").arg(phrases.join("\", \""), spoken);
            return false;
        }
        QTest::qWait(50);
        spoken = spokenSince(from);
    }
    if (heard)
        *heard = spoken;
    return true;
}

bool TestScreenReader::orcaListens()
{
    if (!m_orcaTried) {
        m_orcaTried = true;
        m_orcaListens = startOrca();
    }
    return m_orcaListens;
}

void TestScreenReader::startProgram()
{
    if (m_program.process->state() != QProcess::NotRunning) {
        m_program.process->terminate();
        if (!m_program.process->waitForFinished(kPatienceMs))
            m_program.process->kill();
        m_program.process->waitForFinished(kPatienceMs);
    }
    // Its settings in the test's folder, accessible over AT-SPI.
    QProcessEnvironment env = sessionEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("program-settings"));
    m_program.process->setProcessEnvironment(env);
    m_program.process->setProgram(QStringLiteral(QLP_PROGRAM));
    m_program.process->setStandardOutputFile(m_dir.filePath("program.out"), QIODevice::Append);
    m_program.process->setStandardErrorFile(m_dir.filePath("program.out"), QIODevice::Append);
    const qint64 from = spokenSoFar();
    m_program.process->start();
    QVERIFY(m_program.process->waitForStarted(kPatienceMs));
    QByteArray window;
    QVERIFY(run(QStringLiteral("xdotool"), {"search", "--sync", "--name", '^' + QRegularExpression::escape(kCaption) + '$'}, &window));
    QVERIFY(run(QStringLiteral("xdotool"), {"windowfocus", "--sync", QString::fromLatin1(window.trimmed())}));
    // Opened: the window, then the folder box, which has the focus.
    QVERIFY2(hear(from, {kCaption + " frame.", "Source folder: editable combo box."}), qPrintable(lastWait()));
}

void TestScreenReader::shouldIgnoreItsArguments()
{
    // Had the toolkit taken its options from the command line, the window
    // would be offscreen, under another caption, at the corner and small.
    // The toolkit's environment variables do apply: it is on the virtual
    // display, drawn twice as large.
    QProcess program;
    QProcessEnvironment env = sessionEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_SCALE_FACTOR", "2");
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("program-settings"));
    program.setProcessEnvironment(env);
    writeFile(m_dir.path(), "style.qss", "* { font-size: 40pt; }");
    program.start(QStringLiteral(QLP_PROGRAM),
                  {"-platform", "offscreen", "-qwindowtitle", "Other", "-qwindowgeometry", "100x50+0+0", "-reverse",
                   "-style", "fusion", "-stylesheet", m_dir.filePath("style.qss"), "a folder"});
    QVERIFY(program.waitForStarted(kPatienceMs));
    QByteArray window;
    QVERIFY(run(QStringLiteral("xdotool"), {"search", "--sync", "--name", '^' + QRegularExpression::escape(kCaption) + '$'},
                &window));
    QByteArray geometry;
    QVERIFY(run(QStringLiteral("xdotool"), {"getwindowgeometry", "--shell", QString::fromLatin1(window.trimmed())}, &geometry));
    QVERIFY2(geometry.contains("WIDTH=1198\n") && geometry.contains("HEIGHT=556\n"), geometry.constData());
    QVERIFY2(!geometry.contains("X=0\n"), geometry.constData());
    program.terminate();
    QVERIFY(program.waitForFinished(kPatienceMs));
}

#define REQUIRE_ORCA()                                                                                          \
    do {                                                                                                       \
        if (!orcaListens()) {                                                                                  \
            if (!m_failure.isEmpty()) {                                                                        \
                m_dir.setAutoRemove(false);                                                                    \
                QFAIL(qPrintable(m_failure + "\nOrca's log and speech-dispatcher's are kept in " + m_dir.path())); \
            }                                                                                                  \
            QSKIP(qPrintable("Orca cannot run here, the screen-reader test is skipped: " + m_skipReason));    \
        }                                                                                                      \
    } while (false)

void TestScreenReader::shouldSpeakTheJobDoneByKeyboard()
{
    REQUIRE_ORCA();
    const QString logs = m_dir.filePath("logs");
    QVERIFY(QDir().mkpath(logs));
    const auto log = [&](const char *name, const QByteArray &stampLine) {
        writeFile(logs, name, logContent(stampLine));
    };
    log("KST_0412.log", "14.03.2023 09.15.42");
    log("KST_0413.log", "14.03.2023 13.02.07");
    log("KST_0409.log", "02.03.2023 16.48.30");
    log("test run B.dat", "28.02.2023 08.00.00");
    log("TESTLog 2023.01.17_11-20-05.txt", "17.01.2023 11.20.05");
    log("notes.txt", "see the report of 14 March");
    const QList<SpokenRow> rows = {
        {{"TESTLog 2023.01.17_11-20-05.txt.", "2023.01.17 11:20:05.", "<ALREADY RENAMED, SKIP>"}, "already has the new form."},
        {{"notes.txt.", "???", "<NO RENAME, UNKNOWN>"}, "no stamp at the start of the first 10 lines."},
        {{"test run B.dat.", "2023.02.28 08:00:00.", "TESTLog 2023.02.28_08-00-00.txt."}, {}},
        {{"KST_0409.log.", "2023.03.02 16:48:30.", "TESTLog 2023.03.02_16-48-30.txt."}, {}},
        {{"KST_0412.log.", "2023.03.14 09:15:42.", "TESTLog 2023.03.14_09-15-42.txt."}, {}},
        {{"KST_0413.log.", "2023.03.14 13:02:07.", "TESTLog 2023.03.14_13-02-07.txt."}, {}},
    };

    startProgram();
    if (QTest::currentTestFailed())
        return;

    qint64 from = spokenSoFar();
    QVERIFY(run(QStringLiteral("xdotool"), {"type", "--delay", "60", logs}));
    keys({"Tab", "Tab", "Tab"});
    QVERIFY2(hear(from, {"Reload List push button."}), qPrintable(lastWait()));

    // Reload List: the result is spoken without being asked for.
    from = spokenSoFar();
    keys({"Return"});
    QVERIFY2(hear(from, {"Ready. 6 files found."}), qPrintable(lastWait()));
    // Again: the same result, heard again, so that the user knows the list
    // was loaded anew.
    from = spokenSoFar();
    keys({"Return"});
    QVERIFY2(hear(from, {"Ready. 6 files found."}), qPrintable(lastWait()));

    // Back into the list: the list, then its first row, with its reason.
    from = spokenSoFar();
    keys({"shift+Tab"});
    QString heard;
    QVERIFY2(hear(from, QStringList{"List of files in source folder tree"} + rows[0].cells + QStringList{rows[0].reason}, &heard),
             qPrintable(lastWait()));
    for (qsizetype r = 1; r < rows.size(); ++r)
        QVERIFY2(!heard.contains(rows[r].cells[0]), qPrintable(heard));

    // Down through the list: each row in turn, its reason once.
    for (qsizetype r = 1; r < rows.size(); ++r) {
        from = spokenSoFar();
        keys({"Down"});
        QStringList phrases = rows[r].cells;
        if (!rows[r].reason.isEmpty())
            phrases << rows[r].reason;
        QVERIFY2(hear(from, phrases, &heard), qPrintable(lastWait()));
        QVERIFY2(heard.startsWith(rows[r].cells[0]), qPrintable(heard));
        for (const SpokenRow &other : rows) {
            if (!other.reason.isEmpty() && other.reason != rows[r].reason)
                QVERIFY2(!heard.contains(other.reason), qPrintable(heard));
        }
    }

    // Rename!, Yes, and the summary. The buttons that open a box are pressed
    // with Space, which acts when the key is let go: Orca takes a key before
    // the window may act on it, whereas Enter acts on the press, and a
    // release Orca takes after the new box is up makes it miss that box's
    // text (it takes the box for a window already read).
    from = spokenSoFar();
    keys({"Tab", "Tab"});
    QVERIFY2(hear(from, {"Rename! push button."}), qPrintable(lastWait()));
    from = spokenSoFar();
    keys({"space"});
    QVERIFY2(hear(from, {"ALL files in this folder (with detected date) will be renamed to new format. Are you sure?",
                         "Yes push button."}),
             qPrintable(lastWait()));
    from = spokenSoFar();
    keys({"space"});
    QVERIFY2(hear(from, {"Done. 6 files (of 6) processed (4 renamed, 2 skipped).", "OK push button."}, &heard),
             qPrintable(lastWait()));
    // The end is said once, by the box.
    QCOMPARE(heard.count("Done."), 1);
    keys({"Return"});
}

// Counts, second by second, the events that reach the accessibility bus,
// as a screen reader receives them, until it is told to stop (SIGTERM); then
// writes {"seconds": [[second, all events, value changes], ...]}.
static const char kEventCounter[] = R"(
import collections, json, signal, sys, time
import pyatspi
start = time.monotonic()
every = collections.Counter()
values = collections.Counter()
def seen(event):
    second = int(time.monotonic() - start)
    every[second] += 1
    if event.type.startswith('object:property-change:accessible-value'):
        values[second] += 1
def stop(*_):
    with open(sys.argv[1], 'w') as out:
        json.dump({'seconds': [[s, every[s], values[s]] for s in sorted(every)]}, out)
    pyatspi.Registry.stop()
signal.signal(signal.SIGTERM, stop)
for kind in ('object', 'window', 'focus'):
    pyatspi.Registry.registerEventListener(seen, kind)
print('listening', flush=True)
pyatspi.Registry.start()
)";

void TestScreenReader::shouldSpeakTheEndOfLongWorkOnASlowShare()
{
    // Thousands of logs on a share that answers each request late: the scan
    // and the rename take a while, and the screen reader must keep up with
    // them. It hears the result of each, and is never sent more than a
    // listener can follow: the progress bar and the list's scroll bar move
    // on every frame, once in a few seconds on the bus. (Before they were paced, Orca's queue overflowed, it dropped
    // events "due to deluge", and the rename's summary went unheard.)
    const QString missing = SlowShare::missing();
    if (!missing.isEmpty())
        QSKIP(qPrintable("No slow share here, long work is not heard on one: " + missing));
    REQUIRE_ORCA();
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!run(python, {"-c", "import pyatspi"}))
        QSKIP("python3-pyatspi (which Orca brings) is missing: the events on the bus cannot be counted");

    constexpr int kLogs = 30000;
    constexpr int kLongWorkMs = 600000;
    SlowShare share;
    for (int i = 0; i < kLogs; ++i) {
        const QByteArray stamp = QStringLiteral("%1.%2.%3 %4.%5.%6")
                                     .arg(1 + i % 28, 2, 10, QChar('0'))
                                     .arg(1 + i / 28 % 12, 2, 10, QChar('0'))
                                     .arg(2000 + i / 336)
                                     .arg(i / 3600 % 24, 2, 10, QChar('0'))
                                     .arg(i / 60 % 60, 2, 10, QChar('0'))
                                     .arg(i % 60, 2, 10, QChar('0'))
                                     .toLatin1();
        writeFile(share.source(), QStringLiteral("KST_%1.log").arg(i, 6, 10, QChar('0')), logContent(stamp));
    }
    const QString failed = share.mount({"--delay-ms", "0.3"});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    writeFile(m_dir.path(), "count-events.py", kEventCounter);
    Running counter;
    counter.process->setProcessEnvironment(sessionEnvironment());
    counter.process->start(python, {m_dir.filePath("count-events.py"), m_dir.filePath("events.json")});
    QVERIFY(counter.process->waitForStarted(kPatienceMs));
    while (!counter.process->canReadLine() && counter.process->waitForReadyRead(kPatienceMs)) {
    }
    QCOMPARE(counter.process->readLine().trimmed(), QByteArray("listening"));

    startProgram();
    if (QTest::currentTestFailed())
        return;
    qint64 from = spokenSoFar();
    QVERIFY(run(QStringLiteral("xdotool"), {"type", "--delay", "60", share.path()}));
    keys({"Tab", "Tab", "Tab"});
    QVERIFY2(hear(from, {"Reload List push button."}), qPrintable(lastWait()));

    // The result of each is heard at its end; the progress lines heard
    // meanwhile are counted (Orca leaves out one that a newer one has
    // overtaken while it was busy).
    const QString found = QStringLiteral("Ready. %1 files found.").arg(kLogs);
    from = spokenSoFar();
    keys({"Return"});
    QString heard;
    QVERIFY2(hear(from, {found}, &heard, kLongWorkMs), qPrintable(lastWait()));
    const qsizetype scanSteps = heard.count("Parsing: \"KST_");
    const QString scanEnd = heard.right(160);

    from = spokenSoFar();
    keys({"Tab"});
    QVERIFY2(hear(from, {"Rename! push button."}), qPrintable(lastWait()));
    from = spokenSoFar();
    keys({"space"});
    QVERIFY2(hear(from, {"Are you sure?", "Yes push button."}), qPrintable(lastWait()));
    from = spokenSoFar();
    keys({"space"});
    const QString done = QStringLiteral("Done. %1 files (of %1) processed (%1 renamed, 0 skipped).").arg(kLogs);
    QVERIFY2(hear(from, {done, "OK push button."}, &heard, kLongWorkMs), qPrintable(lastWait()));
    const qsizetype renameSteps = heard.count("Renaming \"KST_");
    keys({"Return"});
    qInfo("heard %lld progress lines of the scan and %lld of the rename", qint64(scanSteps), qint64(renameSteps));
    qInfo() << "the scan ended with:" << scanEnd;
    qInfo() << "the rename ended with:" << heard.right(160);

    counter.process->terminate();
    QVERIFY(counter.process->waitForFinished(kPatienceMs));
    QFile file(m_dir.filePath("events.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray seconds = QJsonDocument::fromJson(file.readAll()).object().value("seconds").toArray();
    QVERIFY(!seconds.isEmpty());
    int busiestValues = 0;
    int values = 0;
    int events = 0;
    for (const QJsonValue &second : seconds) {
        events += second[1].toInt();
        values += second[2].toInt();
        busiestValues = std::max(busiestValues, second[2].toInt());
    }
    qInfo("%d events reached the bus over %lld s, %d of them value changes, at most %d in a second", events,
          qint64(seconds.last()[0].toInt() + 1), values, busiestValues);
    // The progress bar and the scroll bar, each once in a few seconds.
    QVERIFY2(busiestValues <= 4, qPrintable(QString("%1 value changes in one second").arg(busiestValues)));

    QFile orcaLog(m_dir.filePath("orca-debug.out"));
    if (orcaLog.open(QIODevice::ReadOnly))
        QVERIFY2(!orcaLog.readAll().contains("DELUGE"), "Orca's queue overflowed and it dropped events");
}

QTEST_GUILESS_MAIN(TestScreenReader)
#include "tst_screenreader.moc"
